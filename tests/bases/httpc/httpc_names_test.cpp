// Names and addresses on the real resolver path. Each test runs in a child
// process with private mount and network namespaces: its own /etc/hosts and
// resolv.conf are bound there, and its servers listen on that namespace's
// loopback only. The host's files and network are never touched.
#include <gtest/gtest.h>

#include <net/if.h>
#include <netdb.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "bases/httpc/include/Httpc.h"
#include "bases/httpc/include/HttpcApi.h"
#include "bases/httpc/include/HttpcDomain.h"
#include "src/cg/board/clock.h"
#include "tests/bases/httpc/peers/httpc_peers.h"
#include "tests/support/eventually.h"
#include "tests/support/test_board.h"

namespace {

using namespace HttpcPeers;

constexpr int kNoNamespaces = 77;

bool NamesLoopbackUp() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof(ifr));
    std::strcpy(ifr.ifr_name, "lo");
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    ::close(fd);
    return ok;
}

// Binds a file of our own over path inside this mount namespace.
bool NamesBindFile(const std::string& dir, const std::string& path, const std::string& content) {
    std::string file = dir + "/" + std::to_string(std::hash<std::string>()(path));
    WriteFile(file, content);
    return ::mount(file.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Runs body in a forked child inside new mount and network namespaces with
// the given hosts and resolv.conf texts.
void Isolated(const std::string& hosts, const std::string& resolv, const std::function<void()>& body) {
    // The test CA (nginx's too) is made here: the child ends without exit
    // handlers, and one it made would stay behind.
    ASSERT_TRUE(Ca().ok);
    std::fflush(stdout);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) ::_exit(kNoNamespaces);
        // Nothing mounted below may propagate back to the host.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kNoNamespaces);
        std::string dir = MakeTempDir("httpc-ns");
        if (!NamesLoopbackUp() || !NamesBindFile(dir, "/etc/hosts", hosts) ||
            !NamesBindFile(dir, "/etc/resolv.conf", resolv)) {
            ::_exit(kNoNamespaces);
        }
        body();
        std::fflush(stdout);
        RemoveTree(dir);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == kNoNamespaces) GTEST_SKIP() << "private namespaces not available";
    EXPECT_EQ(0, WEXITSTATUS(status)) << "failures in the isolated child (see above)";
}

const char kHosts[] =
    "127.0.0.1 localhost\n::1 localhost\n"
    "127.0.0.1 dual.test\n::1 dual.test\n"
    "127.0.0.1 peer.test\n127.0.0.1 123cam.test\n";
const char kNoDns[] = "nameserver 127.0.0.9\noptions timeout:1 attempts:1\n";

TEST(HttpcNames, DualNameFallsBackToIpv6AndForgetsTheRefusedAddress) {
    Isolated(kHosts, kNoDns, [] {
        PyPeer peer;  // on ::1 only; 127.0.0.1 refuses
        ASSERT_TRUE(peer.StartScript(Script({Connection({StepRecv(), StepHang()})}), true));
        std::string url = "http://dual.test:" + std::to_string(peer.port()) + "/";
        HttpcSession* s = nullptr;
        uint8_t v6 = 9;
        ASSERT_EQ(0, http_open_session(&s, url.c_str(), nullptr, 0, &v6));
        EXPECT_EQ(1, v6);
        http_close_session(&s);
        HttpcHostAddress a;
        ASSERT_EQ(0, httpc_async_gethostbyname("dual.test", &a));
        EXPECT_STREQ("", a.ipv4);
        EXPECT_STREQ("::1", a.ipv6);
    });
}

TEST(HttpcNames, Ipv6PreferenceChoosesTheFirstAddress) {
    Isolated(kHosts, kNoDns, [] {
        Nginx nginx;  // on 127.0.0.1 and ::1
        ASSERT_TRUE(nginx.Start());
        std::string url = "http://dual.test:" + std::to_string(nginx.port()) + "/";
        for (int first : {0, 1, 0}) {
            httpc_set_ipv6_first(first);
            EXPECT_EQ(first, httpc_get_ipv6_first());
            HttpcSession* s = nullptr;
            uint8_t v6 = 9;
            ASSERT_EQ(0, http_open_session(&s, url.c_str(), nullptr, 0, &v6));
            EXPECT_EQ(first, v6);
            http_close_session(&s);
        }
    });
}

TEST(HttpcNames, BothAddressesRefusedGiveTheConnectCodeAndFreeTheEntry) {
    Isolated(kHosts, kNoDns, [] {
        std::string url = "http://dual.test:" + std::to_string(FreePort()) + "/";
        HttpcSession* s = nullptr;
        EXPECT_EQ(HTTPC_ERR_FAIL, http_open_session(&s, url.c_str(), nullptr, 0, nullptr));
        EXPECT_EQ(nullptr, s);
        EXPECT_FALSE(HttpcHostCache::Process().Cached("dual.test"));
        // A literal address is never looked up; one that parses as neither
        // family is refused, a name starting with a digit is a name.
        EXPECT_EQ(HTTPC_ERR_FAIL, http_open_session(&s, ("http://127.0.0.1:" + std::to_string(FreePort())).c_str(),
                                        nullptr, 0, nullptr));
        const std::string port = std::to_string(FreePort());
        EXPECT_EQ(HTTPC_ERR_FAIL, http_open_session(&s, ("http://123cam.test:" + port).c_str(), nullptr, 0, nullptr));
        EXPECT_FALSE(HttpcHostCache::Process().Cached("123cam.test"));
        EXPECT_EQ(HTTPC_ERR_NO_ADDRESS, http_open_session(&s, "http://123unknown.test/", nullptr, 0, nullptr));
        EXPECT_EQ(HTTPC_ERR_INVALID, http_open_session(&s, "http://[fe80::zz]/", nullptr, 0, nullptr));
        EXPECT_EQ(HTTPC_ERR_INVALID, http_open_session(&s, "http://dual.test:99999/", nullptr, 0, nullptr));
        EXPECT_EQ(HTTPC_ERR_INVALID, http_open_session(&s, ("http://dual.test/" + std::string(4080, 'a')).c_str(),
                                        nullptr, 0, nullptr));
        EXPECT_EQ(HTTPC_ERR_FAIL, http_open_session(&s, nullptr, nullptr, 0, nullptr));
    });
}

TEST(HttpcNames, HttpsOnPortEightyReachesPort443) {
    ASSERT_TRUE(Ca().ok);
    TestSupport::WriteBoardFile("/opt/pelux/ca-bundle-add.crt", ReadFile(Ca().caPem));
    Isolated(kHosts, kNoDns, [] {
        OpensslServer server;
        ASSERT_TRUE(server.Start({"-tls1_2"}, Ca().ecCert, Ca().ecKey, 443));
        HttpcSession* s = nullptr;
        ASSERT_EQ(0, http_open_session(&s, "https://peer.test:80/", nullptr, 0, nullptr));
        http_close_session(&s);
        char text[64] = "";
        EXPECT_EQ(0, http_inf_get("https://peer.test/", nullptr, 0, nullptr, nullptr, text, sizeof(text),
                                  nullptr));
        EXPECT_EQ(0, std::strncmp(text, "<HTML>", 6)) << text;
    });
}

TEST(HttpcNames, TheBoardsHostsFileAnswersItsNamesAndOnlyThose) {
    ASSERT_TRUE(Ca().ok);
    TestSupport::WriteBoardFile("/opt/pelux/ca-bundle-add.crt", ReadFile(Ca().caPem));
    // peer.test is known to the board only; the host's resolver has no
    // answer for it (no entry, an unreachable name server).
    TestSupport::WriteBoardFile("/etc/hosts", "# the simulated cloud's names\n127.0.0.1\tpeer.test\n");
    Isolated("127.0.0.1 localhost\n127.0.0.1 dual.test\n", kNoDns, [] {
        HttpcHostAddress a;
        ASSERT_EQ(0, httpc_async_gethostbyname("peer.test", &a));
        EXPECT_STREQ("127.0.0.1", a.ipv4);
        EXPECT_STREQ("", a.ipv6);
        OpensslServer server;
        ASSERT_TRUE(server.Start({"-tls1_2"}, Ca().ecCert, Ca().ecKey));
        char text[64] = "";
        std::string url = "https://peer.test:" + std::to_string(server.port()) + "/";
        EXPECT_EQ(0, http_inf_get(url.c_str(), nullptr, 0, nullptr, nullptr, text, sizeof(text), nullptr));
        EXPECT_EQ(0, std::strncmp(text, "<HTML>", 6)) << text;
        // A name the board does not list goes to the host's resolver.
        ASSERT_EQ(0, httpc_async_gethostbyname("dual.test", &a));
        EXPECT_STREQ("127.0.0.1", a.ipv4);
        EXPECT_EQ(2, httpc_async_gethostbyname("other.test", &a));
    });
    TestSupport::WriteBoardFile("/etc/hosts", "");
}

TEST(HttpcNames, DnsAnswersAreRefreshedAndTemporaryFailuresReported) {
    Isolated("127.0.0.1 localhost\n", "nameserver 127.0.0.1\noptions timeout:2 attempts:1\n", [] {
        std::string dir = MakeTempDir("httpc-dns");
        std::string zone = dir + "/zone.json";
        WriteFile(zone, "{\"dns.test\": {\"A\": [\"127.0.0.2\"], \"AAAA\": [\"fd00::2\"]},"
                        " \"broken.test\": {\"rcode\": 2}}");
        Child dns;
        ASSERT_TRUE(dns.Start({"/usr/bin/python3", PeerScriptPath(), "dns", zone}, dir + "/dns.log"));
        ASSERT_TRUE(dns.WaitFor("PORT 53"));

        Board::Clock::ManualScope clock;
        HttpcHostAddress a;
        ASSERT_EQ(0, httpc_async_gethostbyname("dns.test", &a));
        EXPECT_STREQ("127.0.0.2", a.ipv4);
        EXPECT_STREQ("fd00::2", a.ipv6);

        // Six minutes on: the old answer at once, the new one behind it.
        WriteFile(zone, "{\"dns.test\": {\"A\": [\"127.0.0.3\"]}, \"broken.test\": {\"rcode\": 2}}");
        Board::Clock::Advance(6LL * 60 * 1000000);
        ASSERT_EQ(0, httpc_async_gethostbyname("dns.test", &a));
        EXPECT_STREQ("127.0.0.2", a.ipv4);
        HttpcHostAddress cached{};
        TestSupport::Eventually([&cached] {
            HttpcHostCache::Process().Cached("dns.test", &cached);
            return std::string(cached.ipv4) == "127.0.0.3";
        });
        EXPECT_STREQ("127.0.0.3", cached.ipv4);
        EXPECT_STREQ("", cached.ipv6);

        // SERVFAIL: a temporary failure (EAI_AGAIN) on this path.
        struct addrinfo hints = {};
        hints.ai_socktype = SOCK_STREAM;
        struct addrinfo* res = nullptr;
        EXPECT_EQ(EAI_AGAIN, getaddrinfo("broken.test", nullptr, &hints, &res));
        EXPECT_EQ(2, httpc_async_gethostbyname("broken.test", &a));
        EXPECT_FALSE(HttpcHostCache::Process().Cached("broken.test"));
        dns.Stop();
        RemoveTree(dir);
    });
}

}  // namespace
