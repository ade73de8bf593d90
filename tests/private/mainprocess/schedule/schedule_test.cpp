// The setting-centre schedules over the real profile, parameter store in
// memory, the recording product, the recording cloud session and the real
// event filter, on the manual clock: windows, status choices, retries,
// cruise, motion and off-duty switches, and the daylight-saving table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "private/mainprocess/device/DeviceBehaviour.h"
#include "private/mainprocess/device/DeviceDst.h"
#include "private/mainprocess/event/InternalEventFilter.h"
#include "private/mainprocess/schedule/ScheduleWindow.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/schedule/Schedule.h"
#include "private/mainprocess/setting/SettingReport.h"
#include "private/mainprocess/store/xml_module.h"
#include "private/mainprocess/store/CustomerConfig.h"
#include "src/cg/board/clock.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/private/mainprocess/profile_test_support.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/eventually.h"
#include "tests/support/product_table_double/product_table_double.h"
#include "tests/support/test_board.h"

namespace {

using namespace ProfileTest;
using CoreTest::LogOf;
using TestSupport::Eventually;

// 2023-11-14 22:13:20 UTC, a Tuesday.
constexpr int64_t kNow = 1700000000;
constexpr int64_t kMinute = kNow - kNow % 60;
constexpr int64_t kMidnight = kNow - kNow % 86400;
constexpr int64_t kDay = 86400;

ScheduleEntry Entry(int repeatType, int mask, int64_t start, int64_t end, bool on = true) {
    ScheduleEntry e{};
    e.status = on ? 1 : 0;
    e.repeat = mask;
    e.repeatType = repeatType;
    std::snprintf(e.start, sizeof e.start, "%lld", static_cast<long long>(start));
    std::snprintf(e.end, sizeof e.end, "%lld", static_cast<long long>(end));
    return e;
}

struct Windows {
    std::vector<ScheduleEntry> entries;
    ScheduleList list{};
    explicit Windows(std::vector<ScheduleEntry> e, int status = 1, int mode = 0) : entries(std::move(e)) {
        list.support = 1;
        list.status = static_cast<uint8_t>(status);
        list.mode = static_cast<uint8_t>(mode);
        list.count = static_cast<int32_t>(entries.size());
        list.entries = entries.empty() ? nullptr : entries.data();
    }
};

// --- windows -----------------------------------------------------------------

TEST(ScheduleWindows, FindTheWindowThatHoldsNowAndTheNextBoundary) {
    struct Row {
        const char* name;
        std::vector<ScheduleEntry> entries;
        int64_t now;
        int valid;
        int64_t armAt;
        ScheduleKind kind = ScheduleKind::kTurnOff;
    } rows[] = {
        {"once, now inside", {Entry(0, 0, kMinute - 60, kMinute + 600)}, kNow, 1, kMinute + 600},
        {"once, later", {Entry(0, 0, kMinute + 120, kMinute + 600)}, kNow, 0, kMinute + 120},
        {"once, over", {Entry(0, 0, kMinute - 600, kMinute - 60)}, kNow, 0, 0},
        {"entry switched off", {Entry(0, 0, kMinute - 60, kMinute + 600, false)}, kNow, 0, 0},
        {"daily 23:00-01:00 at 00:30 is yesterday's",
         {Entry(1, 0, kMidnight - 3600, kMidnight + 3600)}, kMidnight + 1800, 1, kMidnight + 3600},
        {"daily, after today's: tomorrow's", {Entry(1, 0, 3600, 7200)}, kMidnight + 8000, 0,
         kMidnight + kDay + 3600},
        // Monday 23:00 to Tuesday 01:00, now Tuesday 00:30: the j = -1 day.
        {"weekly from yesterday across midnight", {Entry(2, 1 << 1, 23 * 3600, 3600)}, kMidnight + 1800, 1,
         kMidnight + 3600},
        {"weekly, empty day mask", {Entry(2, 0, 0, 3600)}, kNow, 0, 0},
        {"weekly, every day, later today", {Entry(2, 0x7f, 23 * 3600, 23 * 3600 + 600)}, kNow, 0,
         kMidnight + 23 * 3600},
        {"monthly, today (the 14th)", {Entry(3, 1 << 13, 22 * 3600, 23 * 3600)}, kNow, 1, kMidnight + 23 * 3600},
        {"monthly, the 1st of next month", {Entry(3, 1, 0, 3600)}, kNow, 0, kMidnight + 17 * kDay},
        {"monthly, empty day mask", {Entry(3, 0, 0, 3600)}, kNow, 0, 0},
        {"unknown repeat type", {Entry(7, 0x7f, kMinute - 60, kMinute + 600)}, kNow, 0, 0},
        {"two windows: the latest end", {Entry(0, 0, kMinute - 60, kMinute + 600), Entry(0, 0, kMinute - 120, kMinute + 900)},
         kNow, 1, kMinute + 900},
        {"a start before the stop wins", {Entry(0, 0, kMinute - 60, kMinute + 600), Entry(0, 0, kMinute + 300, kMinute + 900)},
         kNow, 1, kMinute + 300},
        {"no entries", {}, kNow, 0, 0},
        {"no entries, cruise", {}, kNow, 1, 0, ScheduleKind::kCruise},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Windows w(row.entries);
        ScheduleWindowInput in;
        in.list = &w.list;
        in.kind = row.kind;
        in.nowSeconds = row.now;
        const ScheduleWindowResult r = ScheduleEvaluateWindows(in);
        EXPECT_EQ(r.valid, row.valid);
        EXPECT_EQ(r.armAt, row.armAt);
    }
}

TEST(ScheduleWindows, AManualChangeAfterTheWindowBeganKeepsItClosed) {
    Windows w({Entry(0, 0, kMinute - 600, kMinute + 600)});
    struct Row {
        int64_t manual;
        int valid;
    } rows[] = {{0, 1}, {kMinute - 600, 1}, {kMinute - 599, 0}, {kMinute, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.manual);
        ScheduleWindowInput in;
        in.list = &w.list;
        in.nowSeconds = kNow;
        in.manual = [&row] { return row.manual; };
        const ScheduleWindowResult r = ScheduleEvaluateWindows(in);
        EXPECT_EQ(r.valid, row.valid);
        EXPECT_EQ(r.inside, 1);
    }
}

TEST(ScheduleWindows, ABoundaryAlreadyPastArmsOneSecondAhead) {
    // A shift of half a minute puts the next start between the whole minute
    // and now.
    Windows w({Entry(0, 0, kMinute + 60, kMinute + 600)});
    ScheduleWindowInput in;
    in.list = &w.list;
    in.nowSeconds = kMinute + 50;
    in.shift = [](int64_t* start, int64_t* stop) {
        *start -= 30;
        *stop -= 30;
    };
    EXPECT_EQ(ScheduleEvaluateWindows(in).armAt, kMinute + 51);
}

// --- the module --------------------------------------------------------------

const char* const kScheduleItems =
    "<status>On</status><autoCruise>On</autoCruise><timeZone></timeZone><scheduleTurnOff/><cruiseSchedules/>"
    "<motionDetectionSchedules/><scheduleOffduty/>";

// The links the Core hands the schedules: the daylight-saving data's
// shift over the cloud session, the real event filter's switches, the
// status save of the setting report on the session and the device
// behaviours' camera switch.
CSchedules::Links ProductScheduleLinks(const std::shared_ptr<const CloudSessionFace>& cloud,
                                       InternalEventFilter& filter, CDeviceBehaviour& behaviour) {
    CSchedules::Links links;
    links.shift = [cloud](int64_t* start, int64_t* stop) { DstShift(DeviceDstLinks(cloud), start, stop); };
    links.motionFilter = [&filter](int flag) { filter.SetMotionScheduleFilter(flag); };
    links.offdutyFilter = [&filter](int flag) { filter.SetOffdutyScheduleFilter(flag); };
    links.saveStatus = [cloud](int status) { return save_status_setting(*cloud, status); };
    links.applyStatus = [&behaviour](int status) { behaviour.ApplyCameraStatus(status, 1); };
    return links;
}

class ScheduleModuleTest : public ProfileFixture {
protected:
    // The cloud session the modules reach, made first and dropped last.
    CoreTest::CCoreCloud cloud;
    // The filter the schedules switch, as the Core makes it: made before
    // the schedules and dropped after them.
    InternalEventFilter filter;
    // The camera switch the schedules' saved statuses reach, with no core
    // modules of its own: the product only.
    CDeviceBehaviour behaviour{CDeviceBehaviour::Links()};
    // The schedules' links, the product's unless a test hands its own.
    std::optional<CSchedules> schedules;
    void SetUp() override {
        ProfileFixture::SetUp();
        schedules.emplace(ProductScheduleLinks(cloud.Shared(), filter, behaviour));
        ASSERT_EQ(0, info_set_config_path("/etc/conf"));
        ASSERT_EQ(0, xml_module_init(kPath));
        ASSERT_EQ(0, xml_module_reload(CloudText(kScheduleItems).c_str()));
        cc_set_device(&product.table);
        cloud.Reset();
        product.Clear();
        settings.params[CONFIG_TURNONTIME] = "0";
        settings.params[CONFIG_CRUISETIME] = "0";
        settings.params[CONFIG_MOTIONSCHEDULETIME] = "0";
        settings.params[CONFIG_OFFDUTYSCHEDULETIME] = "0";
    }
    void TearDown() override {
        if (schedules) schedules->Stop();
        schedules.reset();
        cc_product_callbacks none{};
        cc_set_device(&none);
        xml_module_uninit();
    }

    static int Status() {
        int status = -1;
        xml_module_get_status(&status);
        return status;
    }
    static std::string Param(int key) {
        char text[32] = {};
        core_settings().getParamText(key, text, sizeof text);
        return text;
    }
    int Saves() {
        return static_cast<int>(cloud.Lib().CallsOf("Brook_Stream_SaveSettingByPaths").size());
    }
    // Product calls other than the pan-tilt's (the camera switched).
    int DeviceCalls() {
        int n = 0;
        for (const auto& c : product.Calls()) n += c.slot != TestSupport::kSlotPtz;
        return n;
    }
    std::vector<int64_t> Cruise() {
        std::vector<int64_t> values;
        for (const auto& op : product.Ops(TestSupport::kSlotPtz)) {
            if (op.first == kPtzOpCruise) values.push_back(op.second);
        }
        return values;
    }
    static void TurnOffList(std::vector<ScheduleEntry> entries, int mode = 0) {
        Windows w(std::move(entries), 1, mode);
        ASSERT_EQ(0, xml_module_set_scheduleTurnOff(&w.list));
    }
    // Advances the manual clock and waits until what the timer brings about holds.
    static bool AdvanceUntil(int64_t seconds, const std::function<bool()>& done) {
        Board::Clock::Advance(seconds * 1000000);
        return Eventually(done);
    }
    // For waits another thread arms: the clock moves on a second per look.
    static bool StepUntil(const std::function<bool()>& done) {
        return Eventually([&done] {
            if (done()) return true;
            Board::Clock::Advance(1000000);
            return false;
        });
    }

    Board::Clock::ManualScope clock{1000000000LL, kNow * 1000000};
    TestSupport::ProductTableDouble product;
    CoreTest::MemorySettings settings;
};

const ScheduleEntry kInside = Entry(0, 0, kMinute - 60, kMinute + 600);
const ScheduleEntry kLater = Entry(0, 0, kMinute + 600, kMinute + 1200);

TEST_F(ScheduleModuleTest, TurnOffAndTurnOnChooseTheCameraStatus) {
    struct Row {
        const char* name;
        int mode;
        int old;
        ScheduleEntry window;
        int turnOnTime;
        int status;  // afterwards
        bool saved;
    } rows[] = {
        {"off: by hand, in a window", 0, 4, kInside, 0, 3, true},
        {"off: by hand, outside", 0, 4, kLater, 0, 4, false},
        {"off: on, in a window", 0, 1, kInside, 0, 3, true},
        {"off: by schedule, outside", 0, 3, kLater, 0, 1, true},
        {"off: on, outside", 0, 1, kLater, 0, 1, false},
        {"off: updating is left alone", 0, 5, kInside, 0, 5, false},
        {"on: by schedule, in a window", 1, 3, kInside, 0, 1, true},
        {"on: on, outside", 1, 1, kLater, 0, 3, true},
        {"on: on by hand, outside", 1, 1, kLater, static_cast<int>(kNow - 30), 1, false},
        {"on: by hand, outside", 1, 4, kLater, 0, 3, true},
        {"on: by hand, in a window", 1, 4, kInside, 0, 4, false},
        {"on: updating is left alone", 1, 5, kLater, 0, 5, false},
    };
    ASSERT_EQ(1, schedules->Start());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TurnOffList({row.window}, row.mode);
        ASSERT_EQ(0, xml_module_set_status(row.old));
        core_settings().setParamInt(CONFIG_TURNONTIME, row.turnOnTime);
        cloud.Reset();
        product.Clear();
        EXPECT_EQ(1, row.mode == 0 ? schedules->TurnOff(true) : schedules->TurnOn(true));
        EXPECT_EQ(Status(), row.status);
        EXPECT_EQ(Saves(), row.saved ? 1 : 0);
        // The device hears of a change only after the cloud and the profile.
        EXPECT_EQ(DeviceCalls() == 0, !row.saved);
    }
}

TEST_F(ScheduleModuleTest, TheTimersFollowTheWindowBoundaries) {
    TurnOffList({Entry(0, 0, kMinute + 120, kMinute + 420)});
    schedules->CheckAll();
    EXPECT_EQ(Status(), 1);
    EXPECT_TRUE(AdvanceUntil(150, [] { return Status() == 3; }));
    EXPECT_TRUE(AdvanceUntil(300, [] { return Status() == 1; }));
    EXPECT_EQ(Saves(), 2);
}

TEST_F(ScheduleModuleTest, OnByHandLastsUntilTheNextWindowStarts) {
    // Two "on" windows; the camera was switched on by hand inside the first.
    TurnOffList({Entry(0, 0, kMinute - 60, kMinute + 120), Entry(0, 0, kMinute + 600, kMinute + 900)}, 1);
    const std::string byHand = std::to_string(kNow - 10);
    settings.params[CONFIG_TURNONTIME] = byHand;
    schedules->CheckAll();
    // The timers evaluate the same list at the boundaries; the steps below
    // evaluate it themselves, so either may come first.
    struct Step {
        const char* name;
        int64_t advance;
        std::string turnOnTime;
        int status;
    } steps[] = {
        {"inside the first window", 0, byHand, 1},
        {"leaving it keeps on", 150, byHand, 1},
        {"the next start resets the time", 500, "0", 1},
        {"leaving that one turns off", 400, "0", 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        Board::Clock::Advance(step.advance * 1000000);
        schedules->TurnOn(true);
        EXPECT_EQ(Status(), step.status);
        EXPECT_EQ(Param(CONFIG_TURNONTIME), step.turnOnTime);
    }
    EXPECT_TRUE(Eventually([this] { return Saves() == 1; }));
}

TEST_F(ScheduleModuleTest, AFailedSaveIsRetriedTwiceAfterAFewSeconds) {
    TurnOffList({kInside});
    cloud.Lib().ScriptResults("Brook_Stream_SaveSettingByPaths", {-1, -1, -1});
    schedules->CheckAll();
    EXPECT_EQ(Saves(), 1);
    Board::Clock::Advance(2000000);
    EXPECT_FALSE(Eventually([this] { return Saves() > 1; }, std::chrono::milliseconds(200)));
    EXPECT_TRUE(AdvanceUntil(8, [this] { return Saves() == 2; }));
    EXPECT_TRUE(StepUntil([this] { return Saves() == 3; }));
    Board::Clock::Advance(20000000);
    EXPECT_FALSE(Eventually([this] { return Saves() > 3; }, std::chrono::milliseconds(300)));
    EXPECT_EQ(Status(), 1);
    EXPECT_EQ(DeviceCalls(), 0);
}

TEST_F(ScheduleModuleTest, AnUncountedRefusalIsRetriedWithoutCounting) {
    TurnOffList({kInside});
    cloud.Lib().ScriptResults("Brook_Stream_SaveSettingByPaths", {-5987, -1, -1, -1});
    schedules->CheckAll();
    for (int saves = 2; saves <= 4; ++saves) {
        SCOPED_TRACE(saves);
        EXPECT_TRUE(StepUntil([this, saves] { return Saves() == saves; }));
    }
    Board::Clock::Advance(20000000);
    EXPECT_FALSE(Eventually([this] { return Saves() > 4; }, std::chrono::milliseconds(300)));
}

TEST_F(ScheduleModuleTest, FailuresWhileARetryWaitsShareItsThread) {
    TurnOffList({kInside});
    cloud.Lib().ScriptResults("Brook_Stream_SaveSettingByPaths", {-1, -1, -1});
    schedules->CheckAll();
    schedules->TurnOff();
    EXPECT_EQ(Saves(), 2);
    // One waiting retry takes the second failure too: one more save, then none.
    EXPECT_TRUE(AdvanceUntil(10, [this] { return Saves() == 3; }));
    Board::Clock::Advance(20000000);
    EXPECT_FALSE(Eventually([this] { return Saves() > 3; }, std::chrono::milliseconds(300)));
}

TEST_F(ScheduleModuleTest, UninitJoinsAWaitingRetry) {
    TurnOffList({kInside});
    cloud.Lib().ScriptResults("Brook_Stream_SaveSettingByPaths", {-1});
    schedules->CheckAll();
    EXPECT_EQ(Saves(), 1);
    EXPECT_EQ(1, schedules->Stop());
    Board::Clock::Advance(20000000);
    EXPECT_FALSE(Eventually([this] { return Saves() > 1; }, std::chrono::milliseconds(200)));
    const std::string log = LogOf([this] { EXPECT_EQ(0, schedules->TurnOff()); });
    EXPECT_NE(log.find("stopped..."), std::string::npos) << log;
}

TEST_F(ScheduleModuleTest, CruiseFollowsItsWindowsWhileTheCameraIsOn) {
    struct Row {
        const char* name;
        int status;
        const char* autoCruise;
        ScheduleEntry window;
        std::vector<int64_t> cruise;
    } rows[] = {
        {"in a window", 1, "On", kInside, {1}},
        {"outside", 1, "On", kLater, {0}},
        {"auto cruise off", 1, "Off", kInside, {0}},
        {"camera off", 3, "On", kInside, {0}},
    };
    ASSERT_EQ(1, schedules->Start());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Windows w({row.window});
        ASSERT_EQ(0, xml_module_set_cruiseSchedules(&w.list));
        ASSERT_EQ(0, xml_module_set_status(row.status));
        ASSERT_EQ(0, xml_module_set_autoCruise(std::string(row.autoCruise) == "On" ? 1 : 0));
        product.Clear();
        EXPECT_EQ(1, schedules->Cruise());
        EXPECT_EQ(Cruise(), row.cruise);
    }
}

TEST_F(ScheduleModuleTest, MotionAndOffdutyEventsFollowTheirWindows) {
    filter.Start(cloud.Shared());
    struct Row {
        const char* name;
        int status;
        ScheduleEntry window;
        bool motionPasses;
        bool offdutyPasses;
    } rows[] = {
        {"in a window, camera on", 1, kInside, false, true},
        {"outside, camera on", 1, kLater, true, false},
        {"in a window, camera off", 4, kInside, true, true},
        {"outside, camera off", 3, kLater, true, true},
    };
    ASSERT_EQ(1, schedules->Start());
    int64_t t = kNow * 1000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Windows w({row.window});
        ASSERT_EQ(0, xml_module_set_motionDetectionSchedules(&w.list));
        ASSERT_EQ(0, xml_module_set_scheduleOffduty(&w.list));
        ASSERT_EQ(0, xml_module_set_status(row.status));
        EXPECT_EQ(1, schedules->Motion());
        EXPECT_EQ(1, schedules->Offduty());
        cloud.Reset();
        filter.Filter(t += 60000, 0, 2, 0, nullptr);
        filter.Filter(t += 60000, 25, 2, 0, nullptr);
        bool motion = false;
        bool offduty = false;
        for (const auto& e : cloud.Events()) {
            motion = motion || e.type == 0;
            offduty = offduty || e.type == 25;
        }
        EXPECT_EQ(motion, row.motionPasses);
        EXPECT_EQ(offduty, row.offdutyPasses);
    }
    filter.Stop();
}

// The shift, the switches and the save the schedules are handed are the
// ones they use: a shift of ten minutes brings the later window to now, and
// without links no switch is told and every save is refused.
std::vector<int> g_motionFlags;
std::vector<int> g_offdutyFlags;
std::vector<int> g_savedStatuses;

TEST_F(ScheduleModuleTest, TheHandedLinksShiftSwitchAndSave) {
    CSchedules::Links recording;
    recording.shift = [](int64_t* start, int64_t* stop) {
        *start -= 600;
        *stop -= 600;
    };
    recording.motionFilter = [](int flag) { g_motionFlags.push_back(flag); };
    recording.offdutyFilter = [](int flag) { g_offdutyFlags.push_back(flag); };
    recording.saveStatus = [](int status) {
        g_savedStatuses.push_back(status);
        return 0;
    };
    struct Row {
        const char* name;
        bool links;
        std::vector<int> motion;   // flags told
        std::vector<int> offduty;
        std::vector<int> saved;    // statuses the link saved
        int status;                // afterwards
    } rows[] = {
        {"handed: the later window holds now", true, {0}, {1}, {3}, 3},
        {"none handed", false, {}, {}, {}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        schedules.reset();
        schedules.emplace(row.links ? recording : CSchedules::Links{});
        g_motionFlags.clear();
        g_offdutyFlags.clear();
        g_savedStatuses.clear();
        ASSERT_EQ(1, schedules->Start());
        Windows w({kLater});
        ASSERT_EQ(0, xml_module_set_motionDetectionSchedules(&w.list));
        ASSERT_EQ(0, xml_module_set_scheduleOffduty(&w.list));
        // The turn-off list is not shifted: only the link's save counts.
        TurnOffList({kInside});
        ASSERT_EQ(0, xml_module_set_status(1));
        cloud.Reset();
        EXPECT_EQ(1, schedules->Motion());
        EXPECT_EQ(1, schedules->Offduty());
        const int turned = schedules->TurnOff(true);
        EXPECT_EQ(turned, row.links ? 1 : 0);
        EXPECT_EQ(g_motionFlags, row.motion);
        EXPECT_EQ(g_offdutyFlags, row.offduty);
        EXPECT_EQ(g_savedStatuses, row.saved);
        EXPECT_EQ(Status(), row.status);
        EXPECT_EQ(Saves(), 0);  // nothing reached the cloud session itself
        schedules->Stop();
    }
}

TEST_F(ScheduleModuleTest, AManualChangeAfterTheWindowBeganKeepsTheSwitch) {
    ASSERT_EQ(1, schedules->Start());
    Windows w({kInside});
    ASSERT_EQ(0, xml_module_set_cruiseSchedules(&w.list));
    core_settings().setParamInt(CONFIG_CRUISETIME, static_cast<int>(kNow - 5));
    EXPECT_EQ(1, schedules->Cruise());
    EXPECT_EQ(Cruise(), std::vector<int64_t>{0});
}

TEST_F(ScheduleModuleTest, TheSettingCentreCheckRefusesMissingArguments) {
    Windows w({kInside});
    char valid = 0;
    const std::string log = LogOf([&] {
        EXPECT_EQ(0, schedules->CheckSettingCentre(nullptr, nullptr, &valid, 0));
        EXPECT_EQ(0, schedules->CheckSettingCentre(&w.list, nullptr, &valid, 0));
    });
    EXPECT_EQ(CoreTest::Count(log, "param error!sch"), 2u) << log;
}

// --- daylight saving ------------------------------------------------------------

std::string DstText(const std::string& zone, int64_t updateTime, const std::vector<std::pair<int64_t, int64_t>>& spans,
                    bool asText = false) {
    std::string desc;
    for (const auto& s : spans) {
        if (!desc.empty()) desc += ",";
        if (asText) {
            desc += R"({"dstSpan":")" + std::to_string(s.first) + R"(","startDst":")" + std::to_string(s.second) + "\"}";
        } else {
            desc += R"({"dstSpan":)" + std::to_string(s.first) + R"(,"startDst":)" + std::to_string(s.second) + "}";
        }
    }
    return R"({"timezone":")" + zone + R"(","updateTime":)" + std::to_string(updateTime) + R"(,"desc":[)" + desc +
           "]}";
}

class DstTest : public ScheduleModuleTest {
protected:
    // The daylight-saving queries; each names the profile's zone (the text
    // before its first blank).
    int Queries(const char* zone) {
        int n = 0;
        for (const auto& c : cloud.Lib().CallsOf("Brook_Stream_QueryInfo")) {
            if (c.args[0] != "1") continue;
            EXPECT_EQ(c.args.size(), 2u);
            if (c.args.size() == 2) { EXPECT_EQ(c.args[1], std::string(zone).substr(0, std::string(zone).find(' '))); }
            ++n;
        }
        return n;
    }
    static void Zone(const char* text) { ASSERT_EQ(0, xml_module_set_timeZone(text)); }
    // The product's links over the test's cloud session.
    DstLinks ProductDst() const { return DeviceDstLinks(cloud.Shared()); }
};

TEST_F(DstTest, TheTableFollowsTheFileOfTheZone) {
    struct Row {
        const char* name;
        const char* zone;
        std::string file;  // "" for none
        int result;
        int queries;
        int entries;
    } rows[] = {
        {"no file", "Europe/Berlin offset 3600", "", 0, 1, 0},
        {"valid", "Europe/Berlin offset 3600", DstText("Europe/Berlin", kNow + 100, {{3600, 200}, {0, 100}}), 1, 0, 2},
        {"numbers as texts", "Europe/Berlin", DstText("Europe/Berlin", kNow + 100, {{3600, 200}}, true), 1, 0, 1},
        {"seven entries keep six", "Europe/Berlin",
         DstText("Europe/Berlin", kNow + 100, {{1, 7}, {1, 6}, {1, 5}, {1, 4}, {1, 3}, {1, 2}, {1, 1}}), 1, 0, 6},
        {"expired", "Europe/Berlin", DstText("Europe/Berlin", kNow - 1, {{3600, 200}}), 0, 1, 0},
        {"another zone", "Asia/Tokyo", DstText("Europe/Berlin", kNow + 100, {{3600, 200}}), 2, 1, 0},
        {"not JSON", "Europe/Berlin", "{\"timezone\":", 0, 1, 0},
        {"desc no array", "Europe/Berlin", R"({"timezone":"Europe/Berlin","updateTime":9999999999,"desc":{}})", 0, 1, 0},
        {"no zone", "", DstText("Europe/Berlin", kNow + 100, {{3600, 200}}), 0, 0, 0},
        {"zone too long", "Abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklm", "", 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::remove(Host("/etc/conf/dst.cfg").c_str());
        if (!row.file.empty()) { ASSERT_EQ(1, DstStore(ProductDst(), row.file.c_str())); }
        Zone(row.zone);
        cloud.Reset();
        EXPECT_EQ(DstRefresh(ProductDst()), row.result);
        EXPECT_EQ(Queries(row.zone), row.queries);
        DstEntry table[kDstMaxEntries];
        const int n = DstTableCopy(table);
        EXPECT_EQ(n, row.entries);
        for (int i = 1; i < n; ++i) EXPECT_LE(table[i - 1].start, table[i].start);
    }
}

TEST_F(DstTest, TheSpanOfTheLatestChangeShiftsBothTimes) {
    Zone("Europe/Berlin");
    struct Row {
        const char* name;
        std::vector<std::pair<int64_t, int64_t>> spans;  // span, start (relative to now)
        int64_t shift;
    } rows[] = {
        {"the earlier of two", {{3600, -50}, {7200, 50}}, 3600},
        {"the later of two", {{3600, -100}, {7200, -50}}, 7200},
        {"none started yet", {{3600, 50}, {7200, 100}}, 0},
        {"winter after summer", {{3600, -200}, {0, -100}}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::pair<int64_t, int64_t>> spans;
        for (const auto& s : row.spans) spans.emplace_back(s.first, kNow + s.second);
        ASSERT_EQ(1, DstStore(ProductDst(), DstText("Europe/Berlin", kNow + 1000, spans).c_str()));
        int64_t start = 5000;
        int64_t stop = 9000;
        DstShift(ProductDst(), &start, &stop);
        EXPECT_EQ(start, 5000 - row.shift);
        EXPECT_EQ(stop, 9000 - row.shift);
    }
}

TEST_F(DstTest, TheFileIsReplacedWholeAndWorksWithoutInit) {
    schedules->Stop();
    const std::string text = DstText("Europe/Berlin", kNow + 1000, {{3600, 1}});
    EXPECT_EQ(1, DstStore(ProductDst(), text.c_str()));
    EXPECT_EQ(TestSupport::ReadBoardFile("/etc/conf/dst.cfg"), text);
    EXPECT_FALSE(Exists("/etc/conf/dst.cfg$$$$"));
    Zone("Europe/Berlin");
    EXPECT_EQ(1, DstRefresh(ProductDst()));
    EXPECT_EQ(0, DstStore(ProductDst(), nullptr));
}

}  // namespace
