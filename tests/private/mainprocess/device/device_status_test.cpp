// The core's connection states as the product hears them, the registration
// status with the account check, and the saved name of the connected Wi-Fi
// network: one report per change, saved only once the cloud took it, the
// check's retries 5 s apart on the manual clock.
#include "private/mainprocess/device/DeviceStatus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/store/xml_module.h"
#include "src/cg/board/clock.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/private/mainprocess/profile_test_support.h"
#include "tests/support/eventually.h"
#include "tests/support/product_table_double/product_table_double.h"
#include "tests/support/thread_count.h"

namespace {

// The saved name at the moment of each report.
std::mutex g_reportMutex;
std::vector<std::string> g_savedAtReport;
// The running case's cloud session, which the report below reaches.
const CloudSessionFace* g_statusCloud = nullptr;

std::vector<std::string> SavedAtReport() {
    std::lock_guard<std::mutex> lock(g_reportMutex);
    return g_savedAtReport;
}

std::string SavedName() {
    char saved[128] = {};
    xml_module_get_wifiNetWork(saved, sizeof saved);
    return saved;
}

// The Wi-Fi name report goes to the cloud session the test holds, whose
// results the tests script.
int StatusTestSaveWifi(const char* name) {
    {
        std::lock_guard<std::mutex> lock(g_reportMutex);
        g_savedAtReport.push_back(SavedName());
    }
    return g_statusCloud->save_setting_by_paths("product key", "product secret", name);
}

using CoreTest::Count;
using CoreTest::LogOf;
using TestSupport::kSlotServerStatus;

constexpr const char* kUpload = "Brook_Stream_SaveSettingByPaths";

class DeviceStatusTest : public ProfileTest::ProfileFixture {
protected:
    // The cloud session the modules reach, made first and dropped last.
    CoreTest::CCoreCloud cloud;
    void SetUp() override {
        ProfileTest::ProfileFixture::SetUp();
        CDeviceStatus::Links links;
        links.saveWifi = StatusTestSaveWifi;
        g_statusCloud = &cloud.Face();
        status.reset(new CDeviceStatus(links));
        ASSERT_EQ(0, xml_module_init(ProfileTest::kPath));
        cc_set_device(&product.table);
        cloud.Reset();
        std::lock_guard<std::mutex> lock(g_reportMutex);
        g_savedAtReport.clear();
    }
    void TearDown() override {
        status.reset();  // ends and joins a check still running
        g_statusCloud = nullptr;
        cc_product_callbacks none{};
        cc_set_device(&none);
        xml_module_uninit();
    }

    void Connected(const char* ssid) {
        cc_product_wifi_entry entry{};
        std::snprintf(entry.info.ssid, sizeof entry.info.ssid, "%s", ssid);
        std::snprintf(entry.info.password, sizeof entry.info.password, "wifi-pass");
        product.SetCurrentWifi(entry);
    }

    size_t Uploads() { return cloud.Lib().CallsOf(kUpload).size(); }

    // Runs the check chain to its end, moving the manual clock while it waits.
    void RunWifiCheck() {
        ASSERT_EQ(0, status->CheckWifi());
        ASSERT_TRUE(TestSupport::Eventually([this] {
            Board::Clock::Advance(1000 * 1000);
            return !status->WifiCheckRunning();
        }));
    }

    TestSupport::ProductTableDouble product;
    std::unique_ptr<CDeviceStatus> status;
};

TEST_F(DeviceStatusTest, StatesReachTheProductOnlyForOnlineAndOffline) {
    struct Row {
        int status;
        const char* logged;
        std::vector<std::pair<int, int64_t>> sent;
    };
    const std::vector<Row> rows = {
        {0x105, "status 0x0105: STATUS_LOGGED, data: 5", {{3, 0}}},
        {0x107, "status 0x0107: STATUS_LOGOUTTED, data: 5", {{2, 0}}},
        {0x101, "status 0x0101: STATUS_NOACCOUNT, data: 5", {}},
        {0x10C, "status 0x010c: STATUS_ZIGBEE_FORBIT_JOIN, data: 5", {}},
        {0x10D, "status: 0x010d, data: 5", {}},
        {0x100, "status: 0x0100, data: 5", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        product.Clear();
        std::string log = LogOf([&] { status->Report(row.status, 5); });
        EXPECT_EQ(1u, Count(log, row.logged)) << log;
        std::vector<std::pair<int, int64_t>> sent;
        for (const auto& call : product.Calls())
            if (call.slot == kSlotServerStatus) sent.emplace_back(call.op, 0);
        EXPECT_EQ(row.sent, sent);
        EXPECT_EQ(row.status, status->Last());
    }
    EXPECT_STREQ("STATUS_TRYCONNECT", device_status_name(0x103));
    EXPECT_EQ(nullptr, device_status_name(0x10D));

    status->SetOnline(1);
    EXPECT_EQ(1, status->GetOnline());
    status->SetOnline(0);
    EXPECT_EQ(0, status->GetOnline());
}

TEST_F(DeviceStatusTest, RegistrationStatusIsTheAccountCheck) {
    CoreTest::MemorySettings settings;
    struct Row {
        const char* name;
        std::map<int, std::string> params;
        int expected;
    };
    const std::vector<Row> rows = {
        {"all three", {{CONFIG_USERNAME, "u"}, {CONFIG_NEWPRODUCTKEY, "k"}, {CONFIG_NEWSECRET, "s"}}, 1},
        {"no newsecret", {{CONFIG_USERNAME, "u"}, {CONFIG_NEWPRODUCTKEY, "k"}}, 0},
        {"empty user name", {{CONFIG_USERNAME, ""}, {CONFIG_NEWPRODUCTKEY, "k"}, {CONFIG_NEWSECRET, "s"}}, 0},
        {"nothing", {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        settings.params = row.params;
        product.Clear();
        int status = -1;
        int ret = -1;
        std::string log = LogOf([&] { ret = device_status_registration(&status); });
        EXPECT_EQ(0, ret);
        EXPECT_EQ(row.expected, status);
        EXPECT_EQ(row.expected ? 0u : 1u, Count(log, "STATUS_NOACCOUNT")) << log;
        EXPECT_EQ(1u, Count(log, "regist_status=" + std::to_string(row.expected))) << log;
        EXPECT_TRUE(product.Calls().empty());  // no account is not a server status
    }
    EXPECT_EQ(static_cast<int>(0xCC008802u), device_status_registration(nullptr));
}

TEST_F(DeviceStatusTest, SaveWifiReportsAChangedNameAndSavesItOnlyOnceTaken) {
    ASSERT_EQ("xqv-2.4G", SavedName());
    Connected("");
    EXPECT_EQ(0, status->SaveWifi());
    Connected("xqv-2.4G");
    EXPECT_EQ(0, status->SaveWifi());
    EXPECT_EQ(0u, Uploads());

    Connected("home-net");
    cloud.Lib().ScriptResults(kUpload, {-5978});
    std::string log = LogOf([&] { EXPECT_EQ(-5978, status->SaveWifi()); });
    EXPECT_EQ("xqv-2.4G", SavedName());
    EXPECT_NE(std::string::npos, log.find("update wifi ssid, ret=-5978")) << log;
    EXPECT_EQ(std::string::npos, log.find("wifi-pass")) << log;
    EXPECT_EQ(0, status->SaveWifi());
    EXPECT_EQ("home-net", SavedName());
    EXPECT_EQ(0, status->SaveWifi());
    ASSERT_EQ(2u, Uploads());
    EXPECT_EQ("home-net", cloud.Lib().CallsOf(kUpload)[1].args[2]);
}

TEST_F(DeviceStatusTest, WifiCheckRetriesUntilTheReportIsTaken) {
    Board::Clock::ManualScope clock;
    Connected("");
    RunWifiCheck();
    EXPECT_EQ(0u, Uploads());

    // Five failures, then success: every attempt reports, and the name is
    // saved only after the one that was taken.
    Connected("attic");
    cloud.Lib().ScriptResults(kUpload, {-1, -1, -1, -1, -1});
    RunWifiCheck();
    EXPECT_EQ(6u, Uploads());
    EXPECT_EQ(std::vector<std::string>(6, "xqv-2.4G"), SavedAtReport());
    EXPECT_EQ("attic", SavedName());
}

TEST_F(DeviceStatusTest, WifiCheckGivesUpAfterSixAttempts) {
    Board::Clock::ManualScope clock;
    Connected("cellar");
    cloud.Lib().ScriptResults(kUpload, std::vector<int>(12, -5978));
    std::string log = LogOf([this] { RunWifiCheck(); });
    EXPECT_EQ(6u, Uploads());
    EXPECT_EQ("xqv-2.4G", SavedName());
    EXPECT_EQ(1u, Count(log, "End___ res(1), try(6),connect(cellar), saved(xqv-2.4G).")) << log;
    // A new check starts counting from one again.
    cloud.Lib().ScriptResults(kUpload, {});
    RunWifiCheck();
    EXPECT_EQ(7u, Uploads());
    EXPECT_EQ("cellar", SavedName());
}

// The core's stop ends a check waiting between attempts and joins its
// thread, round after round; a check after the last stop runs afresh.
TEST_F(DeviceStatusTest, StopEndsTheWifiCheckAndJoinsItsThread) {
    Board::Clock::ManualScope clock;
    Connected("attic");
    const int before = TestSupport::ThreadCount("CheckOrvikWifi");
    for (size_t round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        cloud.Lib().ScriptResults(kUpload, {-1, -1});
        ASSERT_EQ(0, status->CheckWifi());
        ASSERT_TRUE(TestSupport::Eventually([&] { return Uploads() == round + 1; }));
        status->StopWifiCheck();
        EXPECT_FALSE(status->WifiCheckRunning());
        EXPECT_TRUE(TestSupport::Eventually(
            [&] { return TestSupport::ThreadCount("CheckOrvikWifi") == before; }));
        EXPECT_EQ(round + 1, Uploads()) << "no attempt after the stop";
    }
    status->StopWifiCheck();  // nothing running: nothing to join
    EXPECT_EQ("xqv-2.4G", SavedName());
    cloud.Lib().ScriptResults(kUpload, {});
    RunWifiCheck();
    EXPECT_EQ("attic", SavedName());
}

// The status belongs to its owner: dropping it ends a check waiting
// between attempts and joins its thread; without one the states still
// reach the product (device_status_report), nothing being remembered.
TEST_F(DeviceStatusTest, DroppingTheOwnerEndsItsCheckAndNothingOutlivesIt) {
    Board::Clock::ManualScope clock;
    Connected("attic");
    const int before = TestSupport::ThreadCount("CheckOrvikWifi");
    cloud.Lib().ScriptResults(kUpload, {-1, -1});
    status->SetOnline(1);
    status->Report(STATUS_LOGGED, 0);
    ASSERT_EQ(0, status->CheckWifi());
    ASSERT_TRUE(TestSupport::Eventually([this] { return Uploads() == 1; }));
    status.reset();
    EXPECT_TRUE(TestSupport::ThreadsSettleAt(before, "CheckOrvikWifi"));
    EXPECT_EQ(1u, Uploads());

    product.Clear();
    std::string log = LogOf([] { device_status_report(STATUS_LOGOUTTED, 0); });
    EXPECT_EQ(1u, Count(log, "status 0x0107: STATUS_LOGOUTTED, data: 0")) << log;
    EXPECT_EQ(1u, product.Ops(kSlotServerStatus).size());
    EXPECT_EQ(1u, Uploads());
}

}  // namespace
