// The server lookup over scripted web requests, handed to its pacing, on
// the manual clock: the DNS endpoint, the address list, the relay record,
// the callback's pacing and case codes, and the JWT builder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/basics/RegisterStage.h"
#include "private/mainprocess/device/DeviceBehaviour.h"
#include "private/mainprocess/device/DeviceStatus.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/store/ConfigConvert.h"
#include "private/mainprocess/jwttoken/Jwt.h"
#include "private/mainprocess/jwttoken/ServerLookup.h"
#include "src/cg/board/clock.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/support/product_table_double/product_table_double.h"
#include "tests/support/test_board.h"

namespace {

// One scripted answer of a web request.
struct Scripted {
    int ret;
    std::string addresses;  // handed out when not empty
    int64_t timestamp;
    RelayServerAnswer relay;
};

struct WebCall {
    std::string path;
    std::string host;
    int caseCode;
    std::string region;
};

std::deque<Scripted> g_dnsAnswers;
// What registration answers the callback: whether the cable mode waits.
int g_wiredWaiting = 0;
int WiredWaiting() { return g_wiredWaiting; }
std::deque<Scripted> g_lookupAnswers;
// The registration's stage record the register-address request was handed.
const RegisterStageRecord* g_stageHanded = nullptr;
std::vector<WebCall> g_calls;

Scripted Next(std::deque<Scripted>* answers) {
    if (answers->empty()) return Scripted{-1, "", 0, {}};
    Scripted s = answers->front();
    answers->pop_front();
    return s;
}

int HandOut(const Scripted& s, char** addresses, int64_t* timestamp) {
    if (timestamp) *timestamp = s.timestamp;
    if (addresses && !s.addresses.empty()) *addresses = strdup(s.addresses.c_str());
    return s.ret;
}

// --- the web requests the lookup makes, scripted -------------------------------

int ScriptedRegisterAddress(const char* host, const char*, const char*, const char*, const char*, const char*, int,
                            char** addresses, int64_t* timestamp, uint8_t*, RegisterStageRecord* stage) {
    g_calls.push_back({"/camera/add/address", host, -1, ""});
    g_stageHanded = stage;
    return HandOut(Next(&g_dnsAnswers), addresses, timestamp);
}
int ScriptedWiredBindAddress(const char* host, const char*, const char*, const char*, const char*, const char*,
                             char** addresses, int64_t* timestamp, uint8_t*) {
    g_calls.push_back({"/camera/wired/bind/address", host, -1, ""});
    return HandOut(Next(&g_dnsAnswers), addresses, timestamp);
}
int ScriptedAddressList(const char* host, const char*, const char*, const char*, const char*, const char*,
                        const char*, int caseCode, const char* lastRegion, char** addresses, int64_t* timestamp,
                        uint8_t*) {
    g_calls.push_back({"/camera/service/get", host, caseCode, lastRegion ? lastRegion : ""});
    return HandOut(Next(&g_dnsAnswers), addresses, timestamp);
}
int ScriptedUtcTime(const char* host, const char*, const char*, const char*, const char*, const char*, const char*,
                    int64_t* timestamp, char** addresses) {
    g_calls.push_back({"utc", host, 9, ""});
    return HandOut(Next(&g_dnsAnswers), addresses, timestamp);
}
int ScriptedRelayLookup(const char* host, const char*, const char*, const char*, const char*, const char*, int, int,
                        RelayServerAnswer* answer, uint8_t*) {
    g_calls.push_back({"/lookup/camera/relay/assign", host, -1, ""});
    const Scripted s = Next(&g_lookupAnswers);
    if (s.ret == 0) *answer = s.relay;
    return s.ret;
}

LookupRequests ScriptedRequests() {
    LookupRequests requests;
    requests.registerAddress = ScriptedRegisterAddress;
    requests.wiredBindAddress = ScriptedWiredBindAddress;
    requests.addressList = ScriptedAddressList;
    requests.utcTime = ScriptedUtcTime;
    requests.relayLookup = ScriptedRelayLookup;
    // The server's time goes to device behaviours with no core modules of
    // their own: the product's clock only.
    requests.serverTime = [](int64_t utcMs) { CDeviceBehaviour(CDeviceBehaviour::Links()).CheckSyncSystime(utcMs); };
    return requests;
}

const char kConf[] = "/etc/conf";

std::string StoredText(int key) {
    char text[kConfigStringMax + 1] = {};
    return ConfigFileGetOps()->GetParamEx(key, text, sizeof text) == 0 ? text : "<none>";
}

int StoredInt(int key) {
    int32_t value = -999;
    ConfigFileGetOps()->GetParamEx(key, &value, sizeof value);
    return value;
}

std::string Lookup() {
    char buffer[256];
    const char* text = info_get_lookup_address(buffer, sizeof buffer);
    return text ? text : "";
}

std::string Region() {
    char buffer[256];
    const char* text = info_get_lookup_region(buffer, sizeof buffer);
    return text ? text : "";
}

RelayServerAnswer Relay(const char* ip, int port, const char* ipv6, int ipv6Port) {
    RelayServerAnswer a{};
    std::snprintf(a.ip, sizeof a.ip, "%s", ip);
    a.port = port;
    std::snprintf(a.ipv6, sizeof a.ipv6, "%s", ipv6);
    a.ipv6Port = ipv6Port;
    return a;
}

class ServerLookupTest : public ::testing::Test {
protected:
    // The cloud session the modules reach, made first and dropped last.
    CoreTest::CCoreCloud cloud;
    // The device record the module reads (dropped after everything else)
    // and the lookups' pacing, fresh for each case.
    CDeviceInfo m_info;
    std::unique_ptr<CLookupPacing> m_pacing{new CLookupPacing(ScriptedRequests())};

    void SetUp() override {
        sdk_log_set_file_output(false);
        info_set_config_path(kConf);
        ASSERT_EQ(ConfigFileGetOps()->Init(kConf), 0);
        ConfigFileGetOps()->Reset();
        info_init_defaults();
        info_set_device_id("AA:BB:CC:DD:EE:01");
        info_set_serial_number("SN1");
        info_set_model_id("M1");
        info_set_register_flag(0);
        info_set_lookup_address(nullptr, nullptr);
        info_set_lookup_state(0);
        info_reset_dns_access_interval();
        info_reset_lookup_access_interval();
        g_dnsAnswers.clear();
        g_lookupAnswers.clear();
        g_calls.clear();
        g_wiredWaiting = 0;
        TestSupport::WriteBoardFile("/etc/conf/cloud_sdk.ini", "dns_url=dns.test\n");
        for (const char* name : {"/etc/conf/cloud_sdk_0.ini", "/etc/conf/cloud_sdk_1.ini",
                                 "/etc/conf/cloud_sdk_2.ini"})
            std::remove(TestSupport::BoardFile(name).c_str());
        SetText(CONFIG_LOCALE, "0en_US");
    }
    void TearDown() override { ConfigFileGetOps()->Uninit(); }

    static void SetText(int key, const char* value) { ConfigFileGetOps()->SetParam(key, value, 0); }
    static void GiveAccount() {
        SetText(CONFIG_USERNAME, "u");
        SetText(CONFIG_NEWPRODUCTKEY, "pk");
        SetText(CONFIG_NEWSECRET, "c2VjcmV0");
    }
    int Callback(RelayAssignResult* out) {
        std::memset(out, 0, sizeof *out);
        LookupLinks links;
        links.wiredWaiting = WiredWaiting;
        links.accountCheck = core_check_local_account;
        links.stage = &stage_;
        return m_pacing->RelayAddress(nullptr, out, links);
    }
    static int Count(const std::string& path) {
        int n = 0;
        for (const WebCall& c : g_calls) n += c.path == path;
        return n;
    }

    Board::Clock::ManualScope clock_{5000000000LL, 1700000000000000LL};
    // The registration's stage the callback is handed.
    RegisterStageRecord stage_;
};

TEST_F(ServerLookupTest, DnsEndpointFollowsTheLocale) {
    TestSupport::WriteBoardFile("/etc/conf/cloud_sdk_0.ini", "dns_url=zero.test\n");
    struct Row {
        const char* locale;
        bool withFileOne;
        int found;
        const char* host;
    } rows[] = {
        {"1en", true, 1, "one.test"},
        {"1en", false, 1, "dns.test"},
        {"7en", true, 1, "dns.test"},
        {"0en", true, 1, "zero.test"},
        {"", true, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.locale + std::string(row.withFileOne ? " with _1" : " without _1"));
        if (row.withFileOne) {
            TestSupport::WriteBoardFile("/etc/conf/cloud_sdk_1.ini", "dns_url=one.test\n");
        } else {
            std::remove(TestSupport::BoardFile("/etc/conf/cloud_sdk_1.ini").c_str());
        }
        SetText(CONFIG_LOCALE, row.locale);
        char host[256] = "x";
        const std::string log =
            CoreTest::LogOf([&] { EXPECT_EQ(GetDnsAddress(host, sizeof host), row.found); });
        EXPECT_STREQ(host, row.host);
        if (!row.found) {
            EXPECT_NE(log.find("local is null"), std::string::npos);
        }
    }
    char out[64];
    EXPECT_EQ(IniGetCloudDnsUrl(kConf, out, sizeof out, "7"), 0);
    EXPECT_EQ(IniGetCloudDnsUrl(kConf, out, sizeof out, "0"), 1);
    EXPECT_STREQ(out, "zero.test");
}

TEST_F(ServerLookupTest, AddressListAppliesEachName) {
    struct Row {
        const char* text;
        uint8_t flag;
        const char* ip;
        int port;
        const char* ipv6;
        int ipv6Port;
        const char* lastRelay;
        const char* keepAlive;
        int udpPort;
        const char* region;
        const char* lookup;
    } rows[] = {
        {R"([{"name":"relay_server_ip","url":"1.2.3.4:443"}])", 0, "1.2.3.4", 443, "", 0,
         "1.2.3.4:443", "", 50020, "", ""},
        {R"([{"name":"relay_server_ip","url":"1.2.3.4:443"}])", 1, "1.2.3.4", 443, "", 0, "", "",
         50020, "", ""},
        {R"([{"name":"relay_server_ipv6","url":"2001:db8::1:443"}])", 1, "", 0, "2001:db8::1", 443,
         "2001:db8::1:443", "", 50020, "", ""},
        {R"([{"name":"relay_server_ip","url":"1.2.3.4"},{"name":"relay_server_ipv6","url":"x"}])",
         0, "", 0, "", 0, "", "", 50020, "", ""},
        {R"([{"name":"lookup_server_ip","url":"eu:lookup.test:8443"}])", 0, "", 0, "", 0, "", "",
         50020, "eu", "lookup.test:8443"},
        {R"([{"name":"relay_server_udp_port","url":"r:0"},{"name":"doorbell_server_ip","url":"bell"}])",
         0, "", 0, "", 0, "", "", 50020, "", ""},
        {R"([{"name":"relay_server_udp_port","url":"r:6000"},{"name":"doorbell_server_ip","url":"b:1"}])",
         0, "", 0, "", 0, "", "b:1", 6000, "", ""},
        {R"({"name":"relay_server_ip","url":"1.2.3.4:443"})", 0, "", 0, "", 0, "", "", 50020, "",
         ""},
        {"not json", 0, "", 0, "", 0, "", "", 50020, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text + std::string(" flag ") + std::to_string(row.flag));
        ConfigFileGetOps()->Reset();
        info_set_lookup_address(nullptr, nullptr);
        RelayServerAnswer answer{};
        ParseAddress(row.text, &answer, row.flag);
        EXPECT_STREQ(answer.ip, row.ip);
        EXPECT_EQ(answer.port, row.port);
        EXPECT_STREQ(answer.ipv6, row.ipv6);
        EXPECT_EQ(answer.ipv6Port, row.ipv6Port);
        EXPECT_EQ(StoredText(CONFIG_LASTRELAYIPPORT), row.lastRelay);
        EXPECT_EQ(StoredText(CONFIG_KEEPLIVESERVER), row.keepAlive);
        EXPECT_EQ(StoredInt(CONFIG_RELAYUDPPORT), row.udpPort);
        EXPECT_EQ(Region(), row.region);
        EXPECT_EQ(Lookup(), row.lookup);
    }
    // The web-interface and open-API addresses go to the information record.
    ParseAddress(
        R"([{"name":"soul_server_ip","url":"api.test"},{"name":"openapi_server_ip","url":"o.test"}])",
        nullptr, 0);
    char buffer[64];
    EXPECT_STREQ(info_get_web_address(buffer, sizeof buffer), "api.test");
    EXPECT_STREQ(info_get_server_address(buffer, sizeof buffer), "o.test");
}

TEST_F(ServerLookupTest, RelayRecordOrder) {
    struct Row {
        RelayServerAnswer answer;
        uint8_t flag;
        int ret;
        const char* ip1;
        int port1;
        const char* ip2;
        int port2;
    } rows[] = {
        {Relay("1.2.3.4", 443, "2001:db8::1", 8443), 1, 0, "2001:db8::1", 8443, "1.2.3.4", 443},
        {Relay("1.2.3.4", 443, "not-v6", 8443), 1, 0, "1.2.3.4", 443, "", 0},
        {Relay("1.2.3.4", 443, "2001:db8::1", 8443), 0, 0, "1.2.3.4", 443, "", 0},
        {Relay("", 0, "", 0), 0, kLookupNoRelayAddress, "", 0, "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.answer.ip) + " / " + row.answer.ipv6 + " flag " +
                     std::to_string(row.flag));
        RelayAssignResult out{};
        EXPECT_EQ(SelectRelayAddress(&row.answer, row.flag, &out), row.ret);
        EXPECT_STREQ(out.ip1, row.ip1);
        EXPECT_EQ(out.port1, row.port1);
        EXPECT_STREQ(out.ip2, row.ip2);
        EXPECT_EQ(out.port2, row.port2);
    }
    EXPECT_EQ(SelectRelayAddress(&rows[0].answer, 0, nullptr), -1);
}

TEST_F(ServerLookupTest, CallbackPathsAndCaseCodes) {
    RelayAssignResult out{};
    // Registering: the register address, the registration path marked, the
    // clock set from the answer's time.
    TestSupport::ProductTableDouble product;
    cc_set_device(&product.table);
    info_set_register_flag(1);
    g_dnsAnswers.push_back(
        {0, R"([{"name":"relay_server_ip","url":"5.6.7.8:443"}])", 1700000100000, {}});
    EXPECT_EQ(Callback(&out), 0);
    EXPECT_EQ(out.is_proxy, 1);
    EXPECT_STREQ(out.ip1, "5.6.7.8");
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].path, "/camera/add/address");
    EXPECT_EQ(g_calls[0].host, "dns.test");
    bool clockSet = false;
    for (const auto& op : product.Ops(TestSupport::kSlotDevice))
        clockSet |= op.first == kDeviceOpSetSystemTime && op.second == 1700000100000;
    EXPECT_TRUE(clockSet);
    cc_product_callbacks none{};
    cc_set_device(&none);
    info_set_register_flag(0);

    // No account: nothing asked.
    g_calls.clear();
    std::string log = CoreTest::LogOf([&] { EXPECT_EQ(Callback(&out), -1); });
    EXPECT_NE(log.find("device not regist yet"), std::string::npos);
    EXPECT_TRUE(g_calls.empty());

    // No lookup address: the server list first (case code 0), then the lookup.
    GiveAccount();
    g_dnsAnswers.push_back(
        {0, R"([{"name":"lookup_server_ip","url":"eu:lookup.test:443"}])", 1700000100000, {}});
    g_lookupAnswers.push_back({0, "", 0, Relay("9.9.9.9", 443, "", 0)});
    EXPECT_EQ(Callback(&out), 0);
    EXPECT_EQ(out.is_proxy, 0);
    EXPECT_STREQ(out.ip1, "9.9.9.9");
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].caseCode, 0);
    EXPECT_EQ(g_calls[1].host, "lookup.test:443");

    // A second callback in the same second skips the lookup.
    g_calls.clear();
    log = CoreTest::LogOf([&] { EXPECT_EQ(Callback(&out), -1); });
    EXPECT_NE(log.find("can not access lookup now"), std::string::npos);
    EXPECT_TRUE(g_calls.empty());

    // A region error clears the lookup and sends the next server list with case 8.
    Board::Clock::Advance(2000000);
    g_lookupAnswers.push_back({kWebErrRegion, "", 0, {}});
    EXPECT_EQ(Callback(&out), kWebErrRegion);
    EXPECT_EQ(Lookup(), "");
    EXPECT_EQ(Region(), "");
    EXPECT_EQ(info_get_dns_access_interval(), 0);
    Board::Clock::Advance(2000000);
    g_calls.clear();
    g_dnsAnswers.push_back(
        {0, R"([{"name":"lookup_server_ip","url":"eu:lookup.test:443"}])", 1700000100000, {}});
    g_lookupAnswers.push_back({0, "", 0, Relay("9.9.9.9", 443, "", 0)});
    EXPECT_EQ(Callback(&out), 0);
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls[0].path, "/camera/service/get");
    EXPECT_EQ(g_calls[0].caseCode, kLookupCaseRegionError);

    // Three dropped lookups send the next callback to the DNS endpoint with case 4.
    for (int i = 0; i < 3; ++i) {
        Board::Clock::Advance(2000000);
        g_lookupAnswers.push_back({kWebErrTransport, "", 0, {}});
        EXPECT_EQ(Callback(&out), kWebErrTransport);
    }
    EXPECT_EQ(Count("/camera/service/get"), 1);
    Board::Clock::Advance(2000000);
    g_calls.clear();
    g_dnsAnswers.push_back(
        {0, R"([{"name":"lookup_server_ip","url":"eu:lookup.test:443"}])", 1700000100000, {}});
    g_lookupAnswers.push_back({0, "", 0, Relay("9.9.9.9", 443, "", 0)});
    EXPECT_EQ(Callback(&out), 0);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].caseCode, kLookupCaseTimeout);
    EXPECT_EQ(g_calls[0].region, "eu");
}

TEST_F(ServerLookupTest, BusyAnswersGrowTheIntervals) {
    GiveAccount();
    RelayAssignResult out{};
    // DNS busy: 60, 120 ... 300, and a call inside the interval is not made.
    std::vector<int> intervals;
    for (int i = 0; i < 6; ++i) {
        g_dnsAnswers.push_back({kWebErrBusy, "", 0, {}});
        EXPECT_EQ(Callback(&out), -1);
        intervals.push_back(info_get_dns_access_interval());
        const int asked = Count("/camera/service/get");
        Board::Clock::Advance(static_cast<int64_t>(intervals.back()) * 1000000);
        EXPECT_EQ(Callback(&out), -1);  // exactly the interval: still closed
        EXPECT_EQ(Count("/camera/service/get"), asked);
        Board::Clock::Advance(1000000);
    }
    EXPECT_EQ(intervals, (std::vector<int>{60, 120, 180, 240, 300, 300}));

    // Lookup busy likewise.
    info_set_lookup_address("eu", "lookup.test:443");
    intervals.clear();
    for (int i = 0; i < 6; ++i) {
        g_lookupAnswers.push_back({kWebErrBusy, "", 0, {}});
        EXPECT_EQ(Callback(&out), kWebErrBusy);
        intervals.push_back(info_get_lookup_access_interval());
        Board::Clock::Advance(static_cast<int64_t>(intervals.back() + 1) * 1000000);
    }
    EXPECT_EQ(intervals, (std::vector<int>{60, 120, 180, 240, 300, 300}));
}

void Renew(std::unique_ptr<CLookupPacing>& pacing) { pacing.reset(new CLookupPacing(ScriptedRequests())); }

// The pacing belongs to its owner: the core's stop forgets it, and a new
// owner asks at once.
TEST_F(ServerLookupTest, PacingBelongsToItsOwner) {
    GiveAccount();
    info_set_lookup_address("eu", "lookup.test:443");
    RelayAssignResult out{};
    struct Row {
        const char* name;
        std::function<void(std::unique_ptr<CLookupPacing>&)> between;
        int asked;
        const char* logged;
    };
    const Row rows[] = {
        {"same second, same owner", [](std::unique_ptr<CLookupPacing>&) {}, 0, "can not access lookup now"},
        {"the core's stop forgot it", [](std::unique_ptr<CLookupPacing>& p) { p->Forget(); }, 1,
         "DnsGetRelayServerIpAndPort end"},
        {"a new owner", [](std::unique_ptr<CLookupPacing>& p) { Renew(p); }, 1,
         "DnsGetRelayServerIpAndPort end"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Renew(m_pacing);
        g_lookupAnswers.push_back({0, "", 0, Relay("9.9.9.9", 443, "", 0)});
        ASSERT_EQ(Callback(&out), 0);
        g_calls.clear();
        row.between(m_pacing);
        g_lookupAnswers.push_back({0, "", 0, Relay("9.9.9.9", 443, "", 0)});
        std::string log = CoreTest::LogOf([&] { Callback(&out); });
        EXPECT_EQ(Count("/lookup/camera/relay/assign"), row.asked);
        EXPECT_NE(log.find(row.logged), std::string::npos) << log;
        g_lookupAnswers.clear();
    }
}

TEST_F(ServerLookupTest, RegistrationAsksTheWiredBindAddressOnlyWhileTheCableModeWaits) {
    info_set_register_flag(1);
    TestSupport::WriteBoardFile("/etc/conf/cloud_sdk_2.ini", "dns_url=wired.test\n");
    struct Row {
        int wiredWaiting;
        const char* path;
        const char* host;
    } rows[] = {
        {0, "/camera/add/address", "dns.test"},
        {1, "/camera/wired/bind/address", "wired.test"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        g_calls.clear();
        g_stageHanded = nullptr;
        g_wiredWaiting = row.wiredWaiting;
        g_dnsAnswers.push_back({0, R"([{"name":"relay_server_ip","url":""}])", 1700000100000, {}});
        RelayAssignResult out{};
        EXPECT_EQ(Callback(&out), kLookupNoRelayAddress);
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].path, row.path);
        EXPECT_EQ(g_calls[0].host, row.host);
        // The register address sets the registration's stage it is handed.
        EXPECT_EQ(g_stageHanded, row.wiredWaiting ? nullptr : &stage_);
    }
}

TEST_F(ServerLookupTest, JwtPiecesAndTheAddToken) {
    JwtToken* token = JwtCreate();
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(JwtAddHeader(nullptr, "{}"), -1);
    EXPECT_EQ(JwtAddHeader(token, R"({"typ":"JWT","alg":"HS256"})"), 0);
    EXPECT_STREQ(token->header, "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9");
    EXPECT_EQ(JwtFinal(token, "k"), nullptr);  // no payload yet
    EXPECT_EQ(JwtAddBody(token, "{}"), 0);
    EXPECT_EQ(JwtFinal(token, nullptr), nullptr);
    EXPECT_EQ(JwtFinal(token, ""), nullptr);
    const char* text = JwtFinal(token, "k");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text).find('='), std::string::npos);
    JwtFree(token);

    EXPECT_EQ(GetAddToken(1700000000), "");  // no device key
    info_set_device_key("devkey");
    std::string add;
    const std::string log = CoreTest::LogOf([&] { add = GetAddToken(1700000000); });
    ASSERT_FALSE(add.empty());
    EXPECT_EQ(add.rfind("eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9.", 0), 0u);
    EXPECT_EQ(log.find(add.substr(add.rfind('.') + 1)), std::string::npos);
    EXPECT_EQ(log.find(add.substr(0, add.rfind('.'))), std::string::npos);
}

}  // namespace
