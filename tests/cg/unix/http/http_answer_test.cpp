// The answer parser on bytes in memory, handed out whole and in small
// pieces, so every buffer boundary is crossed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/cg/unix/cg_http.h"
#include "src/cg/unix/cg_http_answer.h"
#include "src/cg/unix/cg_http_records.h"

namespace {

const size_t kPieces[] = {0, 1, 7, 1023};

struct Parsed {
    cg_result result = 0;
    int status = 0;
    int lastStatus = 0;
    std::vector<std::string> headers;  // "name=value" in order
    bool hasBody = false;
    std::string body;
    size_t consumed = 0;
};

Parsed Parse(const std::string& answer, size_t piece, cg_http_response* reuse = nullptr) {
    cg_http_response* response = reuse;
    if (!response) cg_http_response_create(&response);
    cg_http_memory_source memory{answer.data(), answer.size(), 0, piece};
    cg_http_source source = cg_http_memory_source_make(&memory);
    Parsed p;
    p.result = cg_http_answer_read(response, &source);
    p.status = cg_http_response_status(response);
    p.lastStatus = response->lastStatus;
    for (const auto& h : response->headers.items) p.headers.push_back(h.name + "=" + h.value);
    const char* data = nullptr;
    uint64_t length = 0;
    cg_http_response_get_body(response, &data, &length);
    p.hasBody = data != nullptr;
    if (data) {
        p.body.assign(data, length);
        EXPECT_EQ('\0', data[length]);
    }
    p.consumed = memory.offset;
    if (!reuse) cg_http_response_destroy(response);
    return p;
}

std::string Headers(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += "X-Field-" + std::to_string(100 + i) + ": " + std::string(40, 'a' + i % 26) + "\r\n";
    }
    return out;
}

struct Expected {
    cg_result result;
    int status;
    std::vector<std::string> headers;
    bool hasBody;
    std::string body;
};

// The same outcome whatever pieces the bytes arrive in.
void ExpectInAllPieces(const char* what, const std::string& answer, const Expected& e) {
    for (size_t piece : kPieces) {
        SCOPED_TRACE(std::string(what) + ", pieces of " + std::to_string(piece));
        Parsed p = Parse(answer, piece);
        EXPECT_EQ(e.result, p.result);
        EXPECT_EQ(e.status, p.status);
        EXPECT_EQ(e.headers, p.headers);
        EXPECT_EQ(e.hasBody, p.hasBody);
        EXPECT_EQ(e.body, p.body);
    }
}

TEST(CgHttpAnswer, WellFormedAnswers) {
    struct Case {
        const char* what;
        std::string answer;
        int status;
        std::vector<std::string> headers;
        bool hasBody;
        std::string body;
    };
    std::string many = Headers(40);  // about 2.5 buffers of short lines
    std::vector<std::string> manyParsed;
    for (int i = 0; i < 40; ++i) {
        manyParsed.push_back("X-Field-" + std::to_string(100 + i) + "=" + std::string(40, 'a' + i % 26));
    }
    manyParsed.push_back("Content-Length=4");
    // A header line of exactly the buffer's size, its CR LF included.
    std::string widest = "X-Wide: " + std::string(CG_HTTP_LINE_MAX - 10, 'w');
    const std::vector<Case> cases = {
        {"body of the announced length",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A:  \tspaced\r\n\r\nhello", 200,
         {"Content-Length=5", "X-A=spaced"}, true, "hello"},
        {"Content-Length 0: empty body", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", 204,
         {"Content-Length=0"}, true, ""},
        {"no Content-Length: no body", "HTTP/1.0 302 Found\r\nLocation: /x\r\n\r\nignored", 302,
         {"Location=/x"}, false, ""},
        {"bytes past the length dropped", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", 200,
         {"Content-Length=3"}, true, "abc"},
        {"bare LF line ends, status without reason, line without colon",
         "HTTP/1.1 404\nno colon here\n: no name\ncontent-length: 2 \n\nok", 404,
         {"content-length=2 "}, true, "ok"},
        {"header block longer than the buffer", "HTTP/1.1 200 OK\r\n" + many + "Content-Length: 4\r\n\r\nbody",
         200, manyParsed, true, "body"},
        {"line filling the buffer exactly", "HTTP/1.1 200 OK\r\n" + widest + "\r\n\r\n", 200,
         {"X-Wide=" + widest.substr(8)}, false, ""},
        {"repeated header: last value wins in place",
         "HTTP/1.1 200 OK\r\nX-A: 1\r\nX-B: 2\r\nx-a: 3\r\n\r\n", 200, {"X-A=3", "X-B=2"}, false, ""},
        {"binary body", std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n\0\r\n\xff", 42), 200,
         {"Content-Length=4"}, true, std::string("\0\r\n\xff", 4)},
    };
    for (const Case& c : cases) {
        ExpectInAllPieces(c.what, c.answer, {CG_OK, c.status, c.headers, c.hasBody, c.body});
    }
}

TEST(CgHttpAnswer, MalformedAnswersFailAndKeepWhatWasParsed) {
    struct Case {
        const char* what;
        std::string answer;
        int status;                        // kept
        std::vector<std::string> headers;  // kept
    };
    std::string tooWide = "X-Wide: " + std::string(CG_HTTP_LINE_MAX - 9, 'w') + "\r\n";
    const std::vector<Case> cases = {
        {"empty stream", "", 0, {}},
        {"no HTTP/ prefix", "FTP/1.0 200 OK\r\n\r\n", 0, {}},
        {"lower-case prefix", "http/1.1 200 OK\r\n\r\n", 0, {}},
        {"no status number", "HTTP/1.1 OK\r\n\r\n", 0, {}},
        {"no space", "HTTP/1.1\r\n\r\n", 0, {}},
        {"four digits", "HTTP/1.1 2000 OK\r\n\r\n", 0, {}},
        {"two digits", "HTTP/1.1 20\r\n\r\n", 0, {}},
        {"status line longer than the buffer", "HTTP/1.1 200 " + std::string(2000, 'r') + "\r\n\r\n", 0, {}},
        {"header line one byte too long", "HTTP/1.1 200 OK\r\nX-Early: 1\r\n" + tooWide + "\r\n", 200,
         {"X-Early=1"}},
        {"stream ends inside the header block", "HTTP/1.1 200 OK\r\nX-A: 1\r\nX-B", 200, {"X-A=1"}},
        {"stream ends before the body is complete",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", 200, {"Content-Length=100"}},
        {"length 2^40", "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\nx", 200,
         {"Content-Length=1099511627776"}},
        {"length one past the bound", "HTTP/1.1 200 OK\r\nContent-Length: 16777217\r\n\r\nx", 200,
         {"Content-Length=16777217"}},
        {"length 12abc", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n0123456789ab", 200,
         {"Content-Length=12abc"}},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", 200, {"Content-Length=-1"}},
        {"empty length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", 200, {"Content-Length="}},
        {"length with a sign", "HTTP/1.1 200 OK\r\nContent-Length: +3\r\n\r\nabc", 200, {"Content-Length=+3"}},
        {"twenty digits", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551617\r\n\r\n", 200,
         {"Content-Length=18446744073709551617"}},
    };
    int reports = 0;
    static int* counter = nullptr;
    counter = &reports;
    cg_error_fn onError = [](int code, void*) {
        if (code == CG_REPORT_NO_MEMORY) ++*counter;
    };
    cg_set_error_callback(&onError);
    for (const Case& c : cases) {
        ExpectInAllPieces(c.what, c.answer, {CG_ERR_FAIL, c.status, c.headers, false, ""});
    }
    cg_set_error_callback(nullptr);
    // No refused length was ever handed to the allocator.
    EXPECT_EQ(0, reports);
}

TEST(CgHttpAnswer, HeaderReadsStopAtTheBufferAndBodyReadsAtTheLength) {
    // An over-long line is refused once it fills the buffer: past the
    // status line nothing more than one buffer of it was taken.
    std::string answer = "HTTP/1.1 200 OK\r\nX: " + std::string(5000, 'x') + "\r\n\r\n";
    Parsed p = Parse(answer, 0);
    EXPECT_EQ(CG_ERR_FAIL, p.result);
    EXPECT_EQ(17u + CG_HTTP_LINE_MAX, p.consumed);

    // A long body is read in pieces of at most 1024 bytes and nothing is
    // taken past its end.
    std::string body(300000, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 % 251);
    answer = "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + body + "TRAILING";
    p = Parse(answer, 0);
    EXPECT_EQ(CG_OK, p.result);
    EXPECT_TRUE(p.body == body);
    EXPECT_EQ(answer.size() - 8, p.consumed);
}

TEST(CgHttpAnswer, EachAnswerReplacesTheLastAndRemembersItsStatus) {
    cg_http_response* response = nullptr;
    ASSERT_EQ(CG_OK, cg_http_response_create(&response));
    Parsed first = Parse("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=x\r\n"
                         "Content-Length: 3\r\n\r\nno!",
                         0, response);
    EXPECT_EQ(401, first.status);
    Parsed second = Parse("HTTP/1.1 200 OK\r\nX-New: 1\r\n\r\n", 0, response);
    EXPECT_EQ(CG_OK, second.result);
    EXPECT_EQ(200, second.status);
    EXPECT_EQ(401, second.lastStatus);
    // Nothing of the first answer is left: neither its headers (a stale
    // length would be read again) nor its body.
    EXPECT_EQ(std::vector<std::string>{"X-New=1"}, second.headers);
    EXPECT_FALSE(second.hasBody);
    cg_http_response_destroy(response);

    // A failing source passes its own code on.
    cg_http_source failing{[](void*, void*, size_t*) -> cg_result { return CG_ERR_TIMEOUT; }, nullptr};
    ASSERT_EQ(CG_OK, cg_http_response_create(&response));
    EXPECT_EQ(CG_ERR_TIMEOUT, cg_http_answer_read(response, &failing));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_http_answer_read(nullptr, &failing));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_http_answer_read(response, nullptr));
    cg_http_response_destroy(response);
}

}  // namespace
