// The simulated lens turning with the pan-tilt head: the world's things
// keep their place and show where the lens projection puts them, a still
// picture stays before the lens, a travel shows in the frames while it
// runs, and the motor node's geometry is the boards' configured head.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "sim/mi/sim_controls.h"
#include "sim/mi/sim_head_view.h"
#include "sim/mi/sim_scene.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/devnode/dev_node.h"
#include "src/cg/unix/cg_ini.h"
#include "tests/support/test_board.h"

namespace {

constexpr int kW = 320, kH = 240;

// The board's head: 3750 x 630 steps over 355 x 105 degrees, lens 96 x 69,
// home (1875, 510), the horizontal axis counting backwards.
void PlaceHead(int x, int y, const char* flip = "[1, 0]") {
    TestSupport::ReplaceBoardFile(
        "/dev/mi_moter",
        "{\"range\": [3750, 630], \"position\": [" + std::to_string(x) + ", " + std::to_string(y) +
            "], \"target\": [" + std::to_string(x) + ", " + std::to_string(y) +
            "], \"speed\": 0, \"moving\": 0, \"geometry\": {\"home\": [1875, 510], \"travel_steps\": [3750, 630], "
            "\"travel_degrees\": [355, 105], \"lens_degrees\": [96, 69], \"flip\": " + flip + "}}");
}

std::vector<uint8_t> Render(int64_t timeUs = 0) {
    SimMi::SceneFrame frame;
    frame.width = kW;
    frame.height = kH;
    frame.timeUs = timeUs;
    std::vector<uint8_t> pic;
    SimMi::RenderScene(frame, &pic);
    return pic;
}

bool IsPerson(const std::vector<uint8_t>& pic, int x, int y) {
    return pic[y * kW + x] == SimMi::kPersonColour[0] &&
           pic[kW * kH + (y / 2) * kW + (x & ~1)] == SimMi::kPersonColour[1];
}

// First and last column (or row) of the person on a line through it; -1
// when it is not seen.
struct Extent {
    int first = -1, last = -1;
};

Extent PersonColumns(const std::vector<uint8_t>& pic, int row) {
    Extent e;
    for (int x = 0; x < kW; ++x) {
        if (!IsPerson(pic, x, row)) continue;
        if (e.first < 0) e.first = x;
        e.last = x;
    }
    return e;
}

Extent PersonRows(const std::vector<uint8_t>& pic, int column) {
    Extent e;
    for (int y = 0; y < kH; ++y) {
        if (!IsPerson(pic, column, y)) continue;
        if (e.first < 0) e.first = y;
        e.last = y;
    }
    return e;
}

// Where a world pixel edge at home shows after turning by `turn` degrees
// with a lens of `fov` degrees over `size` pixels (a point θ off axis sits
// at size/2 + (size/2)·tan θ / tan(fov/2)).
double Projected(double edge, double turn, double fov, int size) {
    const double half = size / 2.0, t = std::tan(fov * M_PI / 360);
    const double theta = std::atan((edge - half) / half * t) - turn * M_PI / 180;
    return half + half * std::tan(theta) / t;
}

class HeadView : public ::testing::Test {
protected:
    void SetUp() override {
        // A person over columns 192..223 and rows 96..143 of the home view.
        TestSupport::ReplaceBoardFile(SimMi::kSceneControl,
                                      "object = off\ncounter = off\npeople = 6000 4000 1000 2000\n");
    }
    void TearDown() override {
        TestSupport::ReplaceBoardFile(SimMi::kSceneControl, "");
        PlaceHead(1875, 510);
    }
    Board::Clock::ManualScope clock_;
};

TEST_F(HeadView, ThingsOfTheWorldShowWhereTheLensProjectsThem) {
    struct Row {
        const char* name;
        int x, y;
        double pan, tilt;  // degrees the view turned: right, up
        bool seen;
    } rows[] = {
        {"home", 1875, 510, 0, 0, true},
        // The axis counts backwards: fewer steps turn the view right.
        {"10 degrees right", 1875 - 3750 * 10 / 355, 510, 3750 * 10 / 355 * 355.0 / 3750, 0, true},
        {"8 degrees left", 1875 + 85, 510, -85 * 355.0 / 3750, 0, true},
        {"12 degrees up", 1875, 510 + 72, 0, 72 * 105.0 / 630, true},
        {"right and down", 1875 - 200, 510 - 100, 200 * 355.0 / 3750, -100 * 105.0 / 630, true},
        {"turned away", 0, 510, 1875 * 355.0 / 3750, 0, false},
    };
    const std::vector<uint8_t> home = Render();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PlaceHead(r.x, r.y);
        const std::vector<uint8_t> pic = Render();
        if (!r.seen) {
            for (int y = 0; y < kH; y += 4) ASSERT_EQ(PersonColumns(pic, y).first, -1) << y;
            continue;
        }
        const double left = Projected(192, r.pan, 96, kW), right = Projected(224, r.pan, 96, kW);
        // Rows count down, the tilt up: project the mirrored rows.
        const double top = kH - Projected(kH - 96, r.tilt, 69, kH);
        const double bottom = kH - Projected(kH - 144, r.tilt, 69, kH);
        const int midRow = static_cast<int>((top + bottom) / 2), midColumn = static_cast<int>((left + right) / 2);
        const Extent columns = PersonColumns(pic, midRow), lines = PersonRows(pic, midColumn);
        EXPECT_NEAR(columns.first, left, 2.0);
        EXPECT_NEAR(columns.last + 1, right, 2.0);
        EXPECT_NEAR(lines.first, top, 2.0);
        EXPECT_NEAR(lines.last + 1, bottom, 2.0);
        if (r.pan == 0 && r.tilt == 0) {
            EXPECT_EQ(pic, home);
        }
    }
}

TEST_F(HeadView, TheBackgroundTurnsWithTheWorldAndTheMarkerStays) {
    TestSupport::ReplaceBoardFile(SimMi::kSceneControl, "object = off\ncounter = off\n");
    const std::vector<uint8_t> home = Render();
    const int steps = 3750 * 5 / 355;  // about 5 degrees to the right
    PlaceHead(1875 - steps, 510);
    const std::vector<uint8_t> pic = Render();
    const double pan = steps * 355.0 / 3750, t = std::tan(48 * M_PI / 180);
    // Row 200 is below the marker: each column shows the home view's
    // column at the same world angle.
    int compared = 0;
    for (int u = 0; u < kW; ++u) {
        const double angle = std::atan((u + 0.5 - 160) / 160 * t) + pan * M_PI / 180;
        const int x = static_cast<int>(std::floor(160 + 160 * std::tan(angle) / t));
        if (x < 0 || x >= kW) continue;
        ASSERT_EQ(pic[200 * kW + u], home[200 * kW + x]) << u;
        ++compared;
    }
    EXPECT_GT(compared, kW / 2);
    EXPECT_NE(pic, home);
    // The orientation marker (top-right) is part of the lens, not the world.
    for (int y = 8; y < 40; ++y) ASSERT_EQ(pic[y * kW + 300], home[y * kW + 300]) << y;
}

TEST_F(HeadView, AStillPictureStaysBeforeTheLensWhileThePersonTurns) {
    std::string pgm = "P5\n4 4\n255\n";
    pgm += std::string(16, '\x50');
    TestSupport::WriteBoardFile("/tmp/lens.pgm", pgm);
    TestSupport::ReplaceBoardFile(SimMi::kSceneControl,
                                  "image = /tmp/lens.pgm\npeople = 6000 4000 1000 2000\n");
    const std::vector<uint8_t> home = Render();
    PlaceHead(1875 - 106, 510);
    const std::vector<uint8_t> pic = Render();
    EXPECT_EQ(home[10 * kW + 10], pic[10 * kW + 10]);
    EXPECT_EQ(home[230 * kW + 300], pic[230 * kW + 300]);
    EXPECT_LT(PersonColumns(pic, 120).first, PersonColumns(home, 120).first);
}

TEST_F(HeadView, ATravelShowsInTheFramesAsItRuns) {
    PlaceHead(1875, 510);
    Board::DevNode node;
    ASSERT_TRUE(node.Open("/dev/mi_moter", O_RDONLY));
    int32_t speed[4] = {100};
    ASSERT_EQ(0, node.Ioctl(0xF06A, speed));
    int32_t move[4] = {-200, 0};  // the view turns right at 100 steps a second
    ASSERT_EQ(0, node.Ioctl(0xF06B, move));
    const int64_t start = Board::Clock::MonotonicUs();
    int previous = PersonColumns(Render(start), 120).first;
    EXPECT_EQ(previous, 192);
    for (int second = 1; second <= 3; ++second) {
        SCOPED_TRACE(second);
        const int now = PersonColumns(Render(start + second * 1000000LL), 120).first;
        const int expected = static_cast<int>(std::lround(Projected(192, std::min(second, 2) * 100 * 355.0 / 3750, 96, kW)));
        EXPECT_NEAR(now, expected, 2);
        if (second <= 2) {
            EXPECT_LT(now, previous);  // still travelling
        }
        previous = now;
    }
}

TEST_F(HeadView, AnUnsoundGeometryLeavesTheViewAtHome) {
    const std::vector<uint8_t> home = Render();
    const char* nodes[] = {
        "{\"position\": [0, 0], \"target\": [0, 0]}",
        "{\"position\": [0, 0], \"target\": [0, 0], \"geometry\": {\"home\": [1875, 510], \"travel_steps\": [0, 630], "
        "\"travel_degrees\": [355, 105], \"lens_degrees\": [96, 69], \"flip\": [1, 0]}}",
        "{\"position\": [0, 0], \"target\": [0, 0], \"geometry\": {\"home\": [1875, 510], \"travel_steps\": [3750, 630], "
        "\"travel_degrees\": [355, 105], \"lens_degrees\": [180, 69], \"flip\": [1, 0]}}",
        "{\"position\": [0, 0], \"target\": [0, 0], \"geometry\": {\"home\": \"here\"}}",
        "not json",
    };
    for (const char* text : nodes) {
        SCOPED_TRACE(text);
        TestSupport::ReplaceBoardFile("/dev/mi_moter", text);
        EXPECT_EQ(Render(), home);
    }
}

// The node's geometry is the head the boards configure.
TEST(HeadGeometry, MatchesTheBoardsMotorSettings) {
    Internal::Json::Value node;
    ASSERT_EQ(JsonFileRead::kOk, JsonParseFile(TestSupport::SourceDir() + "/sim/board/dev/mi_moter", &node));
    const Internal::Json::Value& g = node["geometry"];
    const struct {
        const char* key;
        int value;
    } keys[] = {
        {"MotorMaxHstep", g["travel_steps"][0].asInt()},
        {"MotorMaxVstep", g["travel_steps"][1].asInt()},
        {"MotorHomHstep", g["home"][0].asInt()},
        {"MotorHomVstep", g["home"][1].asInt()},
        {"MotorMaxLevelAngle", g["travel_degrees"][0].asInt()},
        {"MotorMaxVerticalAngle", g["travel_degrees"][1].asInt()},
        {"MotorLensLevelFiledAngle", g["lens_degrees"][0].asInt()},
        {"MotorLensVerticlFiledAngle", g["lens_degrees"][1].asInt()},
        {"MotorFlipHorizontal", g["flip"][0].asInt()},
        {"MotorFlipVertical", g["flip"][1].asInt()},
    };
    EXPECT_EQ(node["range"], g["travel_steps"]);
    for (const char* file : {"/opt/conf/QC_palteron_para.ini", "/sim/variants/flat/etc/conf/paramconfig.ini"}) {
        SCOPED_TRACE(file);
        cg_ini* ini = nullptr;
        ASSERT_EQ(0u, cg_ini_create(&ini, file));
        ASSERT_EQ(0u, cg_ini_load(ini));
        for (const auto& k : keys) {
            SCOPED_TRACE(k.key);
            EXPECT_EQ(k.value, cg_ini_get_int(ini, "MOTORSET", k.key, -1));
        }
        cg_ini_destroy(ini);
    }
}

}  // namespace
