// The core's worker and connection state machine on a fresh board: account
// check, login, online check with its back-off on the manual clock, server
// notices, message intake, SD-card reports and a stop that never waits out
// a pause, the time-sync thread that each stop joins, and starts and stops
// of the whole core that leave the process the threads it had; and the
// run state as a member of the Core: fresh with each Core, its run ended
// when the Core is dropped.
#include "private/mainprocess/OrvikCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/CameraApp.h"
#include "private/mainprocess/setting/SettingReport.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/Core.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceBehaviour.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/device/DeviceStatus.h"
#include "private/mainprocess/faces/FaceSync.h"
#include "private/mainprocess/StreamCallbacks.h"
#include "private/mainprocess/StreamProcess.h"
#include "private/mainprocess/setup/Register.h"
#include "private/mainprocess/uploadlog/LogUpload.h"
#include "src/cg/board/clock.h"
#include "tests/support/thread_count.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/eventually.h"
#include "tests/support/product_table_double/product_table_double.h"
#include "tests/support/recording_recorder/recording_recorder.h"

namespace {

std::mutex g_coreMutex;
std::vector<std::string> g_coreStory;
std::atomic<int> g_profileFailures{0};
std::atomic<int> g_profileLoads{0};

void CoreTell(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_coreMutex);
    g_coreStory.push_back(line);
}

std::vector<std::string> CoreStory() {
    std::lock_guard<std::mutex> lock(g_coreMutex);
    return g_coreStory;
}

// The modules the core drives, as story lines.
int StoryLoadProfile(const CloudSessionFace&) {
    g_profileLoads.fetch_add(1);
    if (g_profileFailures.load() > 0) {
        g_profileFailures.fetch_sub(1);
        CoreTell("profile fail");
        return 0;
    }
    CoreTell("profile");
    return 1;
}

// A bridge's table and a cloud session for the run, or none (a Core hands
// its own).
COrvikCore::Links StoryLinks(const CStreamBridge* bridge = nullptr, const CloudSessionFace* cloud = nullptr,
                             CDeviceStatus* status = nullptr) {
    COrvikCore::Links links;
    links.status = status;
    links.stream = bridge ? &bridge->Ops() : nullptr;
    links.cloud = cloud;
    links.loadProfile = StoryLoadProfile;
    links.detectStart = [] { return 0; };
    links.detectStop = [] {};
    links.detectReset = [] { CoreTell("detect reset"); };
    links.detectCardStatus = [](int status, int) { CoreTell("detect sd " + std::to_string(status)); };
    links.detectStopTimeTimer = [] {};
    links.messagesStart = [](const CloudSessionFace&) { return 0; };
    links.messagesStop = [] {};
    links.wifiSwitchStatus = [](const CloudSessionFace&, int result) {
        CoreTell("switch status " + std::to_string(result));
        return 0;
    };
    links.firmwareStart = [] {
        CoreTell("firmware start");
        return 0;
    };
    links.firmwareStop = [] {};
    links.firmwareDeviceInfo = [] { return 0; };
    return links;
}

using CoreTest::LogOf;
using TestSupport::Eventually;
using TestSupport::ProductTableDouble;
using Lines = std::vector<std::string>;

int g_pauseBase = 0;

// Pauses the worker began in this test.
int Pauses() {
    int count = 0;
    OrvikCorePauseInfo(nullptr, &count);
    return count - g_pauseBase;
}
int PauseSeconds() {
    int seconds = 0;
    OrvikCorePauseInfo(&seconds, nullptr);
    return seconds;
}

// Waits for the worker's next pause and gives its length.
int NextPause(int count) {
    EXPECT_TRUE(TestSupport::Eventually([&] { return Pauses() >= count && PauseSeconds() > 0; }));
    return PauseSeconds();
}

bool StoryHas(const std::string& line) {
    for (const std::string& told : CoreStory())
        if (told == line) return true;
    return false;
}

// What each case starts from: the product table and cloud session fresh,
// no story.
void StartCase(ProductTableDouble& product, CoreTest::CCoreCloud& cloud) {
    cc_set_device(&product.table);
    cloud.Reset();
    {
        std::lock_guard<std::mutex> lock(g_coreMutex);
        g_coreStory.clear();
    }
    g_profileFailures.store(0);
}

void StoreAccount() {
    ASSERT_EQ(0, ConfigFileGetOps()->SetParam(CONFIG_USERNAME, "alice", 0));
    ASSERT_EQ(0, ConfigFileGetOps()->SetParam(CONFIG_NEWPRODUCTKEY, "pk", 0));
    ASSERT_EQ(0, ConfigFileGetOps()->SetParam(CONFIG_NEWSECRET, "c2VjcmV0", 0));
}

class OrvikCoreTest : public ::testing::Test {
protected:
    // The cloud session the modules reach, made first and dropped last.
    CoreTest::CCoreCloud cloud;
    // With the Wi-Fi name report the Core hands it; the run reports to it.
    CDeviceStatus m_status{CDeviceStatus::Links{[this](const char* name) { return save_wifi_setting(cloud.Face(), name); }}};
    // The Core the table reaches, made for each case once the product table
    // is set: its run drives the story's modules and reports to the status
    // above, its bridge is the product's over the case's session.
    std::optional<Core> m_core;

    Core::Links CaseLinks() {
        Core::Links links;
        links.orvik = StoryLinks(nullptr, nullptr, &m_status);
        links.cloud = cloud.Face();
        links.recorder = Core::LiveRecorderFace();
        return links;
    }

    void SetUp() override {
        StartCase(product, cloud);
        m_core.emplace(CaseLinks());
        OrvikCorePauseInfo(nullptr, &g_pauseBase);
        ASSERT_EQ(0, info_set_config_path("/etc/conf"));
        ASSERT_EQ(0, info_set_device_type("IPC"));
        ops = OrvikCoreGetOps();
        sdk_log_set_level(1);
        ASSERT_EQ(0, ConfigFileGetOps()->Init("/etc/conf"));
        ASSERT_EQ(0, ConfigFileGetOps()->Reset());
        ops->ReapplyProfile();  // intake on (the worker is not running: nothing queued)
        Online(0);
    }
    void TearDown() override {
        // A registration mode's thread asks the product table, which goes
        // with the fixture.
        ops->StopRegister();
        ops->Stop();
        ConfigFileGetOps()->Uninit();
        m_core.reset();
    }
    // The cloud library's online notice.
    static void Online(int flag) {
        StreamOnlineNotice notice{flag, 0};
        SetConfigCb(22, &notice);
    }
    // Moves the clock a second at a time until the condition holds.
    static bool AdvanceUntil(const std::function<bool()>& done) {
        return Eventually([&] {
            if (done()) return true;
            Board::Clock::Advance(1000000);
            return false;
        });
    }
    Board::Clock::ManualScope clock;
    ProductTableDouble product;
    const OrvikCoreOps* ops = nullptr;
};

TEST_F(OrvikCoreTest, NoAccountRestsUntilCheckedAgain) {
    info_set_account_state(1);  // first start after a registration
    ops->Start();
    ASSERT_TRUE(Eventually([this] { return m_status.Last() == STATUS_NOACCOUNT; }));
    EXPECT_EQ(0, Pauses());
    EXPECT_TRUE(cloud.Lib().CallsOf("Brook_Stream_StartRelay").empty());
    EXPECT_EQ(1, info_get_account_state());  // no login yet

    // Checked again: login, then offline re-checks every second, never longer.
    StoreAccount();
    const int before = Pauses();
    InsertMessage2Queue(5);
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(1, NextPause(before + i));
        Board::Clock::Advance(1000000);
    }
    EXPECT_EQ(1u, cloud.Lib().CallsOf("Brook_Stream_StartRelay").size());
    EXPECT_EQ(0, info_get_account_state());  // the first login ended the first start
}

TEST_F(OrvikCoreTest, OnlineWalkEndsAtRest) {
    StoreAccount();
    ops->Start();
    EXPECT_EQ(1, NextPause(1));
    product.Clear();
    Online(1);
    EXPECT_EQ(STATUS_LOGGED, m_status.Last());
    EXPECT_EQ(1, m_status.GetOnline());
    EXPECT_EQ((std::vector<std::pair<int, int64_t>>{{kServerStatusOnline, 0}}),
              product.Ops(TestSupport::kSlotServerStatus));
    Board::Clock::Advance(1000000);
    ASSERT_TRUE(Eventually([this] { return !cloud.Lib().CallsOf("Brook_Stream_AfterApplySetting").empty(); }));
    EXPECT_EQ((Lines{"profile", "firmware start"}), CoreStory());
    auto logs = cloud.WorkLog();
    ASSERT_EQ(1u, logs.size());
    EXPECT_EQ(1, logs[0].log);
    EXPECT_EQ(8, logs[0].level);
    EXPECT_EQ("dfsm", logs[0].actionId);
    EXPECT_EQ("prf", logs[0].word);
    EXPECT_EQ(0u, logs[0].message.find("cst,"));
    EXPECT_NE(std::string::npos, logs[0].message.find("|try,1"));
    const int pauses = Pauses();
    Board::Clock::Advance(60000000);
    EXPECT_EQ(pauses, Pauses());  // at rest
    EXPECT_EQ(0, PauseSeconds());
}

TEST_F(OrvikCoreTest, BackoffDoublesThenStartsOver) {
    StoreAccount();
    Online(1);
    g_profileFailures.store(6);
    ops->Start();
    std::vector<int> pauses;
    for (int i = 1; i <= 6; ++i) {
        pauses.push_back(NextPause(i));
        Board::Clock::Advance(static_cast<int64_t>(pauses.back()) * 1000000);
    }
    EXPECT_EQ((std::vector<int>{1, 2, 4, 8, 16, 1}), pauses);
    ASSERT_TRUE(Eventually([] { return StoryHas("profile"); }));

    // After a rest the sequence starts at 1 again.
    g_profileFailures.store(2);
    const int before = Pauses();
    InsertMessage2Queue(7);
    EXPECT_EQ(1, NextPause(before + 1));
    Board::Clock::Advance(1000000);
    EXPECT_EQ(2, NextPause(before + 2));
}

TEST_F(OrvikCoreTest, SleepServerPausesThenChecksAgain) {
    StoreAccount();
    Online(1);
    g_profileFailures.store(100);
    ops->Start();
    EXPECT_EQ(1, NextPause(1));
    int seconds = 30;
    ops->ExternalMessageHandle(14, &seconds, sizeof seconds);
    Board::Clock::Advance(1000000);  // the retry ends; nothing re-inserted
    EXPECT_EQ(30, NextPause(2));
    g_profileFailures.store(0);
    const int loads = g_profileLoads.load();
    Board::Clock::Advance(30000000);
    ASSERT_TRUE(Eventually([&] { return g_profileLoads.load() > loads; }));
    EXPECT_EQ(loads + 1, g_profileLoads.load());
}

TEST_F(OrvikCoreTest, StopEndsEveryPause) {
    StoreAccount();
    Online(1);
    g_profileFailures.store(100);
    ops->Start();
    for (int i = 1; i <= 4; ++i) Board::Clock::Advance(static_cast<int64_t>(NextPause(i)) * 1000000);
    EXPECT_EQ(16, NextPause(5));
    EXPECT_EQ(1, ops->Stop());  // returns without the clock moving

    ops->Start();
    EXPECT_EQ(1, NextPause(6));
    int seconds = 3600;
    ops->ExternalMessageHandle(14, &seconds, sizeof seconds);
    Board::Clock::Advance(1000000);  // the back-off ends; the sleep comes next
    ASSERT_TRUE(Eventually([] { return PauseSeconds() == 3600; }));
    EXPECT_EQ(1, ops->Stop());
}

TEST_F(OrvikCoreTest, NoticesAndIntake) {
    StoreAccount();
    ops->Start();
    EXPECT_EQ(1, NextPause(1));

    struct Row {
        const char* name;
        int subtype;
        std::string data;
        std::string logLine;
        std::vector<std::pair<int, int64_t>> statuses;
    };
    auto asInt = [](int v) { return std::string(reinterpret_cast<char*>(&v), sizeof v); };
    const Row rows[] = {
        {"pay", 5, "pay", "device status[pay] callback.", {{kServerStatusPay, 0}}},
        {"no service", 5, "no_service", "device status[no_service] callback.", {{kServerStatusNoService, 0}}},
        {"online", 6, asInt(1), "status: 1", {{kServerStatusOnline, 0}}},
        {"offline", 6, asInt(0), "status: 0", {{kServerStatusOffline, 0}}},
        {"reboot cause 7", 9, asInt(7), "reboot for MSG_OP_REBOOT, cause(7)(unknown)", {}},
        {"battery", 20, "", "insert message type:19", {}},
        {"device info", 21, "", "insert message type:20", {}},
        {"save wifi", 22, "", "insert message type:21", {}},
        {"wifi record too short", 4, std::string(403, 'w'), "Begin___, subtype: 4", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        product.Clear();
        std::string log = LogOf([&] {
            ops->ExternalMessageHandle(row.subtype, row.data.empty() ? nullptr : row.data.data(),
                                       static_cast<int>(row.data.size()));
            if (row.subtype == 9) {
                // The worker takes the reboot message once its offline pause ends.
                const int before = Pauses();
                Board::Clock::Advance(1000000);
                EXPECT_TRUE(Eventually([&] { return Pauses() > before; }));
            }
        });
        EXPECT_NE(std::string::npos, log.find(row.logLine));
        EXPECT_EQ(row.statuses, product.Ops(TestSupport::kSlotServerStatus));
        EXPECT_EQ(std::string::npos, log.find("SERVER_MSG_SET_WIFI"));
    }

    // Intake off: every type but 1 is dropped.
    ops->Reset();
    std::string log = LogOf([] { EXPECT_EQ(-1, InsertMessage2Queue(5)); });
    EXPECT_NE(std::string::npos, log.find("ignored message 5"));
    log = LogOf([&] { ops->ReapplyProfile(); });
    EXPECT_NE(std::string::npos, log.find("insert message type:10"));
    EXPECT_EQ(std::string::npos, log.find("ignored message"));
}

TEST_F(OrvikCoreTest, WifiSwitchResultFollowsNextLogin) {
    StoreAccount();
    ops->Start();
    EXPECT_EQ(1, NextPause(1));
    CoreWifiInfo wifi{};
    std::memset(reinterpret_cast<char*>(&wifi) + 128, 'S', 200);  // no terminator in the SSID field
    product.SetResult(TestSupport::kSlotNetwork, 1, -3);
    std::string log = LogOf([&] {
        ops->ExternalMessageHandle(4, &wifi, sizeof wifi);
        Board::Clock::Advance(1000000);
        EXPECT_TRUE(Eventually([] { return StoryHas("switch status -3"); }));
    });
    EXPECT_NE(std::string::npos, log.find("SERVER_MSG_SET_WIFI:" + std::string(128, 'S') + "\n"));
    EXPECT_NE(std::string::npos, log.find("relogin switch wifi failed."));
    int sent = 0;
    for (const std::string& line : CoreStory()) sent += line.rfind("switch status", 0) == 0;
    EXPECT_EQ(1, sent);
}

TEST_F(OrvikCoreTest, ClearAccountResetsTheStore) {
    StoreAccount();
    ops->Start();
    EXPECT_EQ(1, NextPause(1));
    product.Clear();
    const int64_t before = Board::Clock::WallMs();
    ops->ExternalMessageHandle(5, "delete", 6);
    ASSERT_TRUE(AdvanceUntil([this] { return m_status.Last() == STATUS_NOACCOUNT; }));
    char name[kConfigStringMax + 1] = {};
    ASSERT_EQ(0, ConfigFileGetOps()->GetParamEx(CONFIG_USERNAME, name, sizeof name));
    EXPECT_STREQ("", name);
    int64_t resetTime = 0;
    ASSERT_EQ(0, ConfigFileGetOps()->GetParamEx(117, &resetTime, sizeof resetTime));
    EXPECT_GE(resetTime, before);
    EXPECT_LE(resetTime, Board::Clock::WallMs());
    EXPECT_TRUE(StoryHas("detect reset"));
    EXPECT_EQ((std::vector<std::pair<int, int64_t>>{{kServerStatusRemoved, 0}}),
              product.Ops(TestSupport::kSlotServerStatus));
}

// The store's reset leaves the cloud alone; the core's reset empties the
// cloud library's work log 1 after it.
TEST_F(OrvikCoreTest, ResetAllFilesEmptiesTheStoreAndWorkLogOne) {
    StoreAccount();
    EXPECT_EQ(0, ops->ResetAllFiles());
    char name[kConfigStringMax + 1] = {};
    ASSERT_EQ(0, ConfigFileGetOps()->GetParamEx(CONFIG_USERNAME, name, sizeof name));
    EXPECT_STREQ("", name);
    const auto calls = cloud.Lib().CallsOf("Brook_Stream_ResetWorkLog");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(std::vector<std::string>{"1"}, calls[0].args);
}

TEST_F(OrvikCoreTest, SDCardReportsAndStartTwice) {
    ops->StartRegister(1);
    int32_t status = -1;
    ops->SDCardEvent(3, 0, 0);
    ops->SDCardEvent(3, 0, 0);
    ASSERT_EQ(0, ConfigFileGetOps()->GetParamEx(CONFIG_SDCARDSTATUS, &status, sizeof status));
    EXPECT_EQ(3, status);
    EXPECT_EQ((Lines{"detect sd 3"}), CoreStory());
    // A registration start forgets what was reported.
    ops->StartRegister(1);
    ops->SDCardEvent(3, 0, 0);
    EXPECT_EQ((Lines{"detect sd 3", "detect sd 3"}), CoreStory());

    ops->Start();
    std::string log = LogOf([&] { EXPECT_EQ(1, ops->Start()); });
    EXPECT_NE(std::string::npos, log.find("End___, have init!"));
}

TEST_F(OrvikCoreTest, CameraStartCountsRestarts) {
    struct Row {
        const char* count;  // null: unset
        Lines restarts;
    };
    const Row rows[] = {{nullptr, {}}, {"1", {}}, {"2", {"restart,2"}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.count ? row.count : "unset");
        if (row.count) {
            setenv("ORVIK_START_COUNT", row.count, 1);
        } else {
            unsetenv("ORVIK_START_COUNT");
        }
        cloud.Reset();
        EXPECT_EQ(0, CameraAppCameraStart());
        Lines restarts;
        for (const auto& entry : cloud.WorkLog()) {
            if (entry.actionId == "dsts" && entry.word == "launch") {
                EXPECT_EQ(1, entry.log);
                EXPECT_EQ(11, entry.level);
                restarts.push_back(entry.message);
            }
        }
        EXPECT_EQ(row.restarts, restarts);
        EXPECT_EQ(1u, cloud.Lib().CallsOf("Brook_Stream_Start").size());
        auto proxyStops = [this] {
            size_t n = 0;
            for (const auto& call : cloud.Lib().CallsOf("Brook_Stream_SetRunningConfig")) {
                if (!call.args.empty() && call.args[0] == "12") ++n;
            }
            return n;
        };
        EXPECT_EQ(0u, proxyStops());
        EXPECT_EQ(0, CameraAppCameraStop());
        EXPECT_EQ(1u, cloud.Lib().CallsOf("Brook_Stream_Stop").size());
        // A web request still waiting on the relay is abandoned, not waited out.
        EXPECT_EQ(1u, proxyStops());
    }
    unsetenv("ORVIK_START_COUNT");
}

// Each start runs one time-sync thread and each stop joins it, also when
// a start follows at once.
TEST_F(OrvikCoreTest, StopJoinsTheTimeSyncThread) {
    ASSERT_TRUE(TestSupport::ThreadsSettleAt(0, "CoreTimeSync"));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ops->Start();
        EXPECT_TRUE(Eventually([] { return TestSupport::ThreadCount("CoreTimeSync") == 1; }));
        EXPECT_EQ(1, ops->Stop());
        EXPECT_TRUE(Eventually([] { return TestSupport::ThreadCount("CoreTimeSync") == 0; }));
    }
    ops->Start();
    EXPECT_EQ(1, ops->Stop());
    ops->Start();
    // The new run has its own thread: the last stop's is gone, not reused.
    EXPECT_TRUE(Eventually([] { return TestSupport::ThreadCount("CoreTimeSync") == 1; }));
    Board::Clock::Advance(10 * 1000000);
    EXPECT_EQ(1, TestSupport::ThreadCount("CoreTimeSync"));
    EXPECT_EQ(1, ops->Stop());
    EXPECT_TRUE(Eventually([] { return TestSupport::ThreadCount("CoreTimeSync") == 0; }));
    // A second stop has nothing left to join.
    EXPECT_EQ(1, ops->Stop());
}

// The camera core started and stopped from its application table, over
// and over, with an account that logs in: each stop joins every thread its
// start made (worker, time sync, event filter, schedules and what the
// worker started), so the process is left with the threads it had.
TEST_F(OrvikCoreTest, EveryStopJoinsTheThreadsOfItsStart) {
    StoreAccount();
    const int before = TestSupport::ThreadCount();
    const std::string names = TestSupport::ThreadNames();
    ASSERT_GT(before, 0);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(0, CameraAppCameraStart());
        EXPECT_TRUE(Eventually([] { return TestSupport::ThreadCount("CoreTimeSync") == 1; }));
        EXPECT_GT(TestSupport::ThreadCount(), before);
        for (int second = 0; second < 3; ++second) Board::Clock::Advance(1000000);
        EXPECT_EQ(0, CameraAppCameraStop());
        // A joined thread is listed until the kernel has finished its exit.
        EXPECT_TRUE(Eventually([&] { return TestSupport::ThreadCount() == before; }))
            << TestSupport::ThreadNames() << "; before the start: " << names;
    }
}

// A log upload still sending when the core is uninitialised is joined
// there: the session it sends to goes with the core. (Init registers the
// full-log upload for key uploadlog 1.)
TEST_F(OrvikCoreTest, UninitJoinsALogUploadStillSending) {
    // The server asked for full logs until an hour from now.
    const int32_t until = static_cast<int32_t>(Board::Clock::WallUs() / 1000000 + 3600);
    ASSERT_EQ(0, ConfigFileGetOps()->SetParam(121, &until, sizeof until));
    sdk_log_init("/tmp", "core.log");
    sdk_log_set_max_lines(1);
    LogUploadRegisterFullCallback(cloud.Face());
    const std::string send = "Brook_Stream_SendLogFile";
    cloud.Lib().HoldCalls(send);
    SDK_LOG(3, "a line that fills the log\n");
    ASSERT_TRUE(Eventually([&] { return cloud.Lib().HeldCalls(send) == 1; }));
    // Let go only after the uninit has begun; a wait that ends early sees no send.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cloud.Lib().ReleaseCalls(send);
    });
    EXPECT_EQ(0, ops->Uninit());
    EXPECT_EQ(1u, cloud.Lib().CallsOf(send).size()) << "the upload outlived the uninit";
    release.join();
    sdk_log_init(nullptr, nullptr);
}

// --- the run state as the Core's member -------------------------------------------

// The bridge's modules as no-ops: the login's event-filter start and the
// library's notices stay out of these cases.
CStreamBridge::Links QuietBridge() {
    CStreamBridge::Links links;
    links.coreNotice = [](int, const void*, int) { return 0; };
    links.filterStart = [](std::shared_ptr<const CloudSessionFace>) {};
    links.filterStop = [] {};
    links.filterStopCombined = [] {};
    links.filterThumb = [](int, int, void*) { return 0; };
    links.serverMessage = [](const char*, const char*, int, int) { return 0; };
    return links;
}

class CoreRunTest : public ::testing::Test {
protected:
    // The cloud session the modules reach, made first and dropped last.
    CoreTest::CCoreCloud cloud;

    void SetUp() override {
        StartCase(product, cloud);
        g_pauseBase = 0;  // each Core counts its own pauses
        sdk_log_set_level(1);
        StreamOnlineNotice offline{0, 0};
        SetConfigCb(22, &offline);
    }
    // The Core's run drives the story's modules; its bridge hands on nothing.
    // The case's session and the living Core's own recorder, as the flat
    // interface hands them.
    Core::Links RunLinks() const {
        Core::Links links;
        links.orvik = StoryLinks();
        links.bridge = QuietBridge();
        links.cloud = cloud.Face();
        links.recorder = Core::LiveRecorderFace();
        return links;
    }
    // The living Core's core initialised over the board's store, with an account.
    void InitWithAccount() {
        ASSERT_EQ(0, info_set_config_path("/etc/conf"));
        ASSERT_EQ(0, info_set_device_type("IPC"));
        ASSERT_EQ(0, ops->Init());
        ASSERT_EQ(0, ConfigFileGetOps()->Reset());
        StoreAccount();
    }

    Board::Clock::ManualScope clock;
    ProductTableDouble product;
    const OrvikCoreOps* ops = OrvikCoreGetOps();
};

// Init, start, stop, start, then the Core dropped: after a stop and an
// uninit, after an uninit alone (cc_api_uninit without cc_api_stop), or
// running (as at the process's exit). The drop ends the run while the
// worker waits out a pause: the pause ends without the clock moving and the
// worker and the time-sync thread are joined. Each Core starts a fresh run:
// no pauses counted, the card's status not yet reported. Over and over,
// under the thread sanitizer too.
TEST_F(CoreRunTest, EachCoreRunsAfreshAndItsDropEndsTheRun) {
    ASSERT_TRUE(TestSupport::ThreadsSettleAt(0, "QuillCore"));
    ASSERT_TRUE(TestSupport::ThreadsSettleAt(0, "CoreTimeSync"));
    const int before = TestSupport::ThreadCount();
    const std::string names = TestSupport::ThreadNames();
    struct Row {
        const char* name;
        bool stop;
        bool uninit;
    };
    const Row rows[] = {
        {"dropped running", false, false},
        {"uninitialised running", false, true},
        {"stopped and uninitialised", true, true},
    };
    for (int round = 0; round < 3; ++round) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", round " + std::to_string(round));
            const int64_t now = Board::Clock::MonotonicUs();
            {
                Core core(RunLinks());
                InitWithAccount();
                EXPECT_EQ(0, Pauses());
                ops->SDCardEvent(3, 0, 0);
                ops->SDCardEvent(3, 0, 0);
                EXPECT_EQ((Lines{"detect sd 3"}), CoreStory());
                ops->Start();
                EXPECT_EQ(1, NextPause(1));
                EXPECT_EQ(1, ops->Stop());
                ops->Start();
                EXPECT_EQ(1, NextPause(2));
                EXPECT_TRUE(Eventually([] { return TestSupport::ThreadCount("QuillCore") == 1; }));
                EXPECT_TRUE(Eventually([] { return TestSupport::ThreadCount("CoreTimeSync") == 1; }));
                if (row.stop) {
                    EXPECT_EQ(1, ops->Stop());
                }
                if (row.uninit) {
                    EXPECT_EQ(0, ops->Uninit());
                }
            }
            EXPECT_EQ(now, Board::Clock::MonotonicUs());
            EXPECT_EQ(nullptr, Core::Live());
            EXPECT_TRUE(TestSupport::ThreadsSettleAt(0, "QuillCore"));
            EXPECT_TRUE(TestSupport::ThreadsSettleAt(0, "CoreTimeSync"));
            if (!row.uninit) ConfigFileGetOps()->Uninit();
            StartCase(product, cloud);
        }
    }
    // What the runs started through their links ends with the core's stop;
    // the last run was stopped.
    EXPECT_TRUE(Eventually([&] { return TestSupport::ThreadCount() == before; }))
        << TestSupport::ThreadNames() << "; before: " << names;
}

// The cloud session a Core is handed reaches its members (the run state's
// work logs, registration, the device behaviours, the bridge's table), and
// the card recorder it is handed the bridge's playback; the case's own
// session, which this Core is not handed, hears none of those calls.
TEST_F(CoreRunTest, TheCoreHandsItsFacesToItsMembers) {
    TestSupport::CRecordingCloudSession handed;
    TestSupport::CRecordingRecorder handedRecorder;
    Core::Links links = RunLinks();
    links.cloud = handed.Face();
    links.recorder = handedRecorder.Face();
    {
        Core core(links);
        MediaOpen(0, 2, 1000, 2000);
        EXPECT_EQ((std::vector<std::string>{"SDCardStartRead 1000 2"}), handedRecorder.Calls());
        InitWithAccount();
        core.Registration().Stop();
        core.Behaviour().HandleCallResponse(1);
        EXPECT_EQ(0, ops->ResetAllFiles());
        StreamProcessGetOps()->Stop();
        EXPECT_EQ(0, ops->Uninit());
    }
    // What each member sent, by library function (running settings by type).
    auto sent = [](TestSupport::CRecordingCloudSession& session) {
        std::set<std::string> out;
        for (const TestSupport::CloudCall& c : session.Calls())
            out.insert(c.fn == "Brook_Stream_SetRunningConfig" ? c.fn + " " + c.args[0] : c.fn);
        return out;
    };
    const std::set<std::string> fromMembers = {"Brook_Stream_ResetWorkLog", "Brook_Stream_SetRunningConfig 12",
                                               "Brook_Stream_SetRunningConfig 45", "Brook_Stream_Stop"};
    const std::set<std::string> toHanded = sent(handed);
    const std::set<std::string> toProcess = sent(cloud.Lib());
    for (const std::string& call : fromMembers) {
        SCOPED_TRACE(call);
        EXPECT_EQ(1u, toHanded.count(call));
        EXPECT_EQ(0u, toProcess.count(call));
    }
}

// The run's face job (notice 16) synchronises the faces the run is handed
// (a test's here, the Core's own otherwise): the job taken after the
// offline pause asks that synchronisation's cloud list.
TEST_F(CoreRunTest, TheFaceJobSyncsTheFacesTheRunIsHanded) {
    CFaceSync::Links faceLinks;
    faceLinks.fetchList = [](std::string*) {
        CoreTell("face list");
        return -1;
    };
    faceLinks.readFile = [](char*, int) { return 0; };
    faceLinks.startWorker = false;
    CFaceSync faces(faceLinks);
    Core::Links links = RunLinks();
    links.orvik.faces = &faces;
    {
        Core core(links);
        InitWithAccount();
        ops->Start();
        EXPECT_EQ(1, NextPause(1));
        EXPECT_FALSE(StoryHas("face list"));
        ops->ExternalMessageHandle(16, nullptr, 0);
        EXPECT_TRUE(Eventually([] {
            if (StoryHas("face list")) return true;
            Board::Clock::Advance(1000000);
            return false;
        }));
        EXPECT_EQ(1, ops->Stop());
        EXPECT_EQ(0, ops->Uninit());
    }
}

}  // namespace
