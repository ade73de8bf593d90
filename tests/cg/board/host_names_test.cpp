// Names from the board's hosts file, and everything else from getaddrinfo.
#include "src/cg/board/host_names.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/cg/board/board_root.h"
#include "tests/support/test_board.h"

namespace {

// "127.0.1.5:443/1": address, port and socket type of each node, in order.
std::vector<std::string> Addresses(struct addrinfo* list) {
    std::vector<std::string> out;
    for (struct addrinfo* ai = list; ai; ai = ai->ai_next) {
        char text[INET6_ADDRSTRLEN] = "";
        int port = 0;
        if (ai->ai_family == AF_INET) {
            auto* sin = reinterpret_cast<struct sockaddr_in*>(ai->ai_addr);
            inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text));
            port = ntohs(sin->sin_port);
        } else if (ai->ai_family == AF_INET6) {
            auto* sin6 = reinterpret_cast<struct sockaddr_in6*>(ai->ai_addr);
            inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof(text));
            port = ntohs(sin6->sin6_port);
        }
        out.push_back(std::string(text) + ":" + std::to_string(port) + "/" + std::to_string(ai->ai_socktype));
    }
    return out;
}

const char kBoardHosts[] =
    "# the simulated cloud's names\n"
    "127.0.0.42 localhost\n"
    "127.0.1.5\trelay.sim.test relay   # and a short alias\n"
    "::1 relay.sim.test\n"
    "not-an-address broken.sim.test\n"
    "10.0.0.7 Mixed.Case.Test\n"
    "127.0.1.9 two.sim.test\n"
    "127.0.1.10 two.sim.test\n"
    "127.0.1.11\n"
    "\x01\xff junk \x02\n";

class BoardHostNames : public ::testing::Test {
protected:
    void SetUp() override {
        TestSupport::WriteBoardFile("/etc/hosts", std::string(kBoardHosts) + std::string(5000, 'x') + "\n");
    }
};

TEST_F(BoardHostNames, ListedNamesAreAnsweredFromTheBoardFile) {
    struct Case {
        const char* name;
        const char* service;
        int family, socktype;
        std::vector<std::string> expected;
    } cases[] = {
        // The host would say 127.0.0.1: the board's file wins.
        {"localhost", nullptr, AF_UNSPEC, SOCK_STREAM, {"127.0.0.42:0/1"}},
        {"relay.sim.test", "443", AF_UNSPEC, SOCK_STREAM, {"127.0.1.5:443/1", "::1:443/1"}},
        {"relay.sim.test", nullptr, AF_INET, SOCK_STREAM, {"127.0.1.5:0/1"}},
        {"relay.sim.test", nullptr, AF_INET6, SOCK_STREAM, {"::1:0/1"}},
        {"relay", nullptr, AF_INET, SOCK_DGRAM, {"127.0.1.5:0/2"}},
        {"MIXED.case.test", nullptr, AF_UNSPEC, SOCK_STREAM, {"10.0.0.7:0/1"}},
        {"two.sim.test", "80", AF_INET, SOCK_STREAM, {"127.0.1.9:80/1", "127.0.1.10:80/1"}},
        // Numeric addresses are never looked up.
        {"127.0.0.3", "9", AF_UNSPEC, SOCK_STREAM, {"127.0.0.3:9/1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " family " + std::to_string(c.family));
        struct addrinfo hints = {};
        hints.ai_family = c.family;
        hints.ai_socktype = c.socktype;
        struct addrinfo* result = nullptr;
        ASSERT_EQ(0, Board::ResolveHost(c.name, c.service, &hints, &result));
        EXPECT_EQ(c.expected, Addresses(result));
        Board::FreeHostResult(result);
    }
}

TEST_F(BoardHostNames, AnswersKeepTheShapeOfGetaddrinfo) {
    // No socket type: one node per type, as getaddrinfo gives for the address.
    struct addrinfo* ours = nullptr;
    struct addrinfo* system = nullptr;
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    ASSERT_EQ(0, Board::ResolveHost("relay.sim.test", "7", &hints, &ours));
    hints.ai_flags = AI_NUMERICHOST;
    ASSERT_EQ(0, ::getaddrinfo("127.0.1.5", "7", &hints, &system));
    EXPECT_EQ(Addresses(system), Addresses(ours));
    ::freeaddrinfo(system);
    Board::FreeHostResult(ours);

    // The canonical name is the first name of the listing line.
    hints = {};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    ASSERT_EQ(0, Board::ResolveHost("relay", nullptr, &hints, &ours));
    ASSERT_NE(nullptr, ours->ai_canonname);
    EXPECT_STREQ("relay.sim.test", ours->ai_canonname);
    Board::FreeHostResult(ours);

    struct Refusal {
        const char* name;
        const char* service;
        int family, flags, expected;
    } refusals[] = {
        {"Mixed.Case.Test", nullptr, AF_INET6, 0, EAI_NONAME},     // listed, no such family
        {"relay.sim.test", nullptr, AF_UNSPEC, AI_NUMERICHOST, EAI_NONAME},
        {"relay.sim.test", "no-such-service-name", AF_UNSPEC, 0, EAI_SERVICE},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        hints = {};
        hints.ai_family = r.family;
        hints.ai_flags = r.flags;
        hints.ai_socktype = SOCK_STREAM;
        ours = reinterpret_cast<struct addrinfo*>(&hints);   // must be cleared
        EXPECT_EQ(r.expected, Board::ResolveHost(r.name, r.service, &hints, &ours));
        EXPECT_EQ(nullptr, ours);
    }
    EXPECT_EQ(EAI_FAIL, Board::ResolveHost("relay", nullptr, nullptr, nullptr));
    Board::FreeHostResult(nullptr);
}

TEST_F(BoardHostNames, UnlistedNamesAndBoardlessProcessesUseGetaddrinfo) {
    TestSupport::WriteBoardFile("/etc/hosts", "127.0.1.5 relay.sim.test\n");
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* result = nullptr;
    // The host's own hosts file answers localhost.
    ASSERT_EQ(0, Board::ResolveHost("localhost", nullptr, &hints, &result));
    EXPECT_EQ(std::vector<std::string>{"127.0.0.1:0/1"}, Addresses(result));
    Board::FreeHostResult(result);

    // Without a board root the board's file is not read at all.
    TestSupport::WriteBoardFile("/etc/hosts", "127.0.0.42 localhost\n");
    const std::string root = TestSupport::BoardRoot();
    ::unsetenv("PELUX_ROOT");
    Board::ReloadRoot();
    int rc = Board::ResolveHost("localhost", nullptr, &hints, &result);
    std::vector<std::string> boardless = rc == 0 ? Addresses(result) : std::vector<std::string>{};
    Board::FreeHostResult(result);
    ::setenv("PELUX_ROOT", root.c_str(), 1);
    Board::ReloadRoot();
    ASSERT_EQ(0, rc);
    EXPECT_EQ(std::vector<std::string>{"127.0.0.1:0/1"}, boardless);
}

}  // namespace
