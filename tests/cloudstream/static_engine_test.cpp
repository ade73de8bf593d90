// The static engine: motion states in, static periods out, every time on
// the manual clock.
#include "cloudstream/buffers/StaticTagManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/cg/board/clock.h"
#include "tests/cloudstream/cloudstream_test_util.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;

constexpr int64_t kStaticT = 1700000000000LL;  // wall ms of the first step
constexpr int kStaticStop = 0, kStaticQuiet = 1, kStaticMotion = 2, kStaticAsk = -1, kStaticOff = -2, kStaticOn = -3;

// One step: at wall ms kStaticT + at, a state report, a query, or a switch.
struct StaticStep {
    int64_t at;
    int what;
};

StaticVideoState StaticQuery(StaticTagManager& engine) {
    StaticVideoState s{7, 7, 7};
    engine.GetVideoStatic(&s);
    return s;
}

// Runs the steps on a manual clock whose wall starts at startWall (ms)
// and gives the engine's state after the last one, with the log.
StaticVideoState StaticFeed(StaticTagManager& engine, const std::vector<StaticStep>& steps, std::string* log,
                     int64_t startWall = kStaticT) {
    Board::Clock::ManualScope clock(1000000000LL, startWall * 1000);
    int64_t now = 0;
    *log = CaptureLog([&] {
        for (const StaticStep& s : steps) {
            Board::Clock::Advance((s.at - now) * 1000);
            now = s.at;
            if (s.what == kStaticAsk) {
                StaticQuery(engine);
            } else if (s.what == kStaticOff || s.what == kStaticOn) {
                engine.SetOnoff(s.what == kStaticOn);
            } else {
                engine.SetStaticStatus(s.what);
            }
        }
    });
    return StaticQuery(engine);
}

// Reports of `state` every `every` ms from `from` to `to` (both included).
std::vector<StaticStep> StaticEvery(int64_t from, int64_t to, int64_t every, int state = kStaticQuiet) {
    std::vector<StaticStep> steps;
    for (int64_t at = from; at <= to; at += every) steps.push_back({at, state});
    return steps;
}

std::vector<StaticStep> StaticJoin(std::vector<StaticStep> a, const std::vector<StaticStep>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(StaticEngine, MotionStatesBecomeStaticPeriods) {
    struct Row {
        const char* name;
        int32_t firstTag;
        std::vector<StaticStep> steps;
        int32_t isStatic, tag;
        int64_t lastStatic;  // relative to kStaticT; -1: 0 (none)
        const char* logged;
    } rows[] = {
        {"motion, then quiet every 200 ms: not yet static at 30000 ms", 1,
         StaticJoin({{0, kStaticMotion}}, StaticEvery(200, 30000, 200)), 0, 1, 30000 - 250, nullptr},
        {"the first report past 30000 ms turns it static, tag + 1", 1,
         StaticJoin({{0, kStaticMotion}}, StaticEvery(200, 30200, 200)), 1, 2, 30200 - 250,
         "static engine detect no motion after 30200ms(30200ms), tag=2.\n"},
        {"static stays one period: later reports keep the tag", 1,
         StaticJoin({{0, kStaticMotion}}, StaticEvery(200, 32000, 200)), 1, 2, 32000 - 250, nullptr},
        {"reports 1 s apart: the previous report + 400", 1, StaticEvery(0, 31000, 1000), 1, 2, 30000 + 400, nullptr},
        {"a first report alone sets no static time", 1, {{0, kStaticQuiet}}, 0, 1, -1,
         "static engine started after time sync and get first value.\n"},
        {"motion ends the period; the tag stays", 1,
         StaticJoin(StaticJoin({{0, kStaticMotion}}, StaticEvery(200, 30400, 200)), {{30500, kStaticMotion}}), 0, 2, -1,
         "static engine detect motion after 300ms.\n"},
        {"a second period gets the next tag", 1,
         StaticJoin(StaticJoin(StaticEvery(0, 30200, 200), {{30300, kStaticMotion}}), StaticEvery(30400, 61000, 200)), 1, 3, 61000 - 250,
         nullptr},
        {"reports stop: 3000 ms after the last static time it still holds", 1,
         StaticJoin(StaticEvery(0, 30200, 200), {{30200 - 250 + 3000, kStaticAsk}}), 1, 2, 30200 - 250, nullptr},
        {"reports stop: later than 3000 ms it resets", 1,
         StaticJoin(StaticEvery(0, 30200, 200), {{30200 - 250 + 3001, kStaticAsk}}), 0, 2, -1,
         "static engine exception, reset now!\n"},
        {"after that reset counting starts again", 1,
         StaticJoin(StaticJoin(StaticEvery(0, 30200, 200), {{34000, kStaticAsk}}), StaticEvery(34200, 64200, 200)), 0, 2, 64200 - 250,
         nullptr},
        {"stop resets", 1, StaticJoin(StaticEvery(0, 30200, 200), {{30400, kStaticStop}}), 0, 2, -1,
         "static engine stopped, reset now!\n"},
        {"tag -1 advances to 1", -1, StaticEvery(0, 30200, 200), 1, 1, 30200 - 250, "tag=1.\n"},
        {"the largest tag wraps past 0", 0x7fffffff, StaticEvery(0, 30200, 200), 1, -0x7fffffff - 1, 30200 - 250,
         nullptr},
        {"off: reports change nothing", 1, StaticJoin({{0, kStaticOff}}, StaticEvery(0, 40000, 200)), 0, 1, -1,
         "static engine config is off, reset now!\n"},
        {"off resets a static scene; on counts afresh", 1,
         StaticJoin(StaticJoin(StaticJoin(StaticEvery(0, 30200, 200), {{30300, kStaticOff}}), StaticEvery(30400, 40000, 200)),
              StaticJoin({{40100, kStaticOn}}, StaticEvery(40200, 70200, 200))),
         0, 2, 70200 - 250, "static engine config is on\n"},
        {"on again: counted from the first report after", 1,
         StaticJoin(StaticJoin(StaticJoin(StaticEvery(0, 30200, 200), {{30300, kStaticOff}}), {{30400, kStaticOn}}), StaticEvery(30500, 60700, 200)),
         1, 3, 60700 - 250, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StaticTagManager engine(r.firstTag);
        std::string log;
        StaticVideoState got = StaticFeed(engine, r.steps, &log);
        EXPECT_EQ(r.isStatic, got.isStatic);
        EXPECT_EQ(r.tag, got.tag);
        EXPECT_EQ(r.lastStatic < 0 ? 0 : kStaticT + r.lastStatic, got.lastStaticTime);
        if (r.logged) { EXPECT_TRUE(Has(log, r.logged)) << log; }
    }
}

// Before the wall clock is set the engine ignores every report; one
// millisecond past that it starts.
TEST(StaticEngine, ReportsBeforeTheClockIsSetAreIgnored) {
    const int64_t unset = StaticTagManager::kClockUnsetMs;
    StaticTagManager engine;
    std::string log;
    // At the mark: the motion-free period would have started here.
    StaticVideoState got = StaticFeed(engine, {{0, kStaticQuiet}}, &log, unset);
    EXPECT_FALSE(Has(log, "started after time sync")) << log;
    EXPECT_EQ(0, got.isStatic);
    // One millisecond later it starts; past 30000 ms it is static.
    got = StaticFeed(engine, StaticEvery(0, 30200, 200), &log, unset + 1);
    EXPECT_TRUE(Has(log, "started after time sync")) << log;
    EXPECT_EQ(1, got.isStatic);
    EXPECT_EQ(2, got.tag);
}

}  // namespace
