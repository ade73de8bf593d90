// The time zone on the manual clock: TZ texts checked by Python's and
// date's time zone code, DST tables written by Python's json module, and
// the loop's passes with the waits they ask for.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "device/time/TimeZone.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "tests/device/device_box_support.h"
#include "tests/device/python_peer.h"
#include "tests/support/test_board.h"

namespace {

using BoxTest::JournalTail;
using BoxTest::LogTail;
using Device::CTimeZone;
using TestSupport::BoardFile;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

constexpr int64_t kNow = 1700000000;  // the manual clock's wall time, seconds

std::string Tz() {
    const char* tz = ::getenv("TZ");
    return tz ? tz : "";
}

// A DST table by Python: entries (span, start), "updateTime", zone name.
void WriteDst(const std::string& entries, int64_t updateTime, const std::string& zone = "Asia/Test") {
    WriteBoardFile("/etc/conf/dst.cfg",
                   BoxTest::PythonPeer("import json,sys; sys.stdout.write(json.dumps({'timezone': '" +
                                       zone + "', 'updateTime': str(" + std::to_string(updateTime) +
                                       "), 'desc': [{'dstSpan': s, 'startDst': str(t)} for s, t in " +
                                       entries + "]}))"));
}

class TimeZoneTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        Base::LogInit("/tmp", "device.log");
        Base::LogSetLevel(0);
    }
    void SetUp() override {
        for (const char* f : {"/etc/conf/dst.cfg", "/etc/conf/timezone.cfg"}) {
            ::unlink(BoardFile(f).c_str());
        }
        WriteBoardFile("/etc/conf/config.xml", "<zones><zone>Asia/Test</zone></zones>\n");
        waits_.clear();
    }
    void TearDown() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    CTimeZone::Wait Recorder() {
        return [this](int ms) {
            waits_.push_back(ms);
            return true;
        };
    }
    std::vector<int> waits_;
};

TEST_F(TimeZoneTest, TzTextsMeanTheirOffsetToPythonAndDate) {
    for (int offset : {28800, -16200, 0, 3600, 19800, -36000, 45 * 60}) {
        SCOPED_TRACE(offset);
        const std::string text = CTimeZone::TzText(offset);
        const int magnitude = offset < 0 ? -offset : offset;
        char want[16];
        std::snprintf(want, sizeof want, "%c%02d%02d", offset < 0 ? '-' : '+', magnitude / 3600,
                      (magnitude % 3600) / 60);
        const std::string tz = text.substr(3);
        EXPECT_EQ(std::string(want) + "\n",
                  BoxTest::PythonPeer("import os,time; os.environ['TZ']='" + tz +
                                      "'; time.tzset(); print(time.strftime('%z', time.localtime(0)))"));
        FILE* date = ::popen(("TZ='" + tz + "' /bin/date +%z").c_str(), "r");
        ASSERT_NE(nullptr, date);
        char got[16] = {};
        ASSERT_NE(nullptr, std::fgets(got, sizeof got, date));
        ::pclose(date);
        EXPECT_EQ(std::string(want) + "\n", got);
    }
    EXPECT_EQ("TZ=GMT-8:00", CTimeZone::TzText(28800));
    EXPECT_EQ("TZ=GMT+4:30", CTimeZone::TzText(-16200));
}

TEST_F(TimeZoneTest, SavedOffsetAndDstAreApplied) {
    Board::Clock::ManualScope clock(1000000000LL, kNow * 1000000LL);
    CTimeZone zone("/etc/conf");
    zone.Begin();
    EXPECT_EQ("GMT-8:00", Tz());  // no offset file

    WriteDst("[(3600, " + std::to_string(kNow - 100) + ")]", kNow + 86400);
    zone.SetOffset(3600);
    ASSERT_TRUE(zone.Pass(Recorder()));
    EXPECT_EQ((std::vector<int>{10000, 1000}), waits_);
    EXPECT_EQ("GMT-2:00", Tz());
    EXPECT_EQ("7200", ReadBoardFile("/etc/conf/timezone.cfg"));

    // Applied: the next passes only pause.
    waits_.clear();
    ASSERT_TRUE(zone.Pass(Recorder()));
    EXPECT_EQ(std::vector<int>{1000}, waits_);

    // The next start begins with the saved offset.
    CTimeZone next("/etc/conf");
    next.Begin();
    EXPECT_EQ("GMT-2:00", Tz());
}

TEST_F(TimeZoneTest, TablesAreSortedCutAndExpire) {
    struct Case {
        const char* name;
        int64_t now;
        std::string entries;
        int64_t updateTime;
        int span;
    } cases[] = {
        {"out of order", 2500, "[(111, 2000), (222, 1000), (333, 3000)]", 5000, 111},
        {"before every entry", 500, "[(111, 2000), (222, 1000)]", 5000, 0},
        {"empty", 500, "[]", 5000, 0},
        {"ten entries use six", 20000, "[(i, 1000 * i) for i in range(1, 11)]", 30000, 6},
        {"expired", 2500, "[(111, 2000)]", 2500, -1},
        {"unknown zone", 2500, "[(111, 2000)]", 5000, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board::Clock::ManualScope clock(1000000000LL, c.now * 1000000LL);
        WriteDst(c.entries, c.updateTime,
                 std::string(c.name) == "unknown zone" ? "Europe/Nowhere" : "Asia/Test");
        CTimeZone zone("/etc/conf");
        EXPECT_EQ(c.span, zone.GetDstOffset());
    }
    for (const char* bad : {"", "{", "[]", "{\"desc\": 5}", "{\"desc\": [1, \"x\"]}"}) {
        SCOPED_TRACE(bad);
        WriteBoardFile("/etc/conf/dst.cfg", bad);
        CTimeZone zone("/etc/conf");
        EXPECT_EQ(-1, zone.GetDstOffset());
    }
}

TEST_F(TimeZoneTest, FailedTablesRetryEveryMinute) {
    Board::Clock::ManualScope clock(1000000000LL, kNow * 1000000LL);
    WriteDst("[(3600, 1000)]", kNow - 1);  // expired
    CTimeZone zone("/etc/conf");
    zone.Begin();
    zone.SetOffset(3600);
    LogTail log;
    ASSERT_TRUE(zone.Pass(Recorder()));
    ASSERT_TRUE(zone.Pass(Recorder()));
    EXPECT_EQ((std::vector<int>{10000, 1000, 60000, 1000}), waits_);
    EXPECT_TRUE(log.Has("need update dst"));
    EXPECT_EQ("GMT-1:00", Tz());
    EXPECT_EQ("3600", ReadBoardFile("/etc/conf/timezone.cfg"));

    // A fresh table: applied on the next pass, the pause back to 10 s.
    WriteDst("[(1800, 1000)]", kNow + 3600);
    waits_.clear();
    ASSERT_TRUE(zone.Pass(Recorder()));
    ASSERT_TRUE(zone.Pass(Recorder()));
    EXPECT_EQ((std::vector<int>{60000, 1000, 1000}), waits_);
    EXPECT_EQ("GMT-1:30", Tz());

    // Daylight saving ends: the periodic check applies the new span.
    WriteDst("[(1800, 1000), (0, " + std::to_string(kNow + 10) + ")]", kNow + 86400);
    Board::Clock::Advance(20 * 1000000LL);
    for (int i = 0; i < 601 && Tz() != "GMT-1:00"; ++i) ASSERT_TRUE(zone.Pass(Recorder()));
    EXPECT_EQ("GMT-1:00", Tz());

    // A stop during a wait ends the pass.
    zone.SetOffset(7200);
    EXPECT_FALSE(zone.Pass([](int) { return false; }));
}

TEST_F(TimeZoneTest, NoDstBeforeTheClockIsSet) {
    Board::Clock::ManualScope clock(1000000000LL, CTimeZone::kClockSetAfter * 1000000LL);
    WriteBoardFile("/etc/conf/timezone.cfg", "-18000\n");
    WriteDst("[(3600, 1000)]", CTimeZone::kClockSetAfter + 100);
    CTimeZone zone("/etc/conf");
    zone.Begin();
    zone.SetOffset(3600);
    ASSERT_TRUE(zone.Pass(Recorder()));
    EXPECT_EQ(std::vector<int>{1000}, waits_);
    EXPECT_EQ("GMT+5:00", Tz());
    EXPECT_EQ("-18000\n", ReadBoardFile("/etc/conf/timezone.cfg"));
}

TEST_F(TimeZoneTest, ZoneNamesNeverReachAShell) {
    CTimeZone zone("/etc/conf");
    WriteBoardFile("/etc/conf/config.xml", "<z>Asia/Test</z><z>a;b $(c)</z>\n");
    JournalTail journal;
    const struct {
        const char* name;
        bool found;
    } names[] = {{"Asia/Test", true},        {"a;b $(c)", true},  {"x; touch /tmp/pwned", false},
                 {"$(reboot)", false},       {"`reboot`", false}, {"", false}};
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(n.found, zone.CheckTimeZone(n.name) == 0);
    }
    EXPECT_TRUE(journal.Lines().empty());
    EXPECT_NE(0, ::access(BoardFile("/tmp/pwned").c_str(), F_OK));
    ::unlink(BoardFile("/etc/conf/config.xml").c_str());
    EXPECT_NE(0, zone.CheckTimeZone("Asia/Test"));
}

TEST_F(TimeZoneTest, StartsAndStopsOnce) {
    CTimeZone zone("/etc/conf");
    EXPECT_EQ(1, zone.Start());
    EXPECT_EQ(0, zone.Start());
    EXPECT_TRUE(zone.Stop());
    EXPECT_FALSE(zone.Stop());
}

}  // namespace
