// The TCP port on 127.0.0.1 against plain TCP peers speaking the 2-byte
// framing: accepted sockets waiting for their candidate, claims, outgoing
// connections and their close, the bound on unclaimed sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "libjingle/base/network.h"
#include "libjingle/ice/port/tcp_port.h"
#include "src/cg/board/clock.h"
#include "tests/libjingle/ice/port/udp_peer.h"
#include "tests/libjingle/p2p_log_capture.h"
#include "tests/libjingle/p2p_pump.h"

namespace {

using namespace RIVU2D;
using P2PTest::Current;
using P2PTest::Pump;
using ZODBase::socketAddress;

const std::string kRemoteUser = "REMOTEfragment16";

// A blocking TCP client or an accepted server side, with 2-byte frames.
class TcpPeer {
public:
    explicit TcpPeer(int fd) : m_fd(fd) {}
    static std::unique_ptr<TcpPeer> connectTo(const socketAddress& to) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        to.toSockAddr(&a);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            ::close(fd);
            return nullptr;
        }
        return std::unique_ptr<TcpPeer>(new TcpPeer(fd));
    }
    ~TcpPeer() {
        if (m_fd >= 0) ::close(m_fd);
    }
    socketAddress local() const {
        sockaddr_in a{};
        socklen_t len = sizeof(a);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        socketAddress s;
        s.fromSockAddr(a);
        return s;
    }
    void sendFrame(const std::string& body) {
        std::string f;
        P2PTest::PutU16(&f, static_cast<uint16_t>(body.size()));
        f += body;
        ::send(m_fd, f.data(), f.size(), 0);
    }
    // The next frame if one is queued.
    bool readFrame(std::string* out) {
        unsigned char h[2];
        if (::recv(m_fd, h, 2, MSG_DONTWAIT | MSG_PEEK) != 2) return false;
        ::recv(m_fd, h, 2, 0);
        const size_t n = static_cast<size_t>((h[0] << 8) | h[1]);
        out->assign(n, '\0');
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(m_fd, &(*out)[got], n - got, 0);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }
    // Closed with a reset: the library reads an orderly end of stream as
    // "would block" and reports no close for it.
    void closeNow() {
        linger l{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

struct TcpRig {
    Board::Clock::ManualScope clock;
    P2PTest::LogCapture log;
    ZODBase::network net{"lo", ZODBase::IPAddress(0x7F000001u)};
    std::unique_ptr<tcpPort> tcp;
    std::vector<std::string> unknownUsers;
    struct Sink : ZODBase::sigslot::hasSlots<> {
        std::vector<std::string>* users;
        void onUnknown(port*, const socketAddress&, stunMessage* m, const std::string& u) {
            users->push_back(u);
            delete m;
        }
    } sink;
    explicit TcpRig(uint16_t localPort = 0) {
        tcp.reset(new tcpPort(Current(), nullptr, &net, socketAddress(net.ip(), localPort)));
        sink.users = &unknownUsers;
        tcp->signalUnknownAddress.connect(&sink, &Sink::onUnknown);
        tcp->prepareAddress();
        Pump();
    }
    std::string check() const {
        return P2PTest::RawStun(STUN_BINDING_REQUEST, "0123456789abcdef",
                                {{STUN_ATTR_USERNAME, tcp->usernameFragment() + kRemoteUser}});
    }
    candidate remote(const socketAddress& at, const char* protocol = "tcp") const {
        candidate c;
        c.protocol = protocol;
        c.username = kRemoteUser;
        c.address = at;
        return c;
    }
};

TEST(TcpPort, EarlyPeerIsClaimedByItsCandidate) {
    TcpRig rig;
    ASSERT_EQ(rig.tcp->candidates().size(), 1u);
    EXPECT_EQ(rig.tcp->candidates()[0].protocol, "tcp");
    auto peer = TcpPeer::connectTo(rig.tcp->listenAddress());
    ASSERT_NE(peer, nullptr);
    peer->sendFrame(rig.check());
    Pump();
    EXPECT_EQ(rig.tcp->incomingCount(), 1u);
    ASSERT_EQ(rig.unknownUsers.size(), 1u);
    EXPECT_EQ(rig.unknownUsers[0], kRemoteUser);
    // The candidate from signalling takes the accepted socket over.
    connection* conn = rig.tcp->createConnection(rig.remote(peer->local()), 2);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(rig.tcp->incomingCount(), 0u);
    EXPECT_TRUE(conn->connected());
    peer->sendFrame(rig.check());
    Pump();
    EXPECT_EQ(rig.unknownUsers.size(), 1u);
    std::string reply;
    ASSERT_TRUE(peer->readFrame(&reply));
    EXPECT_EQ(P2PTest::RawType(reply), 0x0101);
    EXPECT_EQ(conn->readState(), connection::READABLE);
}

TEST(TcpPort, CandidateRules) {
    struct Row {
        const char* name;
        uint16_t localPort;  // 0: kernel-chosen (not incoming-only)
        const char* protocol;
        int origin;
        bool made;
    };
    const Row rows[] = {
        {"udp candidate", 0, "udp", 2, false},
        {"from another port", 0, "tcp", 1, false},
        {"ssltcp learnt here", 0, "ssltcp", 0, false},
        {"incoming-only refuses signalling", 1, "tcp", 2, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        uint16_t port = 0;
        if (r.localPort) {
            P2PTest::UdpPeer spare;  // a free port number to listen on
            port = spare.address().port();
        }
        TcpRig rig(port);
        EXPECT_EQ(rig.tcp->incomingOnly(), r.localPort != 0);
        EXPECT_EQ(rig.tcp->createConnection(rig.remote(socketAddress("127.0.0.1", 9), r.protocol), r.origin) != nullptr,
                  r.made);
        if (r.localPort) {
            // Still accepting.
            auto peer = TcpPeer::connectTo(rig.tcp->listenAddress());
            ASSERT_NE(peer, nullptr);
            Pump();
            EXPECT_EQ(rig.tcp->incomingCount(), 1u);
        }
    }
    TcpRig rig;
    EXPECT_EQ(rig.tcp->sendTo("x", 1, socketAddress("127.0.0.1", 9), true), -1);
    EXPECT_EQ(rig.log.count("Unknown destination"), 1u);
}

TEST(TcpPort, OutgoingConnectionCarriesChecksAndCloses) {
    TcpRig rig;
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(listener, 1);
    socklen_t len = sizeof(a);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    socketAddress at;
    at.fromSockAddr(a);

    connection* conn = rig.tcp->createConnection(rig.remote(at), 2);
    ASSERT_NE(conn, nullptr);
    EXPECT_FALSE(conn->connected());
    TcpPeer server(::accept(listener, nullptr, nullptr));
    ::close(listener);
    Pump();
    EXPECT_TRUE(conn->connected());
    // Readable, so the write time-out below does not delete it at once.
    conn->notePingReceived();
    conn->ping(P2PMonotonicMs());
    Pump();
    std::string request;
    ASSERT_TRUE(server.readFrame(&request));
    EXPECT_EQ(P2PTest::RawType(request), 0x0001);
    // Answered: writable; data goes out framed.
    std::string answer = P2PTest::RawStun(0x0101, request.substr(4, 16),
                                          {{STUN_ATTR_USERNAME, kRemoteUser + rig.tcp->usernameFragment()}});
    server.sendFrame(answer);
    Pump();
    EXPECT_EQ(conn->writeState(), connection::WRITABLE);
    EXPECT_EQ(conn->send("data", 4), 4);
    std::string data;
    ASSERT_TRUE(server.readFrame(&data));
    EXPECT_EQ(data, "data");
    server.closeNow();
    Pump();
    EXPECT_FALSE(conn->connected());
    EXPECT_EQ(conn->writeState(), connection::WRITE_TIMED_OUT);
}

TEST(TcpPort, UnclaimedSocketsAreBounded) {
    TcpRig rig;
    std::vector<std::unique_ptr<TcpPeer>> peers;
    for (int i = 0; i < 20; ++i) {
        peers.push_back(TcpPeer::connectTo(rig.tcp->listenAddress()));
        Pump();
    }
    EXPECT_EQ(rig.tcp->incomingCount(), 16u);
    peers.back()->closeNow();
    Pump();
    EXPECT_EQ(rig.tcp->incomingCount(), 15u);
}

}  // namespace
