// Motion bitmaps and detection regions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/base/src/Log.h"
#include "src/common/src/motion/MotionBitmap.h"
#include "src/common/src/motion/MotionRegion.h"

namespace {

using Utils::CMotionBitmap;
using Utils::CMotionRegion;

class MotionTest : public ::testing::Test {
protected:
    void SetUp() override { Base::LogSetFileOutput(false); }
};

TEST_F(MotionTest, CellsAndTheEmptyFlag) {
    CMotionBitmap map(40, 30);
    EXPECT_EQ(8, map.GetBytesPerRow());  // 40 bits in two 32-bit words
    EXPECT_TRUE(map.IsEmpty());
    struct Case {
        int column, row, value;
        bool taken, empty;
    } cases[] = {
        {-1, 0, 5, false, true}, {40, 0, 5, false, true}, {0, 30, 5, false, true},
        {3, 4, 0, true, true},   {3, 4, -2, true, true},  {39, 29, 7, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.column) + "," + std::to_string(c.row));
        EXPECT_EQ(c.taken, map.SetCell(c.column, c.row, c.value));
        EXPECT_EQ(c.empty, map.IsEmpty());
        int value = 99;
        EXPECT_EQ(c.taken, map.GetCell(c.column, c.row, &value));
        EXPECT_EQ(c.taken ? c.value : 99, value);
    }
    // The bit is set even for a value of 0.
    EXPECT_NE(0, map.GetBits()[4 * 8 + 0] & (0x80 >> 3));
    EXPECT_TRUE(map.Reset());
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_EQ(0, map.GetBits()[4 * 8]);
}

TEST_F(MotionTest, SplitSumsBlocks) {
    CMotionBitmap map(40, 30);
    for (int r = 0; r < 30; ++r) {
        for (int c = 0; c < 40; ++c) map.SetCell(c, r, r * 40 + c);
    }
    std::vector<int> out(8 * 6);
    ASSERT_TRUE(map.Split(8, 6, out.data()));
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 8; ++j) {
            int want = 0;
            for (int r = 5 * i; r < 5 * i + 5; ++r) {
                for (int c = 5 * j; c < 5 * j + 5; ++c) want += r * 40 + c;
            }
            EXPECT_EQ(want, out[i * 8 + j]) << i << "," << j;
        }
    }
    std::vector<int> same(40 * 30);
    ASSERT_TRUE(map.Split(40, 30, same.data()));
    for (int k = 0; k < 40 * 30; ++k) ASSERT_EQ(k, same[k]);
    std::vector<int> tall(40 * 31);
    struct Case {
        int w, h;
        bool ok;
    } cases[] = {{41, 30, false}, {40, 31, false}, {40, 1, true}, {1, 30, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.ok, map.Split(c.w, c.h, tall.data()));
        std::string log = testing::internal::GetCapturedStdout();
        if (!c.ok) {
            EXPECT_NE(std::string::npos, log.find("unsupport up scale, from(40x30) to (" +
                                                  std::to_string(c.w) + "x" + std::to_string(c.h) + ")"));
        }
    }
}

TEST_F(MotionTest, RegionsTheirRefusalsAndFiring) {
    CMotionRegion regions(6, 8);
    // Change in one cell of a 40 x 30 map (cells of 5 x 5).
    CMotionBitmap map(40, 30);
    map.SetCell(12, 7, 1);
    int share = -1;
    struct Case {
        const char* name;
        std::vector<Base::Rect> rects;
        bool set, fires;
        const char* log;
    } cases[] = {
        // 1 of 25 pixels of cell (2, 1): 100 * 10000 * 4 % = 40000 >= 100 * 100;
        // over the whole grid 1 of 1200 gives 833, below it.
        {"default cells", {}, true, true, "detect Region number: 0."},
        {"empty first rectangle", {{3, 3, 3, 5}}, true, true, "detect Region number: 0."},
        {"whole grid", {{0, 0, 8, 6}}, true, false, "detect Region number: 1."},
        {"too wide", {{0, 0, 9, 6}}, false, false, "roi_idx(0) cols 8"},
        {"too tall", {{0, 0, 8, 7}}, false, false, "roi_idx(0) rows 6"},
        {"second invalid", {{2, 1, 3, 2}, {-1, 0, 1, 1}}, false, true, "roi_idx(1) cols 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clear what the row before stored.
        regions.SetDetectParam(nullptr, 0, 0, 1000);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.set, regions.SetDetectParam(c.rects.data(), static_cast<int>(c.rects.size()), 100, 100));
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, log.find(c.log)) << log;
        EXPECT_EQ(c.fires, regions.Detect(map, &share));
        EXPECT_EQ(1000000 / 1200, share);
    }
}

TEST_F(MotionTest, PaddingBitsAndEmptyPictures) {
    CMotionBitmap map(40, 30);
    // Bits 40 to 63 of every row are padding; set them behind the class's back.
    uint8_t* bits = const_cast<uint8_t*>(map.GetBits());
    for (int r = 0; r < 30; ++r) {
        for (int b = 5; b < 8; ++b) bits[r * 8 + b] = 0xFF;
    }
    CMotionRegion regions(6, 8);
    regions.SetDetectParam(nullptr, 0, 100, 1);
    int share = -1;
    EXPECT_FALSE(regions.Detect(map, &share));
    EXPECT_EQ(0, share);
    // A bitmap without pixels: share 0, nothing fires.
    CMotionBitmap none(0, 0);
    EXPECT_FALSE(regions.Detect(none, &share));
    EXPECT_EQ(0, share);
}

}  // namespace
