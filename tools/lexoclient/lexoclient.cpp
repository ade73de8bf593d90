// lexoclient: sends one command, with an optional text message, to the
// main program's local command port and prints the reply in hexadecimal.
//
//   lexoclient [-s host] [-p port] [-o] command [message]
//
// Exit status 0 when the exchange completed, 1 when it failed, 255 after
// the usage text.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_socket.h"
#include "src/common/localcmd/gixf.h"

namespace {

constexpr int kConnectTimeoutMs = 10000;
constexpr int kSendRecvTimeoutSec = 10;
// The whole reply, header and payload, arrives within this: a server that
// sends a byte now and then cannot keep the client for ever.
constexpr int64_t kReplyDeadlineUs = 10 * 1000000LL;
// The local port's replies are short records; a larger announced length is
// a broken or hostile peer, not something to allocate for.
constexpr uint32_t kMaxReplyLength = 1024 * 1024;

void PrintUsage() {
    std::puts("usage: lexoclient [OPTION]... command [message]");
    std::puts("options:");
    std::puts("  -s host\tserver ip address");
    std::puts("  -p port\tserver port");
    std::puts("  -o\tsend only");
}

bool SetBlocking(int fd, bool blocking) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

// Connects within timeoutMs; false with errno set.
bool ConnectWithTimeout(int fd, const struct sockaddr_in& addr, int timeoutMs) {
    if (!SetBlocking(fd, false)) {
        std::puts("set no block failed!");
        return false;
    }
    cg_connect_outcome how;
    cg_fd_connect(fd, reinterpret_cast<const struct sockaddr*>(&addr), sizeof(addr),
                  static_cast<int64_t>(timeoutMs) * 1000, &how);
    SetBlocking(fd, true);
    if (how.stage == CG_CONNECT_DONE) return true;
    errno = how.stage == CG_CONNECT_TIMED_OUT ? ETIMEDOUT : how.error;
    return false;
}

bool ParsePort(const char* text, int* port) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end != '\0' || errno != 0 || v < 1 || v > 65535) return false;
    *port = static_cast<int>(v);
    return true;
}

// The command word is decimal; text that is not a number gives 0.
uint32_t ParseCommand(const char* text) {
    return static_cast<uint32_t>(std::strtoll(text, nullptr, 10));
}

}  // namespace

int main(int argc, char** argv) {
    const char* host = "127.0.0.1";
    int port = 9008;
    bool sendOnly = false;
    int opt;
    while ((opt = ::getopt(argc, argv, "s:p:ox")) != -1) {
        switch (opt) {
        case 's':
            host = optarg;
            break;
        case 'p':
            if (!ParsePort(optarg, &port)) {
                std::printf("invalid port %s\n", optarg);
                PrintUsage();
                return -1;
            }
            break;
        case 'o':
            sendOnly = true;
            break;
        default:
            PrintUsage();
            return -1;
        }
    }
    if (optind >= argc) {
        PrintUsage();
        return -1;
    }
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host, &addr.sin_addr) != 1) {
        std::printf("invalid server address %s\n", host);
        PrintUsage();
        return -1;
    }
    const uint32_t command = ParseCommand(argv[optind]);
    const char* message = optind + 1 < argc ? argv[optind + 1] : "";
    const size_t messageLength = std::strlen(message);

    std::printf("send cmd(0x%x) msg(%s)\n", command, message);
    std::puts("begin open socket...........");
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 1;
    std::printf("sockfd =%d\n", fd);
    std::printf("begin connect server(%s:%d)........\n", host, port);
    if (!ConnectWithTimeout(fd, addr, kConnectTimeoutMs)) {
        std::printf("connect failed! errno(%d)\n", errno);
        ::close(fd);
        return 1;
    }
    std::puts("connect ok");
    struct timeval tv = {kSendRecvTimeoutSec, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

    std::printf("begin send cmd(0x%x)...........\n", command);
    GixfHeader header;
    GixfMakeHeader(&header, command, static_cast<uint32_t>(messageLength));
    ssize_t sent = GixfSendAll(fd, &header, sizeof(header));
    if (sent != static_cast<ssize_t>(sizeof(header))) {
        std::printf("send header failed! sendbytes(%d)\n", static_cast<int>(sent));
        ::close(fd);
        return 1;
    }
    std::puts("send cmd ok");
    std::printf("begin send msg, len(%d)...........\n", static_cast<int>(messageLength));
    if (messageLength > 0) {
        sent = GixfSendAll(fd, message, messageLength);
        if (sent != static_cast<ssize_t>(messageLength)) {
            std::printf("send message failed! sendbytes(%d)\n", static_cast<int>(sent));
            ::close(fd);
            return 1;
        }
    }
    std::puts("send msg ok");
    if (sendOnly) {
        std::puts("only send, close socket ...........");
        ::close(fd);
        return 0;
    }

    std::puts("begin recv ack...........");
    const int64_t deadline = Board::Clock::MonotonicUs() + kReplyDeadlineUs;
    ssize_t got = GixfRecvAllBy(fd, &header, sizeof(header), deadline);
    if (got != static_cast<ssize_t>(sizeof(header))) {
        if (errno == ETIMEDOUT) std::puts("no whole reply within the time-out");
        std::printf("recv head failed! recvbytes(%d)\n", static_cast<int>(got));
        ::close(fd);
        std::puts("recv ack error, recv() error");
        return 1;
    }
    GixfSwapHeader(&header);
    std::printf("recv header command(0x%08x) length(%d)\n", header.command,
                static_cast<int>(header.length));
    if (header.length != 0) {
        if (header.length > kMaxReplyLength) {
            std::printf("recv message failed! length(%u) over %u\n", header.length,
                        kMaxReplyLength);
            ::close(fd);
            return 1;
        }
        std::vector<unsigned char> reply(header.length, 0);
        got = GixfRecvAllBy(fd, reply.data(), reply.size(), deadline);
        if (got != static_cast<ssize_t>(reply.size())) {
            if (errno == ETIMEDOUT) std::puts("no whole reply within the time-out");
            std::printf("recv message failed! recvbytes(%d)\n", static_cast<int>(got));
            ::close(fd);
            return 1;
        }
        std::string hex = "result=";
        static const char digits[] = "0123456789abcdef";
        for (unsigned char b : reply) {
            hex += digits[b >> 4];
            hex += digits[b & 0xF];
        }
        std::puts(hex.c_str());
    }
    std::puts("close socket ...........");
    ::close(fd);
    return 0;
}
