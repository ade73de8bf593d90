// Drives the TCP helpers for the python peers:
//   tcp_probe connect IP PORT            TcpConnect, send "ping\n", print the reply line
//   tcp_probe connect-timeout IP PORT MS TcpConnectTimeout on a manual clock stepped
//                                        from wait to wait, then the same exchange;
//                                        "seam_us N" on stderr: the clock time it took
//   tcp_probe listen PORT                TcpListen, print "listening", accept one client,
//                                        print the line it sends
// Exit status 0 on success, 1 when the helper failed.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/cg/board/clock.h"
#include "src/common/src/tcp_socket.h"
#include "tests/support/clock_steps.h"

namespace {

std::string TcpProbeReadLine(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

int TcpProbeExchange(int fd) {
    const char ping[] = "ping\n";
    if (::write(fd, ping, sizeof(ping) - 1) != static_cast<ssize_t>(sizeof(ping) - 1)) return 1;
    std::printf("reply %s\n", TcpProbeReadLine(fd).c_str());
    TcpClose(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "connect" && argc == 4) {
        int fd = -1;
        if (TcpConnect(argv[2], std::atoi(argv[3]), &fd) != 0) return 1;
        return TcpProbeExchange(fd);
    }
    if (mode == "connect-timeout" && argc == 5) {
        int fd = -1;
        Board::Clock::ManualScope clock;
        const int64_t start = Board::Clock::MonotonicUs();
        const int r = TestSupport::StepClockAround(
            [&] { return TcpConnectTimeout(argv[2], std::atoi(argv[3]), &fd, std::atoi(argv[4])); });
        std::fprintf(stderr, "seam_us %lld\n", static_cast<long long>(Board::Clock::MonotonicUs() - start));
        if (r != 0) return 1;
        return TcpProbeExchange(fd);
    }
    if (mode == "listen" && argc == 3) {
        int fd = TcpListen(std::atoi(argv[2]));
        if (fd < 0) return 1;
        std::printf("listening\n");
        int client = ::accept(fd, nullptr, nullptr);
        if (client < 0) return 1;
        std::printf("accepted %s\n", TcpProbeReadLine(client).c_str());
        TcpClose(client);
        TcpClose(fd);
        return 0;
    }
    std::fprintf(stderr, "usage: tcp_probe connect|connect-timeout|listen ...\n");
    return 2;
}
