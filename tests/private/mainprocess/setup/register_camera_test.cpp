// The camera add and the modes that lead to it: attempts and fallback by the
// cloud's answer, what a success stores and reports, the Wi-Fi-only road,
// the clock wait, and the QR-code, cable and direct QR roads end to end over
// the recording product and cloud doubles.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "private/mainprocess/basics/RegisterStage.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/detection/Detect.h"
#include "private/mainprocess/device/DeviceBehaviour.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/device/DeviceStatus.h"
#include "private/mainprocess/OrvikCore.h"
#include "private/mainprocess/StreamProcess.h"
#include "private/mainprocess/setup/Register.h"
#include "private/mainprocess/setup/RegisterThreads.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/board_root.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/support/eventually.h"
#include "tests/support/product_table_double/product_table_double.h"
#include "tests/support/thread_count.h"

namespace {

struct SeenReport {
    int status;
    RegisterReport report;
};
std::mutex g_seenLock;
std::vector<SeenReport> g_reports;
std::atomic<int> g_reapplied{0};
std::atomic<int> g_streamStops{0};
std::atomic<int> g_streamStarts{0};
std::atomic<int> g_proxyStarts{0};

std::vector<SeenReport> Reports() {
    std::lock_guard<std::mutex> hold(g_seenLock);
    return g_reports;
}

int SeenReapply() {
    ++g_reapplied;
    return 1;
}
int SeenStreamStop() {
    ++g_streamStops;
    return 0;
}
int SeenStreamStart() {
    ++g_streamStarts;
    return 0;
}
int SeenProxyStart() {
    ++g_proxyStarts;
    return 0;
}

// The detection thread's intake, in place of the real one: what the product
// would be told.
void SeenResult(int status, const RegisterReport* report) {
    SeenReport seen{status, *report};
    std::lock_guard<std::mutex> hold(g_seenLock);
    g_reports.push_back(seen);
}

using CoreTest::Count;
using CoreTest::LogOf;
using TestSupport::Eventually;
using TestSupport::kSlotDevice;
using TestSupport::kSlotNetwork;

constexpr const char* kPassword = "wifi-pass-S3cret";
constexpr const char* kCode = "BIND-CODE-7788";
constexpr const char* kUserKey = "ukey-9f8e7d";
constexpr const char* kNewSecret = "TkVXLVNFQ1JFVA==";
constexpr const char* kToken = "cloud-token-41";
// Texts the phone shows, made by sim/pylib/scramblers.py and qrtext.py:
// a full code (short key "ab12", user alice@example.net, code kCode,
// "HomeNet", kPassword, "zh_CN", mode 4, user key kUserKey); a versioned one
// (code "AUTH-CODE-55", language 'z'); the direct layout with and without a
// user.
constexpr const char* kFullCode =
    "h5.Y\n~U|BnsdCV.[#F9EfA\nlidP/;=(}[[QH>&\nwj4ViL'\neM@9Q,qyo};o7<%*`\n'?`nE\n!\nXx>|Z2+'~zsK";
constexpr const char* kVersionedCode = "b\nhHq1@\"XwDV*T\n]Px<O2k\nd\"Ivds0l8zlvrMjE\nUk%FT+\nMK";
constexpr const char* kDirectText =
    "ab12\nalice@example.net\nK|Mm\"b:Y&8l8c/K\nHomeNet\n^zCp^m*f2tfplGd?K\nzh_CN\n4";
constexpr const char* kDirectNoUser = "ab12\n\nK|Mm\"b:Y&8l8c/K\nHomeNet\n^zCp^m*f2tfplGd?K\nzh_CN\n4";
constexpr const char* kConfigDir = "/etc/conf/register_camera";

std::string Param(int key) {
    char out[kConfigStringMax + 1] = {};
    if (ConfigFileGetOps()->GetParamEx(key, out, sizeof out) != 0) return "";
    return out;
}

int IntParam(int key) {
    int32_t v = 12345;
    ConfigFileGetOps()->GetParamEx(key, &v, sizeof v);
    return v;
}

std::string FileText(const std::string& devicePath) {
    std::ifstream in(Board::Path(devicePath));
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Moves the manual clock while fn's threads wait on it.
template <class Fn>
void WithMovingClock(int64_t stepUs, Fn fn) {
    std::atomic<bool> done{false};
    std::thread mover([&] {
        while (!done) {
            Board::Clock::Advance(stepUs);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    fn();
    done = true;
    mover.join();
}

class RegisterCameraTest : public ::testing::Test {
protected:
    // The cloud session the modules reach, made first and dropped last.
    CoreTest::CCoreCloud cloud;
    // The device record the module reads (dropped after everything else).
    CDeviceInfo m_info;
    // The detection thread (not started here) whose intake a failed join's
    // result goes to, as the Core hands it.
    CDetect m_detect{CDetect::Links()};
    // Whether a server time was taken: none at the start of a case.
    CDeviceBehaviour m_behaviour{BehaviourLinks(cloud, m_detect)};

    static CDeviceBehaviour::Links BehaviourLinks(const CoreTest::CCoreCloud& cloud, CDetect& detect) {
        CDeviceBehaviour::Links links;
        links.deliverRegisterResult = [&detect](int code, const void* record) {
            detect.DeliverRegisterResult(code, record);
        };
        links.cloud = &cloud.Face();
        return links;
    }

    void SetUp() override {
        cloud.Reset();
        cc_set_device(&product.table);
        CRegistration::Links links;
        links.reapplyProfile = SeenReapply;
        links.deliverResult = SeenResult;
        links.startCloud = SeenStreamStart;
        links.startCloudProxy = SeenProxyStart;
        links.stopCloud = SeenStreamStop;
        // The device status's own check, over the account this test stores.
        links.accountCheck = core_check_local_account;
        links.cloud = &cloud.Face();
        // The Wi-Fi joins, the lookups' server time and the clock's wait, as the Core hands them.
        links.behaviour = &m_behaviour;
        registration.reset(new CRegistration(links));
        registration->Init();
        ASSERT_EQ(0, ConfigFileGetOps()->Init(kConfigDir));
        ConfigFileGetOps()->Reset();
        info_set_device_id("aa:bb:cc:00:11:22");
        info_set_serial_number("SN-0001");
        info_set_model_id("MODEL-X");
        info_set_hardware_version("");
        info_init_defaults();
        info_set_account_state(0);
        info_set_register_error(0);
        cc_product_wifi_entry current{};
        std::strcpy(current.info.ssid, "HomeNet");
        product.SetCurrentWifi(current);
        {
            std::lock_guard<std::mutex> hold(g_seenLock);
            g_reports.clear();
        }
        g_reapplied = 0;
        g_streamStops = 0;
    }
    void TearDown() override {
        registration->Stop();
        registration.reset();
        ConfigFileGetOps()->Uninit();
        cc_product_callbacks none{};
        cc_set_device(&none);
    }
    std::unique_ptr<CRegistration> registration;
    static RegisterRecord Record(const char* code) {
        RegisterRecord r{};
        std::strcpy(r.user, "alice@example.net");
        std::strcpy(r.code, code);
        std::strcpy(r.locale, "0zh_CN");
        std::strcpy(r.timeZone, "Asia/Shanghai");
        std::strcpy(r.shortProductKey, "ab12");
        return r;
    }
    void AnswerAdd(const char* failMessage = "") {
        TestSupport::CameraAddAnswer a;
        a.token = kToken;
        a.did = "did-7";
        a.devid = "upns-7";
        a.unifiedId = "unified-7";
        a.newProductKey = "NEWPK7";
        a.newSecret = kNewSecret;
        a.lookupServer = "lookup.cloud.test";
        a.region = "eu-1";
        a.failMessage = failMessage;
        cloud.Lib().SetCameraAddAnswer(a);
    }
    size_t Adds() { return cloud.Lib().CallsOf("Brook_Stream_CameraAddV2").size(); }
    std::vector<std::string> DeviceTexts(int op) {
        std::vector<std::string> out;
        for (const auto& c : product.Calls())
            if (c.slot == kSlotDevice && c.op == op) out.push_back(c.record);
        return out;
    }
    std::vector<std::string> WifiJoins() {
        std::vector<std::string> out;
        for (const auto& c : product.Calls())
            if (c.slot == kSlotNetwork && c.op == 1) out.push_back(c.record);
        return out;
    }
    bool SettingSeen(int type, long long value) {
        for (const auto& s : cloud.RunningSettings())
            if (s.type == type && s.value == value) return true;
        return false;
    }
    static void ExpectNoSecrets(const std::string& log) {
        for (const char* secret : {kPassword, kCode, kUserKey, kNewSecret, kToken, "AUTH-CODE-55"})
            EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
    }
    TestSupport::ProductTableDouble product;
};

// The cloud library's answer decides success, the fallback and the number
// of attempts; a failure is reported with the mapped code and the message.
TEST_F(RegisterCameraTest, AddResultsDecideAttemptsAndReport) {
    struct Row {
        std::vector<int> results;
        size_t adds;
        bool added;
        unsigned code;  // reported on failure
    };
    const Row rows[] = {
        {{0}, 1, true, 0},
        {{30006}, 1, true, 0},
        {{1112}, 1, true, 0},
        {{1500}, 1, false, 0xFFFFFFFFu},
        {{1601}, 1, false, 0xCC008805u},
        {{10005}, 1, false, 0xCC008816u},
        // 1000 or less: the web request follows (no web address here: it
        // fails), and the next attempt starts.
        {{800, 800, 800}, 3, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.results.front());
        ConfigFileGetOps()->Reset();
        cloud.Reset();
        AnswerAdd("refused by service");
        cloud.Lib().ScriptResults("Brook_Stream_CameraAddV2", row.results);
        {
            std::lock_guard<std::mutex> hold(g_seenLock);
            g_reports.clear();
        }
        g_streamStops = 0;
        RegisterRecord record = Record(kCode);
        int ret = 0;
        std::string log = LogOf([&] { ret = RegisterCamera(*registration, &record, 0, "dadd:1", 0); });
        EXPECT_EQ(row.adds, Adds());
        EXPECT_EQ(0, info_get_register_flag());
        auto reports = Reports();
        ASSERT_EQ(1u, reports.size());
        if (row.added) {
            EXPECT_EQ(0, ret);
            EXPECT_EQ(0, reports[0].status);
            EXPECT_EQ(0, reports[0].report.code);
            continue;
        }
        EXPECT_NE(0, ret);
        const int code = row.code ? static_cast<int>(row.code) : RegisterReportCode(ret);
        EXPECT_EQ(1, reports[0].status);
        EXPECT_EQ(code, reports[0].report.code);
        EXPECT_EQ(code, info_get_register_error());
        EXPECT_STREQ("alice@example.net", reports[0].report.user);
        const std::string suffix = " [err=" + std::to_string(ret) + "]";
        const std::string message = reports[0].report.failMessage;
        ASSERT_GE(message.size(), suffix.size());
        EXPECT_EQ(suffix, message.substr(message.size() - suffix.size()));
        if (row.results.front() > 1000) { EXPECT_EQ("refused by service" + suffix, message); }
        char kept[512] = {};
        EXPECT_EQ(message, std::string(info_get_register_fail_message(kept, sizeof kept) ? kept : ""));
        EXPECT_EQ(1, g_streamStops.load());
        EXPECT_EQ("", Param(CONFIG_USERNAME));
        ExpectNoSecrets(log);
    }
}

// A success stores the account, hands over the lookup address, reports the
// user key, asks for a new login and tells the cloud library.
TEST_F(RegisterCameraTest, SuccessStoresTheAccount) {
    AnswerAdd();
    const ConfigParamRecord before[] = {ConfigFileStore::RecordFromText(CONFIG_TEVOREPORTTIME, "77"),
                                        ConfigFileStore::RecordFromText(CONFIG_UPMODE, "3")};
    ConfigFileGetOps()->SetParams(before, 2);
    registration->SetUserKey(kUserKey);
    RegisterRecord record = Record(kCode);
    int ret = -1;
    std::string log = LogOf([&] { ret = RegisterCamera(*registration, &record, 0, "dadd:1", 0); });
    ASSERT_EQ(0, ret);

    EXPECT_EQ("alice@example.net", Param(CONFIG_USERNAME));
    EXPECT_EQ("unified-7", Param(CONFIG_UNIFIEDID));
    EXPECT_EQ(kToken, Param(CONFIG_CLOUDTOKEN));
    EXPECT_EQ("NEWPK7", Param(CONFIG_NEWPRODUCTKEY));
    EXPECT_EQ("did-7", Param(CONFIG_CLOUDDID));
    EXPECT_EQ("0zh_CN", Param(CONFIG_LOCALE));
    EXPECT_EQ("", Param(CONFIG_FRMODE));
    EXPECT_EQ(-1, IntParam(CONFIG_UPMODE));
    EXPECT_EQ(-1, IntParam(CONFIG_UPINTERVAL));
    EXPECT_EQ(-1, IntParam(CONFIG_FACEBUFFERMAX));
    EXPECT_EQ(0, IntParam(CONFIG_TEVOREPORTTIME));
    EXPECT_EQ(0, IntParam(CONFIG_DIRECTIONALDATA));
    // The stored file keeps the token enciphered.
    const std::string file = FileText(std::string(kConfigDir) + "/config.cfg");
    EXPECT_EQ(std::string::npos, file.find(kToken));
    EXPECT_NE(std::string::npos, file.find("magic:"));

    char buffer[128] = {};
    EXPECT_STREQ("lookup.cloud.test", info_get_lookup_address(buffer, sizeof buffer));
    EXPECT_STREQ("eu-1", info_get_lookup_region(buffer, sizeof buffer));
    EXPECT_TRUE(SettingSeen(11, 0));
    EXPECT_EQ(1, info_get_account_state());
    EXPECT_EQ(1, g_reapplied.load());
    EXPECT_EQ(0, info_get_register_flag());
    auto reports = Reports();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(0, reports[0].status);
    EXPECT_EQ(0, reports[0].report.code);
    EXPECT_STREQ("alice@example.net", reports[0].report.user);
    EXPECT_STREQ(kUserKey, reports[0].report.userKey);

    // The request carries the record; with no features and no hardware
    // version the comment names the model and the base feature word.
    auto adds = cloud.Lib().CallsOf("Brook_Stream_CameraAddV2");
    ASSERT_EQ(1u, adds.size());
    EXPECT_EQ("QK7T2M9XR4LB", adds[0].args[0]);
    const std::string& request = adds[0].args[1];
    for (const char* member :
         {"\"useremail\":\"alice@example.net\"", "\"password\":\"BIND-CODE-7788\"",
          "\"appShortPK\":\"ab12\"", "\"local\":\"0zh_CN\"", "\"zoneId\":\"Asia\\/Shanghai\""})
        EXPECT_NE(std::string::npos, request.find(member)) << member << " in " << request;
    EXPECT_NE(std::string::npos, log.find("['HWDID':'SN-0001','HW':'MODEL-X','FEATURE':9728]"));
    EXPECT_EQ("HomeNet", Param(CONFIG_CAMERAWIFI));
    ExpectNoSecrets(log);
}

// No binding code: the camera only joined the network; the product hears
// whether it already has an account.
TEST_F(RegisterCameraTest, WifiOnlyReportsWhetherAnAccountExists) {
    struct Row {
        bool account;
        int status;
        unsigned code;
    };
    for (const Row& row : {Row{true, 0, 0}, Row{false, 1, 0xCC008817u}}) {
        SCOPED_TRACE(row.account);
        ConfigFileGetOps()->Reset();
        if (row.account) {
            const ConfigParamRecord account[] = {
                ConfigFileStore::RecordFromText(CONFIG_USERNAME, "bob@example.net"),
                ConfigFileStore::RecordFromText(CONFIG_NEWPRODUCTKEY, "PK"),
                ConfigFileStore::RecordFromText(CONFIG_NEWSECRET, kNewSecret)};
            ConfigFileGetOps()->SetParams(account, 3);
        }
        {
            std::lock_guard<std::mutex> hold(g_seenLock);
            g_reports.clear();
        }
        g_reapplied = 0;
        cloud.Reset();
        RegisterRecord record = Record("");
        EXPECT_EQ(0, RegisterCamera(*registration, &record, 0, "dadd:1", 0));
        EXPECT_EQ(0u, Adds());
        EXPECT_EQ(kStageInvalidUserInfo, registration->Stage());
        EXPECT_EQ(1, g_reapplied.load());
        EXPECT_EQ(0, info_get_register_flag());
        auto reports = Reports();
        ASSERT_EQ(1u, reports.size());
        EXPECT_EQ(row.status, reports[0].status);
        EXPECT_EQ(static_cast<int>(row.code), reports[0].report.code);
        bool workLogged = false;
        for (const auto& e : cloud.WorkLog())
            if (e.word == "api" && e.message == "exp,wifi_only") workLogged = true;
        EXPECT_TRUE(workLogged);
    }
}

// A start of a mode that runs keeps its one thread; the QR mode polls the
// scanner until stopped and then tells it the scan ended.
TEST_F(RegisterCameraTest, RunningModeStartedAgainKeepsOneThread) {
    std::string log = LogOf([&] {
        ASSERT_EQ(0, registration->Start(kRegisterQr));
        ASSERT_TRUE(Eventually([&] { return DeviceTexts(127).size() >= 1; }));
        ASSERT_EQ(0, registration->Start(kRegisterQr));
        EXPECT_EQ(1, registration->ModeRunning(kRegisterQr));
        registration->Stop();
    });
    EXPECT_EQ(1u, Count(log, "startRegisterQRMode."));
    EXPECT_EQ(1u, Count(log, "quit qrcode regist process"));
    EXPECT_EQ(1u, DeviceTexts(129).size());
    EXPECT_TRUE(DeviceTexts(128).empty());
    EXPECT_EQ(0u, Adds());
}

// Start and stop, round after round: the stop joins the mode's "QR_MODE_T"
// thread each time.
TEST_F(RegisterCameraTest, StartAndStopInALoopLeaveNoModeThread) {
    const int before = TestSupport::ThreadCount("QR_MODE_T");
    for (size_t round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        LogOf([&] {
            ASSERT_EQ(0, registration->Start(kRegisterQr));
            EXPECT_TRUE(Eventually([&] { return TestSupport::ThreadCount("QR_MODE_T") == before + 1; }));
            registration->Stop();
        });
        EXPECT_EQ(0, registration->ModeRunning(kRegisterQr));
        EXPECT_TRUE(Eventually([&] { return TestSupport::ThreadCount("QR_MODE_T") == before; }));
    }
}

// A scanned full code: the network named in it is joined, the other modes
// stop, the locale goes to the product and the camera is added.
TEST_F(RegisterCameraTest, QrModeRegistersFromAScannedCode) {
    AnswerAdd();
    product.SetQrTexts({"no setup text here", kFullCode});
    std::string log = LogOf([&] {
        ASSERT_EQ(0, registration->Start(kRegisterQr | kRegisterCable | kRegisterAp));
        ASSERT_TRUE(Eventually([&] { return registration->ModeRunning(kRegisterQr) == 0; }));
        registration->Stop();
    });
    EXPECT_EQ(0, registration->ModeRunning(kRegisterCable));
    EXPECT_EQ(0, registration->ModeRunning(kRegisterAp));
    EXPECT_EQ(2u, DeviceTexts(128).size());
    EXPECT_EQ(1u, DeviceTexts(129).size());
    EXPECT_EQ(std::vector<std::string>{"0zh_CN"}, DeviceTexts(35));
    EXPECT_EQ(std::vector<std::string>{"ssid=HomeNet|password=wifi-pass-S3cret|security=4|mode=1"},
              WifiJoins());
    EXPECT_EQ(kStageConnWifiSucc, registration->Stage());
    EXPECT_EQ(1u, Adds());
    EXPECT_EQ("alice@example.net", Param(CONFIG_USERNAME));
    // The cable mode was waiting for its binding and gave it up.
    EXPECT_TRUE(SettingSeen(3, 0));
    auto reports = Reports();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(0, reports[0].status);
    EXPECT_STREQ(kUserKey, reports[0].report.userKey);
    EXPECT_NE(std::string::npos, log.find("end__"));
    ExpectNoSecrets(log);
}

// A versioned code registers by authorisation: the language goes to the
// product, the cloud library's add is not used, failures are retried.
TEST_F(RegisterCameraTest, VersionedCodeUsesAuthorisation) {
    Board::Clock::ManualScope clock;
    product.SetQrTexts({kVersionedCode});
    std::string log;
    WithMovingClock(100000, [&] {
        log = LogOf([&] {
            ASSERT_EQ(0, registration->Start(kRegisterQr));
            ASSERT_TRUE(Eventually([&] { return registration->ModeRunning(kRegisterQr) == 0; }));
        });
    });
    std::vector<int64_t> languages;
    for (const auto& c : product.Calls())
        if (c.slot == kSlotDevice && c.op == 136) languages.push_back(c.value);
    EXPECT_EQ(std::vector<int64_t>{'z'}, languages);
    EXPECT_TRUE(DeviceTexts(35).empty());
    EXPECT_EQ(0u, Adds());
    EXPECT_EQ(3u, Count(log, "CameraAddByHttpcV2 call failed"));
    auto reports = Reports();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(1, reports[0].status);
    EXPECT_EQ("", Param(CONFIG_USERNAME));
    ExpectNoSecrets(log);
}

// The cable mode: the cloud has no binding yet (asked again each second),
// then hands one over; the camera is added over the network it has.
TEST_F(RegisterCameraTest, CableModeRegistersWithoutJoiningWifi) {
    Board::Clock::ManualScope clock;
    AnswerAdd();
    WiredBindInfo wired{};
    std::strcpy(wired.userName, "carol@example.net");
    std::strcpy(wired.token, "WIRED-TOKEN-3");
    std::strcpy(wired.locale, "en_US");
    std::memcpy(wired.shortCode, "SHORTCODE123", sizeof wired.shortCode);
    cloud.Lib().SetWiredInfo(wired);
    cloud.Lib().ScriptResults("Brook_Stream_GetWiredInfoV3", {-5969, -5969, -5969});
    std::string log;
    WithMovingClock(200000, [&] {
        log = LogOf([&] {
            ASSERT_EQ(0, registration->Start(kRegisterCable));
            ASSERT_TRUE(Eventually([&] { return registration->ModeRunning(kRegisterCable) == 0; }));
        });
    });
    EXPECT_EQ(4u, cloud.Lib().CallsOf("Brook_Stream_GetWiredInfoV3").size());
    EXPECT_TRUE(WifiJoins().empty());
    EXPECT_EQ(std::vector<std::string>{"en_US"}, DeviceTexts(35));
    auto adds = cloud.Lib().CallsOf("Brook_Stream_CameraAddV2");
    ASSERT_EQ(1u, adds.size());
    EXPECT_NE(std::string::npos, adds[0].args[1].find("\"useremail\":\"carol@example.net\""));
    EXPECT_NE(std::string::npos, adds[0].args[1].find("\"password\":\"WIRED-TOKEN-3\""));
    EXPECT_NE(std::string::npos, adds[0].args[1].find("\"appShortPK\":\"SHORTCODE123\""));
    EXPECT_EQ("carol@example.net", Param(CONFIG_USERNAME));
    EXPECT_EQ(std::string::npos, log.find("WIRED-TOKEN-3"));
    EXPECT_EQ('\0', registration->WiredInfo().user[0]);
}

// With the core stopped the cable mode neither starts the cloud library nor
// asks the cloud: it ends.
TEST_F(RegisterCameraTest, CableModeLeavesTheCloudLibraryAloneWhileTheCoreIsStopped) {
    Board::Clock::ManualScope clock;
    g_streamStarts = 0;
    g_proxyStarts = 0;
    registration->SetCoreStopped(1);
    WithMovingClock(200000, [&] {
        LogOf([&] {
            ASSERT_EQ(0, registration->Start(kRegisterCable));
            ASSERT_TRUE(Eventually([&] { return registration->ModeRunning(kRegisterCable) == 0; }));
        });
    });
    registration->SetCoreStopped(0);
    EXPECT_EQ(0, g_streamStarts.load());
    EXPECT_EQ(0, g_proxyStarts.load());
    EXPECT_TRUE(cloud.Lib().CallsOf("Brook_Stream_GetWiredInfoV3").empty());
}

// No binding and no user: the cloud library runs the wired add; four hours
// of waiting give up, stop the library and end the wired add.
TEST_F(RegisterCameraTest, CableModeGivesUpAfterFourHours) {
    Board::Clock::ManualScope clock;
    std::string log;
    WithMovingClock(600 * 1000000LL, [&] {
        log = LogOf([&] {
            ASSERT_EQ(0, registration->Start(kRegisterCable));
            ASSERT_TRUE(Eventually([&] { return registration->ModeRunning(kRegisterCable) == 0; }));
        });
    });
    std::vector<std::string> devices;
    for (const auto& c : cloud.Lib().CallsOf("Brook_Stream_SetRunningConfig"))
        if (c.args[0] == "4") devices.push_back(c.args[1]);
    ASSERT_EQ(1u, devices.size());
    // No device key here: no add token to sign.
    EXPECT_EQ("QK7T2M9XR4LB|MODEL-X|xxxxS_aabbcc001122||SN-0001|", devices[0]);
    std::vector<long long> wiredAdd;
    for (const auto& s : cloud.RunningSettings())
        if (s.type == 3) wiredAdd.push_back(s.value);
    EXPECT_EQ((std::vector<long long>{1, 0}), wiredAdd);
    EXPECT_EQ(1, g_streamStops.load());
    EXPECT_NE(std::string::npos, log.find("keeps more that 4 hours"));
    EXPECT_EQ(0u, Adds());
    EXPECT_EQ(0, info_get_register_flag());
}

// A scanned direct text: Wi-Fi from the text, the locale fixed, a quiet add;
// without a user only the network is joined.
TEST_F(RegisterCameraTest, DirectQrcodeText) {
    struct Row {
        const char* text;
        int ret;
        size_t adds;
        const char* user;
        size_t joins;
    };
    const Row rows[] = {
        {kDirectText, 0, 1, "alice@example.net", 1},
        {kDirectNoUser, 0, 0, "", 1},
        {"", -1, 0, "", 0},
        {"ab12\nalice@example.net\nK|Mm\"b:Y&8l8c/K\n\n^zCp^m*f2tfplGd?K\nzh_CN", -1, 0, "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        ConfigFileGetOps()->Reset();
        cloud.Reset();
        product.Clear();
        AnswerAdd();
        {
            std::lock_guard<std::mutex> hold(g_seenLock);
            g_reports.clear();
        }
        int ret = 99;
        std::string log = LogOf([&] { ret = registration->DirectQrcode(row.text); });
        EXPECT_EQ(row.ret, ret);
        EXPECT_EQ(row.adds, Adds());
        EXPECT_EQ(row.joins, WifiJoins().size());
        if (row.joins) {
            EXPECT_EQ("ssid=HomeNet|password=wifi-pass-S3cret|security=4|mode=1", WifiJoins()[0]);
            EXPECT_EQ(std::vector<std::string>{"0zh_CN"}, DeviceTexts(35));
            EXPECT_EQ("0zh_CN", Param(CONFIG_LOCALE));
        }
        EXPECT_EQ(row.user, Param(CONFIG_USERNAME));
        EXPECT_TRUE(Reports().empty());  // quiet
        ExpectNoSecrets(log);
    }
    EXPECT_EQ(-1, registration->DirectQrcode(nullptr));
}

// With a device key and a clock not yet set, the add waits ten 1 s checks on
// the clock; a stop during the wait ends the registration with nothing
// stored. Runs last: it leaves the device key set and the clock synced.
// While the core is stopped (the program stopping while a setup thread
// finishes its Wi-Fi join) a registration sends nothing to the cloud: no
// stop would be left to cut its wait short. Nor does it start the cloud
// library or its proxy again: nothing would stop their threads before the
// program's teardown frees what they use. A start lets it through again.
TEST_F(RegisterCameraTest, NoAttemptWhileTheCoreIsStopped) {
    AnswerAdd();
    g_streamStarts = 0;
    g_proxyStarts = 0;
    RegisterRecord record = Record(kCode);
    registration->SetCoreStopped(1);
    int ret = 0;
    LogOf([&] { ret = RegisterCamera(*registration, &record, 1, "dadd:1", 0); });
    registration->SetCoreStopped(0);
    EXPECT_NE(0, ret);
    EXPECT_EQ(0u, Adds());
    EXPECT_EQ(0, g_streamStarts.load());
    EXPECT_EQ(0, g_proxyStarts.load());
    EXPECT_EQ(0, info_get_register_flag());
    EXPECT_EQ("", Param(CONFIG_USERNAME));

    record = Record(kCode);
    LogOf([&] { ret = RegisterCamera(*registration, &record, 1, "dadd:1", 0); });
    EXPECT_EQ(0, ret);
    EXPECT_EQ(1u, Adds());
    EXPECT_EQ(1, g_streamStarts.load());
    EXPECT_EQ(1, g_proxyStarts.load());
}

TEST_F(RegisterCameraTest, ClockWaitThenAddOrStop) {
    Board::Clock::ManualScope clock;
    ASSERT_EQ(0, info_set_device_key("device-key-1"));
    AnswerAdd();
    {
        // A stop while the QR mode waits for the clock.
        product.SetQrTexts({kFullCode});
        std::string log = LogOf([&] {
            ASSERT_EQ(0, registration->Start(kRegisterQr));
            ASSERT_TRUE(Eventually([&] { return registration->Stage() == kStageConnWifiSucc; }));
            registration->Stop();
        });
        EXPECT_EQ(0u, Adds());
        EXPECT_EQ("", Param(CONFIG_USERNAME));
        auto reports = Reports();
        ASSERT_EQ(1u, reports.size());
        EXPECT_EQ(1, reports[0].status);
        EXPECT_EQ(-1, reports[0].report.code);
        EXPECT_EQ(kStageConnWifiSucc, registration->Stage());
    }
    {
        RegisterRecord record = Record(kCode);
        int ret = -1;
        std::string log;
        WithMovingClock(250000,
                        [&] { log = LogOf([&] { ret = RegisterCamera(*registration, &record, 1, "dadd:1", 0); }); });
        EXPECT_EQ(0, ret);
        EXPECT_EQ(10u, Count(log, "systime not synchronized, recheck 1s later"));
        EXPECT_EQ(1u, Adds());
    }
}

}  // namespace
