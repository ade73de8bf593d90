#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/common/localcmd/gixf.h"

namespace {

std::vector<uint8_t> BytesOf(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

// A connected pair of sockets, closed at the end of the test.
struct SocketPair {
    int fd[2] = {-1, -1};
    explicit SocketPair(int type) { EXPECT_EQ(0, ::socketpair(AF_UNIX, type, 0, fd)); }
    ~SocketPair() {
        for (int f : fd) {
            if (f >= 0) ::close(f);
        }
    }
    void Close(int i) {
        ::close(fd[i]);
        fd[i] = -1;
    }
};

std::vector<uint8_t> ReadToEnd(int fd) {
    std::vector<uint8_t> all;
    uint8_t buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof(buf))) > 0) all.insert(all.end(), buf, buf + n);
    return all;
}

TEST(LocalCmdFrame, WireVectors) {
    GixfHeader empty;
    GixfMakeHeader(&empty, 0x900, 0);
    EXPECT_EQ(BytesOf(&empty, sizeof(empty)), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 9, 0}));

    GixfIntMessage im;
    GixfMakeIntMessage(&im, 0x900, 1, 2);
    EXPECT_EQ(BytesOf(&im, sizeof(im)),
              (std::vector<uint8_t>{0, 0, 0, 8, 0, 0, 9, 0, 0, 0, 0, 1, 0, 0, 0, 2}));
    GixfSwapIntMessage(&im);
    EXPECT_EQ(im.header.length, 8u);
    EXPECT_EQ(im.header.command, 0x900u);
    EXPECT_EQ(im.a, 1);
    EXPECT_EQ(im.b, 2);

    GixfIntMessage neg;
    GixfMakeIntMessage(&neg, 0xF001, -1, INT_MIN);
    EXPECT_EQ(BytesOf(&neg.a, 8), (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff, 0x80, 0, 0, 0}));

    GixfHeader h;
    GixfMakeHeader(&h, 0x4001, 0x01020304);
    EXPECT_EQ(BytesOf(&h, sizeof(h)), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0x40, 0x01}));
    EXPECT_EQ(GixfSwapHeader(&h), &h);
    EXPECT_EQ(h.length, 0x01020304u);
    EXPECT_EQ(h.command, 0x4001u);
}

TEST(LocalCmdFrame, TextMessageHoldsAnyIntWithZerosAfter) {
    const struct {
        int32_t value;
        const char* text;
    } cases[] = {{INT_MIN, "-2147483648"}, {INT_MAX, "2147483647"}, {0, "0"}, {-1, "-1"}};
    for (const auto& c : cases) {
        GixfTextMessage m;
        std::memset(&m, 0xEE, sizeof(m));
        GixfMakeTextMsg(&m, 0xF003, c.value);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(BytesOf(&m.header, 8), (std::vector<uint8_t>{0, 0, 0, 20, 0, 0, 0xF0, 0x03}));
        const size_t n = std::strlen(c.text);
        EXPECT_EQ(std::string(m.text, n), c.text);
        EXPECT_EQ(BytesOf(m.text + n, sizeof(m.text) - n),
                  std::vector<uint8_t>(sizeof(m.text) - n, 0));
    }
    EXPECT_EQ(std::strlen("-2147483648"), 11u);
}

TEST(LocalCmdFrame, FactoryCommandIsOnly0x5001) {
    EXPECT_TRUE(GixfIsFactoryCommand(0x5001));
    EXPECT_FALSE(GixfIsFactoryCommand(0x5002));
    EXPECT_FALSE(GixfIsFactoryCommand(0x900));
}

TEST(LexoClientSend, EmptyPayloadIsTheHeaderAlone) {
    SocketPair sp(SOCK_STREAM);
    EXPECT_EQ(LexoClientSend(sp.fd[0], 0x900, nullptr, 0), 8);
    sp.Close(0);
    EXPECT_EQ(ReadToEnd(sp.fd[1]), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 9, 0}));
}

void IgnoreSignal(int) {}

// Signals interrupt the gathered write part-way; the frame must still
// arrive whole and in order, and the full count be returned.
TEST(LexoClientSend, CompletesAfterInterruptedWrites) {
    SocketPair sp(SOCK_STREAM);
    int small = 4096;
    ::setsockopt(sp.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    struct sigaction sa = {}, old = {};
    sa.sa_handler = IgnoreSignal;  // no SA_RESTART: calls return early
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old));

    std::vector<uint8_t> payload(2 * 1024 * 1024);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + i / 251);
    std::atomic<bool> done{false};
    ssize_t result = 0;
    std::thread sender([&] {
        result = LexoClientSend(sp.fd[0], 0x700, payload.data(), static_cast<uint32_t>(payload.size()));
        done = true;
        ::shutdown(sp.fd[0], SHUT_WR);  // the reader sees the end of what was sent
    });
    pthread_t target = sender.native_handle();
    std::thread signaller([&] {
        while (!done) {
            pthread_kill(target, SIGUSR1);
            std::this_thread::yield();
        }
    });
    std::vector<uint8_t> got;
    const size_t total = 8 + payload.size();
    uint8_t buf[1000];
    for (;;) {
        ssize_t n = ::read(sp.fd[1], buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    signaller.join();
    sender.join();
    sigaction(SIGUSR1, &old, nullptr);

    EXPECT_EQ(result, static_cast<ssize_t>(total));
    ASSERT_EQ(got.size(), total);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 8),
              (std::vector<uint8_t>{0, 0x20, 0, 0, 0, 0, 7, 0}));
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), got.begin() + 8));
}

TEST(LexoClientSend, FailuresReturnMinusOneWithoutSigpipe) {
    SocketPair sp(SOCK_STREAM);
    sp.Close(1);
    const char text[] = "x";
    EXPECT_EQ(LexoClientSend(sp.fd[0], 0x900, text, 1), -1);  // peer gone: no SIGPIPE
    EXPECT_EQ(errno, EPIPE);

    SocketPair ok(SOCK_STREAM);
    EXPECT_EQ(LexoClientSend(ok.fd[0], 0x900, nullptr, 4), -1);  // header without its bytes
    EXPECT_EQ(errno, EINVAL);
}

// SOCK_SEQPACKET keeps each send a separate receive, so these splits are
// exactly what the receiver sees.
TEST(GixfCmdRecv, HeaderSplitOverTwoSendsIsOneHeader) {
    SocketPair sp(SOCK_SEQPACKET);
    GixfHeader wire;
    GixfMakeHeader(&wire, 0x700, 42);
    ASSERT_EQ(::send(sp.fd[0], &wire, 3, 0), 3);
    ASSERT_EQ(::send(sp.fd[0], reinterpret_cast<char*>(&wire) + 3, 5, 0), 5);
    GixfHeader h = {};
    EXPECT_EQ(GixfCmdRecv(sp.fd[1], &h), 1);
    EXPECT_EQ(h.length, 42u);
    EXPECT_EQ(h.command, 0x700u);
}

TEST(GixfCmdRecv, ClosedPeerIsZeroAndErrorIsMinusOne) {
    {
        SocketPair sp(SOCK_SEQPACKET);
        ASSERT_EQ(::send(sp.fd[0], "\0\0\0", 3, 0), 3);  // part of a header, then gone
        sp.Close(0);
        GixfHeader h;
        EXPECT_EQ(GixfCmdRecv(sp.fd[1], &h), 0);
    }
    {
        SocketPair sp(SOCK_STREAM);
        sp.Close(0);
        GixfHeader h;
        EXPECT_EQ(GixfCmdRecv(sp.fd[1], &h), 0);
    }
    {
        SocketPair sp(SOCK_STREAM);
        struct timeval tv = {0, 1000};  // a silent peer: the receive times out
        ::setsockopt(sp.fd[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        GixfHeader h;
        EXPECT_EQ(GixfCmdRecv(sp.fd[1], &h), -1);
    }
}

TEST(GixfRecvAll, CountsWhatArrivedBeforeTheEnd) {
    SocketPair sp(SOCK_SEQPACKET);
    ASSERT_EQ(::send(sp.fd[0], "abc", 3, 0), 3);
    ASSERT_EQ(::send(sp.fd[0], "defg", 4, 0), 4);
    char buf[16] = {};
    EXPECT_EQ(GixfRecvAll(sp.fd[1], buf, 7), 7);
    EXPECT_STREQ(buf, "abcdefg");

    ASSERT_EQ(::send(sp.fd[0], "xy", 2, 0), 2);
    sp.Close(0);
    EXPECT_EQ(GixfRecvAll(sp.fd[1], buf, 8), 2);
    EXPECT_EQ(GixfRecvAll(sp.fd[1], buf, 8), 0);
    EXPECT_EQ(GixfRecvAll(-1, buf, 8), -1);
}

}  // namespace
