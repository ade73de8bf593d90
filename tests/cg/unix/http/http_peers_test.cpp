// Whole requests of the runtime's HTTP user agent: nginx on loopback as
// the server (echo, files, Basic authentication with an htpasswd file
// written here), scripted python servers for answers nginx never gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_http.h"
#include "src/cg/unix/cg_log.h"
#include "tests/bases/httpc/peers/httpc_peers.h"
#include "tests/support/test_board.h"

namespace {

using namespace HttpcPeers;

const char kDefaults[] =
    "User-Agent: http module/1.0 (cg library)\r\n"
    "Accept: text/plain,text/html\r\n"
    "Accept-Language: en-US,en,zh-CN,zh\r\n"
    "Accept-Charset: iso-8859-1,GBK,utf-8\r\n"
    "Cache-Control: no-cache\r\n"
    "Pragma: no-cache\r\n";

struct Answer {
    cg_result result = 0;
    int status = 0;
    bool hasBody = false;
    std::string body;
};

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The runtime log written to a file on the board for one scope.
class LogFile {
public:
    LogFile() {
        cg_log_configure(&record_, "/tmp", "cg_http.log", CG_LOG_LEVEL_INFO, 0);
        TestSupport::WriteBoardFile("/tmp/cg_http.log", "");
        EXPECT_EQ(0, cg_log_open(&record_));
    }
    ~LogFile() { cg_log_close(&record_); }
    std::string Text() const { return TestSupport::ReadBoardFile("/tmp/cg_http.log"); }

private:
    cg_log_config record_ = {};
};

class CgHttpPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        nginx_ = new Nginx;
        ASSERT_TRUE(nginx_->Start());
        WriteFile(nginx_->wwwDir() + "/files/big", RandomBytes(300000, 21));
        WriteFile(nginx_->wwwDir() + "/files/empty", "");
        WriteFile(nginx_->wwwDir() + "/auth/secret.txt", "behind the door\n");
    }
    static void TearDownTestSuite() {
        delete nginx_;
        nginx_ = nullptr;
    }

    void SetUp() override {
        ASSERT_EQ(CG_OK, cg_http_useragent_create(&agent_, nullptr));
        ASSERT_EQ(CG_OK, cg_http_request_create(&request_));
        ASSERT_EQ(CG_OK, cg_http_response_create(&response_));
    }
    void TearDown() override {
        cg_http_useragent_destroy(agent_);
        cg_http_request_destroy(request_);
        cg_http_response_destroy(response_);
    }

    void Target(int port, const char* user = nullptr, const char* password = nullptr) {
        ASSERT_EQ(CG_OK, cg_http_request_set_target(request_, "127.0.0.1", static_cast<uint16_t>(port),
                                                    nullptr, user, password));
    }
    Answer Run(int method, const std::string& path, const std::string& body = "") {
        EXPECT_EQ(CG_OK, cg_http_request_set_method(request_, method, path.c_str(), nullptr,
                                                    body.data(), body.size()));
        return Run();
    }
    Answer Run() {
        Answer a;
        a.result = cg_http_useragent_dorequest(agent_, request_, response_);
        a.status = cg_http_response_status(response_);
        const char* data = nullptr;
        uint64_t length = 0;
        EXPECT_EQ(CG_OK, cg_http_response_get_body(response_, &data, &length));
        a.hasBody = data != nullptr;
        if (data) a.body.assign(data, length);
        return a;
    }
    std::string Header(const char* name) {
        const char* v = cg_http_response_get_header(response_, name);
        return v ? v : "(none)";
    }

    static Nginx* nginx_;
    cg_http_useragent* agent_ = nullptr;
    cg_http_request* request_ = nullptr;
    cg_http_response* response_ = nullptr;
};

Nginx* CgHttpPeers::nginx_ = nullptr;

TEST_F(CgHttpPeers, GetGoesOutAsBuiltAndAsTargeted) {
    // The Host header follows the last target; a GET leaves its body home.
    ASSERT_EQ(CG_OK, cg_http_request_set_target(request_, "10.9.8.7", 1, nullptr, nullptr, nullptr));
    Target(nginx_->port());
    ASSERT_EQ(CG_OK, cg_http_request_set_url_parts(request_, "a=1", "frag"));
    ASSERT_EQ(CG_OK, cg_http_request_set_method(request_, CG_HTTP_GET, "echo-sized", "b=2&c=3", "stay", 4));
    Answer a = Run();
    ASSERT_EQ(CG_OK, a.result);
    EXPECT_EQ(200, a.status);
    EXPECT_EQ(std::string("GET /echo-sized;a=1?b=2&c=3#frag HTTP/1.1\r\n") + kDefaults +
                  "Host: 127.0.0.1\r\n\r\n",
              a.body);
    EXPECT_EQ(std::to_string(a.body.size()), Header("content-length"));
    EXPECT_EQ("application/octet-stream", Header("Content-Type"));
}

TEST_F(CgHttpPeers, PostBodiesReachNginxByteForByte) {
    Target(nginx_->port());
    struct Case {
        const char* what;
        std::string body;
        const char* callerLength;  // a Content-Length the caller set, or null
    };
    const std::vector<Case> cases = {
        {"no body", "", nullptr},
        {"text", "name=cam&on=1", nullptr},
        {"binary, larger than the socket buffers", RandomBytes(400000, 7) + std::string("\0\r\n\r\n", 5),
         nullptr},
        {"length set by the caller", "hello", "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.callerLength) {
            ASSERT_EQ(CG_OK, cg_http_request_set_header(request_, "Content-Length", c.callerLength));
        }
        Answer a = Run(CG_HTTP_POST, "echo-sized", c.body);
        ASSERT_EQ(CG_OK, a.result);
        EXPECT_EQ(200, a.status);
        std::string head = std::string("POST /echo-sized HTTP/1.1\r\n") + kDefaults + "Host: 127.0.0.1\r\n";
        head += c.callerLength ? "Content-Length: " + std::string(c.callerLength) + "\r\n"
                               : "Content-Length: " + std::to_string(c.body.size()) + "\r\n";
        EXPECT_TRUE(a.body == head + "\r\n" + c.body) << a.body.substr(0, 600);
        if (c.callerLength) cg_http_request_set_header(request_, "Content-Length", nullptr);
    }
}

TEST_F(CgHttpPeers, AnswersOfFilesStatusesAndChunkedText) {
    Target(nginx_->port());
    const std::string big = ReadFile(nginx_->wwwDir() + "/files/big");
    struct Case {
        const char* path;
        int status;
        bool hasBody;
        std::string body;  // "" with hasBody: only its length is checked
    };
    const std::vector<Case> cases = {
        {"files/big", 200, true, big},                // read on past the first buffer
        {"files/empty", 200, true, ""},               // Content-Length 0
        {"files/absent", 404, true, "(nginx page)"},  // an error status is a good answer
        {"echo", 200, false, ""},                     // chunked, no Content-Length: no body
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Answer a = Run(CG_HTTP_GET, c.path);
        EXPECT_EQ(CG_OK, a.result);
        EXPECT_EQ(c.status, a.status);
        EXPECT_EQ(c.hasBody, a.hasBody);
        if (c.status == 404) {
            EXPECT_NE(std::string::npos, a.body.find("404 Not Found"));
            EXPECT_EQ(std::to_string(a.body.size()), Header("Content-Length"));
        } else {
            EXPECT_TRUE(a.body == c.body);
        }
    }
    EXPECT_EQ("(none)", Header("Content-Length"));
    EXPECT_EQ("chunked", Header("Transfer-Encoding"));
}

TEST_F(CgHttpPeers, BasicAuthenticationRetriesOnceAndLogsNoSecret) {
    const std::string password = "Op3n-Sesame!";
    std::string hashLog = nginx_->htpasswdPath() + ".out";
    ASSERT_EQ(0, RunProgram({"/usr/bin/openssl", "passwd", "-apr1", "-salt", "pelux", password}, hashLog));
    std::string hash = ReadFile(hashLog);
    hash.erase(hash.find_last_not_of("\r\n") + 1);
    WriteFile(nginx_->htpasswdPath(), "cam:" + hash + "\n");
    auto authLines = [] { return Count(ReadFile(nginx_->authLogPath()), "\n"); };

    struct Case {
        const char* what;
        const char* user;
        const char* password;
        int status;
        size_t requests;
    };
    const Case cases[] = {
        {"right password", "cam", password.c_str(), 200, 2},
        {"wrong password: the second 401 stands", "cam", "guess", 401, 2},
        {"no credentials", nullptr, nullptr, 401, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cg_http_request_destroy(request_);
        ASSERT_EQ(CG_OK, cg_http_request_create(&request_));
        Target(nginx_->port(), c.user, c.password);
        size_t before = authLines();
        Answer a;
        std::string log;
        {
            LogFile logFile;
            a = Run(CG_HTTP_GET, "auth/secret.txt");
            log = logFile.Text();
        }
        EXPECT_EQ(CG_OK, a.result);
        EXPECT_EQ(c.status, a.status);
        if (c.status == 200) {
            EXPECT_EQ("behind the door\n", a.body);
        }
        // nginx logs a request after answering it: wait for the lines.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // a hang only
        while (authLines() < before + c.requests && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(before + c.requests, authLines());

        EXPECT_NE(std::string::npos, log.find("WWW-Authenticate: Basic realm=\"pelux\""));
        if (c.user) {
            EXPECT_EQ(1u, Count(log, "basic auth: ***"));
            EXPECT_EQ(1u, Count(log, "Authorization: ***"));
            std::string pair = std::string(c.user) + ":" + c.password;
            EXPECT_EQ(std::string::npos, log.find(c.password));
            EXPECT_EQ(std::string::npos, log.find(Base64(pair)));
        } else {
            EXPECT_EQ(0u, Count(log, "basic auth"));
        }
        EXPECT_NE(std::string::npos, log.find("[cg_http("));
        EXPECT_NE(std::string::npos, log.find("cg_http_useragent_dorequest]Info: request url: /auth/secret.txt"));
    }
}

// Requests the scripted server received.
class CgHttpScripted : public CgHttpPeers {
protected:
    Answer RunScript(const std::vector<std::string>& connections) {
        peer_.Stop();
        EXPECT_TRUE(peer_.StartScript(Script(connections)));
        Target(peer_.port(), "cam", "pw");
        return Run(CG_HTTP_GET, "x");
    }
    PyPeer peer_;
};

std::string Answered(const std::string& bytes) {
    return Connection({StepRecv(), StepSend(bytes), StepClose()});
}

TEST_F(CgHttpScripted, ChallengesLeadToAtMostOneRetry) {
    const std::string basic401 =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\nContent-Length: 4\r\n\r\nnope";
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    struct Case {
        const char* what;
        std::vector<std::string> answers;
        int status;
        std::string body;
        size_t requests;
    };
    const std::vector<Case> cases = {
        {"accepted on the retry", {basic401, ok}, 200, "ok", 2},
        {"refused again", {basic401, basic401}, 401, "nope", 2},
        {"scheme in other letter case",
         {"HTTP/1.1 401 No\r\nWWW-Authenticate: BASIC realm=x\r\n\r\n", ok}, 200, "ok", 2},
        {"not a Basic challenge", {"HTTP/1.1 401 No\r\nWWW-Authenticate: Digest realm=x\r\n\r\n", ok}, 401,
         "", 1},
        {"no challenge", {"HTTP/1.1 401 No\r\n\r\n", ok}, 401, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cg_http_request_set_header(request_, "Authorization", nullptr);
        std::vector<std::string> connections;
        for (const auto& a : c.answers) connections.push_back(Answered(a));
        Answer a = RunScript(connections);
        EXPECT_EQ(CG_OK, a.result);
        EXPECT_EQ(c.status, a.status);
        EXPECT_EQ(c.body, a.body);
        std::vector<std::string> requests = peer_.Requests();
        ASSERT_EQ(c.requests, requests.size());
        EXPECT_EQ(std::string::npos, requests[0].find("Authorization"));
        if (c.requests == 2) {
            EXPECT_NE(std::string::npos, requests[1].find("\r\nAuthorization: Basic " + Base64("cam:pw") + "\r\n"));
            EXPECT_EQ(requests[0].substr(0, requests[0].size() - 2),
                      requests[1].substr(0, requests[0].size() - 2));
        }
    }
}

TEST_F(CgHttpScripted, HostileAnswersFailCleanly) {
    struct Case {
        const char* what;
        std::string answer;
        int status;               // kept from what was parsed
        const char* keptHeader;   // a header parsed before the fault, or null
    };
    const std::vector<Case> cases = {
        {"no HTTP/ prefix", "ICY 200 OK\r\nX-Early: 1\r\n\r\n", 0, nullptr},
        {"no status number", "HTTP/1.1 OK\r\n\r\n", 0, nullptr},
        {"header line longer than the buffer",
         "HTTP/1.1 200 OK\r\nX-Early: 1\r\nX-Huge: " + std::string(3000, 'h') + "\r\n\r\n", 200, "X-Early"},
        {"length 2^40", "HTTP/1.1 200 OK\r\nX-Early: 1\r\nContent-Length: 1099511627776\r\n\r\nabc", 200,
         "X-Early"},
        {"length 12abc", "HTTP/1.1 200 OK\r\nX-Early: 1\r\nContent-Length: 12abc\r\n\r\nabcdefghijkl", 200,
         "X-Early"},
        {"closed before the announced length",
         "HTTP/1.1 200 OK\r\nX-Early: 1\r\nContent-Length: 100\r\n\r\n0123456789", 200, "X-Early"},
        {"closed inside the header block", "HTTP/1.1 200 OK\r\nX-Early: 1\r\nX-Cut", 200, "X-Early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answer a = RunScript({Answered(c.answer)});
        EXPECT_EQ(CG_ERR_FAIL, a.result);
        EXPECT_EQ(c.status, a.status);
        EXPECT_FALSE(a.hasBody);
        if (c.keptHeader) {
            EXPECT_EQ("1", Header(c.keptHeader));
        }
    }
}

TEST_F(CgHttpScripted, HeaderBlockThatNeverEndsTimesOutOnTheClockSeam) {
    ASSERT_TRUE(peer_.StartScript(Script({Connection(
        {StepRecv(), StepSend("HTTP/1.1 200 OK\r\nX-Early: 1\r\n"), StepHang()})})));
    Target(peer_.port());
    ASSERT_EQ(CG_OK, cg_http_request_set_method(request_, CG_HTTP_GET, "x", nullptr, nullptr, 0));

    Board::Clock::ManualScope clock;
    std::atomic<bool> done{false};
    cg_result result = 0;
    std::thread requester([&] {
        result = cg_http_useragent_dorequest(agent_, request_, response_);
        done = true;
    });
    ASSERT_TRUE(peer_.WaitCapture());
    // The agent waits in its read now. Short of 30 seconds it waits on.
    for (int second = 0; second < 29 && !done; ++second) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Board::Clock::Advance(1000000);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done);
    for (int i = 0; i < 5000 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Board::Clock::Advance(1000000);
    }
    requester.join();
    EXPECT_EQ(CG_ERR_TIMEOUT, result);
    EXPECT_EQ(200, cg_http_response_status(response_));
    EXPECT_EQ("1", Header("X-Early"));
}

}  // namespace
