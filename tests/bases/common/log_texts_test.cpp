// The one secret-word list, the one JSON masker beside it and the
// escaping of outside texts for logs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bases/common/log_escape.h"
#include "bases/common/secret_words.h"

namespace {

TEST(SecretWords, NamesByWholeWordsAndWordEndings) {
    const struct {
        const char* name;
        bool secret;
    } cases[] = {
        // Each word whole, in any case.
        {"password", true}, {"PASSWD", true}, {"pwd", true}, {"Psk", true}, {"key", true},
        {"token", true}, {"SECRET", true}, {"sign", true}, {"username", true},
        {"productkey", true},
        // Word endings after '_' or at a camel-case word start.
        {"wifi_password", true}, {"WIFI_PSK", true}, {"wifiPassword", true}, {"appKey", true},
        {"accessToken", true}, {"APIKey", true}, {"device2Secret", true}, {"urlSign", true},
        {"user_pwd", true}, {"ProductKey", true}, {"email", true}, {"useremail", true},
        {"userEmail", true},
        // The cloud library's words.
        {"sig", true}, {"signature", true}, {"authcode", true}, {"userKey", true},
        {"wifipw", true}, {"ICCID", true}, {"imsi", true}, {"msisdn", true},
        {"credential", true}, {"security", true}, {"profile", true}, {"addToken", true},
        {"UserName", true}, {"dev_sign", true}, {"shortToken", true}, {"newSecret", true},
        {"signals", false}, {"profiles", false}, {"insecurity", false},
        // Object-storage parameters of the direct uploads.
        {"accessKeySecret", true}, {"secretAccessKey", true}, {"SecurityToken", true},
        {"x_amz_security_token", true}, {"Authorization", true}, {"sk", true},
        {"OSSAccessKeyId", false}, {"disk", false}, {"bucket", false}, {"endpoint", false},
        // A word inside another word, or an ending without a word start.
        {"monkey", false}, {"keyboard", false}, {"MONKEY", false}, {"design", false},
        {"signal", false}, {"tokens", false}, {"passwords", false}, {"secretary", false},
        {"key_id", false}, {"Keyframe", false}, {"", false}, {"name", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.secret, IsSensitiveName(c.name));
    }
}

TEST(SecretWords, TextsHoldingASecretName) {
    const struct {
        const char* text;
        bool secret;
    } cases[] = {
        {R"({"Name":"KeyEvent","Detail":{"password":"hunter2"}})", true},
        {R"({"ssid":"home","wpa_psk":"x"})", true},
        {"http://host/x?access_token=abc", true},
        {"Password: x", true},
        {R"({"Name":"KeyEvent","Detail":{"a":"x","b":[1,2]}})", false},
        {"RESETQRCODE", false},
        {"monkey keyboard design", false},
        {R"({"key":"x"})", true},
        {"keyframe at 40 ms", false},
        {"x-oss-security-token", true},
        {"X-Amz-Credential", true},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.secret, ContainsSensitiveName(c.text));
    }
}

// The parameter store's keys: run-together names count whole, not as parts.
TEST(SecretWords, SensitiveSettingNames) {
    const struct {
        const char* name;
        bool sensitive;
    } cases[] = {
        {"username", true},      {"secret", true},      {"newsecret", true},
        {"cloudtoken", true},    {"newproductkey", true}, {"keypara", true},
        {"CloudToken", true},    {"newSecret", true},   {"accessKey", true},
        {"devicename", false},   {"relayudpport", false}, {"keyparam", false},
        {"mynewsecret", false},  {"unifiedid", false},  {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.sensitive, IsSensitiveName(c.name));
    }
    EXPECT_TRUE(ContainsSensitiveName(R"({ "devicename": "Camera", "cloudtoken": "magic:x" })"));
    EXPECT_TRUE(ContainsSensitiveName("keypara=abc"));
    EXPECT_FALSE(ContainsSensitiveName(R"({ "devicename": "Camera", "dnsport": "50053" })"));
    // Values are words too: a value that reads like a secret name holds the text back.
    EXPECT_TRUE(ContainsSensitiveName(R"({ "a": "newsecret" })"));
}

TEST(LoggableJson, SecretMembersMaskedAtAnyDepthAndInCarriedJson) {
    const struct {
        const char* name;
        const char* json;
        std::vector<std::string> shown;   // in the log text
        std::vector<std::string> hidden;  // never in it
    } cases[] = {
        {"plain", R"({"status":"On","count":3})", {"status", "On", "count", "3"}, {}},
        {"members named by a secret", R"({"token":"T0K","newSecret":"S3C","region":"eu","ssid":"home"})",
         {"token", "***", "eu", "home"}, {"T0K", "S3C"}},
        {"nested in objects and arrays",
         R"({"uris":[{"uri":"turn:10.0.0.1:3478?transport=udp","username":"U5R","password":"PW1"}]})",
         {"turn:10.0.0.1:3478", "password", "***"}, {"U5R", "PW1"}},
        {"secret word inside a member name", R"({"device.password":"PW2","x-auth-token":"T2"})", {"***"},
         {"PW2", "T2"}},
        {"a secret member holding an object", R"({"profile":{"wifi":"PW3"}})", {"***"}, {"PW3"}},
        {"JSON carried as text", R"({"jsonObject":"{\"accessKey\":\"AK9\",\"id\":7}"})", {"\\\"id\\\":7"},
         {"AK9"}},
        {"URL-encoded JSON as text", R"({"p":"%7B%22sign%22%3A%22SG1%22%2C%22n%22%3A1%7D"})", {"***"}, {"SG1"}},
        {"the account e-mail", R"({"useremail":"owner@example.org","deviceid":"d1"})", {"d1"},
         {"owner@example.org"}},
        // A name and value pair: the value names the secret, so nothing shows.
        {"secret named by a value", R"({"name":"wifiPassword","value":"PW4"})", {kLoggableJsonHidden},
         {"PW4", "wifiPassword"}},
        {"secret named by a value in carried JSON", R"({"p":"{\"key\":\"k\",\"v\":[\"set token\"]}"})",
         {kLoggableJsonHidden}, {"set token"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Internal::Json::Value value;
        ASSERT_TRUE(JsonParseText(c.json, &value));
        for (bool styled : {false, true}) {
            const std::string text = LoggableJson(value, styled);
            for (const std::string& s : c.shown) EXPECT_NE(std::string::npos, text.find(s)) << text;
            for (const std::string& s : c.hidden) EXPECT_EQ(std::string::npos, text.find(s)) << text;
        }
    }
    // The styled form is jsoncpp's indented one, the compact one the one
    // writer's.
    Internal::Json::Value plain;
    ASSERT_TRUE(JsonParseText(R"({"a":1})", &plain));
    EXPECT_EQ("{\"a\":1}", LoggableJson(plain));
    EXPECT_EQ(plain.toStyledString(), LoggableJson(plain, true));
}

TEST(LoggableJson, NestingPastTheParseLimitHidesTheWhole) {
    Internal::Json::Value deep("leaf");
    for (int i = 0; i < kJsonMaxDepth + 2; ++i) {
        Internal::Json::Value outer(Internal::Json::arrayValue);
        outer.append(deep);
        deep = outer;
    }
    EXPECT_EQ(kLoggableJsonHidden, LoggableJson(deep));
}

TEST(LogEscape, ControlCharactersNeverStartALine) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain text", "plain text"},
        {"a\nb", "a\\nb"},
        {"x\r\n2024-01-01 forged line", "x\\r\\n2024-01-01 forged line"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0esc\x1b del\x7f", 13), "nul\\x00esc\\x1b del\\x7f"},
        {"\xc3\xa9 and \\n stay", "\xc3\xa9 and \\n stay"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, LogEscaped(c.in));
    }
}

}  // namespace
