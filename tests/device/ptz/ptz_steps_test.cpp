// Step arithmetic of the pan-tilt head and its last-position file: values
// from the cloud or a stale file must never become wild step counts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "device/ptz/PtzCruiseFile.h"
#include "device/ptz/PtzGeometry.h"
#include "device/ptz/PtzLastPosition.h"
#include "device/ptz/PtzMovePlan.h"
#include "src/base/src/Log.h"
#include "tests/support/test_board.h"

namespace {

using namespace Device::Internal;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
const char kPtzLog[] = "/tmp/ptz.log";
const char kPtzFile[] = "/etc/conf/ptz.cfg";

TEST(PtzSteps, AbsoluteTargetsClampAndRefuseNaN) {
    struct Row {
        float normalised;
        int range;
        bool ok;
        int steps;
    } rows[] = {
        {-1.0f, 3000, true, 0},       {0.0f, 3000, true, 1500},  {0.5f, 3000, true, 2250},
        {1.0f, 3000, true, 3000},     {5.0f, 3000, true, 3000},  {-3.0f, 3000, true, 0},
        {kInf, 3000, true, 3000},     {-kInf, 3000, true, 0},    {kNan, 3000, false, -7},
        {0.5f, 0, false, -7},         {0.5f, -10, false, -7},
        {1.0f, std::numeric_limits<int>::max(), true, std::numeric_limits<int>::max()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.normalised << " of " << r.range);
        int steps = -7;
        EXPECT_EQ(r.ok, PtzAbsoluteSteps(r.normalised, r.range, &steps));
        EXPECT_EQ(r.steps, steps);
    }
}

TEST(PtzSteps, RelativeAmountsClampAndCountNaNAsNothing) {
    struct Row {
        float amount;
        int range;
        bool ok;
        int steps;
    } rows[] = {
        {0.5f, 3000, true, 750},   {-0.5f, 3000, true, 750}, {2.0f, 3000, true, 3000},
        {5.0f, 3000, true, 3000},  {-3.0f, 3000, true, 3000}, {kNan, 3000, true, 0},
        {-kInf, 3000, true, 3000}, {0.0f, 3000, true, 0},    {0.5f, 0, false, -7},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.amount << " of " << r.range);
        int steps = -7;
        EXPECT_EQ(r.ok, PtzRelativeSteps(r.amount, r.range, &steps));
        EXPECT_EQ(r.steps, steps);
    }
}

TEST(PtzSteps, NormaliseRoundTripsAndRefusesAZeroRange) {
    for (int steps : {0, 750, 1500, 2999, 3000}) {
        SCOPED_TRACE(steps);
        float x = 9;
        ASSERT_TRUE(PtzNormalise(steps, 3000, &x));
        int back = -1;
        ASSERT_TRUE(PtzAbsoluteSteps(x, 3000, &back));
        EXPECT_NEAR(steps, back, 1);
    }
    float x = 9;
    EXPECT_FALSE(PtzNormalise(10, 0, &x));
    EXPECT_EQ(9, x);
}

// H range 3000, V range 1000 throughout.
TEST(PtzMovePlans, RelativeAndContinuousMoves) {
    struct Row {
        const char* name;
        bool continuous;
        float x, y;
        bool rotated;
        int bits, mx, my;
    } rows[] = {
        {"nothing", false, 0, 0, false, 0, 0, 0},
        {"right half", false, 0.5f, 0, false, kPtzDirXUp, 750, 0},
        {"turned picture reverses", false, 0.5f, 0, true, kPtzDirXUp, -750, 0},
        {"left and down", false, -0.5f, -1, false, kPtzDirXDown | kPtzDirYDown, 750, 500},
        {"below dead zone", false, 1e-7f, -1e-7f, false, 0, 0, 0},
        {"NaN is nothing", false, kNan, 0.5f, false, kPtzDirYUp, 0, 250},
        {"clamped amounts", false, 5, -3, false, kPtzDirXUp | kPtzDirYDown, 3000, 1000},
        {"to right end", true, 1, 0, false, kPtzDirXUp, 3000, 0},
        {"to left end turned", true, -0.1f, 0, true, kPtzDirXDown, 3000, 0},
        {"up and right", true, 0.2f, 0.2f, false, kPtzDirXUp | kPtzDirYUp, 3000, 1000},
        {"NaN stands", true, kNan, kNan, false, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PtzMove m;
        ASSERT_TRUE(r.continuous ? PlanPtzContinuousMove(r.x, r.y, 3000, 1000, r.rotated, &m)
                                 : PlanPtzRelativeMove(r.x, r.y, 3000, 1000, r.rotated, &m));
        EXPECT_EQ(r.bits, m.bits);
        EXPECT_EQ(r.mx, m.x);
        EXPECT_EQ(r.my, m.y);
    }
    PtzMove m;
    for (bool continuous : {false, true}) {
        SCOPED_TRACE(continuous);
        auto plan = continuous ? PlanPtzContinuousMove : PlanPtzRelativeMove;
        EXPECT_FALSE(plan(0.5f, 0, 0, 1000, false, &m));
        EXPECT_FALSE(plan(0.5f, 0, 3000, 0, false, &m));
    }
}

TEST(PtzMovePlans, EndOfTravelCodes) {
    const PtzLimits limits{0, 3000, 0, 1000};
    struct Row {
        int bits, x, y, code;
    } rows[] = {
        {kPtzDirXUp, 3000, 500, 3},
        {kPtzDirXDown, 0, 500, 2},
        {kPtzDirYUp, 1500, 1000, 0},
        {kPtzDirYDown, 1500, 0, 1},
        {kPtzDirXUp, 2999, 500, -1},
        {kPtzDirYUp, 3000, 999, -1},  // x at its end does not count for a vertical move
        {kPtzDirXUp | kPtzDirYUp, 1500, 1000, 0},
        {kPtzDirXUp | kPtzDirYUp, 3000, 1000, 3},
        {0, 3000, 1000, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.bits << " at " << r.x << "," << r.y);
        EXPECT_EQ(r.code, PtzEndOfTravelCode(r.bits, r.x, r.y, limits));
    }
}

TEST(PtzLastPositionText, ParseAndJudge) {
    struct Row {
        std::string text;
        int fields;
        bool usable;
        float pan;
        float tilt;
    } rows[] = {
        {"0.500000 -0.500000 1", 3, true, 0.5f, -0.5f},
        {"0.5 -0.5 1\n", 3, true, 0.5f, -0.5f},
        {"0.5 -0.5 0", 3, false, 0, 0},   // stored but marked invalid
        {"0.5 -0.5", 2, false, 0, 0},     // two fields
        {"", 0, false, 0, 0},
        {"garbage", 0, false, 0, 0},
        {"5 -3 1", 3, true, 1.0f, -1.0f},  // clamped into travel
        {"nan 0 1", 3, false, 0, 0},
        {"0 nan 1", 3, false, 0, 0},
        {"inf -inf 1", 3, true, 1.0f, -1.0f},
        {"0.25 0.25 2", 3, false, 0, 0},
        {std::string("0.1\0 0.2 1", 10), 1, false, 0, 0},
        {std::string(300, '9'), 1, false, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text.substr(0, 40));
        PtzLastPosition p = ParsePtzLastPosition(r.text.data(), r.text.size());
        EXPECT_EQ(r.fields, p.fields);
        EXPECT_EQ(r.usable, PtzLastPositionUsable(&p));
        if (r.usable) {
            EXPECT_FLOAT_EQ(r.pan, p.pan);
            EXPECT_FLOAT_EQ(r.tilt, p.tilt);
        }
    }
}

class PtzLastPositionFile : public testing::Test {
protected:
    static void SetUpTestSuite() { Base::LogInit("/tmp", "ptz.log"); }
    void SetUp() override { logMark_ = TestSupport::ReadBoardFile(kPtzLog).size(); }
    std::string Log() const { return TestSupport::ReadBoardFileFrom(kPtzLog, logMark_); }
    size_t logMark_ = 0;
};

TEST_F(PtzLastPositionFile, WrittenPlaceReadsBack) {
    TestSupport::WriteBoardFile(kPtzFile, "stale");
    ASSERT_TRUE(WritePtzLastPosition(kPtzFile, 0.5f, -0.25f));
    EXPECT_EQ("0.500000 -0.250000 1", TestSupport::ReadBoardFile(kPtzFile));
    EXPECT_NE(std::string::npos, Log().find("Set last position 0.500000, -0.250000\n"));

    PtzLastPosition p;
    ASSERT_TRUE(ReadPtzLastPosition(kPtzFile, &p));
    ASSERT_TRUE(PtzLastPositionUsable(&p));
    EXPECT_FLOAT_EQ(0.5f, p.pan);
    EXPECT_FLOAT_EQ(-0.25f, p.tilt);
    EXPECT_NE(std::string::npos,
              Log().find("ptz.cfg: panval 0.500000, tiltval -0.250000, nvalid 1, num 3\n"));
}

TEST_F(PtzLastPositionFile, MissingFileAndUnwritableFolderAreReported) {
    PtzLastPosition p;
    EXPECT_FALSE(ReadPtzLastPosition("/etc/conf/no-such/ptz.cfg", &p));
    EXPECT_NE(std::string::npos, Log().find("Ptz config file is not existed!\n"));

    EXPECT_FALSE(WritePtzLastPosition("/etc/conf/no-such/ptz.cfg", 0, 0));
    EXPECT_NE(std::string::npos, Log().find("Failed to open Ptz config file to write!\n"));
}

std::vector<Device::PtzCruisePoint> CruisePoints(int count) {
    std::vector<Device::PtzCruisePoint> points;
    for (int i = 0; i < count; ++i) points.push_back({100 + i, -0.25 * (i % 5) / 4, (i % 9) / 8.0 - 0.5});
    return points;
}

TEST(PtzCruiseFile, WriterKeepsTheFixedWidthsAndTheCap) {
    const std::vector<Device::PtzCruisePoint> twelve = CruisePoints(12);
    const std::string text = FormatPtzCruiseFile(twelve.data(), 12);
    ASSERT_EQ("12;", text.substr(0, 3));
    std::vector<size_t> widths;
    for (size_t at = text.find(';'); at != std::string::npos;) {
        const size_t next = text.find(';', at + 1);
        widths.push_back((next == std::string::npos ? text.size() : next) - at);
        at = next;
    }
    std::vector<size_t> expected(10, 24);
    expected.push_back(25);
    expected.push_back(25);
    EXPECT_EQ(expected, widths);
    EXPECT_EQ(";0:0:0.500000:1:0.000000", text.substr(2, 24));

    struct Row {
        const char* name;
        std::vector<Device::PtzCruisePoint> points;
        int count;
        std::string prefix;
    } rows[] = {
        {"none", {}, 0, "0;0:0:0:0:0"},
        {"null with a count", {}, 5, "0;0:0:0:0:0"},
        {"wide values clamp", {{1, -20.0, 12.5}, {2, std::nan(""), -3}}, 2,
         "2;0:1:1.000000:0:1.000000;1:0:1.000000:1:0.000000"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.prefix, FormatPtzCruiseFile(r.points.empty() ? nullptr : r.points.data(), r.count));
    }

    const std::vector<Device::PtzCruisePoint> many = CruisePoints(120);
    const std::string capped = FormatPtzCruiseFile(many.data(), 120);
    EXPECT_EQ("99;", capped.substr(0, 3));
    const std::vector<Device::PtzCruisePoint> back = ParsePtzCruiseFile(capped.data(), capped.size());
    ASSERT_EQ(99u, back.size());
    for (size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<int>(i), back[i].id);
        EXPECT_NEAR(many[i].pan, back[i].pan, 1e-6);
        EXPECT_NEAR(many[i].tilt, back[i].tilt, 1e-6);
    }
}

TEST(PtzCruiseFile, ReaderTrustsNoCountAndNoWidth) {
    struct Row {
        const char* name;
        std::string text;
        std::vector<double> pans;  // of the points read, in order
    } rows[] = {
        {"as written", "2;0:1:0.500000:0:0.250000;1:0:0.750000:1:1.000000", {0.5, -0.75}},
        {"count beyond the entries", "99;0:1:0.1:1:0.2;1:0:0.3:0:0.4;2:1:1.0:1:0.0", {0.1, -0.3, 1.0}},
        {"count below the entries", "1;0:1:0.1:1:0.2;1:0:0.3:0:0.4", {0.1}},
        {"huge count", "99999999;0:1:0.1:1:0.2", {0.1}},
        {"malformed entry ends the list", "3;0:1:0.1:1:0.2;1:x:0.3:0:0.4;2:1:1:1:0", {0.1}},
        {"sign other than 0 or 1", "1;0:2:0.1:1:0.2", {}},
        {"missing field", "1;0:1:0.1:1", {}},
        {"extra field", "1;0:1:0.1:1:0.2:9", {}},
        {"magnitude beyond the travel", "1;0:0:12.5:1:0.2", {-1.0}},
        {"negative magnitude", "1;0:1:-0.5:1:0.2", {}},
        {"no separator", "12", {}},
        {"zero points", "0;0:0:0:0:0", {}},
        {"no count", ";0:1:0.1:1:0.2", {}},
        {"NUL inside", std::string("2;0:1:0.1:1:0.2\0;1:1:0.3:1:0.4", 31), {0.1}},
        {"nan", "1;0:1:nan:1:0.2", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<Device::PtzCruisePoint> points = ParsePtzCruiseFile(r.text.data(), r.text.size());
        ASSERT_EQ(r.pans.size(), points.size());
        for (size_t i = 0; i < points.size(); ++i) EXPECT_DOUBLE_EQ(r.pans[i], points[i].pan);
    }
    // An entry of a point past the tenth is one character wider and still reads.
    const std::vector<Device::PtzCruisePoint> twelve = CruisePoints(12);
    const std::string text = FormatPtzCruiseFile(twelve.data(), 12);
    const std::vector<Device::PtzCruisePoint> back = ParsePtzCruiseFile(text.data(), text.size());
    ASSERT_EQ(12u, back.size());
    EXPECT_EQ(11, back[11].id);
}

TEST_F(PtzLastPositionFile, CruiseFileWrittenWholeAndMissingReadsEmpty) {
    const char path[] = "/etc/conf/ptz_cruise.cfg";
    const std::vector<Device::PtzCruisePoint> two = CruisePoints(2);
    ASSERT_TRUE(WritePtzCruiseFile(path, two.data(), 2));
    EXPECT_EQ(FormatPtzCruiseFile(two.data(), 2), TestSupport::ReadBoardFile(path));
    EXPECT_EQ(2u, ReadPtzCruiseFile(path).size());
    EXPECT_TRUE(ReadPtzCruiseFile("/etc/conf/no-such/ptz_cruise.cfg").empty());
    EXPECT_FALSE(WritePtzCruiseFile("/etc/conf/no-such/ptz_cruise.cfg", two.data(), 2));
}

}  // namespace
