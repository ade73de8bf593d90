// The NAT type check against a scripted server thread on 127.0.0.1: the
// requests it sends, the answers' effect on the decision, the ports it
// takes, and answers it must refuse.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "natTypeCheck/nat_check.h"

namespace {

using namespace RIVU2D;

struct Seen {
    std::string bytes;
    uint16_t fromPort;
};

// Answers each request through `answer` (test number, request, source) ->
// bytes to send back from the server socket ("" for none).
class ScriptedServer {
public:
    using Answer = std::function<std::string(int, const std::string&, const sockaddr_in&)>;
    explicit ScriptedServer(Answer answer) : m_answer(std::move(answer)) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    uint16_t port = 0;
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_seen;
    }

private:
    void serve() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            const ssize_t n = ::recvfrom(m_fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            std::string req(buf, static_cast<size_t>(n));
            {
                std::lock_guard<std::mutex> hold(m_lock);
                m_seen.push_back({req, ntohs(from.sin_port)});
            }
            const std::string reply = m_answer(static_cast<unsigned char>(req[4]), req, from);
            if (!reply.empty()) {
                ::sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
            }
        }
    }
    Answer m_answer;
    std::mutex m_lock;
    std::vector<Seen> m_seen;
    int m_fd;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void Put16(std::string* s, uint16_t v) {
    s->push_back(static_cast<char>(v >> 8));
    s->push_back(static_cast<char>(v & 0xFF));
}

std::string Address(uint16_t type, uint8_t family, uint16_t port, uint32_t ip) {
    std::string a;
    Put16(&a, type);
    Put16(&a, family == 2 ? 20 : 8);
    a.push_back(0);
    a.push_back(static_cast<char>(family));
    Put16(&a, port);
    for (int s = 24; s >= 0; s -= 8) a.push_back(static_cast<char>((ip >> s) & 0xFF));
    if (family == 2) a.append(12, '\0');
    return a;
}

std::string Response(const std::string& req, const std::string& attributes, int lengthDelta = 0) {
    std::string r;
    Put16(&r, 0x0101);
    Put16(&r, static_cast<uint16_t>(attributes.size() + lengthDelta));
    r += req.substr(4, 16) + attributes;
    return r;
}

StunAddress4 Server(uint16_t port) {
    StunAddress4 s;
    s.addr = 0x7F000001u;
    s.port = port;
    return s;
}

TEST(NatCheck, DecisionsFromScriptedAnswers) {
    struct Row {
        const char* name;
        std::vector<int> answered;  // test numbers the server answers
        uint8_t family;             // MAPPED-ADDRESS family
        int lengthDelta;            // header length minus the true length
        NatType expected;
    };
    const Row rows[] = {
        {"only test I, own address", {1}, 1, 0, NatTypeFirewall},
        {"tests I and II, own address", {1, 2}, 1, 0, NatTypeOpen},
        {"silence", {}, 1, 0, NatTypeBlocked},
        // Still answered: the header counts; the mapped address reads as absent.
        {"IPv6 mapped address", {1}, 2, 0, NatTypeFirewall},
        {"header length disagrees", {1}, 1, 4, NatTypeFirewall},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ScriptedServer server([&](int test, const std::string& req, const sockaddr_in& from) {
            for (int t : r.answered) {
                if (t == test) {
                    return Response(req, Address(0x0001, r.family, ntohs(from.sin_port), 0x7F000001u),
                                    r.lengthDelta);
                }
            }
            return std::string();
        });
        StunAddress4 local = Server(0);  // the interface: 127.0.0.1
        EXPECT_EQ(stunNatType(Server(server.port), false, nullptr, nullptr, 0, &local), r.expected);
    }
}

TEST(NatCheck, RequestsPortsAndTestIWithoutChangedAddress) {
    ScriptedServer server([](int test, const std::string& req, const sockaddr_in& from) {
        if (test != 1) return std::string();
        return Response(req, Address(0x0001, 1, ntohs(from.sin_port), 0x7F000001u));
    });
    StunAddress4 local = Server(0);
    bool preserve = false;
    EXPECT_EQ(stunNatType(Server(server.port), false, &preserve, nullptr, 0, &local), NatTypeFirewall);
    EXPECT_TRUE(preserve);
    const std::vector<Seen> seen = server.seen();
    ASSERT_FALSE(seen.empty());
    uint16_t first = 0;
    for (const Seen& s : seen) {
        SCOPED_TRACE(static_cast<int>(s.bytes[4]));
        // 28 bytes: a Binding request carrying CHANGE-REQUEST alone.
        ASSERT_EQ(s.bytes.size(), 28u);
        EXPECT_EQ(s.bytes.substr(0, 4), std::string("\0\x01\0\x08", 4));
        EXPECT_EQ(s.bytes.substr(20, 4), std::string("\0\x03\0\x04", 4));
        const int test = s.bytes[4];
        const int change = s.bytes[27];
        EXPECT_NE(test, 10);  // no CHANGED-ADDRESS: no test I(2)
        EXPECT_EQ(change, test == 2 ? 4 : test == 3 ? 2 : 0);
        if (test == 1) first = s.fromPort;
        EXPECT_GE(s.fromPort, 16384);
        EXPECT_LE(s.fromPort, 32768);
    }
    for (const Seen& s : seen) {
        if (s.bytes[4] == 2 || s.bytes[4] == 3) { EXPECT_EQ(s.fromPort, first + 1); }
    }
}

TEST(NatCheck, HairpinTowardsTheMappedAddress) {
    // Test 11 goes from the first socket to the address test I mapped it to;
    // the hairpin counts as working once that request comes back.
    enum Mapped { Itself, TheServer, PortZero, NoAnswer };
    struct Row {
        const char* name;
        Mapped mapped;
        bool hairpin;
        bool serverSeesTest11;
    };
    const Row rows[] = {
        {"mapped to the check's own socket", Itself, true, false},
        {"mapped to a host that stays silent", TheServer, false, true},
        {"mapped port 0: no hairpin test", PortZero, false, false},
        {"no answer at all: reset to false", NoAnswer, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::atomic<uint16_t> serverPort{0};
        ScriptedServer server([&](int test, const std::string& req, const sockaddr_in& from) {
            if (test != 1 || r.mapped == NoAnswer) return std::string();
            const uint16_t port = r.mapped == Itself ? ntohs(from.sin_port)
                                  : r.mapped == TheServer ? serverPort.load() : uint16_t{0};
            return Response(req, Address(0x0001, 1, port, 0x7F000001u));
        });
        serverPort = server.port;
        StunAddress4 local = Server(0);
        bool hairpin = true;
        stunNatType(Server(server.port), false, nullptr, &hairpin, 0, &local);
        EXPECT_EQ(hairpin, r.hairpin);
        bool sawTest11 = false;
        for (const Seen& s : server.seen()) {
            if (s.bytes[4] != 11) continue;
            sawTest11 = true;
            EXPECT_EQ(s.bytes.size(), 28u);
            EXPECT_EQ(s.bytes[27], 0);
        }
        EXPECT_EQ(sawTest11, r.serverSeesTest11);
    }
}

TEST(NatCheck, PortsTakenAndMissingServer) {
    // The second port held by another socket (a kernel-chosen one): CheckFailure.
    const int held = openPort(0, 0x7F000001u, false);
    ASSERT_GE(held, 0);
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    ::getsockname(held, reinterpret_cast<sockaddr*>(&a), &len);
    StunAddress4 local = Server(0);
    EXPECT_EQ(stunNatType(Server(3478), false, nullptr, nullptr, ntohs(a.sin_port) - 1, &local),
              NatTypeCheckFailure);
    ::close(held);
    EXPECT_EQ(stunNatType(Server(0), false, nullptr, nullptr, 0, &local), NatTypeCheckFailure);
    StunAddress4 none;
    EXPECT_EQ(stunNatType(none, false, nullptr, nullptr, 0, &local), NatTypeCheckFailure);
    EXPECT_STREQ(natTypeName(0), "Unknown");
    EXPECT_STREQ(natTypeName(9), "Unknown");
    EXPECT_STREQ(natTypeName(6), "PortRestrictedConeNat");
}

}  // namespace
