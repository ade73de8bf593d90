// Schedule tasks: windows (once, daily in UTC, weekly in local time across
// midnight), the timed task's interval on the manual clock, the reminder's
// one firing per start minute and the anti-tamper task's alarm mask. The
// local zone is fixed at UTC+3 without daylight saving, so a mix-up of UTC
// and local days shows.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "private/mainprocess/schedule/ScheduleTask.h"
#include "src/cg/board/clock.h"

namespace {

using Internal::Json::Value;

// Local Friday 2026-12-11 22:00 and Saturday 06:00 (UTC+3).
constexpr int64_t kFri2200 = 1797015600;
constexpr int64_t kSat0600 = 1797044400;
constexpr int64_t kHour = 3600;
// UTC 2026-12-11 00:00.
constexpr int64_t kUtcDay = 1796947200;

class ScheduleTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "XST-3", 1);
        ::tzset();
    }
    void TearDown() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

Value Parse(const std::string& text) {
    Value v;
    EXPECT_TRUE(JsonParseText(text, &v)) << text;
    return v;
}

template <class T>
std::unique_ptr<T> Task(const std::string& element, int key) {
    auto task = std::make_unique<T>();
    task->HandleSchedule(Parse(element), key);
    return task;
}

std::string Absolute(int rpt, int64_t start, int64_t end, const std::string& extra = "") {
    return "{\"rpt\":" + std::to_string(rpt) + ",\"start\":" + std::to_string(start) +
           ",\"end\":" + std::to_string(end) + extra + "}";
}

TEST_F(ScheduleTaskTest, AbsoluteWindows) {
    struct Case {
        const char* name;
        std::string element;
        int64_t now;  // seconds
        bool inside;
    };
    const std::string weekly = Absolute(2, kFri2200, kSat0600, ",\"wk\":32");
    const std::string daily = Absolute(1, kUtcDay + 23 * kHour, kUtcDay + 25 * kHour);
    const std::string once = Absolute(0, kUtcDay + 10 * kHour, kUtcDay + 11 * kHour);
    const Case cases[] = {
        {"weekly, Friday 23:00", weekly, kFri2200 + kHour, true},
        {"weekly, Saturday 05:00 (Friday's window)", weekly, kSat0600 - kHour, true},
        {"weekly, Saturday 06:00 is its end", weekly, kSat0600, true},
        {"weekly, Saturday 06:01", weekly, kSat0600 + 60, false},
        {"weekly, Saturday 23:00", weekly, kFri2200 + 25 * kHour, false},
        {"weekly, Friday 21:59", weekly, kFri2200 - 60, false},
        {"weekly, Thursday 23:00", weekly, kFri2200 - 23 * kHour, false},
        {"weekly, a week later", weekly, kFri2200 + 7 * 24 * kHour + kHour, true},
        {"daily 23-01 UTC, 00:30 (yesterday's)", daily, kUtcDay + 7 * 24 * kHour + kHour / 2, true},
        {"daily 23-01 UTC, 23:30", daily, kUtcDay + 5 * 24 * kHour + 23 * kHour + kHour / 2, true},
        {"daily 23-01 UTC, 01:00", daily, kUtcDay + 3 * 24 * kHour + kHour, false},
        {"daily 23-01 UTC, 12:00", daily, kUtcDay + 12 * kHour, false},
        {"once, at its start", once, kUtcDay + 10 * kHour, true},
        {"once, its last minute", once, kUtcDay + 11 * kHour - 1, true},
        {"once, at its end", once, kUtcDay + 11 * kHour, false},
        {"once, before", once, kUtcDay + 10 * kHour - 1, false},
        {"once, next day", once, kUtcDay + 34 * kHour + 60, false},
        {"status 0 never", Absolute(1, kUtcDay, kUtcDay + 86399, ",\"sta\":0"), kUtcDay + kHour, false},
        {"start 0 never", Absolute(1, 0, 86399), kUtcDay + kHour, false},
        {"no start never", "{\"rpt\":0,\"end\":" + std::to_string(kUtcDay + kHour) + "}", kUtcDay + 60, false},
        {"repeat 3 never", Absolute(3, kUtcDay, kUtcDay + kHour), kUtcDay + 60, false},
        {"huge times", Absolute(0, 9223372036854775807LL, -9223372036854775807LL), kUtcDay, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto general = Task<CSchedule>(c.element, 0);
        auto tamper = Task<CSchduleAntiTamper>(c.element, 995);
        EXPECT_EQ(c.inside, general->IsInSchedule(c.now * 1000));
        EXPECT_EQ(c.inside, tamper->IsInSchedule(c.now * 1000 + 999));
    }
}

TEST_F(ScheduleTaskTest, TimedTaskFiresOncePerInterval) {
    struct Case {
        const char* name;
        std::string element;
        std::vector<int64_t> fires;  // seconds after local 08:00
    };
    const Case cases[] = {
        {"daily 08:00-09:00 every 600 s",
         R"({"rpt":1,"start":"08:00:00","end":"09:00:00","interval":600,"act":[{}]})", {0, 600, 1200}},
        {"weekly Friday counts from time 0",
         R"({"rpt":2,"wk":32,"start":"08:00:00","end":"09:00:00","interval":600,"act":[{}]})", {0, 600, 1200}},
        {"interval 0 never", R"({"rpt":1,"start":"08:00:00","end":"09:00:00","interval":0,"act":[{}]})", {}},
        {"status 0 never", R"({"rpt":1,"sta":0,"start":"08:00:00","end":"09:00:00","interval":600})", {}},
        {"bad text never", R"({"rpt":1,"start":"8 o'clock","end":"09:00:00","interval":600})", {}},
        {"weekly Saturday only", R"({"rpt":2,"wk":64,"start":"08:00:00","end":"09:00:00","interval":600})", {}},
    };
    // Local Friday 07:59.
    const int64_t start = kFri2200 - 14 * kHour - 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board::Clock::ManualScope clock(1000000000LL, start * 1000000);
        auto task = Task<CSchduleTimed>(c.element, 1126);
        std::vector<int64_t> fires;
        for (int s = 0; s < 26 * 60; ++s) {
            if (task->IsInSchedule(Board::Clock::WallMs())) fires.push_back(Board::Clock::WallMs() / 1000 - start - 60);
            Board::Clock::Advance(1000000);
        }
        EXPECT_EQ(c.fires, fires);
        for (size_t i = 1; i < fires.size(); ++i) EXPECT_GE(fires[i] - fires[i - 1], 60);
    }
}

TEST_F(ScheduleTaskTest, TimedTaskHandsOutOneSnapshotPerAction) {
    auto task = Task<CSchduleTimed>(R"({"rpt":1,"start":"08:00:00","end":"09:00:00","act":[{"tp":1},{}]})", 1126);
    std::vector<ScheduleAction> actions;
    EXPECT_EQ(0, task->GetActions(nullptr, &actions));
    ASSERT_EQ(2u, actions.size());
    for (const ScheduleAction& a : actions) EXPECT_EQ(kScheduleActSnapshot, a.type);
}

TEST_F(ScheduleTaskTest, ReminderFiresOnceInItsStartMinute) {
    struct Case {
        const char* name;
        std::string element;
        int64_t at;  // the start second
        int fires;
    };
    const int64_t s = kUtcDay + 9 * kHour + 30 * 60;
    const Case cases[] = {
        {"once", Absolute(0, s, s + kHour), s, 1},
        {"daily", Absolute(1, s - 24 * kHour, s), s, 1},
        {"weekly Friday (local)", Absolute(2, s - 7 * 24 * kHour, s, ",\"wk\":32"), s, 1},
        {"weekly Saturday", Absolute(2, s - 7 * 24 * kHour, s, ",\"wk\":64"), s, 0},
        {"status 0", Absolute(0, s, s + kHour, ",\"sta\":0"), s, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = Task<CSchduleAudioPlay>(c.element, 1164);
        int fires = 0;
        int64_t firedAt = 0;
        for (int64_t t = c.at - 90; t < c.at + 3 * 60; ++t) {
            if (task->IsInSchedule(t * 1000)) {
                ++fires;
                firedAt = t;
            }
        }
        EXPECT_EQ(c.fires, fires);
        if (fires) { EXPECT_EQ(c.at, firedAt); }
    }
}

TEST_F(ScheduleTaskTest, ReminderActionsCarryTheTaskStart) {
    const std::string longName(100, 'n');
    const std::string longUrl(400, 'u');
    auto task = Task<CSchduleAudioPlay>(
        "{\"rpt\":0,\"start\":1797000000,\"act\":[{\"tp\":4,\"cnt\":2,\"name\":\"" + longName + "\",\"url\":\"" +
            longUrl + "\",\"url_param\":{\"id\":7}},{\"tp\":1,\"cnt\":3}]}",
        1164);
    std::vector<ScheduleAction> actions;
    ASSERT_EQ(0, task->GetActions(nullptr, &actions));
    ASSERT_EQ(2u, actions.size());
    EXPECT_EQ(1, actions[0].reminder);
    EXPECT_EQ(1797000000, actions[0].reminderTime);
    EXPECT_EQ(2, actions[0].count);
    EXPECT_EQ(std::string(63, 'n'), actions[0].name);
    EXPECT_EQ(std::string(255, 'u'), actions[0].url);
    EXPECT_EQ(7, actions[0].urlParam["id"].asInt());
    EXPECT_EQ(0, actions[1].reminder);
    EXPECT_EQ(-1, actions[1].time);
}

TEST_F(ScheduleTaskTest, AntiTamperReleasesActionsOnlyForItsTriggers) {
    auto task = Task<CSchduleAntiTamper>(
        R"({"rpt":1,"start":1,"end":86399,"tri":5,"tri_md":2,"itv":30,"act":[{"tp":1,"cnt":2,"tm":10}]})", 995);
    struct Case {
        const char* name;
        int maskBefore;
        size_t actions;
        int maskAfter;
    };
    const Case cases[] = {
        {"no alarm", 0, 0, 0},
        {"an alarm outside the trigger mask", 0x2, 0, 0x2},
        {"a trigger bit", 0x4 | 0x2, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int mask = c.maskBefore;
        std::vector<ScheduleAction> actions;
        EXPECT_EQ(0, task->GetActions(&mask, &actions));
        EXPECT_EQ(c.actions, actions.size());
        EXPECT_EQ(c.maskAfter, mask);
    }
    int mode = -1;
    EXPECT_TRUE(task->GetTriggerMode(5, &mode));
    EXPECT_EQ(2, mode);
    EXPECT_FALSE(task->GetTriggerMode(4, &mode));
    CSchduleTimed timed;
    EXPECT_FALSE(timed.GetTriggerMode(0, &mode));
}

TEST_F(ScheduleTaskTest, MistypedMembersKeepDefaults) {
    auto task = Task<CSchduleAntiTamper>(
        R"({"rpt":"1","start":"12","sta":"0","tri":[1],"act":[{"tp":"1","cnt":1.5,"name":7,"url":{}}, 3]})", 995);
    std::vector<ScheduleAction> actions;
    int mask = -1;
    EXPECT_EQ(0, task->GetActions(&mask, &actions));
    EXPECT_TRUE(actions.empty());
    EXPECT_FALSE(task->IsInSchedule(kUtcDay * 1000));
    CSchedule general;
    general.HandleSchedule(Parse(R"({"act":[{"tp":"1","cnt":1.5,"name":7,"url":{}}, 3]})"), 0);
    ASSERT_EQ(0, general.GetActions(nullptr, &actions));
    ASSERT_EQ(2u, actions.size());
    for (const ScheduleAction& a : actions) {
        EXPECT_EQ(-1, a.type);
        EXPECT_EQ(-1, a.count);
        EXPECT_STREQ("", a.name);
        EXPECT_STREQ("", a.url);
    }
}

}  // namespace
