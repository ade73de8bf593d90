// Firmware updates on the manual clock: the version report and its
// back-off, server-ordered updates downloading a package from nginx (TLS,
// test CA) into the recording product, failing downloads from scripted
// servers, the installation and its watchdog, the recovery of the camera
// status, the periodic check, and a stop that ends every wait.
#include "private/mainprocess/upgrade/NetUpgrade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/message/ServerMsgProcess.h"
#include "private/mainprocess/store/CustomerConfig.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "tests/bases/httpc/peers/httpc_peers.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/support/eventually.h"
#include "tests/support/file_environment.h"
#include "tests/support/product_table_double/product_table_double.h"
#include "tests/support/test_board.h"
#include "tests/support/thread_count.h"

namespace {

using TestSupport::Eventually;
using TestSupport::kSlotUpgrade;
using TestSupport::ProductTableDouble;

constexpr int64_t kSecond = 1000000;

class NetUpgradeEnv : public ::testing::Environment {
public:
    static HttpcPeers::Nginx* nginx;
    static std::string package;
    void SetUp() override {
        ASSERT_TRUE(HttpcPeers::Ca().ok);
        nginx = new HttpcPeers::Nginx();
        ASSERT_TRUE(nginx->Start());
        package = HttpcPeers::RandomBytes(70000, 99);
        HttpcPeers::WriteFile(nginx->wwwDir() + "/files/fw.bin", package);
    }
    void TearDown() override { delete nginx; }
};
HttpcPeers::Nginx* NetUpgradeEnv::nginx = nullptr;
std::string NetUpgradeEnv::package;
const ::testing::Environment* const kNetUpgradeEnv = TestSupport::AddFileEnvironment(__FILE__, new NetUpgradeEnv);

// The package URL over TLS, with a query that must never be logged.
std::string PackageUrl(const std::string& file = "fw.bin") {
    return NetUpgradeEnv::nginx->Url("/files/" + file, true, "localhost") + "?token=s3cr3tQuery";
}

std::string OrderForm1(const std::string& url, int serviceType = 1) {
    return R"({"msgSession":7,"msgSequence":3,"msgCategory":"camera","msgContent":{"request":4097,)"
           R"("requestParams":{"serviceType":)" +
           std::to_string(serviceType) + R"(,"newServiceVersion":"2.0.1","url":")" + url +
           R"(","checkSum":"0123456789abcdef0123456789abcdef"}}})";
}

std::string CurlFetch(const std::string& url) {
    const std::string dir = HttpcPeers::MakeTempDir("upgrade-curl");
    const std::string out = dir + "/body";
    const int rc = HttpcPeers::RunProgram(
        {"/usr/bin/curl", "-s", "-f", "--cacert", HttpcPeers::Ca().caPem, "-o", out, url}, dir + "/curl.log");
    std::string body = rc == 0 ? HttpcPeers::ReadFile(out) : "curl failed";
    HttpcPeers::RemoveTree(dir);
    return body;
}

class NetUpgradeTest : public ::testing::Test {
protected:
    // The cloud session the modules reach, made first and dropped last.
    CoreTest::CCoreCloud cloud;
    Board::Clock::ManualScope m_clock;
    CDeviceInfo m_info;
    CoreTest::MemorySettings m_settings;
    ProductTableDouble m_product;
    std::mutex m_linksMutex;
    std::vector<std::string> m_links;
    std::unique_ptr<CNetUpgrade> m_upgrade;

    void SetUp() override {
        TestSupport::WriteBoardFile("/opt/pelux/ca-bundle-add.crt", HttpcPeers::ReadFile(HttpcPeers::Ca().caPem));
        cc_set_device(&m_product.table);
        cloud.Reset();
        ASSERT_EQ(0, info_set_device_id("dev-1"));
        ASSERT_EQ(0, info_set_firmware_version("1.0.0"));
        m_settings.items["status"] = 1;
        m_settings.params[CONFIG_STATUS] = "On";
        m_settings.params[CONFIG_UPDATEPRESTATUS] = "0";
        // Notices and answers take the server-message road over the
        // session the update hands them.
        m_upgrade = std::make_unique<CNetUpgrade>(CNetUpgrade::Links{
            [this] { Tell("sd check"); }, [this] { return Tell("stop sending"); }, [this] { return Tell("start sending"); },
            [this]() -> const CloudSessionFace& { return cloud.Face(); },
            [](const CloudSessionFace& session, const char* text) {
                return ResponseServerMessage(session, nullptr, text, 0, 0, 0, 1, 0);
            },
            [](const CloudSessionFace& session, const CMsgRequest& request, int type, int code,
               const ServerMsgFill& fill) { ServerMsgAnswer(session, request, type, code, fill); }});
    }
    void TearDown() override {
        m_upgrade.reset();
        cc_set_device(nullptr);
    }

    int Tell(const std::string& what) {
        std::lock_guard<std::mutex> lock(m_linksMutex);
        m_links.push_back(what);
        return 0;
    }
    std::vector<std::string> Links() {
        std::lock_guard<std::mutex> lock(m_linksMutex);
        return m_links;
    }
    bool Linked(const std::string& what) {
        for (const std::string& l : Links())
            if (l == what) return true;
        return false;
    }
    // Waits for the module to begin its next timed wait, then moves the clock.
    void AdvanceWhenWaiting(int waitsBefore, int64_t us) {
        ASSERT_TRUE(Eventually([&] { return m_upgrade->WaitsBegun() > waitsBefore; }));
        Board::Clock::Advance(us);
    }
    std::vector<int> Statuses() {
        std::vector<int> out;
        for (const auto& c : cloud.Lib().CallsOf("Brook_Stream_UpdateDeviceUpdateStatus"))
            out.push_back(std::stoi(c.args[5]));
        return out;
    }
    size_t CallCount(const std::string& fn) { return cloud.Lib().CallsOf(fn).size(); }
    std::vector<int> UpgradeOps() {
        std::vector<int> ops;
        for (const auto& op : m_product.Ops(kSlotUpgrade)) ops.push_back(op.first);
        return ops;
    }
    std::string UpgradeBytes() {
        std::string bytes;
        for (const auto& call : m_product.Calls())
            if (call.slot == kSlotUpgrade && call.op == 1) bytes += call.record;
        return bytes;
    }
    int OpCount(int op) {
        int n = 0;
        for (int o : UpgradeOps()) n += o == op;
        return n;
    }
    // Texts the core sent to the cloud (answers and its own messages).
    std::vector<std::string> Sent() {
        std::vector<std::string> out;
        for (const auto& m : cloud.Messages()) out.push_back(m.text);
        return out;
    }
    bool UpdateDone() {
        for (const auto& c : cloud.Lib().CallsOf("Brook_Stream_WriteWorkLog"))
            if (c.args[4].rfind("res,", 0) == 0) return true;
        return false;
    }
};

TEST_F(NetUpgradeTest, VersionReportBacksOffThenHappensOncePerObject) {
    cloud.Lib().ScriptResults("Brook_Stream_UpdateDeviceInfo", {-1, -1, -1, -1, -1, -1, -1});
    const std::string log = CoreTest::LogOf([&] {
        ASSERT_EQ(0, m_upgrade->Start());
        const int delays[] = {1, 2, 4, 8, 16, 32, 1};
        int waits = 0;
        for (size_t i = 0; i < sizeof delays / sizeof delays[0]; ++i) {
            SCOPED_TRACE("failure " + std::to_string(i + 1));
            ASSERT_TRUE(Eventually([&] { return m_upgrade->WaitsBegun() > waits; }));
            waits = m_upgrade->WaitsBegun();
            EXPECT_EQ(i + 1, CallCount("Brook_Stream_UpdateDeviceInfo"));
            Board::Clock::Advance(delays[i] * kSecond - 1000);
            EXPECT_EQ(i + 1, CallCount("Brook_Stream_UpdateDeviceInfo"));
            Board::Clock::Advance(1000);
        }
        // The eighth report succeeds; the camera is on, so the thread ends.
        ASSERT_TRUE(Eventually([this] { return CallCount("Brook_Stream_UpdateDeviceInfo") == 8; }));
        ASSERT_TRUE(Eventually([] { return TestSupport::ThreadCount("NETUPGRADE") == 0; }));
    });
    EXPECT_NE(std::string::npos, log.find("UpdateDeviceInfo succeed."));
    EXPECT_NE(std::string::npos, log.find("succeed exit."));
    const auto call = cloud.Lib().CallsOf("Brook_Stream_UpdateDeviceInfo").back();
    EXPECT_EQ(info_get_device_id(), call.args[2]);
    EXPECT_EQ("1.0.0", call.args[4]);
    // Once reported, a report only waits its 2 s: no second call.
    const int waits = m_upgrade->WaitsBegun();
    auto again = std::async(std::launch::async, [&] { return m_upgrade->UpdateDeviceInfo(); });
    AdvanceWhenWaiting(waits, 2 * kSecond);
    EXPECT_EQ(0, again.get());
    EXPECT_EQ(8u, CallCount("Brook_Stream_UpdateDeviceInfo"));
    // A new start finds it reported.
    ASSERT_EQ(0, m_upgrade->Start());
    ASSERT_TRUE(Eventually([] { return TestSupport::ThreadCount("NETUPGRADE") == 0; }));
    EXPECT_EQ(8u, CallCount("Brook_Stream_UpdateDeviceInfo"));
}

TEST_F(NetUpgradeTest, ServerOrderDownloadsThePackageAndInstallsIt) {
    const std::string url = PackageUrl();
    int second = 0;
    m_product.onCall = [&](const TestSupport::ProductCall& call) {
        // A second order while this one runs does nothing.
        if (call.slot == kSlotUpgrade && call.op == 0) second = m_upgrade->AutoUpdate("app", "{}", 0, "upgd:2");
    };
    const std::string log = CoreTest::LogOf([&] {
        ASSERT_EQ(0, m_upgrade->AutoUpdate("app", OrderForm1(url).c_str(), 0, "upgd:1"));
        ASSERT_TRUE(Eventually([&] { return UpdateDone(); }));
        ASSERT_TRUE(Eventually([] { return TestSupport::ThreadCount("UPDATE") == 0; }));
    });
    m_product.onCall = nullptr;
    // The installation never came back: after 600 s the camera is restored
    // and the product told. The watchdog may begin its wait a moment after
    // the update thread ended, so after the clock moved: a wait begun since
    // is moved past too.
    int waits = m_upgrade->WaitsBegun();
    Board::Clock::Advance(CNetUpgrade::kInstallWatchdogUs);
    ASSERT_TRUE(Eventually([&] {
        if (OpCount(6) == 1) return true;
        const int now = m_upgrade->WaitsBegun();
        if (now != waits) {
            waits = now;
            Board::Clock::Advance(CNetUpgrade::kInstallWatchdogUs);
        }
        return false;
    }));
    m_upgrade->Stop();
    EXPECT_EQ("On", m_settings.params[CONFIG_STATUS]);
    EXPECT_EQ(1, m_settings.items["status"]);
    EXPECT_EQ(-1, second);
    EXPECT_NE(std::string::npos, log.find("some body upgrade!"));
    EXPECT_EQ((std::vector<int>{1, 3, 5}), Statuses());
    EXPECT_EQ(0, OpCount(4));
    ASSERT_FALSE(UpgradeOps().empty());
    EXPECT_EQ(0, UpgradeOps().front());
    EXPECT_EQ(1, OpCount(2));
    EXPECT_EQ(6, UpgradeOps().back());
    EXPECT_EQ(CurlFetch(url), UpgradeBytes());
    EXPECT_EQ(NetUpgradeEnv::package, UpgradeBytes());
    const auto prepare = m_product.Calls();
    EXPECT_NE(std::string::npos, prepare[0].record.find("type=1|value=0|size=70000|md5=0123456789abcdef"));
    // The camera went off for the update: the store, the cloud, the profile.
    // Only the media stops: the statuses still reach the relay.
    EXPECT_TRUE(Linked("stop sending"));
    EXPECT_TRUE(Linked("sd check"));
    {
        auto& texts = m_settings.textWrites;
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(std::make_pair(static_cast<int>(CONFIG_STATUS), std::string("OffUpdate")), texts.front());
    }
    EXPECT_NE(m_settings.itemWrites.end(), std::find(m_settings.itemWrites.begin(), m_settings.itemWrites.end(),
                                                     std::make_pair(std::string("status"), 5)));
    EXPECT_NE(m_settings.paramWrites.end(), std::find(m_settings.paramWrites.begin(), m_settings.paramWrites.end(),
                                                      std::make_pair(static_cast<int>(CONFIG_UPDATEPRESTATUS), 1)));
    // The update id of status 1 is kept, then sent with status 3.
    const auto calls = cloud.Lib().CallsOf("Brook_Stream_UpdateDeviceUpdateStatus");
    EXPECT_EQ("", calls[0].args[6]);
    EXPECT_EQ("update-1", calls[1].args[6]);
    EXPECT_EQ("2.0.1", calls[0].args[7]);
    // Media sending paused around the download.
    std::vector<long long> running;
    for (const auto& s : cloud.RunningSettings())
        if (s.type == 0) running.push_back(s.value);
    EXPECT_EQ((std::vector<long long>{0, 1}), running);
    // The last progress answer has the whole size.
    std::string lastProgress;
    for (const std::string& t : Sent())
        if (t.find("totalSize") != std::string::npos) lastProgress = t;
    EXPECT_NE(std::string::npos, lastProgress.find("\"size\": 70000"));
    EXPECT_NE(std::string::npos, lastProgress.find("\"totalSize\": 70000"));
    // Nothing of the URL's query or the secret in the log.
    EXPECT_EQ(std::string::npos, log.find("s3cr3tQuery"));
    const std::string secret = calls[0].args[1];
    if (!secret.empty()) { EXPECT_EQ(std::string::npos, log.find(secret)); }
}

TEST_F(NetUpgradeTest, ProgressIsAnsweredEveryThreeSecondsWhileTheDownloadRuns) {
    // The product takes its time over each block: the clock moves meanwhile.
    std::atomic<int> blocks{0};
    m_product.onCall = [&](const TestSupport::ProductCall& call) {
        if (call.slot != kSlotUpgrade || call.op != 1 || blocks.fetch_add(1) != 0) return;
        // The progress thread's wait is the module's first timed wait.
        ASSERT_TRUE(Eventually([&] { return m_upgrade->WaitsBegun() > 0; }));
        Board::Clock::Advance(CNetUpgrade::kProgressUs);
        ASSERT_TRUE(Eventually([&] {
            for (const std::string& t : Sent())
                if (t.find("totalSize") != std::string::npos) return true;
            return false;
        }));
    };
    ASSERT_EQ(0, m_upgrade->AutoUpdate("app", OrderForm1(PackageUrl()).c_str(), 0, "upgd:1"));
    ASSERT_TRUE(Eventually([&] { return UpdateDone(); }));
    m_upgrade->Stop();
    m_product.onCall = nullptr;
    int progress = 0;
    for (const std::string& t : Sent()) progress += t.find("totalSize") != std::string::npos;
    // One during the download, one at its end, one for the finished download.
    EXPECT_EQ(3, progress);
}

// Every failed download, a refused one included, is reported as status 4
// (never as an installation), answered as a failure and the camera restored.
TEST_F(NetUpgradeTest, FailedDownloadsAbortRestoreTheCameraAndAnswerTheFailure) {
    using HttpcPeers::StepClose;
    using HttpcPeers::StepRecv;
    using HttpcPeers::StepSend;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n";
    const std::string shortGet = head + std::string(100, 'x');
    std::vector<std::string> connections;
    for (int i = 0; i < 4; ++i) {
        connections.push_back(HttpcPeers::Connection({StepRecv(), StepSend(head), StepClose()}));
        connections.push_back(HttpcPeers::Connection({StepRecv(), StepSend(shortGet), StepClose()}));
    }
    HttpcPeers::PyPeer shortPeer;
    ASSERT_TRUE(shortPeer.StartScript(HttpcPeers::Script(connections)));
    const std::string plainUrl = "http://127.0.0.1:" + std::to_string(shortPeer.port()) + "/fw.bin?token=s3cr3tQuery";
    const std::string allowHttp = "firmware_allow_http = 1\n";
    struct Case {
        const char* name;
        std::string url;
        std::string conf;       // added to the product settings
        int packageResult;      // the product's answer to each chunk
        int prepares;           // upgrade op 0
        int aborts;             // upgrade op 4
        size_t plainRequests;   // requests the plain server saw in all
        const char* logged;
    };
    const Case cases[] = {
        {"HEAD answered 404", PackageUrl("missing.bin"), "", 0, 0, 1, 0, "  cnt=3"},
        {"plain http refused", plainUrl, "", 0, 0, 0, 0, "package url refused: not https"},
        {"plain http allowed, body shorter than announced", plainUrl, allowHttp, 0, 3, 1, 6, "  cnt=3"},
        {"package refused by the product", PackageUrl(), "", -1, 3, 1, 6, "  cnt=3"},
    };
    const std::string conf = TestSupport::ReadBoardFile("/opt/pelux/product.conf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::WriteBoardFile("/opt/pelux/product.conf", conf + c.conf);
        Board::ReloadRoot();
        cloud.Reset();
        m_product.Clear();
        m_product.SetResult(kSlotUpgrade, 1, c.packageResult);
        {
            std::lock_guard<std::mutex> lock(m_linksMutex);
            m_links.clear();
        }
        m_settings.params[CONFIG_STATUS] = "On";
        m_settings.params[CONFIG_UPDATEPRESTATUS] = "0";
        const std::string log = CoreTest::LogOf([&] {
            ASSERT_EQ(0, m_upgrade->AutoUpdate("app", OrderForm1(c.url).c_str(), 0, "upgd:1"));
            ASSERT_TRUE(Eventually([&] { return UpdateDone(); }));
            ASSERT_TRUE(Eventually([] { return TestSupport::ThreadCount("UPDATE") == 0; }));
        });
        EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
        EXPECT_EQ(std::string::npos, log.find("s3cr3tQuery"));
        EXPECT_EQ(c.prepares, OpCount(0));
        EXPECT_EQ(c.aborts, OpCount(4));
        EXPECT_EQ(0, OpCount(2));
        EXPECT_EQ((std::vector<int>{1, 4}), Statuses());
        EXPECT_EQ(c.plainRequests, shortPeer.Requests().size());
        bool dwn = false;
        for (const auto& e : cloud.WorkLog()) dwn |= e.word == "dwn" && e.message == "res,3";
        EXPECT_TRUE(dwn);
        bool failure = false;
        for (const std::string& t : Sent()) failure |= t.find("-1879048193") != std::string::npos;
        EXPECT_TRUE(failure);
        // Restored: the status before the update (0 counts as on).
        EXPECT_TRUE(Eventually([&] { return Linked("start sending"); }));
        m_upgrade->Stop();
        EXPECT_EQ("On", m_settings.params[CONFIG_STATUS]);
    }
    m_product.SetResult(kSlotUpgrade, 1, 0);
    TestSupport::WriteBoardFile("/opt/pelux/product.conf", conf);
    Board::ReloadRoot();
}

TEST_F(NetUpgradeTest, FailedInstallationReportsStatusEight) {
    m_product.SetResult(kSlotUpgrade, 2, -1);
    ASSERT_EQ(0, m_upgrade->AutoUpdate("app", OrderForm1(PackageUrl()).c_str(), 0, "upgd:1"));
    ASSERT_TRUE(Eventually([&] { return UpdateDone(); }));
    m_upgrade->Stop();
    EXPECT_EQ((std::vector<int>{1, 3, 5, 8}), Statuses());
    bool res4 = false;
    for (const auto& e : cloud.WorkLog()) res4 |= e.word == "ins" && e.message == "res,4";
    EXPECT_TRUE(res4);
}

TEST_F(NetUpgradeTest, StartedInTheUpdateStateTheCameraIsRestoredAndTheServerTold) {
    struct Case {
        const char* name;
        std::string previous;  // key 12
        int restored;
    };
    const Case cases[] = {{"previous status 5", "5", 1}, {"previous status 0", "0", 1}, {"previous 4", "4", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.Reset();
        m_settings.params[CONFIG_STATUS] = "OffUpdate";
        m_settings.params[CONFIG_UPDATEPRESTATUS] = c.previous;
        m_settings.items["status"] = 5;
        const int waits = m_upgrade->WaitsBegun();
        ASSERT_EQ(0, m_upgrade->Start());
        ASSERT_TRUE(Eventually([this] {
            for (const std::string& t : Sent())
                if (t.find("4098") != std::string::npos) return true;
            return false;
        }));
        // The next round, a second on, finds the camera restored and ends.
        AdvanceWhenWaiting(waits, kSecond);
        ASSERT_TRUE(Eventually([] { return TestSupport::ThreadCount("NETUPGRADE") == 0; }));
        m_upgrade->Stop();
        EXPECT_EQ(7, Statuses().front());
        EXPECT_EQ(c.restored, m_settings.items["status"]);
        EXPECT_EQ("On", m_settings.params[CONFIG_STATUS]);
        std::string started;
        for (const std::string& t : Sent())
            if (t.find("4098") != std::string::npos) started = t;
        EXPECT_NE(std::string::npos, started.find("\"value\": 0"));
    }
}

// After a restart the relay sessions may not take messages yet: the
// update-over message is sent again a second later until it leaves.
TEST_F(NetUpgradeTest, UpdateOverMessageIsSentAgainUntilTheSessionTakesIt) {
    m_settings.params[CONFIG_STATUS] = "OffUpdate";
    m_settings.params[CONFIG_UPDATEPRESTATUS] = "1";
    m_settings.items["status"] = 5;
    cloud.Lib().ScriptResults("Brook_Stream_SendXMPPMessage", {BROOK_ERR_NO_WRITER, BROOK_ERR_FAIL});
    auto overMessages = [this] {
        size_t n = 0;
        for (const std::string& t : Sent()) n += t.find("4098") != std::string::npos;
        return n;
    };
    ASSERT_EQ(0, m_upgrade->Start());
    ASSERT_TRUE(Eventually([&] { return overMessages() == 1; }));
    // Each refusal is followed by a wait of a second on the clock.
    ASSERT_TRUE(Eventually([&] {
        if (overMessages() >= 3) return true;
        Board::Clock::Advance(kSecond / 4);
        return false;
    }));
    for (int i = 0; i < 20; ++i) Board::Clock::Advance(kSecond);
    // Taken the third time: nothing more is sent.
    for (const auto& c : cloud.Lib().CallsOf("Brook_Stream_SendXMPPMessage")) {
        EXPECT_EQ("0", c.args[2]);  // the library's own wait for the write
        EXPECT_EQ("1", c.args[3]);  // a request of the camera's own
    }
    m_upgrade->Stop();
    EXPECT_EQ(3u, overMessages());
}

TEST_F(NetUpgradeTest, UnexpectedOffIsSwitchedBackOn) {
    struct Case {
        const char* name;
        int status;
        std::string key25;
        int result;
        const char* sending;
    };
    const Case cases[] = {
        {"off", 0, "On", 1, "start sending"},
        {"off by schedule", 3, "On", 0, "stop sending"},
        {"on", 1, "On", 0, "start sending"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_links.clear();
        m_settings.items["status"] = c.status;
        m_settings.params[CONFIG_STATUS] = c.key25;
        EXPECT_EQ(c.result, m_upgrade->RecoveryUnexpectedOffStatus());
        EXPECT_EQ(c.result ? 1 : c.status, m_settings.items["status"]);
        EXPECT_TRUE(Linked(c.sending));
    }
}

TEST_F(NetUpgradeTest, StopEndsARecoveryThatNeverSucceeds) {
    // The cloud refuses every status: the failed update recovers for ever.
    std::vector<int> refusals(200, -1);
    cloud.Lib().ScriptResults("Brook_Stream_SaveSettingByPaths", refusals);
    cloud.Lib().ScriptResults("Brook_Stream_CheckMultiCameraV2", {-1, -1, -1});
    ASSERT_EQ(0, m_upgrade->AutoUpdate("app", "not json", 0, "upgd:1"));
    const int threads = TestSupport::ThreadCount();
    ASSERT_TRUE(Eventually([&] { return m_upgrade->WaitsBegun() > 0; }));
    AdvanceWhenWaiting(0, CNetUpgrade::kRecoveryPauseUs);
    ASSERT_TRUE(Eventually([&] { return m_upgrade->WaitsBegun() > 1; }));
    m_upgrade->Stop();
    EXPECT_TRUE(TestSupport::ThreadsSettleAt(0, "UPDATE"));
    EXPECT_TRUE(Eventually([&] { return TestSupport::ThreadCount() < threads; }));
    EXPECT_EQ(3u, CallCount("Brook_Stream_CheckMultiCameraV2"));
    bool res2 = false;
    for (const auto& e : cloud.WorkLog()) res2 |= e.message == "res,2";
    EXPECT_TRUE(res2);
}

TEST_F(NetUpgradeTest, PeriodicCheckAsksAfterIntervalAndWaitAndInstalls) {
    struct Case {
        const char* name;
        int interval, wait;  // minutes, as stored
        int sinceLast;       // minutes since the last check
        int expectMinutes;   // until the cloud is asked
    };
    const Case cases[] = {
        {"5 minutes become 10", 5, 0, 6, 4},
        {"interval then wait", 20, 1, 19, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.Reset();
        m_product.Clear();
        TestSupport::CRecordingCloudSession::UpdateAnswer answer;
        answer.record.updateType = 1;
        answer.record.autoInstall = 1;
        answer.record.urlType = 1;
        std::snprintf(answer.record.checksum, sizeof answer.record.checksum, "%s", "0123456789abcdef");
        answer.url = PackageUrl();
        cloud.Lib().SetUpdateAnswer(answer);
        const int64_t now = Board::Clock::WallMs();
        m_settings.params[CONFIG_INTERVAL] = std::to_string(c.interval);
        m_settings.params[CONFIG_WAIT] = std::to_string(c.wait);
        m_settings.params[CONFIG_LASTUPDATETIME] = std::to_string(now - c.sinceLast * 60000LL);
        const int base = m_upgrade->WaitsBegun();
        ASSERT_EQ(0, m_upgrade->StartCheckUpdateInterval());
        EXPECT_EQ(0, m_upgrade->StartCheckUpdateInterval());  // already running
        ASSERT_TRUE(Eventually([&] { return m_upgrade->WaitsBegun() > base; }));
        int64_t elapsed = 0;
        while (CallCount("Brook_Stream_CheckMultiCameraV2") == 0 && elapsed < 30 * 60 * kSecond) {
            const int waits = m_upgrade->WaitsBegun();
            AdvanceWhenWaiting(waits - 1, CNetUpgrade::kCheckPollUs);
            ASSERT_TRUE(Eventually([&] {
                return m_upgrade->WaitsBegun() > waits || CallCount("Brook_Stream_CheckMultiCameraV2") > 0;
            }));
            elapsed += CNetUpgrade::kCheckPollUs;
        }
        EXPECT_GE(elapsed, c.expectMinutes * 60 * kSecond);
        EXPECT_LE(elapsed, c.expectMinutes * 60 * kSecond + 2 * CNetUpgrade::kCheckPollUs);
        ASSERT_TRUE(Eventually([&] { return OpCount(2) == 1; }));
        m_upgrade->Stop();
        EXPECT_EQ(NetUpgradeEnv::package, UpgradeBytes());
        EXPECT_EQ(0, cloud.Lib().OpenUpdateAnswers());
        EXPECT_EQ(std::to_string(now + elapsed / 1000), m_settings.params[CONFIG_LASTUPDATETIME]);
    }
}

TEST(NetUpgradeParse, BothOrderFormsFillTheirFieldsWithinBounds) {
    const std::string longUrl = "https://h/" + std::string(1030, 'u');  // 1040 characters
    struct Case {
        const char* name;
        std::string text;
        int result;
        int urlType;
        std::string url, checksum, v1, v2, v3;
    };
    const Case cases[] = {
        {"service type 1", R"({"serviceType":1,"newServiceVersion":"2.0","url":"https://a/b","checkSum":"c1"})", 1, 1,
         "https://a/b", "c1", "2.0", "2.0", "2.0"},
        {"service type 2, lower-case checksum",
         R"({"msgContent":{"requestParams":{"serviceType":2,"newServiceVersion":"3.1","url":"u","checksum":"c2"}}})",
         1, 2, "u", "c2", "", "3.1", "3.1"},
        {"url type form",
         R"({"urltype":3,"url":"https://x","checkSum":"c3","firmwareversion":"f","cameraappversion":"a",)"
         R"("quorvelappversion":"q"})",
         1, 3, "https://x", "c3", "f", "a", "q"},
        {"no URL", R"({"serviceType":1,"newServiceVersion":"2.0"})", 0, 1, "", "", "2.0", "2.0", "2.0"},
        {"URL too long to use", R"({"urltype":1,"url":")" + longUrl + R"("})", 0, 1, "", "", "", "", ""},
        {"checksum too long",
         R"({"urltype":1,"url":"u","checkSum":")" + std::string(34, 'c') + R"("})", 1, 1, "u", "", "", "", ""},
        {"neither form", R"({"request":4097})", 0, 0, "", "", "", "", ""},
        {"not JSON", "crate", -1, 0, "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetUpgradeInfo info;
        EXPECT_EQ(c.result, NetUpgradeParseMessage(c.text.c_str(), &info));
        EXPECT_EQ(c.urlType, info.urlType);
        EXPECT_EQ(c.url, info.url);
        EXPECT_EQ(c.checksum, info.checksum);
        EXPECT_EQ(c.v1, info.versions[0]);
        EXPECT_EQ(c.v2, info.versions[1]);
        EXPECT_EQ(c.v3, info.versions[2]);
    }
}

}  // namespace
