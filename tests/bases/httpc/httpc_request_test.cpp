// Requests and responses against nginx and scripted python peers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bases/httpc/include/Httpc.h"
#include "bases/httpc/include/HttpcApi.h"
#include "src/cg/board/clock.h"
#include "tests/bases/httpc/peers/httpc_peers.h"
#include "tests/support/clock_steps.h"
#include "tests/support/file_environment.h"

namespace {

using namespace HttpcPeers;

class NginxEnv : public ::testing::Environment {
public:
    static Nginx* nginx;
    void SetUp() override {
        nginx = new Nginx();
        ASSERT_TRUE(nginx->Start()) << "nginx did not start";
    }
    void TearDown() override {
        delete nginx;
        nginx = nullptr;
    }
};
Nginx* NginxEnv::nginx = nullptr;
const ::testing::Environment* const kNginxEnv =
    TestSupport::AddFileEnvironment(__FILE__, new NginxEnv);

Nginx& Ngx() { return *NginxEnv::nginx; }

// Reads the rest of the body; the last result of http_read_content.
int ReadAll(HttpcSession* s, std::string* body, int block = 4096) {
    std::vector<char> buf(static_cast<size_t>(block));
    for (;;) {
        int r = http_read_content(s, buf.data(), block);
        if (r <= 0) return r;
        body->append(buf.data(), static_cast<size_t>(r));
    }
}

struct Result {
    int prepare = -100, send = -100, header = -100, read = -100;
    HttpcResponseHeader hdr{};
    std::string body;
    int state = -1;
};

// One request on an open session.
Result Exchange(HttpcSession* s, HttpcRequest* req, int flags) {
    Result r;
    r.prepare = http_prepare_req(s, req, flags);
    if (r.prepare == 0) r.send = http_send_request(s, req);
    if (r.send == 0) r.header = http_get_response_hdr(s, &r.hdr);
    if (r.header == 0) r.read = ReadAll(s, &r.body);
    r.state = s->state;
    return r;
}

Result Fetch(const std::string& url, HttpcRequest* req, int flags) {
    HttpcSession* s = nullptr;
    Result r;
    if (http_open_session(&s, url.c_str(), nullptr, 0, nullptr) != 0) return r;
    r = Exchange(s, req, flags);
    http_close_session(&s);
    return r;
}

HttpcRequest Req(int method, const std::string* resource = nullptr) {
    HttpcRequest req;
    std::memset(&req, 0, sizeof(req));
    req.method = method;
    req.version = HTTPC_VERSION_1_1;
    req.resource = resource ? resource->c_str() : nullptr;
    return req;
}

int AddToken(HttpcSession* s, void*) { return http_add_header(s, 0, "X-Token", "abc"); }

TEST(HttpcRequest, EachFlagAddsExactlyItsLinesInOrder) {
    const std::string body = "{\"a\":1}";
    const std::string boundary = kHttpcMultipartBoundary;
    const struct {
        int method;
        int flags;
        bool withBody;
        std::string lines;
    } cases[] = {
        {HTTPC_GET, 0, false, ""},
        {HTTPC_GET, 0x01, false, "CC-UA: HW\r\n"},
        {HTTPC_GET, 0x02, false, "Connection: keep-alive\r\n"},
        {HTTPC_GET, 0x04, false, "Connection: close\r\n"},
        {HTTPC_GET, 0x40, false, "Range: bytes=10-14\r\n"},
        {HTTPC_POST, 0x10, true, "Content-Type: application/json\r\nContent-Length: 7\r\n"},
        {HTTPC_POST, 0x20, true,
         "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\nContent-Length: 7\r\n"},
        {HTTPC_POST, 0x30, true, "Content-Type: application/json\r\nContent-Length: 7\r\n"},
        {HTTPC_POST, 0x80, true,
         "Content-Type: multipart/form-data; boundary=" + boundary + "\r\nContent-Length: 7\r\n"},
        {HTTPC_POST, 0xA0, true,
         "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\nContent-Length: 7\r\n"},
        {HTTPC_POST, 0x08, true, "Transfer-Encoding: chunked\r\n"},
        {HTTPC_POST, 0, false, ""},
        {HTTPC_POST, 0x5B, true,
         "CC-UA: HW\r\nConnection: keep-alive\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\nRange: bytes=10-14\r\n"},
    };
    const std::string path = "/echo/x?q=1";
    for (const auto& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags) + " method " + std::to_string(c.method));
        HttpcRequest req = Req(c.method, &path);
        if (c.withBody) {
            req.body = body.data();
            req.body_len = static_cast<uint32_t>(body.size());
        }
        req.range_start = 10;
        req.range_len = 5;
        req.header_callback = AddToken;
        Result r = Fetch(Ngx().Url("/echo/x?q=1"), &req, c.flags);
        ASSERT_EQ(0, r.read);
        EXPECT_EQ(200, r.hdr.status_code);
        const char* method = c.method == HTTPC_GET ? "GET" : "POST";
        std::string expected = std::string(method) + " /echo/x?q=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                               c.lines + "X-Token: abc\r\n\r\n";
        if (c.withBody) {
            expected += body;  // as nginx received it (chunks decoded)
        }
        EXPECT_EQ(expected, r.body);
    }
}

TEST(HttpcRequest, KeepAliveWithCloseIsRefusedAndTheSessionStaysUsable) {
    HttpcSession* s = nullptr;
    ASSERT_EQ(0, http_open_session(&s, Ngx().Url("/echo").c_str(), nullptr, 0, nullptr));
    HttpcRequest req = Req(HTTPC_GET);
    EXPECT_EQ(HTTPC_ERR_INVALID, http_prepare_req(s, &req, HTTPC_FLAG_KEEP_ALIVE | HTTPC_FLAG_CLOSE));
    EXPECT_EQ(HTTPC_STATE_IDLE, s->state);
    EXPECT_EQ(HTTPC_ERR_FAIL, http_send_request(s, &req));
    std::string path = "/echo";
    req.resource = path.c_str();
    Result r = Exchange(s, &req, HTTPC_FLAG_KEEP_ALIVE);
    EXPECT_EQ(0, r.read);
    EXPECT_EQ(0u, r.body.find("GET /echo HTTP/1.1\r\n"));
    http_close_session(&s);
}

TEST(HttpcRequest, MethodVersionAndResourceAreChecked) {
    HttpcSession* s = nullptr;
    ASSERT_EQ(0, http_open_session(&s, Ngx().Url("/").c_str(), nullptr, 0, nullptr));
    for (int method : {0, 5, 7, 8, -1}) {
        HttpcRequest req = Req(method);
        EXPECT_EQ(HTTPC_ERR_FAIL, http_prepare_req(s, &req, 0)) << method;
        EXPECT_EQ(HTTPC_STATE_ERROR, s->state);
        s->state = HTTPC_STATE_IDLE;
    }
    HttpcRequest req = Req(HTTPC_GET);
    req.version = 2;
    EXPECT_EQ(HTTPC_ERR_FAIL, http_prepare_req(s, &req, 0));
    s->state = HTTPC_STATE_IDLE;
    // Text that would end the request line early never goes out.
    for (const char* bad : {"/a b", "/a\r\nX-Injected: 1", "http://h/a\nb"}) {
        req = Req(HTTPC_GET);
        req.resource = bad;
        EXPECT_EQ(HTTPC_ERR_FAIL, http_prepare_req(s, &req, 0)) << bad;
        s->state = HTTPC_STATE_IDLE;
    }
    // A whole URL as resource sends its path.
    std::string url = Ngx().Url("/echo/full?x=1#frag");
    req = Req(HTTPC_GET, &url);
    Result r = Exchange(s, &req, 0);
    EXPECT_EQ(0u, r.body.find("GET /echo/full?x=1 HTTP/1.1\r\n")) << r.body;
    http_close_session(&s);
    HttpcSession* none = nullptr;
    EXPECT_EQ(HTTPC_ERR_INVALID, http_open_session(&none, "http://127.0.0.1/a\r\nb", nullptr, 0, nullptr));
}

TEST(HttpcRequest, AddHeaderNeedsAPreparedRequestAndRoom) {
    HttpcSession* s = nullptr;
    ASSERT_EQ(0, http_open_session(&s, Ngx().Url("/echo").c_str(), nullptr, 0, nullptr));
    EXPECT_EQ(HTTPC_ERR_FAIL, http_add_header(s, 0, "X-A", "1"));  // state 1
    std::string path = "/echo";
    HttpcRequest req = Req(HTTPC_GET, &path);
    ASSERT_EQ(0, http_prepare_req(s, &req, 0));
    EXPECT_EQ(HTTPC_ERR_FAIL, http_add_header(s, 0, nullptr, "1"));
    EXPECT_EQ(HTTPC_ERR_FAIL, http_add_header(s, 0, "X-A", nullptr));
    EXPECT_EQ(HTTPC_ERR_FAIL, http_add_header(s, 0, "X-A", "1\r\nX-Injected: 2"));
    EXPECT_EQ(0, http_add_header_for_aws(s, 0, "x-amz-date", "20240101T000000Z"));
    // Fill up to exactly 4095 characters, then one more is refused.
    int used = s->fill;
    std::string value(static_cast<size_t>(4095 - used - 4 - 5), 'v');
    EXPECT_EQ(HTTPC_ERR_INVALID, http_add_header(s, 0, "X-Big", (value + "v").c_str()));
    EXPECT_EQ(0, http_add_header(s, 0, "X-Big", value.c_str()));
    EXPECT_EQ(4095, s->fill);
    EXPECT_EQ(HTTPC_ERR_INVALID, http_add_header(s, 0, "X", ""));
    ASSERT_EQ(0, http_send_request(s, &req));
    EXPECT_EQ(HTTPC_ERR_FAIL, http_add_header(s, 0, "X-A", "1"));  // state 3
    std::string body;
    ASSERT_EQ(0, http_get_response_hdr(s, nullptr));
    EXPECT_EQ(0, ReadAll(s, &body));
    EXPECT_NE(std::string::npos, body.find("\r\nx-amz-date:20240101T000000Z\r\nX-Big: vvv"));
    EXPECT_NE(std::string::npos, body.find(value + "\r\n\r\n"));
    http_close_session(&s);
}

// Producer: hands out a string in blocks of a chosen size.
struct Source {
    std::string data;
    size_t pos = 0;
    int step = 0;
};
int Produce(HttpcSession*, char* buffer, int size, void* context) {
    auto* src = static_cast<Source*>(context);
    size_t n = std::min({src->data.size() - src->pos, static_cast<size_t>(size),
                         static_cast<size_t>(src->step)});
    std::memcpy(buffer, src->data.data() + src->pos, n);
    src->pos += n;
    return static_cast<int>(n);
}

TEST(HttpcRequest, MemoryProducerAndChunkedBodiesArriveByteIdentical) {
    const std::string payload = RandomBytes(300000, 7);
    std::string path = "/echo";
    const std::string headEnd = "\r\n\r\n";
    auto bodyOf = [&](const std::string& echoed) {
        size_t at = echoed.find(headEnd);
        return at == std::string::npos ? std::string() : echoed.substr(at + 4);
    };
    {
        HttpcRequest req = Req(HTTPC_POST, &path);
        req.body = payload.data();
        req.body_len = static_cast<uint32_t>(payload.size());
        Result r = Fetch(Ngx().Url(path), &req, 0);
        ASSERT_EQ(0, r.read);
        EXPECT_TRUE(bodyOf(r.body) == payload) << "memory body differs";
    }
    {
        Source src{payload, 0, 5000};
        HttpcRequest req = Req(HTTPC_POST, &path);
        req.body_len = static_cast<uint32_t>(payload.size());
        req.producer = Produce;
        req.producer_context = &src;
        Result r = Fetch(Ngx().Url(path), &req, 0);
        ASSERT_EQ(0, r.read);
        EXPECT_TRUE(bodyOf(r.body) == payload) << "producer body differs";
    }
    {
        // Chunks written by the caller after the header.
        HttpcSession* s = nullptr;
        ASSERT_EQ(0, http_open_session(&s, Ngx().Url(path).c_str(), nullptr, 0, nullptr));
        HttpcRequest req = Req(HTTPC_POST, &path);
        EXPECT_EQ(HTTPC_ERR_INVALID, httpc_write_chunked(s, "x", 1));
        ASSERT_EQ(0, http_prepare_req(s, &req, HTTPC_FLAG_CHUNKED));
        ASSERT_EQ(0, http_send_request(s, &req));
        EXPECT_EQ(HTTPC_ERR_FAIL, httpc_write_chunked(s, nullptr, 5));
        for (size_t at = 0; at < payload.size(); at += 70000) {
            size_t n = std::min<size_t>(70000, payload.size() - at);
            ASSERT_EQ(0, httpc_write_chunked(s, payload.data() + at, static_cast<int>(n)));
        }
        ASSERT_EQ(0, httpc_write_chunked(s, nullptr, 0));
        EXPECT_EQ(HTTPC_ERR_INVALID, httpc_write_chunked(s, "x", 1));
        HttpcResponseHeader h;
        ASSERT_EQ(0, http_get_response_hdr(s, &h));
        std::string body;
        ASSERT_EQ(0, ReadAll(s, &body, 1000));
        EXPECT_NE(std::string::npos, body.find("Transfer-Encoding: chunked\r\n"));
        // The echo shows the body as received: decoded by nginx.
        EXPECT_TRUE(bodyOf(body) == payload) << "chunked body differs";
        http_close_session(&s);
    }
    {
        // PUT through DAV with a producer, read back from disk.
        Source src{payload, 0, 8192};
        std::string put = "/dav/up/file.bin";
        std::string len = std::to_string(payload.size());
        struct Ctx {
            std::string len;
        } ctx{len};
        auto addLength = [](HttpcSession* s, void* c) {
            return http_add_header(s, 0, "Content-Length", static_cast<Ctx*>(c)->len.c_str());
        };
        auto accept = [](HttpcBodyInfo* info) { return info->status == 201 ? 0 : info->status; };
        EXPECT_EQ(0, http_inf_put(Ngx().Url(put).c_str(), nullptr, accept, addLength, &ctx, Produce,
                                  &src, nullptr));
        EXPECT_TRUE(ReadFile(Ngx().davDir() + "/up/file.bin") == payload);
    }
}

TEST(HttpcRequest, TwoRequestsOnOneKeptAliveSessionAndHeadWithoutBody) {
    WriteFile(Ngx().wwwDir() + "/files/ka.bin", RandomBytes(20000, 3));
    HttpcSession* s = nullptr;
    ASSERT_EQ(0, http_open_session(&s, Ngx().Url("/").c_str(), nullptr, 0, nullptr));
    std::string path = "/files/ka.bin";
    HttpcRequest head = Req(HTTPC_HEAD, &path);
    Result r = Exchange(s, &head, HTTPC_FLAG_KEEP_ALIVE);
    EXPECT_EQ(0, r.header);
    EXPECT_EQ(20000u, r.hdr.content_length);
    EXPECT_EQ(HTTPC_ERR_INVALID, r.read);  // nothing outstanding: the HEAD answer has no body
    EXPECT_EQ(HTTPC_STATE_IDLE, r.state);
    for (int round = 0; round < 2; ++round) {
        HttpcRequest get = Req(HTTPC_GET, &path);
        r = Exchange(s, &get, HTTPC_FLAG_KEEP_ALIVE);
        EXPECT_EQ(0, r.read);
        EXPECT_EQ(200, r.hdr.status_code);
        EXPECT_TRUE(r.body == RandomBytes(20000, 3));
        EXPECT_EQ(HTTPC_STATE_IDLE, r.state);
        EXPECT_EQ(0, s->outstanding);
        EXPECT_STREQ("nginx/1.22.1", r.hdr.server) << "Server header copied";
        EXPECT_GT(r.hdr.last_modified, 0);
    }
    http_close_session(&s);
}

// --- scripted responses -----------------------------------------------------

struct Scripted {
    PyPeer peer;
    // hang: keep the connection open after the response, else close it.
    explicit Scripted(const std::string& response, bool hang) {
        std::vector<std::string> steps = {StepRecv(), StepSend(response)};
        if (hang) steps.push_back(StepHang());
        EXPECT_TRUE(peer.StartScript(Script({Connection(steps)})));
    }
    std::string Url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(peer.port()) + path;
    }
};

TEST(HttpcResponse, StatusLinesAndFieldsAreCheckedStrictly) {
    const struct {
        std::string response;
        int header;
        int state;
    } cases[] = {
        {"HTTX/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", HTTPC_ERR_INVALID, HTTPC_STATE_ERROR},
        {"HTTP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n", HTTPC_ERR_INVALID, HTTPC_STATE_ERROR},
        {"HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n", HTTPC_ERR_INVALID, HTTPC_STATE_ERROR},
        {"HTTP/1.1\r\n\r\n", HTTPC_ERR_INVALID, HTTPC_STATE_ERROR},
        {std::string("HTTP/1.1 200 OK\r\nX\0: y\r\n\r\n", 26), 0, HTTPC_STATE_HEADER},
        {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", HTTPC_ERR_INVALID, HTTPC_STATE_ERROR},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", HTTPC_ERR_INVALID, HTTPC_STATE_ERROR},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n", HTTPC_ERR_INVALID, HTTPC_STATE_ERROR},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", HTTPC_ERR_INVALID, HTTPC_STATE_ERROR},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4294967295\r\n\r\n", 0, HTTPC_STATE_HEADER},
        {"http/1.1 204 No Content\r\n\r\n", 0, HTTPC_STATE_IDLE},
        {"HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", 0, HTTPC_STATE_HEADER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.response);
        Scripted peer(c.response, true);
        HttpcSession* s = nullptr;
        ASSERT_EQ(0, http_open_session(&s, peer.Url().c_str(), nullptr, 0, nullptr));
        HttpcRequest req = Req(HTTPC_GET);
        ASSERT_EQ(0, http_prepare_req(s, &req, 0));
        ASSERT_EQ(0, http_send_request(s, &req));
        EXPECT_EQ(c.header, http_get_response_hdr(s, nullptr));
        EXPECT_EQ(c.state, s->state);
        http_close_session(&s);
    }
}

TEST(HttpcResponse, BodiesEndWhereTheirFramingSays) {
    const std::string big(5000, 'h');
    const struct {
        std::string name;
        std::string response;
        bool hang;         // the server keeps the connection open afterwards
        int lastRead;
        std::string body;
        int state;
    } cases[] = {
        {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world", true, 0, "hello world",
         HTTPC_STATE_IDLE},
        {"chunk extensions", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "5;name=value\r\nhello\r\n6 ; x\r\n world\r\n0\r\n\r\n",
         true, 0, "hello world", HTTPC_STATE_IDLE},
        {"31-character length line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: CHUNKED\r\n\r\n"
                                     "5;" + std::string(29, 'e') + "\r\nhello\r\n0\r\n\r\n",
         true, 0, "hello", HTTPC_STATE_IDLE},
        {"32-character length line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                     "5;" + std::string(30, 'e') + "\r\nhello\r\n0\r\n\r\n",
         true, HTTPC_ERR_INVALID, "", HTTPC_STATE_ERROR},
        {"chunk without boundary", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   "5\r\nhelloXX0\r\n\r\n",
         true, HTTPC_ERR_INVALID, "hello", HTTPC_STATE_ERROR},
        {"length not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", true, HTTPC_ERR_INVALID,
         "", HTTPC_STATE_ERROR},
        {"length beyond 32 bits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                  "100000000\r\n",
         true, HTTPC_ERR_INVALID, "", HTTPC_STATE_ERROR},
        {"CR without LF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\rhello", true, HTTPC_ERR_INVALID,
         "", HTTPC_STATE_ERROR},
        {"large header and chunked body", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(3900, 'p') +
                                              "\r\nTransfer-Encoding: chunked\r\n\r\n1388\r\n" + big +
                                              "\r\n0\r\n\r\n",
         true, 0, big, HTTPC_STATE_IDLE},
        {"early close", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", false, HTTPC_ERR_CLOSED,
         "only this", HTTPC_STATE_ERROR},
        {"HTTP/1.0 closes", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 0, "ok",
         HTTPC_STATE_FINISHED},
        {"HTTP/1.0 kept alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok",
         true, 0, "ok", HTTPC_STATE_IDLE},
        {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok",
         true, 0, "ok", HTTPC_STATE_FINISHED},
        {"Keep-Alive with max", "HTTP/1.1 200 OK\r\nKeep-Alive: timeout=5, max=100\r\n"
                                "Content-Length: 2\r\n\r\nok",
         true, 0, "ok", HTTPC_STATE_IDLE},
        {"Keep-Alive without max", "HTTP/1.1 200 OK\r\nKeep-Alive: timeout=5\r\nContent-Length: 2\r\n\r\nok",
         true, 0, "ok", HTTPC_STATE_FINISHED},
        {"Keep-Alive without timeout", "HTTP/1.1 200 OK\r\nKeep-Alive: max=5\r\nContent-Length: 2\r\n\r\nok",
         true, 0, "ok", HTTPC_STATE_FINISHED},
        {"delimited by close", "HTTP/1.1 200 OK\r\n\r\nuntil the end", false, 0, "until the end",
         HTTPC_STATE_FINISHED},
        // Field reading stops at the malformed line; the body still begins
        // after the empty line (its Content-Length was never read).
        {"malformed line", "HTTP/1.1 200 OK\r\nBad Line\r\nContent-Length: 5\r\n\r\nhello", false, 0,
         "hello", HTTPC_STATE_FINISHED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted peer(c.response, c.hang);
        HttpcSession* s = nullptr;
        ASSERT_EQ(0, http_open_session(&s, peer.Url().c_str(), nullptr, 0, nullptr));
        HttpcRequest req = Req(HTTPC_GET);
        Result r = Exchange(s, &req, 0);
        EXPECT_EQ(0, r.header);
        EXPECT_EQ(c.lastRead, r.read);
        EXPECT_EQ(c.body, r.body);
        EXPECT_EQ(c.state, r.state);
        http_close_session(&s);
    }
}

TEST(HttpcResponse, NoContentCompletesAtOnceAndReadingFails) {
    Scripted peer("HTTP/1.1 204 No Content\r\nServer: scripted\r\n\r\n", true);
    HttpcSession* s = nullptr;
    ASSERT_EQ(0, http_open_session(&s, peer.Url().c_str(), nullptr, 0, nullptr));
    HttpcRequest req = Req(HTTPC_GET);
    ASSERT_EQ(0, http_prepare_req(s, &req, 0));
    ASSERT_EQ(0, http_send_request(s, &req));
    EXPECT_EQ(1, s->outstanding);
    HttpcResponseHeader h;
    ASSERT_EQ(0, http_get_response_hdr(s, &h));
    EXPECT_EQ(204, h.status_code);
    EXPECT_STREQ("scripted", h.server);
    EXPECT_EQ(HTTPC_STATE_IDLE, s->state);
    EXPECT_EQ(0, s->outstanding);
    char buf[16];
    EXPECT_EQ(HTTPC_ERR_INVALID, http_read_content(s, buf, sizeof(buf)));
    http_close_session(&s);
}

TEST(HttpcResponse, OversizeHeaderFailsAfterTheBufferFills) {
    Scripted peer("HTTP/1.1 200 OK\r\nX-Pad: " + std::string(5000, 'p') + "\r\n\r\n", true);
    HttpcSession* s = nullptr;
    ASSERT_EQ(0, http_open_session(&s, peer.Url().c_str(), nullptr, 0, nullptr));
    HttpcRequest req = Req(HTTPC_GET);
    ASSERT_EQ(0, http_prepare_req(s, &req, 0));
    ASSERT_EQ(0, http_send_request(s, &req));
    EXPECT_EQ(HTTPC_ERR_INVALID, http_get_response_hdr(s, nullptr));
    EXPECT_EQ(HTTPC_STATE_ERROR, s->state);
    EXPECT_EQ(HTTPC_ERR_FAIL, http_prepare_req(s, &req, 0));
    http_close_session(&s);
}

TEST(HttpcResponse, NonOkStatusIsNotReadAsContentFromTheSentState) {
    Scripted peer("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", true);
    HttpcSession* s = nullptr;
    ASSERT_EQ(0, http_open_session(&s, peer.Url().c_str(), nullptr, 0, nullptr));
    HttpcRequest req = Req(HTTPC_GET);
    ASSERT_EQ(0, http_prepare_req(s, &req, 0));
    ASSERT_EQ(0, http_send_request(s, &req));
    char buf[16];
    EXPECT_EQ(HTTPC_ERR_INVALID, http_read_content(s, buf, sizeof(buf)));
    EXPECT_EQ(404, s->hdr.status_code);
    http_close_session(&s);
}

TEST(HttpcResponse, HeaderQueriesMatchNamesExactly) {
    Scripted peer("HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nx-amz-request-id: R1\r\n"
                  "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Length: 0\r\n\r\n",
                  true);
    HttpcSession* s = nullptr;
    ASSERT_EQ(0, http_open_session(&s, peer.Url().c_str(), nullptr, 0, nullptr));
    char value[64];
    EXPECT_EQ(HTTPC_ERR_FAIL, http_get_response_hdr_value(s, "ETag", value, sizeof(value)));
    HttpcRequest req = Req(HTTPC_GET);
    ASSERT_EQ(0, http_prepare_req(s, &req, 0));
    ASSERT_EQ(0, http_send_request(s, &req));
    // Reads the header first.
    ASSERT_EQ(0, http_get_response_hdr_value(s, "ETag", value, sizeof(value)));
    EXPECT_STREQ("\"v1\"", value);
    EXPECT_EQ(HTTPC_ERR_INVALID, http_get_response_hdr_value(s, "etag", value, sizeof(value)));
    EXPECT_EQ(784111777, s->hdr.last_modified);
    HttpcHeaderPair pairs[8];
    int count = 2;
    EXPECT_EQ(2, http_get_response_hdr_all(s, pairs, &count));
    EXPECT_STREQ("x-amz-request-id", pairs[1].name);
    EXPECT_STREQ("R1", pairs[1].value);
    count = 8;
    EXPECT_EQ(4, http_get_response_hdr_all(s, pairs, &count));
    count = 0;
    EXPECT_EQ(0, http_get_response_hdr_all(s, pairs, &count));
    http_close_session(&s);
}

TEST(HttpcResponse, SilentServerTimesOutAfterTenSecondsOfSeamTime) {
    PyPeer peer;
    ASSERT_TRUE(peer.StartScript(Script({Connection({StepRecv(), StepHang()})})));
    HttpcSession* s = nullptr;
    std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/";
    ASSERT_EQ(0, http_open_session(&s, url.c_str(), nullptr, 0, nullptr));
    HttpcRequest req = Req(HTTPC_GET);
    ASSERT_EQ(0, http_prepare_req(s, &req, 0));
    ASSERT_EQ(0, http_send_request(s, &req));
    Board::Clock::ManualScope clock;
    const int64_t start = Board::Clock::MonotonicMs();
    int64_t elapsed = -1;
    EXPECT_EQ(HTTPC_ERR_TIMEOUT, TestSupport::StepClockAround([&] {
                  const int r = http_get_response_hdr(s, nullptr);
                  elapsed = Board::Clock::MonotonicMs() - start;
                  return r;
              }, 100000));
    EXPECT_GE(elapsed, 10000);
    EXPECT_LT(elapsed, 15000);
    http_close_session(&s);
}

TEST(HttpcResponse, ResponseTextIsCutAtTheCallersCapacity) {
    const struct {
        std::string response;
        size_t capacity;
        std::string text;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n{\"code\":0,\"msg\":\"\"}x", 8, "{\"code\""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nline1\r\n2", 64, "line1\r\n2"},
        // Chunked: the body without its framing.
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 64,
         "hello"},
        {"HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\nfail", 1, ""},
        // An error reply's body is text for the caller too.
        {"HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\nfail", 64, "fail"},
        {"HTTP/1.1 204 No Content\r\n\r\n", 64, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.response);
        Scripted peer(c.response, true);
        char text[128];
        std::memset(text, 'Z', sizeof(text));
        std::string body = "{}";
        EXPECT_EQ(0, http_inf_post_json(peer.Url("/api").c_str(), body.data(), 2, nullptr, nullptr,
                                        text, c.capacity, nullptr));
        EXPECT_EQ(c.text, std::string(text));
        EXPECT_EQ('Z', text[c.capacity]);
    }
}

}  // namespace
