// The motion detector: grids handed to ParseMotionData directly under the
// manual clock, the region sets and their bands, polygons matched onto
// grids, the disable window, the zero pattern of the motion grid, region
// hack and AI motion, the still/moving verdict, and setters racing the
// analysis.
#include "device/detect/MotionDetect.h"
#include "device/detect/MotionDetectParam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/detect/VideoDetect.h"
#include "plt/psdk_config.h"
#include "plt/psdk_md.h"
#include "src/base/src/Log.h"
#include "src/base/src/TestSeam.h"
#include "src/cg/board/clock.h"
#include "tests/support/test_board.h"

namespace {

using Device::CMotionDetect;
using Device::IMotionEvents;
using Device::MotionPoint;

constexpr int kW = 40, kH = 30;

std::string LogText() { return TestSupport::ReadBoardFile("/tmp/motion.log"); }

// Every raise as one line, in order.
class Recorder : public IMotionEvents {
public:
    void NotifyMotion(uint64_t t, int v) override { Add("motion " + std::to_string(v) + " @" + std::to_string(t)); }
    void NotifyHarkMotion(uint64_t, int v) override { Add("hark " + std::to_string(v)); }
    void NotifyAiMotion(uint64_t, int v) override { Add("ai " + std::to_string(v)); }
    void SetBodyMotion(uint64_t, int f) override { Add("body " + std::to_string(f)); }
    void FireMotionGrid(uint64_t, int cols, int rows, const int* cells) override {
        std::string line = "grid " + std::to_string(cols) + "x" + std::to_string(rows) + ":";
        for (int i = 0; i < cols * rows; ++i) line += cells[i] ? "1" : "0";
        Add(line);
    }
    void FireStaticStatus(StaticStatus s, uint64_t) override { Add(s == kMoving ? "moving" : "still"); }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mu_);
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }
    size_t Count(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(mu_);
        size_t n = 0;
        for (const std::string& l : lines_) n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

private:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mu_);
        lines_.push_back(line);
    }
    std::mutex mu_;
    std::vector<std::string> lines_;
};

// A grid of zeros with `value` in the first `count` blocks, row by row.
std::vector<uint8_t> Marked(int count, uint8_t value = 200, int w = kW, int h = kH) {
    std::vector<uint8_t> g(static_cast<size_t>(w) * h, 0);
    for (int i = 0; i < count && i < w * h; ++i) g[i] = value;
    return g;
}

// A grid with `value` inside a block rectangle.
std::vector<uint8_t> Block(int x0, int y0, int x1, int y1, uint8_t value = 200) {
    std::vector<uint8_t> g(static_cast<size_t>(kW) * kH, 0);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) g[static_cast<size_t>(y) * kW + x] = value;
    return g;
}

class MotionDetect : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Base::LogInit("/tmp", "motion.log"); }

    CMotionDetect& Make(std::map<std::string, std::string> settings = {}, int caps = 0) {
        settings_ = std::move(settings);
        CMotionDetect::Links links;
        links.config = [this](const char*, const char* key, std::string* value) {
            auto it = settings_.find(key);
            if (it == settings_.end()) return false;
            *value = it->second;
            return true;
        };
        links.events = [this] { return sink_.load(); };
        links.addDetectTrigger = [this](int bits) { triggers_ += bits; };
        links.setBodyDetectRegion = [this](const Device::BodyDetectRegion* r, int n) {
            for (int i = 0; i < n; ++i) body_.push_back({r[i].id, r[i].x, r[i].y, r[i].width, r[i].height});
            return 1;
        };
        links.peopleDetectionCaps = [caps] { return caps; };
        links.paramFeedback = [this](int in, int out) { energies_ = {in, out}; };
        links.recvStart = [this] { return recvStart_.load(); };
        links.recvStop = [] { return 0; };
        links.getGrid = [](psdk_md_result**) { return -100; };
        links.releaseGrid = [](psdk_md_result*) { return 0; };
        links.setAttr = [this](int) { return attr_.load(); };
        detect_ = std::make_unique<CMotionDetect>(links);
        events_.Take();
        return *detect_;
    }
    void Parse(const std::vector<uint8_t>& g, int w = kW, int h = kH) {
        detect_->ParseMotionData(g.data(), w, h, static_cast<uint64_t>(Board::Clock::WallMs()));
    }
    // True when the grid raised motion 1.
    bool Fires(const std::vector<uint8_t>& g) {
        events_.Take();
        Parse(g);
        for (const std::string& l : events_.Take())
            if (l.compare(0, 8, "motion 1") == 0) return true;
        return false;
    }

    Board::Clock::ManualScope clock_;
    Recorder events_;
    std::atomic<IMotionEvents*> sink_{&events_};
    std::map<std::string, std::string> settings_;
    std::atomic<int> triggers_{0};
    std::atomic<int> recvStart_{0};
    std::atomic<int> attr_{0};
    std::vector<std::vector<int>> body_;
    std::vector<int> energies_;
    std::unique_ptr<CMotionDetect> detect_;
};

TEST_F(MotionDetect, UnconfiguredDetectsNothing) {
    Make();
    for (int i = 0; i < 3; ++i) {
        Parse(Marked(kW * kH, 255));
        std::vector<std::string> got = events_.Take();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(0u, got[0].find("motion 0 @")) << got[0];
    }
    EXPECT_EQ(0, triggers_);
}

TEST_F(MotionDetect, SensitivityBandsSetTheSmallestShareThatFires) {
    // One region over the whole 5 x 5 grid: the changed share of all 1200
    // blocks must reach threshold^2 / (sensitivity x 10000).
    struct Band {
        int sensitivity, threshold, smallest;  // smallest count of marked blocks; 0: never
    } bands[] = {{100, 145, 26}, {95, 224, 64}, {85, 298, 126}, {60, 289, 168}, {0, 322, 0}};
    for (const Band& b : bands) {
        SCOPED_TRACE("sensitivity " + std::to_string(b.sensitivity));
        CMotionDetect& d = Make();
        const Base::Rect whole = {0, 0, 5, 5};
        ASSERT_EQ(1, d.SetMotionRegions(&whole, 1));
        ASSERT_EQ(1, d.SetSensitivity(b.sensitivity));
        // The band's threshold, from first principles.
        if (b.smallest) {
            EXPECT_EQ(b.smallest, (b.threshold * b.threshold * 1200 + b.sensitivity * 10000 - 1) / (b.sensitivity * 10000));
        }
        if (b.smallest == 0) {
            EXPECT_FALSE(Fires(Marked(kW * kH)));
            continue;
        }
        EXPECT_FALSE(Fires(Marked(b.smallest - 1)));
        EXPECT_TRUE(Fires(Marked(b.smallest)));
        // -1 applies the stored sensitivity again.
        ASSERT_EQ(1, d.SetSensitivity(-1));
        EXPECT_FALSE(Fires(Marked(b.smallest - 1)));
        EXPECT_TRUE(Fires(Marked(b.smallest)));
    }
    // The platform refusing the attributes leaves the detector as it was.
    CMotionDetect& d = Make();
    attr_ = -1;
    EXPECT_EQ(0, d.SetSensitivity(100));
    EXPECT_FALSE(Fires(Marked(kW * kH)));
}

TEST_F(MotionDetect, MotionDetectionSwitchedOff) {
    CMotionDetect& d = Make({{"NoMotionDetect", "On"}});
    recvStart_ = -7;  // would be logged if the thread ran
    const size_t before = LogText().size();
    EXPECT_TRUE(d.Start());
    EXPECT_TRUE(d.Stop());
    EXPECT_NE(0, d.SetSensitivity(50));
    EXPECT_TRUE(events_.Take().empty());
    EXPECT_EQ(std::string::npos, LogText().substr(before).find("psdk_md_recv_start failed"));
}

TEST_F(MotionDetect, AChannelThatDoesNotStartEndsTheThread) {
    CMotionDetect& d = Make();
    recvStart_ = -3;
    const size_t before = LogText().size();
    EXPECT_TRUE(d.Start());
    EXPECT_TRUE(d.Stop());  // joins the ended thread
    EXPECT_NE(std::string::npos, LogText().substr(before).find("psdk_md_recv_start failed: -3"));
    EXPECT_EQ(0u, events_.Count("motion 1"));
}

TEST_F(MotionDetect, DisableWindowMutesHitsAndTheGrid) {
    CMotionDetect& d = Make();
    ASSERT_EQ(1, d.SetSensitivity(100));
    events_.Take();
    const size_t before = LogText().size();
    d.DisableMoment(3000);
    EXPECT_EQ((std::vector<std::string>{"motion 0 @" + std::to_string(Board::Clock::WallMs())}), events_.Take());
    Parse(Marked(kW * kH));
    std::vector<std::string> got = events_.Take();
    EXPECT_EQ("motion 0", got.at(0).substr(0, 8));
    EXPECT_EQ(0u, std::count_if(got.begin(), got.end(), [](const std::string& l) { return l.find("grid") == 0; }));
    EXPECT_EQ("body 0", got.at(1));
    EXPECT_EQ(0, triggers_);
    const std::string log = LogText().substr(before);
    EXPECT_NE(std::string::npos, log.find("disable moment(3000ms)"));
    EXPECT_NE(std::string::npos, log.find("motion ignored! In disable moment!"));
    EXPECT_NE(std::string::npos, log.find("body ignored! In disable moment!"));

    Board::Clock::Advance(2999 * 1000);
    EXPECT_FALSE(Fires(Marked(kW * kH)));
    Board::Clock::Advance(2 * 1000);
    Parse(Marked(kW * kH));
    got = events_.Take();
    EXPECT_EQ("motion 1", got.at(0).substr(0, 8));
    EXPECT_EQ("grid 5x5:1111111111111111111111111", got.at(1));
    EXPECT_EQ("body 1", got.at(2));
    EXPECT_EQ(1, triggers_);
}

TEST_F(MotionDetect, PolygonsMatchedOntoGrids) {
    struct Case {
        const char* name;
        std::vector<MotionPoint> points;
        int side;
        int grid;
        bool ok;
        std::vector<Base::Rect> cells;
    } cases[] = {
        {"two points", {{0, 0}, {100, 100}}, 2, 5, false, {}},
        {"six points, side four", {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {2, 2}, {3, 3}}, 4, 5, false, {}},
        {"side zero", {{0, 0}, {0, 5000}, {5000, 5000}, {5000, 0}}, 0, 5, false, {}},
        {"upper-left quarter, centres on the edge count",
         {{0, 0}, {0, 5000}, {5000, 5000}, {5000, 0}},
         4,
         5,
         true,
         {{0, 0, 1, 1}, {0, 1, 1, 2}, {0, 2, 1, 3}, {1, 0, 2, 1}, {1, 1, 2, 2}, {1, 2, 2, 3}, {2, 0, 3, 1}, {2, 1, 3, 2},
          {2, 2, 3, 3}}},
        {"triangle, half a grid", {{0, 0}, {10000, 10000}, {0, 10000}}, 3, 5, true,
         {{0, 0, 1, 1}, {0, 1, 1, 2}, {0, 2, 1, 3}, {0, 3, 1, 4}, {0, 4, 1, 5}, {1, 1, 2, 2}, {1, 2, 2, 3}, {1, 3, 2, 4},
          {1, 4, 2, 5}, {2, 2, 3, 3}, {2, 3, 3, 4}, {2, 4, 3, 5}, {3, 3, 4, 4}, {3, 4, 4, 5}, {4, 4, 5, 5}}},
        {"small, no centre inside: the nearest cell", {{1400, 1400}, {1600, 1400}, {1500, 1600}}, 3, 5, true,
         {{0, 0, 1, 1}}},
        {"small on a 10 x 10 grid", {{5100, 5100}, {5300, 5100}, {5200, 5300}}, 3, 10, true, {{5, 5, 6, 6}}},
        {"nothing within reach: every cell", {{2000000000, 2000000000}, {2000000000, 2100000000}, {2100000000, 2100000000}}, 3, 5,
         true, {{0, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Base::Rect> cells;
        ASSERT_EQ(c.ok, CMotionDetect::MatchingMotionRegions(c.points.data(), static_cast<int>(c.points.size()), c.side,
                                                             c.grid, c.grid, &cells));
        if (!c.ok) continue;
        ASSERT_EQ(c.cells.size(), cells.size());
        for (size_t i = 0; i < cells.size(); ++i) {
            EXPECT_EQ(c.cells[i].left, cells[i].left) << i;
            EXPECT_EQ(c.cells[i].top, cells[i].top) << i;
            EXPECT_EQ(c.cells[i].right, cells[i].right) << i;
            EXPECT_EQ(c.cells[i].bottom, cells[i].bottom) << i;
        }
    }
    // Applied as the detector's own regions: only the upper-left quarter.
    CMotionDetect& d = Make();
    ASSERT_EQ(1, d.SetSensitivity(100));
    const MotionPoint quarter[] = {{0, 0}, {0, 5000}, {5000, 5000}, {5000, 0}};
    EXPECT_EQ(1, d.SetMotionPolygonRegion(quarter, 4, 4));
    EXPECT_TRUE(Fires(Block(0, 0, 8, 6)));
    EXPECT_FALSE(Fires(Block(32, 24, 40, 30)));
    EXPECT_EQ(0, d.SetMotionPolygonRegion(quarter, 4, 0));
    EXPECT_NE(std::string::npos, LogText().find("regions_num err 0"));
}

TEST_F(MotionDetect, RefusedRectanglesKeepThePreviousRegions) {
    CMotionDetect& d = Make();
    ASSERT_EQ(1, d.SetSensitivity(100));
    const Base::Rect corner = {4, 4, 5, 5};
    ASSERT_EQ(1, d.SetMotionRegions(&corner, 1));
    const Base::Rect bad[] = {{0, 0, 1, 1}, {9, 9, 10, 10}};
    EXPECT_EQ(0, d.SetMotionRegions(bad, 2));
    EXPECT_FALSE(Fires(Block(0, 0, 8, 6)));   // the first new rectangle did not stay
    EXPECT_TRUE(Fires(Block(32, 24, 40, 30)));  // the old one did
}

TEST_F(MotionDetect, GridSizeFromTheBoard) {
    const std::pair<const char*, int> rows[] = {{nullptr, 5}, {"3", 5}, {"8", 8}, {"x", 5}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first ? row.first : "absent");
        std::map<std::string, std::string> s;
        if (row.first) s["MotionRegionNum"] = row.first;
        CMotionDetect& d = Make(s);
        EXPECT_EQ(row.second, d.GridSize());
        d.SetSensitivity(100);
        events_.Take();
        Parse(Marked(kW * kH));
        EXPECT_EQ(1u, events_.Count("grid " + std::to_string(row.second) + "x" + std::to_string(row.second) + ":"));
    }
}

TEST_F(MotionDetect, TheSameZeroPatternIsReportedOnce) {
    Make();
    Parse(Block(0, 0, 8, 6));
    EXPECT_EQ(1u, events_.Count("grid 5x5:1000000000000000000000000"));
    Parse(Block(0, 0, 4, 3, 250));  // other values, same cells
    EXPECT_EQ(1u, events_.Count("grid"));
    Parse(Block(8, 0, 16, 6));
    EXPECT_EQ(1u, events_.Count("grid 5x5:0100000000000000000000000"));
    Parse(Marked(0));
    EXPECT_EQ(1u, events_.Count("grid 5x5:0000000000000000000000000"));
    Parse(Marked(0));
    EXPECT_EQ(3u, events_.Count("grid"));
}

TEST_F(MotionDetect, PeopleBasedRegionHackGoesToTheBodyDetector) {
    CMotionDetect& d = Make({{"RegionHack", "On"}}, 1 << 4);
    recvStart_ = -1;  // only the settings of Start
    d.Start();
    d.Stop();
    const MotionPoint points[] = {{1000, 2000}, {1000, 6000}, {4000, 6000}, {4000, 2000}};
    EXPECT_EQ(1, d.SetHarkMotionRegion(points, 4, 4));
    ASSERT_EQ(1u, body_.size());
    EXPECT_EQ((std::vector<int>{0, 1000, 2000, 3000, 4000}), body_[0]);
    events_.Take();
    Parse(Marked(kW * kH));
    EXPECT_EQ(0u, events_.Count("hark"));
    const MotionPoint nowhere[] = {{10000, 10000}, {10000, 10000}, {10000, 10000}};
    EXPECT_EQ(0, d.SetHarkMotionRegion(nowhere, 3, 3));
}

TEST_F(MotionDetect, RegionHackByMotion) {
    CMotionDetect& d = Make({{"RegionHack", "On"}});
    const MotionPoint left[] = {{0, 0}, {0, 10000}, {5000, 10000}, {5000, 0}};
    EXPECT_EQ(1, d.SetHarkMotionRegion(left, 4, 4));
    Parse(Block(0, 0, 20, 30));
    EXPECT_EQ(1u, events_.Count("hark 1"));
    Parse(Block(20, 0, 40, 30));
    EXPECT_EQ(1u, events_.Count("hark 1"));
    // Without "RegionHack" On the test never runs.
    CMotionDetect& off = Make();
    EXPECT_EQ(1, off.SetHarkMotionRegion(left, 4, 4));
    Parse(Block(0, 0, 20, 30));
    EXPECT_EQ(0u, events_.Count("hark"));
    EXPECT_EQ(0, off.SetHarkMotionRegion(left, 4, 3));
}

TEST_F(MotionDetect, AiMotionLogsTheShareWhenItChanges) {
    CMotionDetect& d = Make({{"AiMotion", "On"}});
    (void)d;
    const size_t before = LogText().size();
    Parse(Marked(600));
    EXPECT_EQ(1u, events_.Count("ai 1"));
    Parse(Marked(600));
    Parse(Marked(300));
    const std::string log = LogText().substr(before);
    size_t logged = 0;
    for (size_t at = log.find("ai motion detected!"); at != std::string::npos; at = log.find("ai motion detected!", at + 1))
        ++logged;
    EXPECT_EQ(2u, logged) << log;
    EXPECT_NE(std::string::npos, log.find("motion value(500000) result(1)"));
}

TEST_F(MotionDetect, StaticStatusFromTheEnergies) {
    Make();
    Parse(Marked(0));
    EXPECT_EQ(1u, events_.Count("still"));
    EXPECT_EQ((std::vector<int>{0, 0}), energies_);
    // 11 is under the block threshold and under the divisor: no energy.
    Parse(Block(20, 15, 21, 16, 11));
    EXPECT_EQ(2u, events_.Count("still"));
    // 12 / 12 = 1 in the centre; 24 / 12 = 2 in a corner, unmarked.
    std::vector<uint8_t> g = Block(20, 15, 21, 16, 12);
    g[0] = 19;
    g[1] = 5;
    Parse(g);
    EXPECT_EQ(1u, events_.Count("moving"));
    EXPECT_EQ((std::vector<int>{1, 1}), energies_);
    const size_t before = LogText().size();
    Parse(Marked(0, 0, 20, 15), 20, 15);
    EXPECT_NE(std::string::npos, LogText().substr(before).find("motion size changed! old(40x30) new(20x15)"));
}

// The hub passes the user's settings to its detector and pauses the body
// detector along with it; what the detector raises comes out of the hub's
// one callback.
TEST_F(MotionDetect, HubForwardsToItsDetectors) {
    CMotionDetect& d = Make();
    std::vector<int> bodyPauses, invade;
    Device::CVideoDetect hub(Device::CVideoDetect::Detectors{
        [&] { return &d; }, [&](int ms) { bodyPauses.push_back(ms); },
        [&](int a, int b, int c) {
            invade = {a, b, c};
            return 0;
        }});
    sink_ = &hub;
    std::vector<std::vector<int64_t>> raised;  // type, action, value
    hub.SetDetectCallback([&](Device::IVideoDetect::DetectType t, Device::IVideoDetect::ActionType a, uint64_t, int v,
                              void*) { raised.push_back({t, a, v}); });
    const std::vector<int64_t> motion0 = {0, 0, 0}, motion1 = {0, 0, 1};

    const Base::Rect whole = {0, 0, 5, 5};
    ASSERT_EQ(1, hub.SetMotionRegions(&whole, 1));
    ASSERT_EQ(1, hub.SetMotionSensitivity(100, 0));
    Parse(Marked(26));
    ASSERT_EQ(motion1, raised.back());
    // Another kind is not the motion detector's: nothing reaches it.
    raised.clear();
    EXPECT_EQ(0, hub.SetMotionSensitivity(50, 1));
    EXPECT_TRUE(raised.empty());
    Parse(Marked(26));
    EXPECT_EQ(motion1, raised.back());

    EXPECT_EQ(1, hub.SetInvadeRegion(1, 2, 3));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), invade);
    EXPECT_EQ(0, hub.Reserved());

    // The polygon becomes the detector's own regions: the upper-left quarter.
    const Device::MotionPoint quarter[] = {{0, 0}, {0, 5000}, {5000, 5000}, {5000, 0}};
    EXPECT_EQ(1, hub.SetMotionPolygonRegion(quarter, 4, 4));
    EXPECT_EQ(0, hub.SetMotionPolygonRegion(quarter, 4, 0));
    raised.clear();
    Parse(Block(32, 24, 40, 30));
    Parse(Block(0, 0, 8, 6));
    EXPECT_EQ((std::vector<std::vector<int64_t>>{motion0, motion1}), raised);

    const size_t before = LogText().size();
    raised.clear();
    EXPECT_EQ(1, hub.DisableMoment(3000));
    EXPECT_EQ(std::vector<int>{3000}, bodyPauses);
    EXPECT_EQ(std::vector<std::vector<int64_t>>{motion0}, raised);
    EXPECT_NE(std::string::npos, LogText().substr(before).find("disable moment(3000ms)"));
    Parse(Block(0, 0, 8, 6));
    EXPECT_EQ(motion0, raised.back());
    Board::Clock::Advance(3001 * 1000);
    Parse(Block(0, 0, 8, 6));
    EXPECT_EQ(motion1, raised.back());
    EXPECT_EQ(1, hub.GetMotionStatus());
    sink_ = &events_;
}

TEST_F(MotionDetect, SettersRaceTheAnalysis) {
    CMotionDetect& d = Make({{"AiMotion", "On"}, {"RegionHack", "On"}});
    // Through the hub, whose callback the manager swaps meanwhile.
    Device::CVideoDetect hub(Device::CVideoDetect::Detectors{[&] { return &d; }, [](int) {}, [](int, int, int) { return 0; }});
    sink_ = &hub;
    std::atomic<int> raised{0};
    const Device::IVideoDetect::DetectCallback count = [&](Device::IVideoDetect::DetectType, Device::IVideoDetect::ActionType,
                                                          uint64_t, int, void*) { ++raised; };
    std::atomic<bool> stop{false};
    std::thread analysis([&] {
        const std::vector<uint8_t> a = Marked(kW * kH), b = Block(0, 0, 20, 15);
        for (int i = 0; !stop; ++i) Parse(i % 2 ? a : b);
    });
    const Base::Rect rects[] = {{0, 0, 2, 2}, {3, 3, 5, 5}};
    const MotionPoint quarter[] = {{0, 0}, {0, 5000}, {5000, 5000}, {5000, 0}};
    for (int i = 0; i < 200; ++i) {
        d.SetSensitivity(i % 101);
        d.SetMotionRegions(rects, 1 + i % 2);
        d.SetMotionPolygonRegion(quarter, 4, 4);
        d.SetHarkMotionRegion(quarter, 4, 4);
        d.SetAiMotionRegion(quarter, 4, 4);
        hub.DisableMoment(i % 3);
        d.SetDayNight(i % 2 == 0, i % 3 == 0);
        if (i % 2) hub.ClearDetectCallback(count);
        else hub.SetDetectCallback(count);
    }
    stop = true;
    analysis.join();
    sink_ = &events_;
    EXPECT_GT(raised.load(), 0);
}

}  // namespace

// --- parameter table -----------------------------------------------------------------

TEST(MotionDetectParam, RowsByDayAndNight) {
    Device::CMotionDetectParam table;
    int a = -1, b = -1, c = -1, d = -1, m1 = -1, m2 = -1, t[5] = {-1, -1, -1, -1, -1};
    EXPECT_EQ(1, table.GetDetectParam(&a, &b, &c, &d));
    EXPECT_EQ(1, table.GetAiMotionParam(&m1, &m2));
    EXPECT_EQ(1, table.GetSensitivityThresholds(&t[0], &t[1], &t[2], &t[3], &t[4]));
    EXPECT_EQ(std::vector<int>({128, 20, 12, 3, 1, 1, 322, 289, 298, 224, 145}),
              std::vector<int>({a, b, c, d, m1, m2, t[0], t[1], t[2], t[3], t[4]}));
    struct Row {
        bool night, lowLight;
        int row;
    } rows[] = {{true, true, 1}, {true, false, 2}, {false, false, 0}, {false, true, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.night) + "/" + std::to_string(row.lowLight));
        EXPECT_EQ(1, table.SetMode(row.night, row.lowLight));
        EXPECT_EQ(row.row, table.Mode());
        table.GetDetectParam(&a, &b, &c, &d);
        table.GetAiMotionParam(&m1, &m2);
        table.GetSensitivityThresholds(&t[0], &t[1], &t[2], &t[3], &t[4]);
        EXPECT_EQ(std::vector<int>({128, 20, 12, 3, 1, 1, 322, 289, 298, 224, 145}),
                  std::vector<int>({a, b, c, d, m1, m2, t[0], t[1], t[2], t[3], t[4]}));
    }
    // What the motion detector reads of a row.
    const Device::MotionParamRow row = table.Row(2);
    EXPECT_EQ(20, row.blockThreshold);
    EXPECT_EQ(12, row.energyDivisor);
    EXPECT_EQ(145, row.thresholds[4]);
    // A fresh table holds the built-in values; out of range reads row 0.
    EXPECT_EQ(20, Device::CMotionDetectParam().Row(7).blockThreshold);
}

