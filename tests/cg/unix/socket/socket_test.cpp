// The runtime's socket layer against kernel peers on loopback; multicast
// inside a network namespace of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_socket.h"
#include "tests/support/test_board.h"

namespace {

struct SocketGuard {
    cg_socket* s = nullptr;
    ~SocketGuard() {
        if (s) cg_socket_close(s);
    }
};
struct AddrGuard {
    cg_sockaddr* a = nullptr;
    ~AddrGuard() {
        if (a) cg_sockaddr_destroy(a);
    }
};

// A listening TCP socket on 127.0.0.1 with a kernel-chosen port.
uint16_t Listen(SocketGuard* listener) {
    AddrGuard any;
    EXPECT_EQ(CG_OK, cg_sockaddr_create(&any.a, "127.0.0.1", CG_AF_INET, 0));
    EXPECT_EQ(CG_OK, cg_socket_create(&listener->s, CG_AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(CG_OK, cg_socket_bind(listener->s, any.a));
    EXPECT_EQ(CG_OK, cg_socket_listen(listener->s, 4));
    struct sockaddr_in bound;
    socklen_t len = sizeof(bound);
    getsockname(cg_socket_fd(listener->s), reinterpret_cast<sockaddr*>(&bound), &len);
    return ntohs(bound.sin_port);
}

TEST(CgSocket, AddressesOfBothFamilies) {
    AddrGuard v4, local, any;
    ASSERT_EQ(CG_OK, cg_sockaddr_create(&v4.a, "192.168.1.20", CG_AF_INET, 8080));
    EXPECT_EQ(16u, v4.a->len);
    uint16_t port = 0;
    EXPECT_EQ(CG_OK, cg_sockaddr_get_port(v4.a, &port));
    EXPECT_EQ(8080, port);
    EXPECT_EQ(CG_OK, cg_sockaddr_set_port(v4.a, 9));
    EXPECT_EQ(CG_OK, cg_sockaddr_get_port(v4.a, &port));
    EXPECT_EQ(9, port);
    ASSERT_EQ(CG_OK, cg_sockaddr_create(&any.a, nullptr, CG_AF_INET, 1));
    EXPECT_EQ(htonl(INADDR_ANY), reinterpret_cast<sockaddr_in*>(&any.a->addr)->sin_addr.s_addr);
    ASSERT_EQ(CG_OK, cg_sockaddr_create(&local.a, "/tmp/x.sock", CG_AF_LOCAL, 0));
    EXPECT_EQ(110u, local.a->len);
    EXPECT_STREQ("/tmp/x.sock", reinterpret_cast<sockaddr_un*>(&local.a->addr)->sun_path);

    cg_sockaddr* bad = nullptr;
    EXPECT_EQ(CG_ERR_FAIL, cg_sockaddr_create(&bad, "1.2.3.4", 10, 0));
    EXPECT_EQ(CG_ERR_FAIL, cg_sockaddr_create(nullptr, "1.2.3.4", CG_AF_INET, 0));
    EXPECT_EQ(CG_ERR_SYSTEM + EINVAL, cg_sockaddr_create(&bad, "not-an-address", CG_AF_INET, 0));
    EXPECT_EQ(CG_ERR_SYSTEM + ENAMETOOLONG,
              cg_sockaddr_create(&bad, std::string(200, 'p').c_str(), CG_AF_LOCAL, 0));
    EXPECT_EQ(nullptr, bad);
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_sockaddr_destroy(nullptr));
}

TEST(CgSocket, StreamPeerCloseTimeOutAndBadUse) {
    SocketGuard listener, client, server;
    uint16_t port = Listen(&listener);
    AddrGuard to;
    ASSERT_EQ(CG_OK, cg_sockaddr_create(&to.a, "127.0.0.1", CG_AF_INET, port));
    ASSERT_EQ(CG_OK, cg_socket_create(&client.s, CG_AF_INET, SOCK_STREAM, 0));
    EXPECT_TRUE(fcntl(cg_socket_fd(client.s), F_GETFD) & FD_CLOEXEC);

    // Sending before the connection exists is a bad argument.
    size_t len = 3;
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_socket_send(client.s, "abc", &len, 0));
    // A second bind is refused.
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_socket_bind(listener.s, to.a));

    ASSERT_EQ(CG_OK, cg_socket_connect(client.s, to.a));
    ASSERT_EQ(CG_OK, cg_socket_accept(listener.s, &server.s));
    len = 3;
    ASSERT_EQ(CG_OK, cg_socket_send(client.s, "abc", &len, 0));
    EXPECT_EQ(3u, len);
    char buf[16];
    len = sizeof(buf);
    ASSERT_EQ(CG_OK, cg_socket_recv(server.s, buf, &len, 0));
    EXPECT_EQ("abc", std::string(buf, len));

    // Nothing arrives within the time-out (measured on the clock seam).
    ASSERT_EQ(CG_OK, cg_socket_set_timeout(server.s, 200000));
    bool blocking = true;
    int64_t timeout = 0;
    EXPECT_EQ(CG_OK, cg_socket_is_blocking(server.s, &blocking));
    EXPECT_FALSE(blocking);
    EXPECT_EQ(CG_OK, cg_socket_get_timeout(server.s, &timeout));
    EXPECT_EQ(200000, timeout);
    {
        Board::Clock::ManualScope clock;
        std::atomic<uint32_t> result{1};
        std::thread waiter([&] {
            size_t n = sizeof(buf);
            result = cg_socket_recv(server.s, buf, &n, 0);
        });
        for (int i = 0; i < 2000 && result == 1u; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            Board::Clock::Advance(50000);
        }
        waiter.join();
        EXPECT_EQ(CG_ERR_TIMEOUT, result);
    }

    // The peer closes: result 1 and length 0.
    cg_socket_close(client.s);
    client.s = nullptr;
    len = sizeof(buf);
    EXPECT_EQ(1u, cg_socket_recv(server.s, buf, &len, 0));
    EXPECT_EQ(0u, len);
    // Sending to a closed peer is an error, never SIGPIPE.
    uint32_t r = CG_OK;
    for (int i = 0; i < 50 && r == CG_OK; ++i) {
        len = 3;
        r = cg_socket_send(server.s, "abc", &len, 0);
    }
    EXPECT_TRUE(r == CG_ERR_SYSTEM + EPIPE || r == CG_ERR_SYSTEM + ECONNRESET) << std::hex << r;

    ASSERT_EQ(CG_OK, cg_socket_set_timeout(server.s, -1));
    EXPECT_EQ(CG_OK, cg_socket_is_blocking(server.s, &blocking));
    EXPECT_TRUE(blocking);
}

TEST(CgSocket, OptionsAndUnsupportedEntryPoints) {
    SocketGuard udp;
    ASSERT_EQ(CG_OK, cg_socket_create(&udp.s, CG_AF_INET, SOCK_DGRAM, 0));
    EXPECT_EQ(CG_OK, cg_socket_set_option(udp.s, CG_SO_BROADCAST, 1));
    EXPECT_EQ(CG_OK, cg_socket_set_option(udp.s, CG_SO_REUSEADDR, 1));
    EXPECT_EQ(CG_ERR_FAIL, cg_socket_set_option(udp.s, 2, 1));
    EXPECT_EQ(CG_ERR_FAIL, cg_socket_join_group(udp.s, "not-a-group", nullptr));
    EXPECT_EQ(CG_ERR_FAIL, cg_socket_set_multicast_if(udp.s, "x"));
    EXPECT_EQ(CG_ERR_FAIL, cg_socket_unsupported(udp.s, 0));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_socket_unsupported(nullptr, 0));
    EXPECT_EQ(-1, cg_net_unsupported());
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_socket_create(nullptr, CG_AF_INET, SOCK_DGRAM, 0));
    char name[256];
    EXPECT_EQ(CG_OK, cg_gethostname(name, sizeof(name)));
    char host[256];
    gethostname(host, sizeof(host));
    EXPECT_STREQ(host, name);
    EXPECT_EQ(CG_ERR_FAIL, cg_gethostname(nullptr, 10));
    EXPECT_EQ(CG_ERR_FAIL, cg_gethostname(name, 0));
}

TEST(CgSocket, LocalStreamCarriesDataAndKeepsAddresses) {
    std::string path = TestSupport::BoardFile("/tmp/socket-test.sock");
    unlink(path.c_str());
    AddrGuard addr;
    ASSERT_EQ(CG_OK, cg_sockaddr_create(&addr.a, path.c_str(), CG_AF_LOCAL, 0));
    SocketGuard listener, client, server;
    ASSERT_EQ(CG_OK, cg_socket_create(&listener.s, CG_AF_LOCAL, SOCK_STREAM, 0));
    ASSERT_EQ(CG_OK, cg_socket_bind(listener.s, addr.a));
    ASSERT_EQ(CG_OK, cg_socket_listen(listener.s, 1));
    ASSERT_EQ(CG_OK, cg_socket_create(&client.s, CG_AF_LOCAL, SOCK_STREAM, 0));
    ASSERT_EQ(CG_OK, cg_socket_connect(client.s, addr.a));
    ASSERT_EQ(CG_OK, cg_socket_accept(listener.s, &server.s));
    size_t len = 5;
    ASSERT_EQ(CG_OK, cg_socket_send(server.s, "hello", &len, 0));
    char buf[8];
    len = sizeof(buf);
    ASSERT_EQ(CG_OK, cg_socket_recv(client.s, buf, &len, 0));
    EXPECT_EQ("hello", std::string(buf, len));
    unlink(path.c_str());
}

// --- the one connect under every stream socket ------------------------------

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int StreamSocket(bool nonBlocking) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    EXPECT_GE(fd, 0);
    return fd;
}

// A loopback listener whose accept queue is full: further SYNs are dropped,
// so a connect to it stays in progress.
struct FullListener {
    int listener = -1;
    int queued = -1;
    sockaddr_in addr{};
    FullListener() {
        listener = StreamSocket(false);
        addr = Loopback(0);
        EXPECT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
        EXPECT_EQ(0, listen(listener, 0));
        socklen_t len = sizeof(addr);
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        queued = StreamSocket(false);
        EXPECT_EQ(0, connect(queued, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    }
    ~FullListener() {
        close(queued);
        close(listener);
    }
};

TEST(CgFdConnect, ConnectsRefusesAndRejectsBadUse) {
    SocketGuard listener;
    const sockaddr_in open = Loopback(Listen(&listener));
    int spare = StreamSocket(false);
    sockaddr_in closed = Loopback(0);
    ASSERT_EQ(0, bind(spare, reinterpret_cast<sockaddr*>(&closed), sizeof(closed)));
    socklen_t len = sizeof(closed);
    getsockname(spare, reinterpret_cast<sockaddr*>(&closed), &len);  // bound, not listening
    for (bool nonBlocking : {false, true}) {
        SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
        cg_connect_outcome how;
        int fd = StreamSocket(nonBlocking);
        ASSERT_EQ(CG_OK, cg_fd_connect(fd, reinterpret_cast<const sockaddr*>(&open), sizeof(open),
                                       1000000, &how));
        EXPECT_EQ(CG_CONNECT_DONE, how.stage);
        EXPECT_EQ(nonBlocking, how.waited);
        // Connecting a connected socket again is no failure.
        EXPECT_EQ(CG_OK, cg_fd_connect(fd, reinterpret_cast<const sockaddr*>(&open), sizeof(open), 0,
                                       nullptr));
        close(fd);

        fd = StreamSocket(nonBlocking);
        EXPECT_EQ(CG_ERR_SYSTEM + ECONNREFUSED,
                  cg_fd_connect(fd, reinterpret_cast<const sockaddr*>(&closed), sizeof(closed),
                                1000000, &how));
        EXPECT_TRUE(how.stage == CG_CONNECT_REFUSED || how.stage == CG_CONNECT_FAILED) << how.stage;
        EXPECT_EQ(ECONNREFUSED, how.error);
        close(fd);
    }
    cg_connect_outcome how;
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_fd_connect(-1, reinterpret_cast<const sockaddr*>(&open),
                                            sizeof(open), 0, &how));
    int fd = StreamSocket(false);
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_fd_connect(fd, nullptr, 0, 0, &how));
    close(fd);
    EXPECT_EQ(CG_ERR_SYSTEM + EBADF, cg_fd_connect(fd, reinterpret_cast<const sockaddr*>(&open),
                                                   sizeof(open), 0, &how));
    EXPECT_EQ(CG_CONNECT_REFUSED, how.stage);
    close(spare);
}

TEST(CgFdConnect, UnansweredConnectEndsAtTheSeamLimit) {
    FullListener full;
    int fd = StreamSocket(true);
    Board::Clock::ManualScope clock;
    std::atomic<uint32_t> result{1};
    cg_connect_outcome how{};
    std::thread connector([&] {
        result = cg_fd_connect(fd, reinterpret_cast<const sockaddr*>(&full.addr), sizeof(full.addr),
                               20LL * 1000000, &how);
    });
    while (result == 1u) {
        Board::Clock::Advance(500000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    connector.join();
    EXPECT_EQ(CG_ERR_TIMEOUT, result.load());
    EXPECT_EQ(CG_CONNECT_TIMED_OUT, how.stage);
    EXPECT_TRUE(how.waited);
    close(fd);
}

void IgnoreSignal(int) {}

TEST(CgFdConnect, SignalDuringABlockingConnectDoesNotFailIt) {
    // Connecting again after an interruption reports the connect as under
    // way (EALREADY); the connect must be waited for instead.
    struct sigaction quiet = {}, old = {};
    quiet.sa_handler = IgnoreSignal;  // no SA_RESTART: connect returns EINTR
    ASSERT_EQ(0, sigaction(SIGUSR1, &quiet, &old));
    FullListener full;
    int fd = StreamSocket(false);
    std::atomic<uint32_t> result{1};
    cg_connect_outcome how{};
    std::thread connector([&] {
        result = cg_fd_connect(fd, reinterpret_cast<const sockaddr*>(&full.addr), sizeof(full.addr),
                               -1, &how);
    });
    // The SYN stays unanswered while the queue is full: signals meet the
    // connect inside the kernel.
    for (int i = 0; i < 20; ++i) {
        pthread_kill(connector.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(1u, result.load()) << "still connecting";
    // Room in the queue: the kernel's next SYN gets through.
    int accepted = accept(full.listener, nullptr, nullptr);
    connector.join();
    EXPECT_EQ(CG_OK, result.load());
    EXPECT_EQ(CG_CONNECT_DONE, how.stage);
    EXPECT_TRUE(how.waited);
    close(accepted);
    close(fd);
    sigaction(SIGUSR1, &old, nullptr);
}

// Multicast needs a loopback with multicast on: a network namespace of our
// own, in a child process.
TEST(CgSocket, MulticastGroupOnLoopbackOfOwnNamespace) {
    std::fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNET) != 0) _exit(77);
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        struct ifreq ifr = {};
        std::strcpy(ifr.ifr_name, "lo");
        ioctl(fd, SIOCGIFFLAGS, &ifr);
        ifr.ifr_flags |= IFF_UP | IFF_MULTICAST;
        if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) _exit(77);
        close(fd);

        SocketGuard rx, tx;
        AddrGuard bindAddr, group;
        bool ok = cg_socket_create(&rx.s, CG_AF_INET, SOCK_DGRAM, 0) == CG_OK &&
                  cg_socket_set_option(rx.s, CG_SO_REUSEADDR, 1) == CG_OK &&
                  cg_sockaddr_create(&bindAddr.a, "0.0.0.0", CG_AF_INET, 45678) == CG_OK &&
                  cg_socket_bind(rx.s, bindAddr.a) == CG_OK &&
                  cg_socket_join_group(rx.s, "239.1.2.3", "127.0.0.1") == CG_OK &&
                  cg_socket_set_timeout(rx.s, 2000000) == CG_OK &&
                  cg_socket_create(&tx.s, CG_AF_INET, SOCK_DGRAM, 0) == CG_OK &&
                  cg_socket_set_multicast_if(tx.s, "127.0.0.1") == CG_OK &&
                  cg_socket_set_multicast_loop(tx.s, true) == CG_OK &&
                  cg_sockaddr_create(&group.a, "239.1.2.3", CG_AF_INET, 45678) == CG_OK;
        if (!ok) _exit(2);
        size_t len = 4;
        if (cg_socket_sendto(tx.s, "ping", &len, 0, group.a) != CG_OK || len != 4) _exit(3);
        char buf[16];
        len = sizeof(buf);
        cg_sockaddr from;
        if (cg_socket_recvfrom(rx.s, buf, &len, 0, &from) != CG_OK) _exit(4);
        if (std::string(buf, len) != "ping") _exit(5);
        if (reinterpret_cast<sockaddr_in*>(&from.addr)->sin_addr.s_addr != htonl(INADDR_LOOPBACK)) _exit(6);
        if (cg_socket_leave_group(rx.s, "239.1.2.3") != CG_OK) _exit(7);
        // No longer a member: nothing arrives within the time-out.
        len = 4;
        cg_socket_sendto(tx.s, "pong", &len, 0, group.a);
        if (cg_socket_set_timeout(rx.s, 200000) != CG_OK) _exit(9);
        len = sizeof(buf);
        if (cg_socket_recvfrom(rx.s, buf, &len, 0, nullptr) != CG_ERR_TIMEOUT) _exit(8);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace";
    EXPECT_EQ(0, WEXITSTATUS(status)) << "step that failed";
}

}  // namespace
