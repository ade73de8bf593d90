// The relay port against coturn, with turnutils_peer echoing behind the
// relay, beside coturn's own client turnutils_uclient against the same
// server in the same run:
//  - allocation latency: the first Allocate until the relay candidate (the
//    reference: a whole turnutils_uclient run that allocates and relays one
//    message, so the ratio bounds ours from above);
//  - relayed UDP goodput: bytes sent through the relay and echoed back per
//    second (the reference: the extra time a run of N messages takes over
//    a run of one).
// Everything runs on the loopback of a user and network namespace of the
// benchmark's own, so it needs neither root nor the host's network.
//
//   p2p_turn_bench [--packets N] [--size BYTES] [--rounds N]
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/figure.h"
#include "libjingle/base/network.h"
#include "libjingle/base/thread.h"
#include "libjingle/ice/port/relay_port.h"
#include "libjingle/p2p_log.h"

namespace {

const char* const kUser = "benchuser";
const char* const kPassword = "bench-relay-password";
const char* const kLoopback = "127.0.0.1";
const int kEchoPort = 3480;

std::string g_workdir;
int g_echoed = 0;

// Becomes root of a user namespace of its own with a network namespace
// whose loopback is up; false where the system refuses.
bool EnterPrivateNetwork() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    return std::system("ip link set lo up") == 0;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& log) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// Polls the listening sockets until `port` is bound (the limit stops a hang).
bool WaitListening(int port) {
    const std::string needle = std::string(kLoopback) + ":" + std::to_string(port);
    for (int i = 0; i < 400; ++i) {
        FILE* ss = ::popen("ss -Hlun", "r");
        std::string text;
        char buf[512];
        while (ss && std::fgets(buf, sizeof buf, ss)) text += buf;
        if (ss) ::pclose(ss);
        if (text.find(needle) != std::string::npos) return true;
        ::usleep(50000);
    }
    return false;
}

// Each echoed packet reaches a port without a connection for its sender,
// which logs it: the count of echoes.
void CountEchoes(int, const char* line, uint16_t length) {
    if (std::string(line, length).find("Received non-STUN packet from unknown address") !=
        std::string::npos) {
        ++g_echoed;
    }
}

struct OurRun {
    double allocateS = 0;
    double goodputBytesPerS = 0;
    bool ok = false;
};

OurRun RunOurs(int packets, int size) {
    OurRun run;
    ZODBase::thread* t = ZODBase::thread::current();
    ZODBase::IPAddress ip;
    ZODBase::ipFromString(kLoopback, &ip);
    ZODBase::network net("bench", ip);
    auto* relay = new RIVU2D::relayPort(t, nullptr, &net, ip, kUser, kPassword);
    RIVU2D::protocolAddress server;
    server.address = ZODBase::socketAddress(kLoopback, 3478);
    relay->addServerAddress(server);
    const double t0 = BenchSupport::Now();
    relay->prepareAddress();
    while (relay->candidates().empty() && BenchSupport::Now() - t0 < 10) t->processMessages(1);
    run.allocateS = BenchSupport::Now() - t0;
    if (relay->candidates().empty()) {
        delete relay;
        return run;
    }
    const ZODBase::socketAddress peer(kLoopback, kEchoPort);
    std::string payload(static_cast<size_t>(size), 'p');
    // The first send binds the channel; it is not counted.
    relay->sendTo(payload.data(), payload.size(), peer, true);
    const double b0 = BenchSupport::Now();
    while (g_echoed == 0 && BenchSupport::Now() - b0 < 5) {
        relay->sendTo(payload.data(), payload.size(), peer, true);
        t->processMessages(5);
    }
    g_echoed = 0;
    int sent = 0;
    const double s0 = BenchSupport::Now();
    // A window of packets in flight, so loopback buffers never overflow.
    while (g_echoed < packets && BenchSupport::Now() - s0 < 10) {
        if (sent < packets && sent - g_echoed < 32) {
            relay->sendTo(payload.data(), payload.size(), peer, true);
            ++sent;
            t->processMessages(0);
        } else {
            t->processMessages(1);
        }
    }
    const double seconds = BenchSupport::Now() - s0;
    run.goodputBytesPerS = 2.0 * g_echoed * size / seconds;
    run.ok = g_echoed >= packets;
    delete relay;
    t->processMessages(20);
    return run;
}

BenchSupport::Timing RunReference(int packets, int size, int rounds) {
    return BenchSupport::MeasureChild(
        {"turnutils_uclient", "-c", "-z", "0", "-m", "1", "-n", std::to_string(packets), "-l",
         std::to_string(size), "-e", kLoopback, "-r", std::to_string(kEchoPort), "-u", kUser, "-w",
         kPassword, kLoopback},
        g_workdir + "/uclient.log", rounds);
}

}  // namespace

int main(int argc, char** argv) {
    int packets = 2000;
    int size = 1000;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--packets")) packets = std::max(2, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--size")) size = std::max(1, std::min(1200, std::atoi(argv[i + 1])));
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    if (!EnterPrivateNetwork()) {
        std::printf("p2p_turn_bench: no private network namespace here, nothing measured\n");
        return 0;
    }
    char dir[] = "/tmp/p2p_turn_bench.XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    g_workdir = dir;
    const pid_t turn = Spawn(
        {"turnserver", "-n", "--listening-ip", kLoopback, "--relay-ip", kLoopback, "--no-tls",
         "--no-dtls", "--no-cli", "--no-rfc5780", "--allow-loopback-peers", "--lt-cred-mech",
         "--realm=test", std::string("--user=") + kUser + ":" + kPassword, "--userdb",
         g_workdir + "/turndb", "--pidfile", g_workdir + "/turnserver.pid", "--log-file", "stdout",
         "--simple-log"},
        g_workdir + "/turnserver.log");
    const pid_t echo = Spawn({"turnutils_peer", "-L", kLoopback, "-p", std::to_string(kEchoPort)},
                             g_workdir + "/peer.log");
    int rc = 1;
    if (WaitListening(3478) && WaitListening(kEchoPort)) {
        initP2PLog();
        setP2PLogLevel(ZODBase::kP2PLogError);
        setP2PLogCallback(&CountEchoes);
        OurRun best;
        for (int r = 0; r < rounds; ++r) {
            OurRun run = RunOurs(packets, size);
            if (!run.ok) break;
            if (!best.ok || run.allocateS < best.allocateS) best.allocateS = run.allocateS;
            best.goodputBytesPerS = std::max(best.goodputBytesPerS, run.goodputBytesPerS);
            best.ok = true;
        }
        const BenchSupport::Timing one = RunReference(1, size, rounds);
        const BenchSupport::Timing many = RunReference(packets, size, rounds);
        if (best.ok && one.ok && many.ok) {
            const double extra = std::max(many.seconds - one.seconds, 1e-6);
            const double refGoodput = 2.0 * packets * size / extra;
            std::printf("allocate to relay candidate %8.2f ms   uclient run of one message %8.2f ms\n",
                        best.allocateS * 1e3, one.seconds * 1e3);
            std::printf("relayed goodput             %8.2f MB/s turnutils_uclient          %8.2f MB/s\n",
                        best.goodputBytesPerS / 1e6, refGoodput / 1e6);
            BenchSupport::PrintFigure("TURN allocation, first request to relay candidate", "ms",
                                      BenchSupport::Better::kLower, best.allocateS * 1e3,
                                      "turnutils_uclient run relaying one message",
                                      one.seconds * 1e3);
            BenchSupport::PrintFigure("relayed UDP goodput through coturn and back", "MB/s",
                                      BenchSupport::Better::kHigher, best.goodputBytesPerS / 1e6,
                                      "turnutils_uclient", refGoodput / 1e6);
            rc = 0;
        } else {
            std::printf("p2p_turn_bench: a run failed (ours %d, reference %d/%d); logs in %s\n",
                        best.ok, one.ok, many.ok, dir);
        }
        shutdownP2PLog();
    } else {
        std::printf("p2p_turn_bench: coturn or turnutils_peer did not start; logs in %s\n", dir);
    }
    Stop(echo);
    Stop(turn);
    if (rc == 0) std::system((std::string("rm -rf ") + dir).c_str());
    return rc;
}
