#include "src/common/src/ext_osd_font.h"

#include <gtest/gtest.h>

namespace {

TEST(ExtOsdFont, FontSizeStepsAtEachWidthBound) {
    struct Case {
        int width;
        int size;
    };
    // Both sides of every bound, plus the extremes.
    const Case cases[] = {
        {0, 16},     {640, 16},   {800, 16},   {801, 32},   {1280, 32},  {1440, 32},
        {1441, 48},  {1920, 48},  {1921, 56},  {2048, 56},  {2049, 60},  {2304, 60},
        {2305, 64},  {2560, 64},  {2561, 74},  {3000, 74},  {3840, 74},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtOsd_GetFontSize(c.width), c.size) << "width " << c.width;
}

TEST(ExtOsdFont, AdvanceOfEverySizeAndFallback) {
    struct Case {
        int size;
        int advance;
    };
    const Case cases[] = {
        {16, 10}, {32, 20}, {48, 30}, {56, 36}, {60, 38}, {64, 40}, {68, 42}, {74, 48},
        // Sizes without a font take the widest advance, so a canvas sized
        // with it never under-runs whatever gets drawn into it.
        {0, 48},  {17, 48}, {100, 48}, {-1, 48},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtOsd_GetCharWidth(c.size), c.advance) << "size " << c.size;
}

}  // namespace
