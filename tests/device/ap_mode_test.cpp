// Access-point provisioning: the result text of the credentials, the
// exchange's answers, the SSID and the scripts on the board, the socket on
// the named interface only, the retry on the clock seam and Stop. The
// program runs in a network namespace of its own; "wlan0" is a veth end the
// test makes there. The phone over real sockets: test_ap_mode.py.
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "device/network/Network.h"
#include "device/setup/ApMode.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/common/src/crypto_common.h"
#include "tests/support/eventually.h"
#include "tests/support/peer_command.h"
#include "tests/support/private_network.h"
#include "tests/support/test_board.h"

namespace {

using Device::ApKey;
using Device::CApExchange;
using Device::CTavroSdkApMode;
using TestSupport::Eventually;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

// Before main, while the process has one thread: port 20188 and "wlan0" are
// this program's alone.
const bool g_privateNetwork = TestSupport::EnterPrivateNetwork();

constexpr char kPassword[] = "wifi-S3cret-pw";
constexpr char kToken[] = "BIND-4455";
constexpr char kUser[] = "alice.user";

ApKey FixedKey() {
    ApKey key;
    std::memcpy(key.key, "0123456789abcdef", 16);
    std::memcpy(key.iv, "ABCDEFGHIJKLMNOP", 16);
    return key;
}

std::string Cipher(const std::string& plain, const ApKey& key = FixedKey()) {
    return Crypto::AesCbcPkcs5EncryptToBase64(reinterpret_cast<const uint8_t*>(key.key),
                                              reinterpret_cast<const uint8_t*>(key.iv), plain.data(),
                                              static_cast<int>(plain.size()));
}

// A request 3 with the four enciphered members and the plain ones.
Json::Value Credentials() {
    Json::Value request(Json::objectValue);
    request["request"] = 3;
    request["ssid"] = Cipher("HomeNet");
    request["password"] = Cipher(kPassword);
    request["user"] = Cipher(kUser);
    request["token"] = Cipher(kToken);
    request["locale"] = "0en_US";
    request["qkey"] = "ab12";
    request["of"] = "+08:00";
    return request;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
        lines.push_back(text.substr(begin, end - begin));
    }
    EXPECT_EQ(begin, text.size()) << "the last line has no line feed";
    return lines;
}

const std::vector<std::string> kPlainLines = {"ab12", kUser, kToken, "HomeNet", kPassword, "0en_US"};

TEST(ApResultText, LinesFollowTheRequest) {
    // The ciphertext of a full block whose padding block is gone: its last
    // byte is no pad count.
    std::string unpadded = Cipher("0123456789abcdef");
    {
        std::string bytes(64, '\0');
        int n = static_cast<int>(bytes.size());
        Crypto::Base64Decode(unpadded.c_str(), static_cast<int>(unpadded.size()),
                             reinterpret_cast<uint8_t*>(&bytes[0]), &n);
        char text[64];
        int textLen = sizeof text;
        Crypto::Base64Encode(bytes.data(), 16, text, &textLen);
        unpadded.assign(text, static_cast<size_t>(textLen));
    }
    struct Row {
        const char* name;
        std::function<void(Json::Value&)> change;
        bool wired;
        std::vector<std::string> lines;
    };
    auto with = [](std::vector<std::string> lines, size_t at, const std::string& value) {
        lines[at] = value;
        return lines;
    };
    auto plus = [](std::vector<std::string> lines, const std::string& last) {
        lines.push_back(last);
        return lines;
    };
    std::vector<std::string> wired = kPlainLines;
    wired.insert(wired.begin() + 1, "1");
    std::vector<std::string> wiredEmpty = kPlainLines;
    wiredEmpty.insert(wiredEmpty.begin() + 1, "");
    const std::vector<Row> rows = {
        {"no hide", [](Json::Value&) {}, false, kPlainLines},
        {"hide 0", [](Json::Value& r) { r["hide"] = 0; r["mode"] = 3; }, false, kPlainLines},
        {"hide 1 mode 3", [](Json::Value& r) { r["hide"] = 1; r["mode"] = 3; }, false,
         plus(kPlainLines, "3")},
        {"hide 1 mode 12", [](Json::Value& r) { r["hide"] = 1; r["mode"] = 12; }, false,
         plus(kPlainLines, "")},
        {"hide 1 mode -1", [](Json::Value& r) { r["hide"] = 1; r["mode"] = -1; }, false,
         plus(kPlainLines, "")},
        {"regtype 1", [](Json::Value& r) { r["regtype"] = 1; }, true, wired},
        {"regtype \"1\"", [](Json::Value& r) { r["regtype"] = "1"; }, true, wired},
        {"regtype 12", [](Json::Value& r) { r["regtype"] = 12; }, true, wiredEmpty},
        {"regtype off", [](Json::Value& r) { r["regtype"] = 1; }, false, kPlainLines},
        {"ssid a\\nb", [](Json::Value& r) { r["ssid"] = Cipher("a\nb"); }, false,
         with(kPlainLines, 3, "")},
        {"ssid with CR", [](Json::Value& r) { r["ssid"] = Cipher("a\rb"); }, false,
         with(kPlainLines, 3, "")},
        {"ssid with NUL", [](Json::Value& r) { r["ssid"] = Cipher(std::string("a\0b", 3)); }, false,
         with(kPlainLines, 3, "")},
        {"password not Base64", [](Json::Value& r) { r["password"] = "!!!!####"; }, false,
         with(kPlainLines, 4, "")},
        {"password badly padded", [](Json::Value& r) { r["password"] = r["password"].asString() + "="; },
         false, with(kPlainLines, 4, "")},
        {"password cut Base64", [](Json::Value& r) {
             const std::string t = r["password"].asString();
             r["password"] = t.substr(0, t.size() - 4);
         }, false, with(kPlainLines, 4, "")},
        {"password a number", [](Json::Value& r) { r["password"] = 123456; }, false,
         with(kPlainLines, 4, "")},
        {"password without pad count", [&unpadded](Json::Value& r) { r["password"] = unpadded; },
         false, with(kPlainLines, 4, "")},
        {"token under another key",
         [](Json::Value& r) {
             ApKey other = FixedKey();
             other.key[0] = 'X';
             r["token"] = Cipher(kToken, other);
         },
         false, with(kPlainLines, 2, "")},
        {"user missing", [](Json::Value& r) { r.removeMember("user"); }, false,
         with(kPlainLines, 1, "")},
        {"locale with LF", [](Json::Value& r) { r["locale"] = "en\nUS"; }, false,
         with(kPlainLines, 5, "")},
        {"qkey cut to 4", [](Json::Value& r) { r["qkey"] = "ab12cd"; }, false, kPlainLines},
        {"locale cut to 19", [](Json::Value& r) { r["locale"] = std::string(30, 'l'); }, false,
         with(kPlainLines, 5, std::string(19, 'l'))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json::Value request = Credentials();
        row.change(request);
        const std::string text = Device::ApResultText(request, FixedKey(), row.wired);
        EXPECT_EQ(row.lines, Lines(text));
    }
}

TEST(ApParseRequest, OnlyAnIntegerRequestCounts) {
    const struct {
        const char* text;
        int request;
    } rows[] = {
        {"{\"request\": 5}", 5},         {"{\"request\": \"1\"}", -1}, {"{\"request\": 1.5}", -1},
        {"not json", -1},                {"[1]", -1},                  {"{}", -1},
        {"{\"request\": 3, \"x\": [}", -1}, {"", -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.request, Device::parse_request(row.text));
    }
    EXPECT_EQ(-1, Device::parse_request(nullptr));
}

TEST(ApCopyText, StaysInsideItsSize) {
    char out[8];
    std::memset(out, 'x', sizeof out);
    Device::ApCopyText("0123456789", out, 4);
    EXPECT_STREQ("012", out);
    EXPECT_EQ('x', out[4]);
    Device::ApCopyText("ab", out, 8);
    EXPECT_STREQ("ab", out);
}

// An exchange drawing a given sequence of keys.
struct ExchangeFixture {
    std::vector<ApKey> keys;
    int drawn = 0;
    std::vector<Device::WifiEntry> wifi;

    CApExchange Make() {
        CApExchange::Links links;
        links.drawKey = [this](ApKey* out) {
            if (drawn >= static_cast<int>(keys.size())) return false;
            *out = keys[static_cast<size_t>(drawn++)];
            return true;
        };
        links.wifiList = [this] { return wifi; };
        return CApExchange(std::move(links));
    }
};

std::string Send(CApExchange& exchange, const std::string& text, bool* done, std::string* result) {
    return exchange.Handle(text.c_str(), text.size(), done, result);
}

Json::Value Parsed(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(JsonParseText(text, &value)) << text;
    return value;
}

TEST(ApExchange, KeyOncePerExchangeAndCredentialsOnlyAfterIt) {
    ExchangeFixture f;
    ApKey second = FixedKey();
    second.iv[0] = 'Z';
    f.keys = {FixedKey(), second};
    CApExchange exchange = f.Make();
    bool done = false;
    std::string result;

    // Credentials before any key: nothing deciphers, no reply, the
    // exchange goes on.
    Json::Value early = Credentials();
    EXPECT_EQ("", Send(exchange, JsonToString(early), &done, &result));
    EXPECT_FALSE(done);
    EXPECT_EQ(0, f.drawn);

    const std::string first = Send(exchange, "{\"request\": 1}", &done, &result);
    const std::string again = Send(exchange, "{\"request\": 1}", &done, &result);
    EXPECT_EQ(first, again);
    EXPECT_EQ(1, f.drawn);
    EXPECT_NE(std::string::npos, first.find("\n   \"key\" : ")) << first;
    const Json::Value reply = Parsed(first);
    EXPECT_EQ(2, reply["reply"].asInt());
    EXPECT_EQ(1, reply["mode"].asInt());
    EXPECT_EQ("MDEyMzQ1Njc4OWFiY2RlZg==", reply["key"].asString());
    EXPECT_EQ("QUJDREVGR0hJSktMTU5PUA==", reply["iv"].asString());

    for (const std::string& ignored :
         {std::string("{\"request\": \"1\"}"), std::string("{\"request\": 1"), std::string("{}"),
          std::string("{\"request\": 7}")}) {
        SCOPED_TRACE(ignored);
        EXPECT_EQ("", Send(exchange, ignored, &done, &result));
        EXPECT_FALSE(done);
    }

    const std::string four = Send(exchange, JsonToString(Credentials()), &done, &result);
    EXPECT_TRUE(done);
    EXPECT_EQ("{\n   \"reply\" : 4,\n   \"result\" : \"0\"\n}\n", four);
    EXPECT_EQ(kPlainLines, Lines(result));

    // A new exchange draws a new key.
    CApExchange next = f.Make();
    EXPECT_NE(first, Send(next, "{\"request\": 1}", &done, &result));
    EXPECT_EQ(2, f.drawn);
}

// Credentials without a usable network name are answered as refused and
// taken for nothing; the exchange goes on and takes the next sound ones.
TEST(ApExchange, CredentialsWithoutAUsableNameAreRefusedAndTheExchangeGoesOn) {
    ExchangeFixture f;
    f.keys = {FixedKey()};
    CApExchange exchange = f.Make();
    bool done = false;
    std::string result;
    ASSERT_FALSE(Send(exchange, "{\"request\": 1}", &done, &result).empty());
    ApKey other = FixedKey();
    other.key[0] = 'X';
    const struct {
        const char* name;
        std::function<void(Json::Value&)> change;
    } rows[] = {
        {"missing", [](Json::Value& r) { r.removeMember("ssid"); }},
        {"empty", [](Json::Value& r) { r["ssid"] = Cipher(""); }},
        {"a number", [](Json::Value& r) { r["ssid"] = 12345; }},
        {"not Base64", [](Json::Value& r) { r["ssid"] = "Home Net"; }},
        {"under another key", [&other](Json::Value& r) { r["ssid"] = Cipher("HomeNet", other); }},
        {"with LF", [](Json::Value& r) { r["ssid"] = Cipher("Home\nNet"); }},
        {"with NUL", [](Json::Value& r) { r["ssid"] = Cipher(std::string("Home\0Net", 8)); }},
        {"33 bytes", [](Json::Value& r) { r["ssid"] = Cipher(std::string(33, 'n')); }},
        {"Base64 past its capacity", [](Json::Value& r) { r["ssid"] = Cipher(std::string(200, 'n')); }},
    };
    const std::string refused = "{\n   \"reply\" : 4,\n   \"result\" : \"1\"\n}\n";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json::Value request = Credentials();
        row.change(request);
        EXPECT_EQ(refused, Send(exchange, JsonToString(request), &done, &result));
        EXPECT_FALSE(done);
        EXPECT_EQ("", result);
    }
    // A name of 32 bytes is a name.
    Json::Value longest = Credentials();
    longest["ssid"] = Cipher(std::string(32, 'n'));
    EXPECT_EQ("{\n   \"reply\" : 4,\n   \"result\" : \"0\"\n}\n",
              Send(exchange, JsonToString(longest), &done, &result));
    EXPECT_TRUE(done);
    std::vector<std::string> lines = kPlainLines;
    lines[3] = std::string(32, 'n');
    EXPECT_EQ(lines, Lines(result));
    EXPECT_EQ(1, f.drawn);
}

TEST(ApExchange, WifiListIsCompactAndBounded) {
    ExchangeFixture f;
    for (int i = 0; i < 45; ++i) {
        Device::WifiEntry e;
        Device::WifiClearEntry(e);
        std::snprintf(e.bssid, sizeof e.bssid, "aa:bb:cc:00:00:%02x", i);
        std::snprintf(e.ssid, sizeof e.ssid, "Net%d", i);
        e.mode = i % 7 - 1;  // -1 .. 5
        e.signal = -40 - i;
        f.wifi.push_back(e);
    }
    CApExchange exchange = f.Make();
    bool done = false;
    std::string result;
    // No key is needed for the list.
    const std::string text = Send(exchange, "{\"request\": 5}", &done, &result);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ('\n', text.back());
    EXPECT_EQ(std::string::npos, text.substr(0, text.size() - 1).find('\n'));
    const Json::Value reply = Parsed(text);
    EXPECT_EQ(6, reply["reply"].asInt());
    EXPECT_EQ("0", reply["result"].asString());
    ASSERT_EQ(40u, reply["wifilist"].size());
    const int modes[] = {0, 0, 1, 2, 3, 4, 0};
    for (Json::ArrayIndex i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(modes[i], reply["wifilist"][i]["mode"].asInt());
        EXPECT_EQ("Net" + std::to_string(i), reply["wifilist"][i]["ssid"].asString());
        EXPECT_EQ(-40 - static_cast<int>(i), reply["wifilist"][i]["signal"].asInt());
    }
    EXPECT_EQ(0, f.drawn);
}

TEST(ApDrawKey, SixteenCharactersOfTheAlphabetAndFresh) {
    ApKey a, b;
    ASSERT_TRUE(Device::ApDrawKey(&a));
    ASSERT_TRUE(Device::ApDrawKey(&b));
    for (const ApKey* k : {&a, &b}) {
        for (char c : std::string(k->key, 16) + std::string(k->iv, 16)) {
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
        }
    }
    EXPECT_NE(std::string(a.key, 16), std::string(b.key, 16));
    EXPECT_NE(std::string(a.key, 16), std::string(a.iv, 16));
}

// --- the provisioning on the board --------------------------------------------

class FakeNetwork : public Device::INetwork {
public:
    std::string mac = "001122334455";
    bool GetMac(std::string& out) override {
        out = mac;
        return true;
    }
    bool GetWifiList(Device::WifiEntry*, int& count) override {
        count = 0;
        return true;
    }
    bool SwitchWifi(const Device::WifiEntry&) override { return false; }
    bool GetWifiSSID(std::string&) override { return false; }
    bool GetCurrentWifi(Device::WifiEntry&) override { return false; }
    bool GetNetInterface(int, std::string&) override { return false; }
    int GetSigStren() override { return 0; }
    bool GetIccidSIM(std::string&) override { return false; }
    bool GetFlowStatistics(std::string&) override { return false; }
    bool SetAPmode(const std::string&, const std::string&) override { return false; }
    bool SetAPPassword(const std::string&) override { return false; }
};

class ApModeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Base::LogInit("/tmp", "apmode.log"); }

    void SetUp() override {
        ASSERT_TRUE(g_privateNetwork);
        std::remove(TestSupport::BoardFile("/tmp/wifi_stream.args").c_str());
    }

    CTavroSdkApMode::Links MakeLinks() {
        CTavroSdkApMode::Links links;
        links.config = [this](const char* section, const char* key, std::string* value) {
            std::lock_guard<std::mutex> guard(lock);
            if (std::string(section) != "USERINFO" || !settings.count(key)) return false;
            *value = settings[key];
            return true;
        };
        links.network = [this] { return &network; };
        links.moduleId = [this] {
            std::lock_guard<std::mutex> guard(lock);
            return moduleId;
        };
        links.notify = [this](const char* name, const void*, int) {
            std::lock_guard<std::mutex> guard(lock);
            notices.push_back(std::string(name) + (codes.empty() ? " before" : " after"));
        };
        links.signalSetup = [this](int code) {
            std::lock_guard<std::mutex> guard(lock);
            codes.push_back(code);
        };
        return links;
    }

    // The argument lists wifi_stream.sh got, in order.
    static std::vector<std::vector<std::string>> ScriptCalls() {
        const std::string raw = ReadBoardFile("/tmp/wifi_stream.args");
        std::vector<std::string> fields;
        for (size_t b = 0, e; (e = raw.find('\0', b)) != std::string::npos; b = e + 1) {
            fields.push_back(raw.substr(b, e - b));
        }
        std::vector<std::vector<std::string>> calls;
        for (size_t i = 0; i < fields.size();) {
            const size_t n = std::stoul(fields[i++]);
            calls.emplace_back(fields.begin() + static_cast<long>(i), fields.begin() + static_cast<long>(i + n));
            i += n;
        }
        return calls;
    }

    int Codes() {
        std::lock_guard<std::mutex> guard(lock);
        return static_cast<int>(codes.size());
    }

    static size_t LogCount(const std::string& text) {
        const std::string log = ReadBoardFile("/tmp/apmode.log");
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }

    static bool PortInUse() {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(CTavroSdkApMode::kPort);
        const bool busy = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
        ::close(fd);
        return busy;
    }

    std::mutex lock;
    std::map<std::string, std::string> settings;
    std::string moduleId = "ABC_DEF";
    FakeNetwork network;
    std::vector<std::string> notices;
    std::vector<int> codes;
};

TEST_F(ApModeTest, SsidByProductAndScriptsInOrder) {
    const struct {
        const char* name;
        std::map<std::string, std::string> settings;
        const char* did;  // the "/sim/ctl/getver" answer, or null
        const char* ssid;
    } rows[] = {
        {"default", {}, nullptr, "CC_ABC_4455_0_70"},
        {"Tevo, long did", {{"Tevo", "On"}}, "ABCDEFGH12345678", "RA_TEVO_12345678"},
        {"Tevo, short did", {{"Tevo", "On"}}, "ABC123", "RA_TEVO_ABC123"},
        {"Tevo, did cut at 24", {{"Tevo", "On"}}, "0123456789ABCDEFGHIJKLMNOPQR", "RA_TEVO_GHIJKLMN"},
        {"DM", {{"DM", "On"}}, "ABCDEFGH12345678", "VQTX_KWX_12345678"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::remove(TestSupport::BoardFile("/tmp/wifi_stream.args").c_str());
        WriteBoardFile("/sim/ctl/getver", row.did ? std::string("did = ") + row.did + "\n" : "");
        settings = row.settings;
        settings["SDKVer"] = "QUILLSDK";
        CTavroSdkApMode ap(MakeLinks());
        EXPECT_TRUE(ap.Start());
        const std::vector<std::vector<std::string>> want = {{"STA"}, {"AP", row.ssid}};
        EXPECT_EQ(want, ScriptCalls());
    }
}

TEST_F(ApModeTest, ModuleIdReachesTheScriptAsOneWord) {
    const struct {
        const char* moduleId;
        std::string mac;
        const char* ssid;
    } rows[] = {
        {"A;B$C", "001122334455", "CC_A;B$C_4455_0_"},
        {"`x` $(y)|z", "001122334455", "CC_`x` $(y)|z_4455_0_"},
        {"", "001122334455", "CC_4455_0_"},
        {"_DEF", "", "CC__0_"},
    };
    settings["SDKVer"] = "QUILLSDK";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.moduleId);
        std::remove(TestSupport::BoardFile("/tmp/wifi_stream.args").c_str());
        moduleId = row.moduleId;
        network.mac = row.mac;
        CTavroSdkApMode ap(MakeLinks());
        ap.Start();
        const auto calls = ScriptCalls();
        ASSERT_EQ(2u, calls.size());
        ASSERT_EQ(2u, calls[1].size());
        EXPECT_EQ("AP", calls[1][0]);
        EXPECT_EQ(0u, calls[1][1].find(row.ssid)) << calls[1][1];
        EXPECT_EQ(std::strlen(row.ssid) + 2, calls[1][1].size()) << calls[1][1];
    }
}

TEST_F(ApModeTest, QuillSdkOpensNoPortAndUploadLogComesFirst) {
    settings = {{"SDKVer", "QUILLSDK"}, {"APUploadLog", "On"}};
    {
        CTavroSdkApMode ap(MakeLinks());
        ap.Start();
        EXPECT_FALSE(PortInUse());
        EXPECT_TRUE(notices.empty());
        ap.Stop();
        EXPECT_EQ(0, Codes());  // no thread ran
    }
    // Upload-log asked for before the thread runs.
    TestSupport::RunPeer({"ip", "link", "add", "wlan0", "type", "veth", "peer", "name", "wlpeer0"});
    settings = {{"APUploadLog", "On"}};
    {
        CTavroSdkApMode ap(MakeLinks());
        ap.Start();
        ASSERT_TRUE(Eventually([] { return PortInUse(); }));
        EXPECT_EQ(std::vector<std::string>{"APModeUploadLog before"}, notices);
        // Stop while waiting on the socket: returns, code 7, no result.
        ap.Stop();
        EXPECT_EQ(1, Codes());
        EXPECT_EQ(CTavroSdkApMode::kResultCode, codes[0]);
        char result[64] = "stale";
        ap.GetResult(result, sizeof result);
        EXPECT_STREQ("", result);
        EXPECT_FALSE(PortInUse());
    }
    TestSupport::RunPeer({"ip", "link", "del", "wlan0"});
}

TEST_F(ApModeTest, NoInterfaceNoListenerAndOneAttemptPerSecond) {
    // The board names "wlan0"; this namespace has none.
    TestSupport::RunPeer({"ip", "link", "del", "wlan0"});
    ASSERT_NE(0, TestSupport::RunPeer({"ip", "link", "show", "wlan0"}).status);
    Board::Clock::ManualScope clock;
    const std::string failed = "cannot bind the exchange to wlan0";
    const size_t before = LogCount(failed);
    CTavroSdkApMode ap(MakeLinks());
    ap.Start();
    ASSERT_TRUE(Eventually([&] { return LogCount(failed) == before + 1; }));
    EXPECT_FALSE(PortInUse());
    // The manual clock stands still: the next socket only after a second.
    // It moves a second at a time until two more attempts came; a move made
    // before the thread began its wait is not seen by it, so that may take
    // more than two, but never more attempts than seconds gone by.
    size_t seconds = 0;
    while (LogCount(failed) < before + 3 && seconds < 60) {
        Board::Clock::Advance(1000000);
        ++seconds;
        Eventually([&] { return LogCount(failed) >= std::min(before + 1 + seconds, before + 3); },
                   std::chrono::milliseconds(300));
        EXPECT_LE(LogCount(failed), before + 1 + seconds);
        EXPECT_FALSE(PortInUse());
    }
    EXPECT_EQ(before + 3, LogCount(failed));
    ap.Stop();
    EXPECT_EQ(1, Codes());
    char result[8] = "stale";
    ap.GetResult(result, sizeof result);
    EXPECT_STREQ("", result);
}

}  // namespace
