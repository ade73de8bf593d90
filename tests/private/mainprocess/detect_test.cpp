// The detection thread: the SD check's rules (clock, format by service, free
// size, account, camera status, card), the SD-card status handling and its
// upload back-off on the seam clock, a recording whose card writes failed
// started again with its status reported, registration results to the
// product, the SIM report's spacing and a stop during a long back-off.
#include "private/mainprocess/detection/Detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "private/mainprocess/CameraApp.h"
#include "private/mainprocess/OrvikCore.h"
#include "private/mainprocess/StreamProcess.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/setting/SettingReport.h"
#include "private/mainprocess/store/CustomerConfig.h"
#include "sdk/api/cc_api.h"
#include "src/cg/board/clock.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/eventually.h"
#include "tests/support/peer_command.h"
#include "tests/support/product_table_double/product_table_double.h"
#include "tests/support/thread_count.h"
#include "tests/support/recording_recorder/recording_recorder.h"

namespace {

using Lines = std::vector<std::string>;

constexpr int64_t kValidWallUs = 1709335800000000LL;

// The recorder calls that start or stop recording.
Lines StartsAndStops(const TestSupport::CRecordingRecorder& recorder) {
    Lines out;
    for (const std::string& call : recorder.Calls())
        if (call.rfind("SDCardStart ", 0) == 0 || call == "SDCardStop") out.push_back(call);
    return out;
}

// The links the Core hands the detection, over the test's cloud session
// and recorder: the real application table, run state, stream process and
// setting report.
CDetect::Links DetectTestLinks(const CoreTest::CCoreCloud& cloud, TestSupport::CRecordingRecorder& recorder) {
    CDetect::Links links;
    links.isRecording = [] { return CameraAppGetOps()->IsSDCardRecording(); };
    links.startRecording = [](int format) { return CameraAppGetOps()->SDCardStartRecordData(format); };
    links.stopRecording = [] { return CameraAppGetOps()->SDCardStopRecordData(); };
    links.unplugCard = [] { return CameraAppGetOps()->UnplugSDcard(); };
    links.checkAccount = [] { return OrvikCoreGetOps()->CheckLocalAccount(); };
    links.loginStatus = [](int* online, int* service) { StreamProcessGetOps()->GetLoginStatus(online, service); };
    links.saveCardStatus = [session = cloud.Shared()](int status) { return save_sdcard_status(*session, status); };
    links.cloud = cloud.Shared();
    links.recorder = std::make_shared<const SDCardRecorderFace>(recorder.Face());
    return links;
}

class DetectTest : public ::testing::Test {
protected:
    // The cloud session the modules reach, made first and dropped last.
    CoreTest::CCoreCloud cloud;
    // The recorder the modules reach, made first and dropped last.
    TestSupport::CRecordingRecorder m_recorder;
    // The Core whose bridge the application table's card control reaches,
    // over the two above (its device record the module reads).
    CoreTest::CCaseBridge m_bridge{cloud.Face(), m_recorder.Face()};
    // The detection's links (a test may drop them).
    std::optional<CDetect> m_detect{std::in_place, DetectTestLinks(cloud, m_recorder)};

    void SetUp() override {
        cc_set_device(&product_.table);
        m_recorder.Reset();
        m_recorder.SetStatus(3);
        m_recorder.SetFreeSize(20);
        cloud.Lib().Reset();
        int none = 0;
        info_set_device_features(&none, 1);
        info_set_device_type("IPC");
        info_set_sdcard_path("/mnt/sdcard");
        settings_.params[CONFIG_USERNAME] = "user";
        settings_.params[CONFIG_NEWPRODUCTKEY] = "key";
        settings_.params[CONFIG_NEWSECRET] = "secret";
        settings_.params[CONFIG_SDRECORDFORMAT] = "2";
        settings_.items["status"] = 1;
        StreamState::online = 1;
        StreamState::service = 1;
    }
    void TearDown() override {
        if (m_detect) m_detect->Stop();
        CameraAppGetOps()->SDCardStopRecordData();
        info_set_sdcard_path(nullptr);
        cc_set_device(nullptr);
    }
    // A frame of channel 0 through the frame path, then as the cloud
    // session's recording buffer delivers it.
    void Record(uint8_t type, uint32_t seq) {
        MediaFrameHeader f{};
        f.mediaType = kMediaFrameVideo;
        f.frameType = type;
        f.packetValue = seq;
        CameraAppGetOps()->SDCardRecordData(0, &f, 0);
        TestSupport::CRecordingCloudSession& lib = cloud.Lib();
        if (StreamBufferFrameCb deliver = lib.AttachedBufferCallback()) deliver(lib.AttachedBuffer(), &f);
    }
    // The card statuses uploaded so far, in order.
    std::vector<int> UploadedStatuses() {
        std::vector<int> out;
        for (const auto& call : cloud.Lib().CallsOf("Brook_Stream_SaveSettingByPaths")) {
            // {"paths":[{"path":"profile/general/sdCard","element":"<sdCard><status>N</status>..."}]}
            const std::string& json = call.args[2];
            const size_t card = json.find("<sdCard><status>");
            if (card != std::string::npos) out.push_back(std::atoi(json.c_str() + card + 16));
        }
        return out;
    }
    // One check from a stopped recording: the recorder's starts and stops.
    Lines CheckFromStopped() {
        CameraAppGetOps()->SDCardStopRecordData();
        m_recorder.Reset();
        m_recorder.SetStatus(3);
        m_recorder.SetFreeSize(free_);
        m_detect->CheckSDCardRecording();
        return StartsAndStops(m_recorder);
    }

    Board::Clock::ManualScope clock_{1000000000LL, kValidWallUs};
    TestSupport::ProductTableDouble product_;
    CoreTest::MemorySettings settings_;
    uint64_t free_ = 20;
};

TEST_F(DetectTest, TheSDCheckStartsRecordingOnlyWhenEverythingAllowsIt) {
    struct Row {
        const char* name;
        int64_t wallUs;
        uint64_t free;
        const char* format;  // key 124
        int service;
        int camera;
        bool account;
        bool card;
        Lines want;
    } rows[] = {
        {"clock at the validity edge", 1602402475000000LL, 20, "2", 1, 1, true, true, {}},
        {"one second later", 1602402476000000LL, 20, "2", 1, 1, true, true, {"SDCardStart 0 2"}},
        {"by service, state 2: MP4", kValidWallUs, 20, "3", 2, 1, true, true, {"SDCardStart 0 1"}},
        {"by service, state 1: raw", kValidWallUs, 20, "3", 1, 1, true, true, {"SDCardStart 0 2"}},
        {"MP4 asked for", kValidWallUs, 20, "1", 1, 1, true, true, {"SDCardStart 0 1"}},
        {"free size 19", kValidWallUs, 19, "2", 1, 1, true, true, {}},
        {"no account", kValidWallUs, 20, "2", 1, 1, false, true, {}},
        {"camera off", kValidWallUs, 20, "2", 1, 0, true, true, {}},
        {"no card", kValidWallUs, 20, "2", 1, 1, true, false, {}},
        {"no service: no check at all", kValidWallUs, 20, "2", 0, 1, true, true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Board::Clock::SetWallUs(row.wallUs);
        free_ = row.free;
        settings_.params[CONFIG_SDRECORDFORMAT] = row.format;
        StreamState::service = row.service;
        settings_.items["status"] = row.camera;
        if (row.account)
            settings_.params[CONFIG_USERNAME] = "user";
        else
            settings_.params.erase(CONFIG_USERNAME);
        info_set_sdcard_path(row.card ? "/mnt/sdcard" : nullptr);
        EXPECT_EQ(row.want, CheckFromStopped());
        EXPECT_EQ(row.want.empty() ? 0 : 1, CameraAppGetOps()->IsSDCardRecording());
    }
}

TEST_F(DetectTest, AFormatChangeOrALostServiceStopsARunningRecording) {
    settings_.params[CONFIG_SDRECORDFORMAT] = "1";
    EXPECT_EQ(Lines{"SDCardStart 0 1"}, CheckFromStopped());
    m_detect->CheckSDCardRecording();  // nothing changed: nothing done
    EXPECT_EQ(Lines{"SDCardStart 0 1"}, StartsAndStops(m_recorder));

    settings_.params[CONFIG_SDRECORDFORMAT] = "2";
    m_detect->CheckSDCardRecording();
    EXPECT_EQ((Lines{"SDCardStart 0 1", "SDCardStop", "SDCardStart 0 2"}), StartsAndStops(m_recorder));

    StreamState::service = 0;
    const std::string log = CoreTest::LogOf([this] { m_detect->CheckSDCardRecording(); });
    EXPECT_NE(std::string::npos, log.find("can not get record mode now"));
    EXPECT_EQ((Lines{"SDCardStart 0 1", "SDCardStop", "SDCardStart 0 2", "SDCardStop"}), StartsAndStops(m_recorder));
    EXPECT_EQ(0, CameraAppGetOps()->IsSDCardRecording());
}

TEST_F(DetectTest, UnpluggedCardsCloseTheWriterAndAReturningCardRecordsAgain) {
    EXPECT_EQ(Lines{"SDCardStart 0 2"}, CheckFromStopped());
    Record('I', 1);
    ASSERT_EQ(1, m_recorder.OpenWriters());

    m_recorder.Reset();
    m_recorder.SetStatus(1);
    info_set_sdcard_path(nullptr);  // as the event entry does for status 1
    m_detect->UpdateSDCardStatus(1, 1);
    EXPECT_EQ((Lines{"SDCardStopWriteData 1", "SDCardStop"}), m_recorder.Calls());
    EXPECT_EQ(0, m_recorder.OpenWriters());
    // An abnormal report while no card is known changes nothing.
    const std::string log = CoreTest::LogOf([this] { m_detect->UpdateSDCardStatus(2, 1); });
    EXPECT_NE(std::string::npos, log.find("sdcard not exist, ignore abnormal status"));
    m_detect->CheckSDCardRecording();  // no card: the kept buffer goes
    EXPECT_EQ(0, CameraAppGetOps()->IsSDCardRecording());

    m_recorder.Reset();
    m_recorder.SetStatus(3);
    m_recorder.SetFreeSize(20);
    info_set_sdcard_path("/mnt/sdcard");
    m_detect->UpdateSDCardStatus(3, 1);
    m_detect->CheckSDCardRecording();
    EXPECT_EQ(Lines{"SDCardStart 0 2"}, StartsAndStops(m_recorder));
    Record('P', 2);
    EXPECT_EQ(0, m_recorder.OpenWriters());
    Record('I', 3);
    EXPECT_EQ(1, m_recorder.OpenWriters());
}

// What the check, the card-status entry and the thread do goes through the
// links the detection is handed: with none, a check that would start a
// recording starts none, an unplugged card closes no writer, and the
// thread writes no reboot cause and uploads no status.
TEST_F(DetectTest, WithoutLinksNothingRecordsAndNothingGoesOut) {
    EXPECT_EQ(Lines{"SDCardStart 0 2"}, CheckFromStopped());
    Record('I', 1);
    ASSERT_EQ(1, m_recorder.OpenWriters());
    m_detect.reset();
    CDetect bare{CDetect::Links()};
    m_recorder.Reset();
    bare.UpdateSDCardStatus(1, 1);
    EXPECT_EQ(Lines{}, m_recorder.Calls());
    EXPECT_EQ(1, m_recorder.OpenWriters());
    CameraAppGetOps()->SDCardStopRecordData();

    m_recorder.Reset();
    bare.CheckSDCardRecording();
    EXPECT_EQ(Lines{}, StartsAndStops(m_recorder));
    cloud.Lib().Reset();
    bare.UpdateSDCardStatus(3, 1);
    ASSERT_EQ(0, bare.Start());
    ASSERT_TRUE(TestSupport::Eventually([&bare] { return bare.WaitDeadlineUs() != 0; }));
    bare.Stop();
    EXPECT_EQ(0, bare.WaitDeadlineUs());
    EXPECT_TRUE(cloud.Lib().CallsOf("Brook_Stream_WriteWorkLog").empty());
    EXPECT_EQ(std::vector<int>{}, UploadedStatuses());
}

TEST_F(DetectTest, ARecordingWhoseWritesFailedIsStartedAgainAndTheCloudHearsOfBoth) {
    ASSERT_EQ(0, m_detect->Start());
    m_detect->RequestSDCheck();
    ASSERT_TRUE(TestSupport::Eventually([this] { return StartsAndStops(m_recorder) == Lines{"SDCardStart 0 2"}; }));
    Record('I', 1);
    ASSERT_EQ(1, m_recorder.OpenWriters());

    // The recorder gives up on the card: the writer goes, the card is
    // reported abnormal, and nothing starts before the delay is over.
    // The card control tells the living Core's detection; this test's
    // detection is told as the Core tells its own.
    const auto failOnce = [this](uint8_t type, uint32_t seq) {
        m_recorder.FailWriteAfter(0, 2);
        Record(type, seq);
        EXPECT_EQ(0, m_recorder.OpenWriters());
        m_detect->CardWriteFailed();
    };
    ASSERT_TRUE(TestSupport::Eventually([this] { return m_detect->WaitDeadlineUs() != 0; }));
    const size_t uploaded = UploadedStatuses().size();
    const auto uploadedSince = [this, uploaded] {
        const std::vector<int> all = UploadedStatuses();
        return std::vector<int>(all.begin() + static_cast<std::ptrdiff_t>(std::min(uploaded, all.size())), all.end());
    };
    failOnce('P', 2);
    ASSERT_TRUE(TestSupport::Eventually([&] { return uploadedSince() == std::vector<int>{2}; }));
    // The restarts and their waits, in seconds of seam time: 10, then 20
    // after a second failure in a row.
    for (const int64_t delay : {10, 20}) {
        SCOPED_TRACE(delay);
        const size_t before = StartsAndStops(m_recorder).size();
        Board::Clock::Advance((delay - 1) * 1000000);
        m_detect->RequestSDCheck();
        ASSERT_TRUE(TestSupport::Eventually([this] { return m_detect->WaitDeadlineUs() != 0; }));
        ASSERT_TRUE(TestSupport::Eventually([this] {
            return m_detect->WaitDeadlineUs() != 0 && m_detect->WaitDeadlineUs() <= Board::Clock::MonotonicUs() + 1000000;
        }));
        EXPECT_EQ(before, StartsAndStops(m_recorder).size());
        Board::Clock::Advance(1000000);
        ASSERT_TRUE(TestSupport::Eventually([&] { return StartsAndStops(m_recorder).size() == before + 2; }));
        const Lines all = StartsAndStops(m_recorder);
        EXPECT_EQ((Lines{"SDCardStop", "SDCardStart 0 2"}), Lines(all.end() - 2, all.end()));
        m_recorder.SetStatus(3);
        if (delay == 10) failOnce('I', 3);  // fails again at once: the next wait doubles
    }

    // Writes go through again: the next key frame opens a writer, and once
    // it is on the card the card is ready again.
    Record('I', 4);
    EXPECT_EQ(1, m_recorder.OpenWriters());
    m_detect->CardWriteRecovered();
    ASSERT_TRUE(TestSupport::Eventually([&] { return uploadedSince() == (std::vector<int>{2, 3}); }));
}

TEST_F(DetectTest, FailedStatusUploadsBackOffOnTheSeamClockAndStopEndsTheWait) {
    TestSupport::CRecordingCloudSession& lib = cloud.Lib();
    auto uploads = [&lib] { return lib.CallsOf("Brook_Stream_SaveSettingByPaths").size(); };
    lib.ScriptResults("Brook_Stream_SaveSettingByPaths", {-1, -1, -1, -1, -1, -1, -1, -1, -1});
    m_detect->UpdateSDCardStatus(3, 1);
    ASSERT_EQ(0, m_detect->Start());
    // The wait after each failed upload, in seconds of seam time.
    std::vector<int64_t> waits;
    int64_t deadline = 0;
    for (size_t n = 1; n <= 5; ++n) {
        ASSERT_TRUE(TestSupport::Eventually([&] { return uploads() == n && m_detect->WaitDeadlineUs() != 0; }))
            << n << " uploads " << uploads();
        deadline = m_detect->WaitDeadlineUs();
        const int64_t wait = deadline - Board::Clock::MonotonicUs();
        waits.push_back(wait / 1000000);
        if (n == 5) StreamState::online = 0;  // the next round finds the device offline
        Board::Clock::Advance(wait);
    }
    EXPECT_EQ((std::vector<int64_t>{8, 16, 32, 64, 4}), waits);

    // Offline: no upload, a 4 s wait.
    ASSERT_TRUE(TestSupport::Eventually([&] {
        const int64_t next = m_detect->WaitDeadlineUs();
        return next != 0 && next != deadline && next - Board::Clock::MonotonicUs() == 4000000;
    }));
    EXPECT_EQ(5u, uploads());

    // Back online: failures climb to the 64 s wait, and a stop ends it at once.
    StreamState::online = 1;
    m_detect->RequestSDCheck();  // wakes the thread
    for (int64_t step : {8, 16, 32}) {
        ASSERT_TRUE(TestSupport::Eventually([&] {
            const int64_t deadline = m_detect->WaitDeadlineUs();
            return deadline != 0 && deadline - Board::Clock::MonotonicUs() == step * 1000000;
        })) << step;
        Board::Clock::Advance(step * 1000000);
    }
    ASSERT_TRUE(TestSupport::Eventually([&] {
        const int64_t deadline = m_detect->WaitDeadlineUs();
        return deadline != 0 && deadline - Board::Clock::MonotonicUs() == 64000000;
    }));
    const int64_t before = Board::Clock::MonotonicUs();
    m_detect->Stop();
    EXPECT_EQ(before, Board::Clock::MonotonicUs());
    EXPECT_EQ(0, m_detect->WaitDeadlineUs());
}

// The detection dropped while its thread waits out its delay: the drop
// ends the run and joins the thread (no hang on the seam clock that no one
// moves).
TEST_F(DetectTest, ADetectionDroppedWithTheThreadWaitingEndsTheRunFirst) {
    const int before = TestSupport::ThreadCount("DETECTTHREAD");
    ASSERT_EQ(0, m_detect->Start());
    ASSERT_TRUE(TestSupport::Eventually([this] { return m_detect->WaitDeadlineUs() != 0; }));
    const int64_t now = Board::Clock::MonotonicUs();
    m_detect.reset();
    EXPECT_EQ(now, Board::Clock::MonotonicUs());
    EXPECT_TRUE(TestSupport::ThreadsSettleAt(before, "DETECTTHREAD"));
}

// A program that ends while the thread waits out its delay: the state it
// waits on belongs to a detection the exit does not drop, so the exit
// finds nothing gone under the thread (no hang, no use of a freed state).
TEST_F(DetectTest, AProgramEndingWithTheThreadWaitingFindsItsStateWhole) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (m_detect->Start() != 0) std::_Exit(4);
            if (!TestSupport::Eventually([this] { return m_detect->WaitDeadlineUs() != 0; })) std::_Exit(5);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DetectTest, RegistrationResultsAndTheRebootCauseReachTheProduct) {
    struct Record {
        int32_t error;
        char user[256];
        char message[256];
        char userKey[132];
    } record{};
    record.error = 0;
    std::snprintf(record.user, sizeof record.user, "%s", "ann");
    std::snprintf(record.userKey, sizeof record.userKey, "%s", "k-1\"2");
    ASSERT_EQ(0, m_detect->Start());
    m_detect->DeliverRegisterResult(5, &record);
    // The registration result is the device slot's operation 3 (others may
    // come first).
    ASSERT_TRUE(TestSupport::Eventually([&] {
        for (const auto& op : product_.Ops(TestSupport::kSlotDevice))
            if (op.first == 3) return true;
        return false;
    }));
    ASSERT_TRUE(TestSupport::Eventually([&] { return m_detect->WaitDeadlineUs() != 0; }));
    const std::vector<std::pair<int, int64_t>> status{{5, 0}};
    EXPECT_TRUE(TestSupport::Eventually([&] { return product_.Ops(TestSupport::kSlotServerStatus) == status; }))
        << product_.Ops(TestSupport::kSlotServerStatus).size();
    // At its start the thread wrote the reboot cause the product gave.
    bool rebootLogged = false;
    for (const auto& call : cloud.Lib().CallsOf("Brook_Stream_WriteWorkLog"))
        rebootLogged |= call.args == std::vector<std::string>{"1", "11", "dsts", "reboot", "RebootCause,0"};
    EXPECT_TRUE(rebootLogged);
    std::string text;
    for (const auto& call : product_.Calls())
        if (call.slot == TestSupport::kSlotDevice && call.op == 3) text = call.record;
    const TestSupport::PeerResult parsed = TestSupport::RunPeer(
        {"/usr/bin/python3", "-c", "import json,sys; v=json.loads(sys.argv[1]); print(v['cmd'], v['value']['userKey'])", text});
    EXPECT_EQ(0, parsed.status) << text;
    EXPECT_EQ("1 k-1\"2\n", parsed.output) << text;

    // A failed registration sends no key.
    record.error = 5;
    product_.Clear();
    m_detect->DeliverRegisterResult(2, &record);
    ASSERT_TRUE(TestSupport::Eventually([&] { return !product_.Ops(TestSupport::kSlotServerStatus).empty(); }));
    m_detect->Stop();
    EXPECT_EQ((std::vector<std::pair<int, int64_t>>{{2, 0}}), product_.Ops(TestSupport::kSlotServerStatus));
    for (const auto& call : product_.Calls()) EXPECT_FALSE(call.slot == TestSupport::kSlotDevice && call.op == 3);
}

TEST_F(DetectTest, SimReportsFailAtMostTenTimesAndNeverTwiceWithinAMinute) {
    CoreSimInfo sim{};
    std::snprintf(sim.iccid, sizeof sim.iccid, "%s", "8986001234");
    info_set_simcard_info(&sim);
    StreamState::online = 0;
    EXPECT_EQ(-1, m_detect->CheckReportSimcardInfo());  // offline: not tried
    StreamState::online = 1;
    std::vector<int64_t> tries;  // seam seconds of the failed tries
    for (int64_t second = 0; second < 1800; second += 20) {
        const int result = m_detect->CheckReportSimcardInfo();
        EXPECT_NE(1, result);  // no cloud token here: every try fails
        if (result == 0) tries.push_back(second);
        Board::Clock::Advance(20 * 1000000LL);
    }
    ASSERT_EQ(10u, tries.size());
    for (size_t i = 1; i < tries.size(); ++i) EXPECT_GE(tries[i] - tries[i - 1], 60) << i;
}

TEST_F(DetectTest, TheSystemTimeCheckOnlyTrustsAValidClockWhenNotForced) {
    struct Row {
        int64_t wallUs;
        int force;
        int want;
    } rows[] = {
        {kValidWallUs, 0, 1},
        {kValidWallUs, 1, 0},
        {1602402475000999LL, 0, 0},
        {1602402475001000LL, 0, 1},
        {4756002474999999LL, 0, 1},
        {4756002475000000LL, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.wallUs << " force " << row.force);
        Board::Clock::SetWallUs(row.wallUs);
        EXPECT_EQ(row.want, DetectCheckSystemTime(row.force));
        EXPECT_EQ(row.wallUs, Board::Clock::WallUs());  // never changed here
    }
}

}  // namespace
