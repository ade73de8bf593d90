// The customer configuration's schedule keys: anti-tamper settings stored
// in the real parameter store and handed to the recording product
// (operation 51 decoded), schedules handed to the core's schedule process,
// and the payment schedule's windows and thread on the manual clock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "private/mainprocess/setting/BriskoConfig.h"
#include "private/mainprocess/setting/BriskoScheduleProcess.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/schedule/ScheduleProcess.h"
#include "src/cg/board/clock.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/support/product_table_double/product_table_double.h"

namespace {

using Internal::Json::Value;
using TestSupport::kSlotDevice;

Value Parse(const std::string& text) {
    Value v;
    EXPECT_TRUE(JsonParseText(text, &v)) << text;
    return v;
}

std::string Entries(const std::string& list) { return "{\"sch\":[" + list + "]}"; }

TEST(BriskoPaymentWindows, InsideAsTheRulesSay) {
    struct Case {
        const char* name;
        std::string schedule;
        int64_t now;
        bool inside;
    };
    // Daily 23:00-01:00 UTC; monthly day 31 (bit 30) and day 29 (bit 28) 10:00-11:00; weekly Friday 22:00-02:00.
    const std::string daily = Entries(R"({"rpt":1,"start":82800,"end":3600})");
    const std::string day31 = Entries(R"({"rpt":3,"wk":1073741824,"start":36000,"end":39600})");
    const std::string day29 = Entries(R"({"rpt":3,"wk":268435456,"start":36000,"end":39600})");
    const std::string friday = Entries(R"({"rpt":2,"wk":32,"start":79200,"end":7200})");
    const Case cases[] = {
        {"daily, 00:30 (yesterday's window)", daily, 1796949000, true},
        {"daily, 23:30", daily, 1797031800, true},
        {"daily, 01:00", daily, 1796950800, false},
        {"daily, 12:00", daily, 1796990400, false},
        {"weekly mask 0", Entries(R"({"rpt":2,"wk":0,"start":0,"end":86340})"), 1796990400, false},
        {"weekly Friday 22:30", friday, 1797028200, true},
        {"weekly Saturday 01:00 (Friday's)", friday, 1797037200, true},
        {"weekly Saturday 22:30", friday, 1797114600, false},
        {"weekly Thursday 22:30", friday, 1796941800, false},
        {"once, ended", Entries(R"({"rpt":0,"start":1796119200,"end":1796122800})"), 1796990400, false},
        {"once, inside", Entries(R"({"rpt":0,"start":1796119200,"end":1796122800})"), 1796119200 + 60, true},
        {"monthly 31, March 31", day31, 1806489000, true},
        {"monthly 31, April 30", day31, 1809081000, false},
        {"monthly 31, May 1", day31, 1809167400, false},
        {"monthly 31, May 31", day31, 1811759400, true},
        {"monthly 31, May 31 at the end", day31, 1811761200, false},
        {"monthly 29, 2028-02-29", day29, 1835433000, true},
        {"monthly 29, 2027-02-28", day29, 1803810600, false},
        {"monthly 29, 2027-03-01", day29, 1803897000, false},
        {"repeat 4 never", Entries(R"({"rpt":4,"start":0,"end":86340})"), 1796990400, false},
        {"the first open entry counts", Entries(R"({"rpt":2,"wk":0},{"rpt":1,"start":0,"end":86340})"), 1796990400,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.inside, BriskoPaymentInside(BriskoPaymentEntries(Parse(c.schedule)), c.now));
    }
}

// The payment thread over a recorded filter flag.
struct FlagRecorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> flags;
    void Set(int flag) {
        std::lock_guard<std::mutex> lock(mutex);
        flags.push_back(flag);
        changed.notify_all();
    }
    bool AwaitCount(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return flags.size() >= n; });
    }
    std::vector<int> Flags() {
        std::lock_guard<std::mutex> lock(mutex);
        return flags;
    }
};

TEST(BriskoPaymentThread, FlagFollowsTheWindowAndAStopLetsEventsPass) {
    // UTC 2026-12-11 22:58.
    Board::Clock::ManualScope clock(1000000000LL, (1797029880LL) * 1000000);
    FlagRecorder rec;
    CBriskoPaymentSchedule payment({[&](int flag) { rec.Set(flag); }});
    payment.HandleCommonScheduleInfo(Parse(Entries(R"({"rpt":1,"start":82800,"end":3600})")));
    EXPECT_TRUE(payment.Running());
    EXPECT_EQ(1u, payment.EntryCount());
    // The stop before the start, then the first pass: outside.
    ASSERT_TRUE(rec.AwaitCount(2));
    // Each pass fixes its next time before it sets the flag: a second
    // moved after a flag brings exactly the next pass.
    for (int s = 0; s < 2 * 60; ++s) {
        const size_t seen = rec.Flags().size();
        Board::Clock::Advance(1000000);
        ASSERT_TRUE(rec.AwaitCount(seen + 1));
    }
    std::vector<int> flags = rec.Flags();
    ASSERT_EQ(122u, flags.size());
    EXPECT_EQ(1, flags[0]);
    EXPECT_EQ(0, flags[1]) << "22:58 is outside";
    EXPECT_EQ(1, flags.back()) << "23:00 opened the window";
    // A schedule without "sch" stops the thread; events pass.
    payment.HandleCommonScheduleInfo(Parse("{}"));
    EXPECT_FALSE(payment.Running());
    EXPECT_EQ(0u, payment.EntryCount());
    EXPECT_EQ(1, rec.Flags().back());
}

class BriskoScheduleKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        sdk_log_set_level(1);
        ASSERT_EQ(0, ConfigFileGetOps()->Init("/etc/conf/brisko"));
        ConfigFileGetOps()->Reset();
        cc_set_device(&product.table);
        const int features[] = {558, 653, 259, 551};
        ASSERT_EQ(0, info_set_device_features(features, 4));
    }
    void TearDown() override {
        customer.StopSchedules();
        cc_product_callbacks none{};
        cc_set_device(&none);
        ConfigFileGetOps()->Uninit();
    }
    static std::string Status() {
        char text[kConfigStringMax + 1] = {};
        ConfigFileGetOps()->GetParamEx(32, text, sizeof text);
        return text;
    }
    static int Param(int index) {
        int v = -7;
        ConfigFileGetOps()->GetParamEx(index, &v, sizeof v);
        return v;
    }
    std::vector<std::string> Alarms() {
        std::vector<std::string> out;
        for (const auto& call : product.Calls()) {
            if (call.slot == kSlotDevice && call.op == 51) out.push_back(call.record);
        }
        return out;
    }

    TestSupport::ProductTableDouble product;
    CDeviceInfo info;
    // The payment flags the configuration's payment schedule set.
    std::mutex flagMutex;
    std::vector<int> paymentFlags;
    // The schedule process over the product's links (no cloud session: the
    // absent one; an arbitration that refuses the reminders' audio; the
    // configuration below asked whether it read a pull), handed to the
    // configuration as the Core hands its own.
    CScheduleProcess process{
        BriskoScheduleProcessLinks(CloudSessionAbsent(), RefusingPlay(), [this] { return customer.IsLoaded(); })};
    // What the customer configuration keeps between pulls (no cloud
    // session) and the payment schedule its key drives.
    CCustomerConfig customer{ConfigLinks()};

    static UrlPlay::Links RefusingPlay() {
        UrlPlay::Links links;
        links.offer = [](const char*, int, int) { return -1; };
        links.stopType = [](int, int) {};
        return links;
    }
    CCustomerConfig::Links ConfigLinks() {
        CCustomerConfig::Links links;
        links.setPaymentFilter = [this](int flag) {
            std::lock_guard<std::mutex> lock(flagMutex);
            paymentFlags.push_back(flag);
        };
        links.schedule = &process;
        return links;
    }
    // The configuration's links, its state in them, as its handlers are called.
    const CCustomerConfig::Links& Handed() { return customer.GetState().links; }
    CBriskoPaymentSchedule& Payment() { return *customer.GetState().payment; }
    int LastFlag() {
        std::lock_guard<std::mutex> lock(flagMutex);
        return paymentFlags.empty() ? -1 : paymentFlags.back();
    }
};

TEST_F(BriskoScheduleKeysTest, AntiTamperSettingsAreStoredAndHandedOver) {
    struct Case {
        const char* name;
        std::string value;
        std::string status;
        std::vector<int> params;  // 33 to 39, when the settings were read
        std::vector<std::string> alarms;
    };
    const Case cases[] = {
        {"off still stores and calls with on 0",
         R"({"status":"off","timemode":["day"],"trigger":["motion","person"],
             "action":[{"type":"light","mode":2,"time":9},{"type":"speaker","time":5},{"type":"speaker","time":99}]})",
         "off", {1, 5, 3, 2, 9, 0, 5}, {"0,0,1,5,3,5,2,9,0,0"}},
        {"on with every action",
         R"({"status":"on","timemode":["night","day"],"trigger":["sound"],
             "action":[{"type":"buzzer","time":4},{"type":"speaker","time":6},{"type":"light","mode":1,"time":3}]})",
         "on", {3, 2, 7, 1, 3, 4, 6}, {"0,1,3,2,7,6,1,3,4,0"}},
        {"missing action: empty status, no call", R"({"status":"on","trigger":["motion"]})", "", {}, {}},
        {"another status: stored, no call", R"({"status":"maybe","trigger":[],"action":[]})", "maybe", {}, {}},
        {"mistyped members", R"({"status":1,"trigger":"motion","action":{"type":"speaker"}})", "", {}, {}},
    };
    const int row = BriskoFindRow(995);
    ASSERT_GE(row, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        product.Clear();
        ConfigFileGetOps()->Reset();
        ConfigFileGetOps()->SetParam(32, "stale", 6);
        EXPECT_EQ(0, NotifyBriskoDefenseCb(Handed(), Parse(c.value), row));
        EXPECT_EQ(c.status, Status());
        if (!c.params.empty()) {
            std::vector<int> params;
            for (int i = 33; i <= 39; ++i) params.push_back(Param(i));
            EXPECT_EQ(c.params, params);
        }
        EXPECT_EQ(c.alarms, Alarms());
        // The stored settings reach the product again on every pull's apply.
        product.Clear();
        EXPECT_EQ(0, ApplyBriskoDefenseCb(Handed(), row));
        EXPECT_EQ(c.alarms, Alarms());
    }
}

TEST_F(BriskoScheduleKeysTest, SchedulesReachTheProcess) {
    const int timed = BriskoFindRow(1126), audio = BriskoFindRow(1164), extend = BriskoFindRow(1165),
              defense = BriskoFindRow(995), payment = BriskoFindRow(1027);
    NotifyTimedScheduleCb(Handed(), Parse(R"({"sch":[{"start":"08:00:00"},{"start":"09:00:00"}]})"), timed);
    EXPECT_EQ(2u, process.TaskCount());
    EXPECT_TRUE(process.Running()) << "an update starts the process";
    NotifyCommonScheduleCb(Handed(), Parse(R"({"playAudio":{"sch":[{}]}})"), audio);
    NotifyBriskoDefenseCb(Handed(), Parse(R"({"a":{"sch":[{"tri":1}]},"b":{"sch":[{"tri":2}]}})"), extend);
    NotifyBriskoDefenseCb(Handed(), Parse(R"({"sch":[{"tri":4}]})"), defense);
    EXPECT_EQ(6u, process.TaskCount());
    EXPECT_EQ(1, process.HasAntiTamperSchedule());
    NotifyTimedScheduleCb(Handed(), Parse(R"({"sch":{}})"), timed);
    NotifyCommonScheduleCb(Handed(), Parse(R"({})"), audio);
    EXPECT_EQ(3u, process.TaskCount());
    NotifyBriskoPaymentScheduleCb(Handed(), Parse(Entries(R"({"rpt":1,"start":0,"end":86340})")), payment);
    EXPECT_TRUE(Payment().Running());
    NotifyBriskoPaymentScheduleCb(Handed(), Parse("{\"sch\":5}"), payment);
    EXPECT_FALSE(Payment().Running());
    NotifyBriskoPaymentScheduleCb(Handed(), Parse(Entries(R"({"rpt":1,"start":0,"end":86340})")), payment);
    customer.StopSchedules();
    EXPECT_FALSE(Payment().Running());
    EXPECT_EQ(1, LastFlag()) << "a stop lets payment events pass";
    EXPECT_FALSE(process.Running());
    EXPECT_EQ(0u, process.TaskCount());
    EXPECT_EQ(0, process.HasAntiTamperSchedule());
    // Without their features the keys change nothing.
    const int none[] = {1};
    ASSERT_EQ(0, info_set_device_features(none, 1));
    NotifyTimedScheduleCb(Handed(), Parse(R"({"sch":[{}]})"), timed);
    NotifyCommonScheduleCb(Handed(), Parse(R"({"playAudio":{"sch":[{}]}})"), audio);
    NotifyBriskoPaymentScheduleCb(Handed(), Parse(Entries("{}")), payment);
    EXPECT_EQ(0u, process.TaskCount());
    EXPECT_FALSE(Payment().Running());
}

}  // namespace
