// The user agent's records: header lists, targets and methods.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "src/cg/unix/cg_http.h"
#include "src/cg/unix/cg_http_records.h"

namespace {

using Names = std::vector<std::string>;

Names NamesOf(const cg_http_header_list& list) {
    Names out;
    for (const auto& h : list.items) out.push_back(h.name + "=" + h.value);
    return out;
}

struct Records {
    cg_http_useragent* agent = nullptr;
    cg_http_request* request = nullptr;
    cg_http_response* response = nullptr;
    Records() {
        EXPECT_EQ(CG_OK, cg_http_useragent_create(&agent, nullptr));
        EXPECT_EQ(CG_OK, cg_http_request_create(&request));
        EXPECT_EQ(CG_OK, cg_http_response_create(&response));
    }
    ~Records() {
        cg_http_useragent_destroy(agent);
        cg_http_request_destroy(request);
        cg_http_response_destroy(response);
    }
};

TEST(CgHttpRecords, AgentStartsWithTheSixDefaultsInOrder) {
    Records r;
    EXPECT_EQ((Names{"User-Agent=http module/1.0 (cg library)", "Accept=text/plain,text/html",
                     "Accept-Language=en-US,en,zh-CN,zh", "Accept-Charset=iso-8859-1,GBK,utf-8",
                     "Cache-Control=no-cache", "Pragma=no-cache"}),
              NamesOf(r.agent->headers));
    cg_http_useragent* named = nullptr;
    ASSERT_EQ(CG_OK, cg_http_useragent_create(&named, "camera/2.1"));
    EXPECT_EQ("User-Agent=camera/2.1", NamesOf(named->headers)[0]);
    cg_http_useragent_destroy(named);
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_http_useragent_create(nullptr, nullptr));
}

// The same rules hold for the agent's, the request's and the response's
// list; each row runs on all three.
TEST(CgHttpRecords, HeaderSettersReplaceAppendRemoveAndRefuse) {
    using Setter = std::function<cg_result(const char*, const char*)>;
    struct Step {
        const char* name;
        const char* value;
        cg_result expected;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        Names after;  // the list's tail after the steps
    };
    const std::vector<Case> cases = {
        {"append keeps order", {{"X-One", "1", CG_OK}, {"X-Two", "2", CG_OK}}, {"X-One=1", "X-Two=2"}},
        {"replace in place, any letter case, spelling kept",
         {{"X-One", "1", CG_OK}, {"X-Two", "2", CG_OK}, {"x-ONE", "9", CG_OK}},
         {"X-One=9", "X-Two=2"}},
        {"remove", {{"X-One", "1", CG_OK}, {"X-Two", "2", CG_OK}, {"X-ONE", nullptr, CG_OK}},
         {"X-Two=2"}},
        {"remove missing", {{"X-Gone", nullptr, CG_ERR_FAIL}}, {}},
        {"null name", {{nullptr, "v", CG_ERR_BAD_ARG}}, {}},
        {"empty name", {{"", "v", CG_ERR_BAD_ARG}}, {}},
        {"CR in value", {{"X-Split", "a\r\nX-Evil: 1", CG_ERR_FAIL}}, {}},
        {"LF in value", {{"X-Split", "a\nb", CG_ERR_FAIL}}, {}},
        {"CR in name", {{"X-\rSplit", "a", CG_ERR_FAIL}}, {}},
        {"line break refused on replace too",
         {{"X-One", "1", CG_OK}, {"X-One", "2\r\n", CG_ERR_FAIL}}, {"X-One=1"}},
    };
    for (const Case& c : cases) {
        Records r;
        struct Target {
            const char* kind;
            Setter set;
            const cg_http_header_list* list;
        };
        const Target targets[] = {
            {"agent", [&](const char* n, const char* v) { return cg_http_useragent_set_header(r.agent, n, v); },
             &r.agent->headers},
            {"request", [&](const char* n, const char* v) { return cg_http_request_set_header(r.request, n, v); },
             &r.request->headers},
            {"response", [&](const char* n, const char* v) { return cg_http_response_set_header(r.response, n, v); },
             &r.response->headers},
        };
        for (const Target& t : targets) {
            SCOPED_TRACE(std::string(c.what) + " / " + t.kind);
            size_t before = t.list->items.size();
            for (const Step& s : c.steps) EXPECT_EQ(s.expected, t.set(s.name, s.value));
            Names all = NamesOf(*t.list);
            EXPECT_EQ(c.after, Names(all.begin() + static_cast<long>(before), all.end()));
        }
    }
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_http_useragent_set_header(nullptr, "A", "b"));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_http_request_set_header(nullptr, "A", "b"));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_http_response_set_header(nullptr, "A", "b"));
}

TEST(CgHttpRecords, ResponseGettersOnHeadersAndMissingBody) {
    Records r;
    ASSERT_EQ(CG_OK, cg_http_response_set_header(r.response, "Content-Type", "text/plain"));
    EXPECT_STREQ("text/plain", cg_http_response_get_header(r.response, "content-type"));
    EXPECT_EQ(nullptr, cg_http_response_get_header(r.response, "Content-Length"));
    EXPECT_EQ(nullptr, cg_http_response_get_header(r.response, nullptr));
    EXPECT_EQ(nullptr, cg_http_response_get_header(nullptr, "Content-Type"));
    EXPECT_EQ(0, cg_http_response_status(r.response));
    EXPECT_EQ(0, cg_http_response_status(nullptr));
    const char* data = "x";
    uint64_t length = 7;
    EXPECT_EQ(CG_OK, cg_http_response_get_body(r.response, &data, &length));
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, length);
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_http_response_get_body(r.response, nullptr, &length));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_http_response_get_body(nullptr, &data, &length));
}

TEST(CgHttpRecords, TargetKeepsOneHostHeaderAndCredentialsOnlyInPairs) {
    Records r;
    ASSERT_EQ(CG_OK, cg_http_request_set_target(r.request, "10.1.2.3", 80, "extra", "cam", "pw1"));
    ASSERT_EQ(CG_OK, cg_http_request_set_header(r.request, "X-After", "1"));
    ASSERT_EQ(CG_OK, cg_http_request_set_target(r.request, "127.0.0.1", 8080, nullptr, "other", nullptr));
    EXPECT_EQ((Names{"Host=127.0.0.1", "X-After=1"}), NamesOf(r.request->headers));
    EXPECT_EQ("127.0.0.1", r.request->host);
    EXPECT_EQ(8080, r.request->port);
    EXPECT_EQ("", r.request->additional);
    // Only one of the two given: the stored pair stays.
    EXPECT_TRUE(r.request->hasCredentials);
    EXPECT_EQ("cam", r.request->user);
    EXPECT_EQ("pw1", r.request->password);

    EXPECT_EQ(CG_ERR_BAD_ARG, cg_http_request_set_target(r.request, nullptr, 80, nullptr, nullptr, nullptr));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_http_request_set_target(nullptr, "1.2.3.4", 80, nullptr, nullptr, nullptr));
    EXPECT_EQ(CG_ERR_FAIL,
              cg_http_request_set_target(r.request, "1.2.3.4\r\nX-Evil: 1", 80, nullptr, nullptr, nullptr));
    EXPECT_EQ("127.0.0.1", r.request->host);
    EXPECT_EQ((Names{"Host=127.0.0.1", "X-After=1"}), NamesOf(r.request->headers));
}

TEST(CgHttpRecords, MethodCopiesTheBodyAndRefusesSplittingUrls) {
    Records r;
    std::string body("a\0b\r\nc", 6);
    ASSERT_EQ(CG_OK, cg_http_request_set_method(r.request, 7, "upload", "k=v", body.data(), body.size()));
    body[0] = 'Z';  // the record holds its own copy
    EXPECT_EQ(CG_HTTP_POST, r.request->method);
    EXPECT_EQ(std::string("a\0b\r\nc", 6), r.request->body);
    EXPECT_EQ("upload", r.request->path);
    EXPECT_EQ("k=v", r.request->query);

    // No body given: the request carries none, not the previous one.
    ASSERT_EQ(CG_OK, cg_http_request_set_method(r.request, CG_HTTP_POST, "upload", nullptr, body.data(), 0));
    EXPECT_EQ("", r.request->body);
    EXPECT_EQ("", r.request->query);

    const struct {
        const char* path;
        const char* query;
    } splitting[] = {{"a\r\nHost: evil", nullptr}, {"a", "q=1\nX: y"}, {"a b\r", ""}};
    for (const auto& s : splitting) {
        SCOPED_TRACE(std::string(s.path) + "?" + (s.query ? s.query : ""));
        EXPECT_EQ(CG_ERR_FAIL, cg_http_request_set_method(r.request, CG_HTTP_GET, s.path, s.query, nullptr, 0));
        EXPECT_EQ("upload", r.request->path);
    }
    EXPECT_EQ(CG_ERR_FAIL, cg_http_request_set_url_parts(r.request, "p\r\n", nullptr));
    EXPECT_EQ(CG_ERR_FAIL, cg_http_request_set_url_parts(r.request, nullptr, "f\n"));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_http_request_set_method(nullptr, 0, "a", nullptr, nullptr, 0));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_http_request_set_url_parts(nullptr, nullptr, nullptr));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_http_request_destroy(nullptr));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_http_response_destroy(nullptr));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_http_useragent_destroy(nullptr));
}

TEST(CgHttpRecords, RequestsThatCannotRunEndBeforeAnyConnection) {
    Records r;
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_http_useragent_dorequest(nullptr, r.request, r.response));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_http_useragent_dorequest(r.agent, nullptr, r.response));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_http_useragent_dorequest(r.agent, r.request, nullptr));
    // No target yet, a name instead of a dotted address (no resolution), a
    // URL beyond its limit: the initial failure, no connection tried.
    // The port is bound but not listening, so a try would be refused.
    int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ASSERT_EQ(0, ::bind(bound, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    ASSERT_EQ(0, ::getsockname(bound, reinterpret_cast<sockaddr*>(&a), &len));
    const uint16_t port = ntohs(a.sin_port);

    EXPECT_EQ(CG_ERR_FAIL, cg_http_useragent_dorequest(r.agent, r.request, r.response));
    ASSERT_EQ(CG_OK, cg_http_request_set_target(r.request, "localhost", port, nullptr, nullptr, nullptr));
    EXPECT_EQ(CG_ERR_FAIL, cg_http_useragent_dorequest(r.agent, r.request, r.response));
    ASSERT_EQ(CG_OK, cg_http_request_set_target(r.request, "127.0.0.1", port, nullptr, nullptr, nullptr));
    std::string longPath(CG_HTTP_URL_MAX, 'p');
    ASSERT_EQ(CG_OK, cg_http_request_set_method(r.request, CG_HTTP_GET, longPath.c_str(), nullptr, nullptr, 0));
    EXPECT_EQ(CG_ERR_FAIL, cg_http_useragent_dorequest(r.agent, r.request, r.response));
    // One character less fits: now the connection is tried and refused.
    longPath.pop_back();
    ASSERT_EQ(CG_OK, cg_http_request_set_method(r.request, CG_HTTP_GET, longPath.c_str(), nullptr, nullptr, 0));
    EXPECT_EQ(CG_ERR_SYSTEM + ECONNREFUSED, cg_http_useragent_dorequest(r.agent, r.request, r.response));
    ::close(bound);
}

}  // namespace
