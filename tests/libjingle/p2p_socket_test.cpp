// The socket server, its sockets and the packet sockets against the test's
// own sockets on 127.0.0.1. Waits loop until the event under test arrives;
// their limits only stop a hang.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libjingle/base/async_packet_socket.h"
#include "libjingle/base/physical_socket_server.h"

using namespace ZODBase;

namespace {

const socketAddress kLoopback(0x7f000001u, 0);

// Serves the server until done holds (a few thousand passes at most).
bool ServeUntil(physicalSocketServer& server, const std::function<bool()>& done) {
    for (int i = 0; i < 4000 && !done(); ++i) server.wait(5, true);
    return done();
}

// A plain descriptor the test closes.
struct Fd {
    int fd;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

uint16_t BoundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

int PeerSocket(int type) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    return fd;
}

int PeerListener() {
    int fd = PeerSocket(SOCK_STREAM);
    ::listen(fd, 4);
    return fd;
}

// Holds a port nobody listens on (bound, so no connect is given it as its
// own source port).
struct ClosedPort {
    Fd held{PeerSocket(SOCK_STREAM)};
    uint16_t port() const { return BoundPort(held.fd); }
};

void SendToPort(int fd, uint16_t port, const void* data, size_t n) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(::sendto(fd, data, n, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)),
              static_cast<ssize_t>(n));
}

// Counts a socket's signals.
struct Events : sigslot::hasSlots<> {
    int reads = 0, writes = 0, connects = 0, closes = 0, recvErrors = 0;
    int closeError = 0, recvError = 0;
    // As users do: a failed connect is closed where it is reported.
    bool closeOnClose = false;
    int stateAtClose = -1;
    void watch(asyncSocket* s) {
        s->readEvent.connect(this, &Events::onRead);
        s->writeEvent.connect(this, &Events::onWrite);
        s->connectEvent.connect(this, &Events::onConnect);
        s->closeEvent.connect(this, &Events::onClose);
        s->recvErrorEvent.connect(this, &Events::onRecvError);
    }
    void onRead(asyncSocket*) { ++reads; }
    void onWrite(asyncSocket*) { ++writes; }
    void onConnect(asyncSocket*) { ++connects; }
    void onClose(asyncSocket* s, int e) {
        ++closes;
        closeError = e;
        stateAtClose = s->getState();
        if (closeOnClose) s->close();
    }
    void onRecvError(asyncSocket*, int e) {
        ++recvErrors;
        recvError = e;
    }
};

physicalSocket* Physical(asyncSocket* s) { return dynamic_cast<physicalSocket*>(s); }

TEST(P2PSocketServer, DatagramWritableOnceStreamSilentUntilAsked) {
    physicalSocketServer server;
    std::unique_ptr<asyncSocket> udp(server.createAsyncSocket(SOCK_DGRAM));
    std::unique_ptr<asyncSocket> tcp(server.createAsyncSocket(SOCK_STREAM));
    ASSERT_TRUE(udp && tcp);
    ASSERT_EQ(udp->bind(kLoopback), 0);
    Events u, t;
    u.watch(udp.get());
    t.watch(tcp.get());
    EXPECT_EQ(Physical(tcp.get())->enabledEvents(), 0u);
    EXPECT_TRUE(server.wait(0, true));
    EXPECT_EQ(u.writes, 1);
    server.wait(0, true);
    server.wait(0, true);
    EXPECT_EQ(u.writes, 1);
    EXPECT_EQ(u.reads + t.reads + t.writes + t.connects + t.closes, 0);

    // Without processing only the wake-up is watched.
    std::unique_ptr<asyncSocket> other(server.createAsyncSocket(SOCK_DGRAM));
    Events o;
    o.watch(other.get());
    EXPECT_TRUE(server.wait(0, false));
    EXPECT_EQ(o.writes, 0);
    EXPECT_TRUE(server.wait(0, true));
    EXPECT_EQ(o.writes, 1);
}

TEST(P2PSocketServer, RefusedConnectReportsCloseWithItsError) {
    physicalSocketServer server;
    // No descriptor yet: connect makes a stream socket of the address's family.
    socketDispatcher sock(&server);
    ASSERT_EQ(sock.descriptor(), -1);
    Events e;
    e.closeOnClose = true;
    e.watch(&sock);
    ClosedPort closed;
    int rc = sock.connect(socketAddress(0x7f000001u, closed.port()));
    ASSERT_GE(sock.descriptor(), 0);
    if (rc == 0) GTEST_SKIP() << "connect finished at once";
    if (sock.getError() != EINPROGRESS) GTEST_SKIP() << "refused at once: " << sock.getError();
    EXPECT_EQ(sock.getState(), ZODBase::socket::CONN_CONNECTING);
    ASSERT_TRUE(ServeUntil(server, [&] { return e.closes > 0; }));
    EXPECT_EQ(e.closeError, ECONNREFUSED);
    EXPECT_EQ(e.stateAtClose, ZODBase::socket::CONN_CONNECTING);
    EXPECT_EQ(e.reads, 1);  // the refused socket is readable too, reported first
    EXPECT_EQ(e.connects, 0);
}

TEST(P2PSocketServer, AcceptConnectAndPeerEndOfStream) {
    physicalSocketServer server;
    std::unique_ptr<asyncSocket> listener(server.createAsyncSocket(SOCK_STREAM));
    ASSERT_EQ(listener->bind(kLoopback), 0);
    ASSERT_EQ(listener->listen(4), 0);
    EXPECT_EQ(listener->getState(), ZODBase::socket::CONN_CONNECTING);
    Events l;
    l.watch(listener.get());

    std::unique_ptr<asyncSocket> client(server.createAsyncSocket(SOCK_STREAM));
    Events c;
    c.watch(client.get());
    client->connect(listener->getLocalAddress());
    ASSERT_TRUE(ServeUntil(server, [&] { return l.reads > 0 && c.connects > 0; }));
    EXPECT_EQ(client->getState(), ZODBase::socket::CONN_CONNECTED);
    socketAddress from;
    std::unique_ptr<ZODBase::socket> accepted(listener->accept(&from));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->getState(), ZODBase::socket::CONN_CONNECTED);
    EXPECT_EQ(from, client->getLocalAddress());
    EXPECT_EQ(client->getRemoteAddress(), listener->getLocalAddress());

    ASSERT_EQ(accepted->send("hi", 2), 2);
    ASSERT_TRUE(ServeUntil(server, [&] { return c.reads > 0; }));
    char buf[8];
    ASSERT_EQ(client->recv(buf, sizeof(buf)), 2);
    accepted.reset();  // the peer ends the stream
    ASSERT_TRUE(ServeUntil(server, [&] { return c.reads > 1; }));
    EXPECT_EQ(client->recv(buf, sizeof(buf)), -1);
    EXPECT_EQ(client->getError(), EAGAIN);
    EXPECT_EQ(Physical(client.get())->enabledEvents() & EVENT_READ, 0u);
    const int reads = c.reads;
    for (int i = 0; i < 5; ++i) server.wait(0, true);
    EXPECT_EQ(c.reads, reads);
    EXPECT_EQ(c.closes, 0);
    EXPECT_EQ(c.recvErrors, 0);
}

TEST(P2PSocketServer, ResetPeerGivesReceiveError) {
    physicalSocketServer server;
    Fd listener(PeerListener());
    std::unique_ptr<asyncSocket> client(server.createAsyncSocket(SOCK_STREAM));
    Events c;
    c.watch(client.get());
    client->connect(socketAddress(0x7f000001u, BoundPort(listener.fd)));
    Fd peer(::accept(listener.fd, nullptr, nullptr));
    ASSERT_GE(peer.fd, 0);
    ASSERT_TRUE(ServeUntil(server, [&] { return c.connects > 0; }));
    linger hard{1, 0};
    setsockopt(peer.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    ::close(peer.fd);
    peer.fd = -1;
    ASSERT_TRUE(ServeUntil(server, [&] { return c.reads > 0; }));
    char buf[8];
    EXPECT_EQ(client->recv(buf, sizeof(buf)), -1);
    EXPECT_EQ(c.recvErrors, 1);
    EXPECT_EQ(c.recvError, ECONNRESET);
}

TEST(P2PSocketServer, WakeUpsAndZeroWaits) {
    physicalSocketServer server;
    EXPECT_TRUE(server.wait(0, true));
    server.wakeUp();
    server.wakeUp();
    EXPECT_TRUE(server.wait(kForever, true));
    // The pipe held one byte: nothing is left to end a wait early.
    EXPECT_TRUE(server.wait(0, true));
}

TEST(P2PSocketServer, OptionsMtuAndFailedListen) {
    physicalSocketServer server;
    std::unique_ptr<asyncSocket> udp(server.createAsyncSocket(SOCK_DGRAM));
    ASSERT_EQ(udp->bind(kLoopback), 0);
    uint16_t mtu = 0;
    EXPECT_EQ(udp->estimateMTU(&mtu), -1);
    EXPECT_EQ(udp->getError(), ENOTCONN);
    const int fd = Physical(udp.get())->descriptor();
    struct Case {
        int value, mode;
    } cases[] = {{1, IP_PMTUDISC_DO}, {0, IP_PMTUDISC_DONT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(udp->setOption(ZODBase::socket::OPT_DONTFRAGMENT, c.value), 0);
        int mode = -1;
        socklen_t len = sizeof(mode);
        getsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &mode, &len);
        EXPECT_EQ(mode, c.mode);
    }
    // The kernel keeps twice what is asked (its bookkeeping), within its maximum.
    for (const int bytes : {4096, 65536}) {
        SCOPED_TRACE(bytes);
        ASSERT_EQ(udp->setOption(ZODBase::socket::OPT_RCVBUF, bytes), 0);
        int kept = -1;
        socklen_t len = sizeof(kept);
        getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kept, &len);
        EXPECT_EQ(kept, 2 * bytes);
    }
    ASSERT_EQ(udp->connect(socketAddress(0x7f000001u, 9)), 0);
    EXPECT_EQ(udp->estimateMTU(&mtu), 0);
    EXPECT_GT(mtu, 0);

    std::unique_ptr<asyncSocket> stream(server.createAsyncSocket(SOCK_STREAM));
    EXPECT_EQ(Physical(stream.get())->enabledEvents(), 0u);
    // Listening on a socket that is not bound and cannot be: still wants reads.
    std::unique_ptr<asyncSocket> dgram(server.createAsyncSocket(SOCK_DGRAM));
    Physical(dgram.get())->setError(0);
    EXPECT_EQ(dgram->listen(1), -1);
    EXPECT_NE(Physical(dgram.get())->enabledEvents() & EVENT_READ, 0u);
}

TEST(P2PSocketServer, ServesDescriptorsAboveTheSelectLimit) {
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur <= 1500) {
        if (lim.rlim_max <= 1500) GTEST_SKIP() << "descriptor limit " << lim.rlim_max;
        lim.rlim_cur = lim.rlim_max;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    }
    int original = PeerSocket(SOCK_DGRAM);
    const uint16_t port = BoundPort(original);
    ASSERT_EQ(dup2(original, 1500), 1500);
    ::close(original);
    physicalSocketServer server;
    std::unique_ptr<asyncSocket> high(server.wrapSocket(1500));
    Events e;
    e.watch(high.get());
    Fd sender(PeerSocket(SOCK_DGRAM));
    SendToPort(sender.fd, port, "x", 1);
    ASSERT_TRUE(ServeUntil(server, [&] { return e.reads > 0; }));
    char buf[4];
    socketAddress from;
    EXPECT_EQ(high->recvFrom(buf, sizeof(buf), &from), 1);
    EXPECT_EQ(from.port(), BoundPort(sender.fd));
}

TEST(P2PSocketServer, SlotMayDeleteItsSocket) {
    physicalSocketServer server;
    asyncSocket* udp = server.createAsyncSocket(SOCK_DGRAM);
    ASSERT_EQ(udp->bind(kLoopback), 0);
    struct Deleter : sigslot::hasSlots<> {
        int calls = 0;
        void onWrite(asyncSocket* s) {
            ++calls;
            delete s;
        }
    } deleter;
    udp->writeEvent.connect(&deleter, &Deleter::onWrite);
    server.wait(0, true);
    EXPECT_EQ(deleter.calls, 1);
    EXPECT_TRUE(server.wait(0, true));
}

// --- packet sockets ---------------------------------------------------------------

struct Packets : sigslot::hasSlots<> {
    std::vector<std::string> payloads;
    std::vector<socketAddress> from;
    void onPacket(const char* data, unsigned int n, const socketAddress& remote,
                  asyncPacketSocket*) {
        payloads.emplace_back(data, n);
        from.push_back(remote);
    }
};

TEST(P2PPacketSocket, UdpDeliversEveryDatagramWithItsSender) {
    physicalSocketServer server;
    asyncSocket* raw = server.createAsyncSocket(SOCK_DGRAM);
    asyncUDPSocket udp(raw);
    ASSERT_EQ(udp.bind(kLoopback), 0);
    Packets got;
    udp.signalReadPacket.connect(&got, &Packets::onPacket);
    Fd peer(PeerSocket(SOCK_DGRAM));
    SendToPort(peer.fd, udp.getLocalAddress().port(), "", 0);
    SendToPort(peer.fd, udp.getLocalAddress().port(), "abc", 3);
    ASSERT_TRUE(ServeUntil(server, [&] { return got.payloads.size() == 2; }));
    EXPECT_EQ(got.payloads, (std::vector<std::string>{"", "abc"}));
    EXPECT_EQ(got.from[0], socketAddress(0x7f000001u, BoundPort(peer.fd)));
    EXPECT_EQ(udp.sendTo("back", 4, got.from[0]), 4);
    char buf[8];
    EXPECT_EQ(::recv(peer.fd, buf, sizeof(buf), 0), 4);
}

// More datagrams than one read event takes: all of them, in order; and a
// slot that deletes the socket on the first ends the burst there.
TEST(P2PPacketSocket, UdpBurstsArriveInOrderAndStopAtDeletion) {
    physicalSocketServer server;
    const int count = 3 * asyncUDPSocket::kReadBurst + 1;
    for (const bool deleteOnFirst : {false, true}) {
        SCOPED_TRACE(deleteOnFirst);
        auto* udp = new asyncUDPSocket(server.createAsyncSocket(SOCK_DGRAM));
        ASSERT_EQ(udp->bind(kLoopback), 0);
        struct Reader : sigslot::hasSlots<> {
            std::vector<std::string> payloads;
            asyncUDPSocket* deleteMe = nullptr;
            void onPacket(const char* data, unsigned int n, const socketAddress&, asyncPacketSocket*) {
                payloads.emplace_back(data, n);
                if (deleteMe) {
                    delete deleteMe;
                    deleteMe = nullptr;
                }
            }
        } reader;
        udp->signalReadPacket.connect(&reader, &Reader::onPacket);
        Fd peer(PeerSocket(SOCK_DGRAM));
        std::vector<std::string> sent;
        for (int i = 0; i < count; ++i) {
            sent.push_back(std::to_string(i));
            SendToPort(peer.fd, udp->getLocalAddress().port(), sent.back().data(), sent.back().size());
        }
        if (deleteOnFirst) {
            reader.deleteMe = udp;
            ASSERT_TRUE(ServeUntil(server, [&] { return !reader.payloads.empty(); }));
            server.wait(0, true);
            EXPECT_EQ(reader.payloads, std::vector<std::string>{"0"});
        } else {
            ASSERT_TRUE(ServeUntil(server, [&] { return reader.payloads.size() == sent.size(); }));
            EXPECT_EQ(reader.payloads, sent);
            delete udp;
        }
    }
}

// A connected framing socket and the test's own end of it.
struct TcpPair {
    physicalSocketServer server;
    Fd listener{PeerListener()};
    std::unique_ptr<asyncTCPSocket> tcp;
    Fd peer;
    Packets got;
    int connects = 0;
    struct Watch : sigslot::hasSlots<> {
        int* connects;
        void onConnect(asyncTCPSocket*) { ++*connects; }
    } watch;

    bool open() {
        tcp.reset(new asyncTCPSocket(server.createAsyncSocket(SOCK_STREAM)));
        tcp->signalReadPacket.connect(&got, &Packets::onPacket);
        watch.connects = &connects;
        tcp->signalConnect.connect(&watch, &Watch::onConnect);
        tcp->connect(socketAddress(0x7f000001u, BoundPort(listener.fd)));
        peer.fd = ::accept(listener.fd, nullptr, nullptr);
        return peer.fd >= 0 && ServeUntil(server, [&] { return connects > 0; });
    }
    void peerWrite(const std::string& bytes) {
        ASSERT_EQ(::send(peer.fd, bytes.data(), bytes.size(), 0),
                  static_cast<ssize_t>(bytes.size()));
    }
    std::string peerRead(size_t n) {
        std::string out;
        char buf[4096];
        while (out.size() < n) {
            ssize_t r = ::recv(peer.fd, buf, std::min(sizeof(buf), n - out.size()), 0);
            if (r <= 0) break;
            out.append(buf, static_cast<size_t>(r));
        }
        return out;
    }
};

TEST(P2PPacketSocket, TcpFramesSplitAndMerged) {
    TcpPair p;
    ASSERT_TRUE(p.open());
    // Frame "abc" split after its first payload byte, then merged with an
    // empty frame and "xy".
    p.peerWrite(std::string("\x00\x03" "a", 3));
    ASSERT_TRUE(ServeUntil(p.server, [&] { return p.tcp->inputLength() == 3; }));
    EXPECT_TRUE(p.got.payloads.empty());
    p.peerWrite(std::string("bc" "\x00\x00" "\x00\x02" "xy", 8));
    ASSERT_TRUE(ServeUntil(p.server, [&] { return p.got.payloads.size() == 3; }));
    EXPECT_EQ(p.got.payloads, (std::vector<std::string>{"abc", "", "xy"}));
    EXPECT_EQ(p.tcp->inputLength(), 0u);
    EXPECT_EQ(p.got.from[0], p.tcp->getRemoteAddress());

    // The largest frame, FF FF, arrives over several reads.
    std::string big(65535, 'b');
    p.peerWrite(std::string("\xff\xff", 2) + big);
    ASSERT_TRUE(ServeUntil(p.server, [&] { return p.got.payloads.size() == 4; }));
    EXPECT_EQ(p.got.payloads[3], big);
}

TEST(P2PPacketSocket, TcpSendFramesAndRefusals) {
    TcpPair p;
    ASSERT_TRUE(p.open());
    EXPECT_EQ(p.tcp->send("", 0), 0);
    EXPECT_EQ(p.peerRead(2), std::string("\x00\x00", 2));
    EXPECT_EQ(p.tcp->send("hey", 3), 3);
    EXPECT_EQ(p.peerRead(5), std::string("\x00\x03hey", 5));

    std::string big(65535, 'z');
    ASSERT_EQ(p.tcp->send(big.data(), big.size()), 65535);
    ASSERT_TRUE(ServeUntil(p.server, [&] { return p.tcp->outputLength() == 0; }) ||
                p.tcp->outputLength() > 0);
    std::string wire;
    while (wire.size() < big.size() + 2) {
        p.server.wait(0, true);
        wire += p.peerRead(std::min<size_t>(4096, big.size() + 2 - wire.size()));
    }
    EXPECT_EQ(wire.substr(0, 2), "\xff\xff");
    EXPECT_EQ(wire.substr(2), big);

    std::string tooBig(65536, 'z');
    EXPECT_EQ(p.tcp->send(tooBig.data(), tooBig.size()), -1);
    EXPECT_EQ(p.tcp->getError(), 90);

    socketAddress remote = p.tcp->getRemoteAddress();
    EXPECT_EQ(p.tcp->sendTo("a", 1, remote), 1);
    EXPECT_EQ(p.peerRead(3), std::string("\x00\x01" "a", 3));
    socketAddress otherPort(remote.ip(), remote.port() + 1);
    EXPECT_EQ(p.tcp->sendTo("a", 1, otherPort), -1);
    EXPECT_EQ(p.tcp->getError(), 107);
}

}  // namespace
