// TLS: verification always on, the fixed offer, the client for callers
// outside the HTTP client, and real servers (nginx, openssl s_server) with a
// test CA made for this run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bases/common/sdk_log.h"
#include "bases/httpc/include/Httpc.h"
#include "bases/httpc/include/HttpcApi.h"
#include "bases/httpc/include/HttpcDomain.h"
#include "bases/httpc/include/HttpcTls.h"
#include "src/base/src/TestSeam.h"
#include "src/cg/board/clock.h"
#include "tests/bases/httpc/peers/httpc_peers.h"
#include "tests/support/clock_steps.h"
#include "tests/support/file_environment.h"
#include "tests/support/test_board.h"

namespace {

using namespace HttpcPeers;

// Test names resolve to loopback through a cache of our own.
int LoopbackResolver(const char* name, const struct addrinfo* hints, struct addrinfo** result) {
    const std::string n = name;
    if (n != "peer.test" && n != "other.test" && n != "localhost") return EAI_NONAME;
    struct addrinfo h = *hints;
    h.ai_flags |= AI_NUMERICHOST;
    h.ai_family = AF_INET;
    return getaddrinfo("127.0.0.1", nullptr, &h, result);
}

class TlsEnv : public ::testing::Environment {
public:
    static Nginx* nginx;
    static HttpcHostCache* cache;
    static Base::TestSeam<HttpcHostCache>* seam;
    void SetUp() override {
        ASSERT_TRUE(Ca().ok) << "test CA could not be made";
        // The default CA file of the product directory holds the test CA.
        TestSupport::WriteBoardFile("/opt/pelux/ca-bundle-add.crt", ReadFile(Ca().caPem));
        cache = new HttpcHostCache(LoopbackResolver);
        seam = new Base::TestSeam<HttpcHostCache>(*cache);
        nginx = new Nginx();
        ASSERT_TRUE(nginx->Start());
    }
    void TearDown() override {
        delete nginx;
        delete seam;
        delete cache;
    }
};
Nginx* TlsEnv::nginx = nullptr;
HttpcHostCache* TlsEnv::cache = nullptr;
Base::TestSeam<HttpcHostCache>* TlsEnv::seam = nullptr;
const ::testing::Environment* const kTlsEnv =
    TestSupport::AddFileEnvironment(__FILE__, new TlsEnv);

// Opens, GETs the path and returns the open result; body and status out.
int Get(const std::string& url, const char* ca, std::string* body = nullptr, int* status = nullptr) {
    HttpcSession* s = nullptr;
    int r = http_open_session(&s, url.c_str(), ca, 0, nullptr);
    if (r != 0) return r;
    HttpcRequest req;
    std::memset(&req, 0, sizeof(req));
    req.method = HTTPC_GET;
    req.version = HTTPC_VERSION_1_1;
    req.resource = url.c_str();
    HttpcResponseHeader h;
    if (http_prepare_req(s, &req, 0) != 0 || http_send_request(s, &req) != 0 ||
        http_get_response_hdr(s, &h) != 0) {
        http_close_session(&s);
        return -100;
    }
    if (status) *status = h.status_code;
    char buf[8192];
    int n;
    while ((n = http_read_content(s, buf, sizeof(buf))) > 0) {
        if (body) body->append(buf, static_cast<size_t>(n));
    }
    http_close_session(&s);
    return n == 0 ? 0 : -101;
}

std::string ServerUrl(int port, const std::string& host = "peer.test") {
    return "https://" + host + ":" + std::to_string(port) + "/";
}

TEST(HttpcTls, DefaultCaAcceptsTheTestServerAndDataArrivesIntact) {
    const std::string data = RandomBytes(700000, 11);
    WriteFile(TlsEnv::nginx->wwwDir() + "/files/tls.bin", data);
    std::string body;
    int status = 0;
    ASSERT_EQ(0, Get(TlsEnv::nginx->Url("/files/tls.bin", true, "peer.test"), nullptr, &body, &status));
    EXPECT_EQ(200, status);
    EXPECT_TRUE(body == data);
    // An explicit CA file (a device path on the board) works the same.
    TestSupport::WriteBoardFile("/etc/conf/test-ca.pem", ReadFile(Ca().caPem));
    body.clear();
    ASSERT_EQ(0, Get(TlsEnv::nginx->Url("/files/tls.bin", true, "peer.test"), "/etc/conf/test-ca.pem",
                     &body));
    EXPECT_TRUE(body == data);
}

TEST(HttpcTls, UntrustedOrUnsuitablePeersFailWithTheTlsCode) {
    TestSupport::WriteBoardFile("/etc/conf/not-a-ca.pem", ReadFile(Ca().ecCert));
    // Wrong name: nginx's certificate names peer.test, not other.test.
    EXPECT_EQ(HTTPC_ERR_TLS, Get(TlsEnv::nginx->Url("/", true, "other.test"), nullptr));
    // Unloadable CA files, and one that did not issue the server's certificate.
    EXPECT_EQ(HTTPC_ERR_TLS, Get(TlsEnv::nginx->Url("/", true, "peer.test"), "/etc/conf/missing.pem"));
    EXPECT_EQ(HTTPC_ERR_TLS, Get(TlsEnv::nginx->Url("/", true, "peer.test"), "/etc/conf/not-a-ca.pem"));
    // The placeholder bundle holds no certificate at all.
    httpc_set_default_ca_file("/opt/pelux/placeholder.crt");
    TestSupport::WriteBoardFile("/opt/pelux/placeholder.crt", "# no certificates\n");
    EXPECT_EQ(HTTPC_ERR_TLS, Get(TlsEnv::nginx->Url("/", true, "peer.test"), nullptr));
    httpc_set_default_ca_file(nullptr);
    char current[128];
    EXPECT_STREQ("/opt/pelux/ca-bundle-add.crt", httpc_get_default_ca_file(current, sizeof(current)));

    const struct {
        const char* name;
        std::vector<std::string> options;
        std::string cert, key;
    } servers[] = {
        {"expired", {"-tls1_2"}, Ca().expiredCert, Ca().expiredKey},
        {"TLS 1.3 only", {"-tls1_3"}, Ca().ecCert, Ca().ecKey},
        {"cipher outside the list", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA256"},
         Ca().ecCert, Ca().ecKey},
        {"curve outside the list", {"-tls1_2", "-groups", "secp384r1"}, Ca().ecCert, Ca().ecKey},
    };
    for (const auto& srv : servers) {
        SCOPED_TRACE(srv.name);
        OpensslServer server;
        ASSERT_TRUE(server.Start(srv.options, srv.cert, srv.key));
        EXPECT_EQ(HTTPC_ERR_TLS, Get(ServerUrl(server.port()), nullptr));
    }
}

TEST(HttpcTls, CaTextLoadsOnlyWhenItHoldsACertificate) {
    const std::string ca = ReadFile(Ca().caPem);
    const struct {
        const char* name;
        std::string text;
        bool loads;
    } rows[] = {
        {"the test CA", ca, true},
        {"two certificates", ca + ReadFile(Ca().ecCert), true},
        {"comments only", "# no certificates\n", false},
        {"cut in the middle", ca.substr(0, ca.size() / 2), false},
        {"empty", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.loads, HttpcTlsCaTextLoads(row.text.data(), row.text.size()));
    }
    EXPECT_FALSE(HttpcTlsCaTextLoads(nullptr, 16));
}

TEST(HttpcTls, RsaAndEcdsaServersWork) {
    const struct {
        const char* name;
        std::string cert, key;
        std::string cipher;
    } servers[] = {
        {"RSA", Ca().rsaCert, Ca().rsaKey, "ECDHE-RSA-AES128-GCM-SHA256"},
        {"RSA, AES-256", Ca().rsaCert, Ca().rsaKey, "ECDHE-RSA-AES256-GCM-SHA384"},
        {"ECDSA", Ca().ecCert, Ca().ecKey, "ECDHE-ECDSA-AES128-GCM-SHA256"},
        {"ECDSA, AES-256", Ca().ecCert, Ca().ecKey, "ECDHE-ECDSA-AES256-GCM-SHA384"},
    };
    for (const auto& srv : servers) {
        SCOPED_TRACE(srv.name);
        OpensslServer server;
        ASSERT_TRUE(server.Start({"-tls1_2", "-cipher", srv.cipher, "-groups", "prime256v1"},
                                 srv.cert, srv.key));
        std::string body;
        int status = 0;
        EXPECT_EQ(0, Get(ServerUrl(server.port()), nullptr, &body, &status));
        EXPECT_EQ(200, status);
        EXPECT_NE(std::string::npos, body.find("Cipher is " + srv.cipher)) << body.substr(0, 400);
    }
}

TEST(HttpcTls, ServerNameIndicationCarriesTheHost) {
    // The server answers with the peer.test certificate only to a client
    // that names peer.test, and refuses other names.
    OpensslServer server;
    ASSERT_TRUE(server.Start({"-tls1_2", "-servername", "peer.test", "-servername_fatal", "-cert2",
                              Ca().ecCert, "-key2", Ca().ecKey},
                             Ca().otherCert, Ca().otherKey));
    EXPECT_EQ(0, Get(ServerUrl(server.port(), "peer.test"), nullptr));
}

TEST(HttpcTls, ClientHelloOffersTheFixedSuitesCurveAndName) {
    PyPeer hello;
    ASSERT_TRUE(hello.StartHello());
    EXPECT_EQ(HTTPC_ERR_TLS, Get(ServerUrl(hello.port(), "peer.test"), nullptr));
    ASSERT_TRUE(hello.WaitCapture());
    const std::string json = hello.Capture();
    // ECDHE-ECDSA-AES128-GCM-SHA256, ECDHE-RSA-AES128-GCM-SHA256,
    // ECDHE-ECDSA-AES256-GCM-SHA384, ECDHE-RSA-AES256-GCM-SHA384.
    EXPECT_NE(std::string::npos, json.find("\"suites\": [49195, 49199, 49196, 49200]")) << json;
    EXPECT_NE(std::string::npos, json.find("\"groups\": [23]")) << json;
    EXPECT_NE(std::string::npos, json.find("\"sni\": \"peer.test\"")) << json;
    EXPECT_NE(std::string::npos, json.find("\"version\": \"0303\"")) << json;
}

TEST(HttpcTls, SslWritesGoThroughTheSharedLock) {
    // The relay connection writes through httpc_ssl_write too; destroying
    // the lock at the core's stop must leave later writes safe.
    httpc_ssl_write_lock_destroy();
    std::string body;
    EXPECT_EQ(0, Get(TlsEnv::nginx->Url("/echo", true, "peer.test"), nullptr, &body));
    EXPECT_EQ(0u, body.find("GET /echo HTTP/1.1\r\n"));
}

// --- the client for other callers (the relay connection) ----------------------

int64_t SecondsFromNow(int s) { return Board::Clock::MonotonicUs() + s * 1000000LL; }

TEST(HttpcTlsClient, ConnectsByNameCarriesDataAndResumesTheSession) {
    OpensslServer server;
    ASSERT_TRUE(server.Start({"-tls1_2", "-groups", "prime256v1"}, Ca().ecCert, Ca().ecKey));
    HttpcTlsClient client;
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    for (const char* round : {"New", "Reused"}) {
        SCOPED_TRACE(round);
        ASSERT_EQ(HTTPC_OK, client.Connect("peer.test", server.port(), SecondsFromNow(15)));
        EXPECT_TRUE(client.connected());
        EXPECT_EQ(std::string(round) == "Reused", client.outcome().resumed);
        ASSERT_EQ(static_cast<int>(request.size()),
                  client.Write(request.data(), static_cast<int>(request.size()), SecondsFromNow(15)));
        std::string page;
        char buf[4096];
        int last;
        while ((last = client.Read(buf, sizeof(buf), SecondsFromNow(15))) > 0) {
            page.append(buf, static_cast<size_t>(last));
        }
        EXPECT_EQ(HTTPC_ERR_CLOSED, last);
        // The server's status page tells how the session came about.
        EXPECT_NE(std::string::npos, page.find(std::string(round) + ", TLSv1.2, Cipher is "
                                                                    "ECDHE-ECDSA-AES128-GCM-SHA256"))
            << page.substr(0, 600);
        client.Close();
        EXPECT_FALSE(client.connected());
        EXPECT_EQ(HTTPC_ERR_SOCKET, client.Read(buf, sizeof(buf), SecondsFromNow(1)));
    }
}

TEST(HttpcTlsClient, RefusalsComeBackWithTheirStep) {
    TestSupport::WriteBoardFile("/etc/conf/not-a-ca.pem", ReadFile(Ca().ecCert));
    const int tls = TlsEnv::nginx->tlsPort();
    const struct {
        const char* name;
        const char* host;
        int port;
        const char* ca;
        int result;
        int step;
        bool verifyFailed;
    } cases[] = {
        {"wrong name", "other.test", tls, nullptr, HTTPC_ERR_TLS, HTTPC_TLS_HANDSHAKE, true},
        {"foreign CA", "peer.test", tls, "/etc/conf/not-a-ca.pem", HTTPC_ERR_TLS, HTTPC_TLS_HANDSHAKE,
         true},
        {"CA file missing", "peer.test", tls, "/etc/conf/missing.pem", HTTPC_ERR_TLS, HTTPC_TLS_CA,
         false},
        {"plain server", "peer.test", TlsEnv::nginx->port(), nullptr, HTTPC_ERR_TLS,
         HTTPC_TLS_HANDSHAKE, false},
        {"unknown name", "unknown.test", tls, nullptr, HTTPC_ERR_NO_ADDRESS, HTTPC_TLS_DONE, false},
        {"nobody listening", "127.0.0.1", FreePort(), nullptr, HTTPC_ERR_FAIL, HTTPC_TLS_DONE, false},
        {"not an address", "a:b", tls, nullptr, HTTPC_ERR_INVALID, HTTPC_TLS_DONE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpcTlsClient client;
        client.SetCaFile(c.ca);
        EXPECT_EQ(c.result, client.Connect(c.host, static_cast<unsigned>(c.port), SecondsFromNow(15)));
        EXPECT_EQ(c.step, client.outcome().step);
        EXPECT_EQ(c.verifyFailed, client.outcome().verify_failed);
        EXPECT_FALSE(client.connected());
        EXPECT_EQ(-1, client.fd()) << "the socket is closed after a failure";
    }
}

TEST(HttpcTlsClient, SilentPeerEndsTheHandshakeAtTheDeadlineOrOnStop) {
    // Accepts and never answers the ClientHello.
    PyPeer peer;
    ASSERT_TRUE(peer.StartScript(
        Script({Connection({StepHang()}), Connection({StepHang()}), Connection({StepHang()})})));
    Board::Clock::ManualScope clock;
    // Runs a handshake on another thread, moving the seam clock until it
    // ends; its result and the seam time it took.
    auto timed = [](const std::function<int()>& call, std::atomic<bool>* stop, int64_t* tookMs) {
        const int64_t start = Board::Clock::MonotonicMs();
        if (stop) *stop = true;
        const int result = TestSupport::StepClockAround(call, 100000);
        *tookMs = Board::Clock::MonotonicMs() - start;
        return result;
    };
    const std::string port = std::to_string(peer.port());
    int64_t took = 0;
    {
        SCOPED_TRACE("deadline");
        HttpcTlsClient client;
        const int64_t deadline = SecondsFromNow(30);
        EXPECT_EQ(HTTPC_ERR_TLS,
                  timed([&] { return client.Connect("127.0.0.1", peer.port(), deadline); }, nullptr,
                        &took));
        EXPECT_EQ(HTTPC_TLS_TIMEOUT, client.outcome().step);
        EXPECT_GE(took, 30000);
    }
    {
        SCOPED_TRACE("stop flag");
        HttpcTlsClient client;
        std::atomic<bool> stop{false};
        client.SetStopFlag(&stop);
        const int64_t deadline = SecondsFromNow(3600);
        EXPECT_EQ(HTTPC_ERR_TLS,
                  timed([&] { return client.Connect("127.0.0.1", peer.port(), deadline); }, &stop,
                        &took));
        EXPECT_EQ(HTTPC_TLS_STOPPED, client.outcome().step);
        EXPECT_LT(took, 3600000);
    }
    {
        SCOPED_TRACE("HTTP session");
        const std::string url = "https://127.0.0.1:" + port + "/";
        EXPECT_EQ(HTTPC_ERR_TLS, timed([&] {
                      HttpcSession* s = nullptr;
                      return http_open_session(&s, url.c_str(), nullptr, 0, nullptr);
                  },
                  nullptr, &took));
        EXPECT_GE(took, 15000);
        EXPECT_LT(took, 30000);
    }
}

// Response texts over TLS from a server that writes its reply in pieces, each
// piece its own record: the caller gets the whole body however it was cut.
class HttpcResponseText : public ::testing::Test {
protected:
    static constexpr size_t kTextSize = 10240;  // the web interface's reply buffer

    // Posts to a peer running the connection's steps after the request.
    int Post(const std::vector<std::string>& steps, std::string* text) {
        std::vector<std::string> all = {StepRecv()};
        all.insert(all.end(), steps.begin(), steps.end());
        EXPECT_TRUE(peer_.StartTlsScript(Script({Connection(all)}), Ca().rsaCert, Ca().rsaKey));
        std::vector<char> buf(kTextSize, 'Z');
        const std::string body = "{}";
        const int r = http_inf_post_json(ServerUrl(peer_.port()).c_str(), body.data(), 2, nullptr,
                                         nullptr, buf.data(), buf.size(), nullptr);
        *text = buf.data();
        return r;
    }

    PyPeer peer_;
};

TEST_F(HttpcResponseText, ReplyCutAnywhereIsReadWhole) {
    const std::string json = "{\"code\":0,\"msg\":\"ok\",\"data\":{\"addresses\":[\"1.2.3.4:443\"]}}";
    const std::string sized = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(json.size()) + "\r\n\r\n";
    const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    char size[16];
    std::snprintf(size, sizeof(size), "%zx", json.size() - 10);
    ASSERT_GE(std::strlen(size), 2u);
    const std::string chunked = std::string(size) + "\r\n" + json.substr(0, json.size() - 10) +
                                "\r\na\r\n" + json.substr(json.size() - 10) + "\r\n0\r\n\r\n";
    const std::string plainHead = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    const struct {
        const char* name;
        std::vector<std::string> steps;
    } cases[] = {
        {"one write", {StepSend(sized + json), StepHang()}},
        {"header then body", {StepSend(sized), StepPause(50), StepSend(json), StepHang()}},
        {"body cut in three",
         {StepSend(sized + json.substr(0, 5)), StepPause(30), StepSend(json.substr(5, 20)),
          StepPause(30), StepSend(json.substr(25)), StepHang()}},
        {"chunked cut mid-size",
         {StepSend(chunkedHead + chunked.substr(0, 1)), StepPause(30), StepSend(chunked.substr(1, 30)),
          StepPause(30), StepSend(chunked.substr(31)), StepHang()}},
        {"no length, ended by close",
         {StepSend(plainHead), StepPause(30), StepSend(json.substr(0, 12)), StepPause(30),
          StepSend(json.substr(12)), StepClose()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        EXPECT_EQ(0, Post(c.steps, &text));
        EXPECT_EQ(json, text);
        peer_.Stop();
    }
}

TEST_F(HttpcResponseText, LongerBodyIsCutAtTheBufferWithOneLine) {
    const int level = sdk_log_get_level();
    sdk_log_set_file_output(false);
    sdk_log_set_level(2);
    const struct {
        size_t length;
        bool cut;
    } cases[] = {{4095, false}, {5000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string body = RandomBytes(c.length, 7);
        std::string printable;
        for (char ch : body) printable += static_cast<char>('a' + static_cast<unsigned char>(ch) % 26);
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.length) + "\r\n\r\n";
        std::string text;
        int r = 1;
        ::testing::internal::CaptureStdout();
        r = Post({StepSend(head), StepPause(20), StepSend(printable.substr(0, 3000)), StepPause(20),
                  StepSend(printable.substr(3000)), StepHang()},
                 &text);
        const std::string out = ::testing::internal::GetCapturedStdout();
        peer_.Stop();
        EXPECT_EQ(0, r);
        EXPECT_EQ(printable.substr(0, 4095), text);
        size_t lines = 0;
        for (size_t at = out.find("Resp body cut to 4095 bytes"); at != std::string::npos;
             at = out.find("Resp body cut to", at + 1)) {
            ++lines;
        }
        EXPECT_EQ(c.cut ? 1u : 0u, lines) << out;
    }
    sdk_log_set_level(level);
}

TEST_F(HttpcResponseText, StalledBodyEndsTheCallAtTheReceiveTimeOut) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
    PyPeer& peer = peer_;
    ASSERT_TRUE(peer.StartTlsScript(
        Script({Connection({StepRecv(), StepSend(head), StepSend("{\"code\":0,"), StepHang()})}),
        Ca().rsaCert, Ca().rsaKey));
    Board::Clock::ManualScope clock;
    std::vector<char> buf(kTextSize, 'Z');
    std::atomic<bool> done{false};
    int result = 1;
    std::thread caller([&] {
        const std::string body = "{}";
        result = http_inf_post_json(ServerUrl(peer.port()).c_str(), body.data(), 2, nullptr, nullptr,
                                    buf.data(), buf.size(), nullptr);
        done = true;
    });
    // The seam clock moves only once the request is in, so the time counted
    // is the wait for the body.
    ASSERT_TRUE(peer.WaitCapture());
    const int64_t start = Board::Clock::MonotonicMs();
    EXPECT_TRUE(TestSupport::StepClockUntil([&] { return done.load(); }, 100000));
    caller.join();
    const int64_t took = Board::Clock::MonotonicMs() - start;
    EXPECT_EQ(0, result) << "a reply header came";
    EXPECT_EQ('\0', buf[0]) << "half a body is no reply";
    EXPECT_GE(took, 10000);
    EXPECT_LE(took, 15000);
}

}  // namespace
