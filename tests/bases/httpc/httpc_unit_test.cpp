// URL splitting, log-safe URLs and HTTP dates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "bases/httpc/include/Httpc.h"
#include "bases/httpc/include/HttpcTls.h"
#include "src/cg/board/clock.h"

namespace {

struct UrlCase {
    const char* url;
    int result;
    const char* scheme;
    const char* host;
    unsigned port;
    const char* path;
};

TEST(HttpcUrl, SplitsSchemeHostPortAndPath) {
    const UrlCase cases[] = {
        {"http://a.example/c/d?x=1#frag", 0, "http", "a.example", 80, "/c/d?x=1"},
        {"https://h.example:8443", 0, "https", "h.example", 8443, nullptr},
        {"h.example/x", 0, nullptr, "h.example", 80, "/x"},
        {"http://[::1]:81/p", 0, "http", "::1", 81, "/p"},
        {"http://[::1]/p", 0, "http", "::1", 80, "/p"},
        {"http://user:secret@h.example/p", 0, "http", "h.example", 80, "/p"},
        {"http://h.example?q=1", 0, "http", "h.example", 80, "/?q=1"},
        {"http://h.example:65535/", 0, "http", "h.example", 65535, "/"},
        {"http://h.example:abc/", HTTPC_ERR_INVALID, nullptr, nullptr, 0, nullptr},
        {"http://h.example:0/", HTTPC_ERR_INVALID, nullptr, nullptr, 0, nullptr},
        {"http://h.example:65536/", HTTPC_ERR_INVALID, nullptr, nullptr, 0, nullptr},
        {"http://h.example:/", HTTPC_ERR_INVALID, nullptr, nullptr, 0, nullptr},
        {"http://h.example:80x/", HTTPC_ERR_INVALID, nullptr, nullptr, 0, nullptr},
        {"http://[::1/p", HTTPC_ERR_INVALID, nullptr, nullptr, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        char work[256];
        HttpcUrlParts parts;
        ASSERT_EQ(c.result, http_parse_URL(c.url, work, sizeof(work), &parts));
        if (c.result != 0) continue;
        if (c.scheme) {
            ASSERT_NE(nullptr, parts.scheme);
            EXPECT_STREQ(c.scheme, parts.scheme);
        } else {
            EXPECT_EQ(nullptr, parts.scheme);
        }
        EXPECT_STREQ(c.host, parts.host);
        EXPECT_EQ(c.port, parts.port);
        if (c.path) {
            ASSERT_NE(nullptr, parts.path);
            EXPECT_STREQ(c.path, parts.path);
        } else {
            EXPECT_EQ(nullptr, parts.path);
        }
    }
}

TEST(HttpcUrl, RefusesMissingArgumentsAndShortWorkBuffers) {
    const char* url = "http://h.example/path";
    char work[64];
    HttpcUrlParts parts;
    EXPECT_EQ(HTTPC_ERR_FAIL, http_parse_URL(nullptr, work, sizeof(work), &parts));
    EXPECT_EQ(HTTPC_ERR_FAIL, http_parse_URL(url, nullptr, sizeof(work), &parts));
    EXPECT_EQ(HTTPC_ERR_FAIL, http_parse_URL(url, work, sizeof(work), nullptr));
    EXPECT_EQ(HTTPC_ERR_FAIL, http_parse_URL(url, work, std::strlen(url) + 9, &parts));
    EXPECT_EQ(0, http_parse_URL(url, work, std::strlen(url) + 10, &parts));
}

TEST(HttpcUrl, LogFormKeepsSchemeHostAndPathOnly) {
    const struct {
        const char* url;
        const char* logged;
    } cases[] = {
        {"https://u:p@bucket.example:8443/a/b.jpg?X-Amz-Signature=abc&X-Amz-Credential=k#f",
         "https://bucket.example:8443/a/b.jpg"},
        {"http://h.example/path", "http://h.example/path"},
        {"http://[::1]:81/x?token=1", "http://[::1]:81/x"},
        {"h.example?secret=1", "h.example"},
    };
    for (const auto& c : cases) {
        char out[128];
        httpc_url_for_log(c.url, out, sizeof(out));
        EXPECT_STREQ(c.logged, out);
    }
    char small[8];
    httpc_url_for_log("http://h.example/path", small, sizeof(small));
    EXPECT_STREQ("http://", small);
}

TEST(HttpcDate, ReadsTheThreeFormsAsUtc) {
    // "now" is November 2023 for the two-digit years.
    Board::Clock::ManualScope clock;
    const struct {
        const char* text;
        time_t value;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"Tue, 29 Feb 2000 23:59:59 GMT", 951868799},
        // Two-digit years: at most 50 years ahead, else the century before.
        {"Monday, 01-Jan-35 00:00:00 GMT", 2051222400},
        {"Friday, 01-Jan-99 00:00:00 GMT", 915148800},
        {"Saturday, 01-Jan-00 00:00:00 GMT", 946684800},
        // Not dates.
        {"Sun, 06 Nov 1994 08:49:37 UTC", 0},
        {"Sun, 31 Feb 1994 08:49:37 GMT", 0},
        {"Sun, 06 Xyz 1994 08:49:37 GMT", 0},
        {"Sun, 06 Nov 1994 24:00:00 GMT", 0},
        {"Sun Nov  6 08:49:37 19x4", 0},
        {"Sunday, 06-Nov-94 08:49:37", 0},
        {"yesterday", 0},
        {"", 0},
    };
    const char* oldTz = std::getenv("TZ");
    std::string saved = oldTz ? oldTz : "";
    for (const char* tz : {"UTC", "Asia/Shanghai", "America/Los_Angeles"}) {
        setenv("TZ", tz, 1);
        tzset();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(tz) + " " + c.text);
            EXPECT_EQ(c.value, httpc_parse_http_date(c.text));
        }
    }
    if (oldTz) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    EXPECT_EQ(0, httpc_parse_http_date(nullptr));
}

}  // namespace

TEST(HttpcTlsNames, CertificateNamesInADomain) {
    struct Row {
        const char* name;
        const char* domain;
        bool in;
    } rows[] = {
        // The domain itself and hosts below it, in any case.
        {"relay.example.com", "relay.example.com", true},
        {"RELAY.Example.com", "relay.example.com", true},
        {"r2.relay.example.com", "relay.example.com", true},
        {"a.b.relay.example.com", "relay.example.com", true},
        {"pelux-sim.com", "pelux-sim.com", true},
        {"relay.pelux-sim.com", "pelux-sim.com", true},
        // Wildcards: one whole leftmost label, covering the domain or below it.
        {"*.relay.example.com", "relay.example.com", true},
        {"*.example.com", "relay.example.com", true},
        {"*.pelux-sim.com", "pelux-sim.com", true},
        // Other domains and suffix tricks.
        {"other.example.com", "relay.example.com", false},
        {"other.pelux-sim.com", "relay.pelux-sim.com", false},
        {"xrelay.example.com", "relay.example.com", false},
        {"evilpelux-sim.com", "pelux-sim.com", false},
        {"relay.evilpelux-sim.com", "pelux-sim.com", false},
        {"relay.example.com.evil.net", "relay.example.com", false},
        {"example.com", "relay.example.com", false},
        {"relay.example.com.", "relay.example.com", false},
        {"relay..example.com", "relay.example.com", false},
        {"r2..relay.example.com", "relay.example.com", false},
        {"relay.example.com ", "relay.example.com", false},
        {"r_2.relay.example.com", "relay.example.com", false},
        // Wildcard oddities.
        {"*.com", "pelux-sim.com", false},
        {"*.com", "relay.example.com", false},
        {"*", "relay.example.com", false},
        {"*.", "relay.example.com", false},
        {"**.example.com", "relay.example.com", false},
        {"*relay.example.com", "relay.example.com", false},
        {"r*.example.com", "relay.example.com", false},
        {"x.*.relay.example.com", "relay.example.com", false},
        {"*.*.example.com", "relay.example.com", false},
        {"*.other.example.com", "relay.example.com", false},
        {"*.evilpelux-sim.com", "pelux-sim.com", false},
        // No usable domain matches nothing.
        {"", "relay.example.com", false},
        {"relay.example.com", "", false},
        {"com", "com", false},
        {"relay.example.com", "*.example.com", false},
        {"relay.example.com", ".example.com", false},
        {"relay.example.com", "relay.example.com\n", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " in " + row.domain);
        EXPECT_EQ(HttpcTlsNameInDomain(row.name, row.domain), row.in);
    }
    EXPECT_FALSE(HttpcTlsNameInDomain(nullptr, "relay.example.com"));
    EXPECT_FALSE(HttpcTlsNameInDomain("relay.example.com", nullptr));
}
