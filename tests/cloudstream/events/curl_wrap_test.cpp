// The transfer wrapper against scripted HTTP and HTTPS peers of the test
// CA: statuses, the answer buffer's bound, verified TLS chosen by the
// scheme, headers, board names and the connect limit on the manual clock.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "cloudstream/events/CurlWrap.h"
#include "src/cg/board/clock.h"
#include "tests/bases/httpc/peers/httpc_peers.h"
#include "tests/support/test_board.h"

namespace {

using namespace HttpcPeers;

std::string CurlReply(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

std::string CurlExchange(const std::string& reply) {
    return Connection({StepRecv(), StepSend(reply), StepClose()});
}

TEST(CurlWrap, StatusesAndTheAnswerBound) {
    struct Row {
        const char* name;
        int status;
        std::string body;
        int result;
    };
    const std::vector<Row> rows = {
        {"200", 200, "{\"code\":200}", 0},
        {"304 counts as success", 304, "", 0},
        {"500 hands back the body", 500, "oops", -1},
        {"201 is a failure", 201, "made", -1},
        {"answer of 20479 bytes", 200, std::string(20479, 'a'), 0},
        {"answer of 20480 bytes is cut", 200, std::string(20480, 'b'), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PyPeer peer;
        ASSERT_TRUE(peer.StartScript(Script({CurlExchange(CurlReply(row.status, row.body))})));
        CurlWrap curl;
        const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/x";
        ASSERT_EQ(0, curl.SetRequest(url.c_str(), CurlWrap::kPost, 0));
        curl.SetPostData("{}", 2);
        std::string answer;
        EXPECT_EQ(row.result, curl.Perform(&answer));
        EXPECT_EQ(row.status, curl.Status());
        if (row.body.size() < CurlWrap::kResponseSize) {
            EXPECT_EQ(row.body, answer);
        } else {
            EXPECT_LT(answer.size(), static_cast<size_t>(CurlWrap::kResponseSize));
            EXPECT_EQ(std::string(answer.size(), 'b'), answer);
        }
        EXPECT_EQ('\0', curl.Response()[curl.ResponseLength()]);
    }
}

TEST(CurlWrap, WriteCallbackKeepsWholeWritesBelowTheBound) {
    struct Row {
        std::vector<size_t> writes;
        int stored;
    };
    const Row rows[] = {
        {{20479}, 20479},
        {{20480}, 0},
        {{10000, 10479, 1}, 20479},
        {{10000, 10480, 5}, 10005},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        CurlWrap curl;
        std::string chunk(20480, 'z');
        for (size_t n : row.writes) EXPECT_EQ(n, CurlWrap::WriteDataCallback(&chunk[0], 1, n, &curl));
        EXPECT_EQ(row.stored, curl.ResponseLength());
    }
}

TEST(CurlWrap, HeadersAndTheSchemeDecideTls) {
    PyPeer peer;
    ASSERT_TRUE(peer.StartScript(Script({CurlExchange(CurlReply(200, "ok")), CurlExchange(CurlReply(200, "ok"))})));
    TestSupport::WriteBoardFile("/etc/hosts", "127.0.0.1 events.curl.test\n");
    // A query naming https is no reason for TLS.
    const std::string plain = "http://127.0.0.1:" + std::to_string(peer.port()) + "/p?x=https";
    CurlWrap curl;
    ASSERT_EQ(0, curl.SetRequest(plain.c_str(), CurlWrap::kPost, 30));
    curl.SetPostData("12345", 5);
    EXPECT_EQ(0, curl.AddHeader("Content-Length", "5"));
    EXPECT_EQ(0, curl.AddHeader("Accept-Sign", "abc"));
    EXPECT_EQ(-1, curl.AddHeader("userToken", "t\r\nX-Evil: 1"));
    std::string answer;
    EXPECT_EQ(0, curl.Perform(&answer));
    // The board's own name list resolves the host.
    CurlWrap named;
    const std::string byName = "http://events.curl.test:" + std::to_string(peer.port()) + "/n";
    ASSERT_EQ(0, named.SetRequest(byName.c_str(), CurlWrap::kGet, 0));
    EXPECT_EQ(0, named.Perform(&answer));

    auto requests = peer.Requests();
    ASSERT_EQ(2u, requests.size());
    const std::string& head = requests[0];
    EXPECT_EQ(0u, head.find("POST /p?x=https HTTP/1.1\r\n")) << head;
    EXPECT_NE(std::string::npos, head.find("\r\nContent-Length: 5\r\n")) << head;
    EXPECT_EQ(std::string::npos, head.find("Transfer-Encoding")) << head;
    EXPECT_EQ(std::string::npos, head.find("X-Evil")) << head;
    EXPECT_NE(std::string::npos, head.find("\r\nAccept-Sign: abc\r\n")) << head;
    EXPECT_EQ(0u, requests[1].find("GET /n HTTP/1.1\r\n")) << requests[1];
    EXPECT_NE(std::string::npos, requests[1].find("\r\nHost: events.curl.test:")) << requests[1];

    CurlWrap bad;
    EXPECT_EQ(-1, bad.SetRequest("http://x.test/a\r\nb", CurlWrap::kGet, 0));
    EXPECT_EQ(-1, bad.SetRequest("ftp://127.0.0.1/a", CurlWrap::kGet, 0) == 0 ? bad.Perform(nullptr) : -1);
}

TEST(CurlWrap, TlsPeersAreVerified) {
    const TestCa& ca = Ca();
    ASSERT_TRUE(ca.ok);
    TestSupport::WriteBoardFile("/etc/ca/test-ca.pem", ReadFile(ca.caPem));
    TestSupport::WriteBoardFile("/etc/ca/not-a-ca.pem", ReadFile(ca.ecCert));
    struct Row {
        const char* name;
        std::string cert, key;
        const char* caFile;
        int result;
    };
    const std::vector<Row> rows = {
        {"trusted", ca.rsaCert, ca.rsaKey, "/etc/ca/test-ca.pem", 0},
        {"untrusted issuer", ca.rsaCert, ca.rsaKey, "/etc/ca/not-a-ca.pem", -1},
        {"wrong name", ca.otherCert, ca.otherKey, "/etc/ca/test-ca.pem", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PyPeer peer;
        ASSERT_TRUE(peer.StartTlsScript(Script({CurlExchange(CurlReply(200, "{}"))}), row.cert, row.key));
        const std::string url = "HTTPS://127.0.0.1:" + std::to_string(peer.port()) + "/t";
        CurlWrap curl;
        ASSERT_EQ(0, curl.SetRequest(url.c_str(), CurlWrap::kPost, 0, row.caFile));
        curl.SetPostData("{}", 2);
        std::string answer;
        EXPECT_EQ(row.result, curl.Perform(&answer));
        EXPECT_EQ(row.result == 0 ? 1u : 0u, peer.Requests().size());
    }
}

// nginx offering HTTP/2 over TLS: the transfer negotiates it, a body
// announced with its length still arrives whole (the empty
// Transfer-Encoding header must not reach an HTTP/2 peer), and the plain
// TLS port of the same server stays on HTTP/1.1.
TEST(CurlWrap, Http2ServerOverTls) {
    Nginx nginx;
    ASSERT_TRUE(nginx.Start());
    TestSupport::WriteBoardFile("/etc/ca/test-ca.pem", ReadFile(Ca().caPem));
    struct Row {
        const char* name;
        int port;
        const char* protocol;
    };
    const Row rows[] = {{"http/2", nginx.h2Port(), "HTTP/2.0"}, {"http/1.1", nginx.tlsPort(), "HTTP/1.1"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string base = "https://127.0.0.1:" + std::to_string(row.port);
        CurlWrap get;
        ASSERT_EQ(0, get.SetRequest((base + "/proto").c_str(), CurlWrap::kGet, 0, "/etc/ca/test-ca.pem"));
        std::string answer;
        EXPECT_EQ(0, get.Perform(&answer));
        EXPECT_EQ(row.protocol, answer);

        const std::string body(5000, 'q');
        CurlWrap post;
        ASSERT_EQ(0, post.SetRequest((base + "/echo-sized").c_str(), CurlWrap::kPost, 0, "/etc/ca/test-ca.pem"));
        post.SetPostData(body.data(), static_cast<int>(body.size()));
        EXPECT_EQ(0, post.AddHeader("Content-Length", std::to_string(body.size()).c_str()));
        EXPECT_EQ(0, post.AddHeader("Content-Type", "application/json"));
        EXPECT_EQ(0, post.Perform(&answer));
        EXPECT_EQ(200, post.Status());
        ASSERT_GE(answer.size(), body.size());
        EXPECT_EQ(body, answer.substr(answer.size() - body.size()));
        EXPECT_EQ(std::string::npos, answer.find("Transfer-Encoding")) << answer;
    }
}

TEST(CurlWrap, SilentListenerEndsAtTheConnectLimitOnTheClock) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    ASSERT_EQ(0, ::listen(listener, 4));
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/silent";

    TestSupport::WriteBoardFile("/etc/ca/test-ca.pem", ReadFile(Ca().caPem));
    Board::Clock::ManualScope clock;
    std::atomic<bool> done{false};
    int result = 0;
    std::thread request([&] {
        CurlWrap curl;
        if (curl.SetRequest(url.c_str(), CurlWrap::kPost, 0, "/etc/ca/test-ca.pem") == 0) {
            curl.SetPostData("{}", 2);
            result = curl.Perform(nullptr);
        }
        done = true;
    });
    // One second of clock time per step until the request gives up; the
    // step cap only stops a hang.
    int seconds = 0;
    while (!done && seconds < 120) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Board::Clock::Advance(1000000);
        ++seconds;
    }
    request.join();
    EXPECT_TRUE(done);
    EXPECT_GE(seconds, CurlWrap::kConnectLimitS);
    EXPECT_EQ(-1, result);
    ::close(listener);
}

}  // namespace
