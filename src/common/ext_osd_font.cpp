#include "src/common/ext_osd_font.h"

namespace {

struct ExtOsdFontMetric {
    int size;
    int advance;
};

constexpr ExtOsdFontMetric kExtOsdFontMetrics[] = {
    {16, 10}, {32, 20}, {48, 30}, {56, 36}, {60, 38}, {64, 40}, {68, 42}, {74, 48},
};

constexpr int kExtOsdLargestAdvance = 48;

}  // namespace

int ExtOsd_GetFontSize(int width) {
    if (width <= 800) return 16;
    if (width <= 1440) return 32;
    if (width <= 1920) return 48;
    if (width <= 2048) return 56;
    if (width <= 2304) return 60;
    if (width <= 2560) return 64;
    return 74;
}

int ExtOsd_GetCharWidth(int fontSize) {
    for (const ExtOsdFontMetric& m : kExtOsdFontMetrics)
        if (m.size == fontSize) return m.advance;
    return kExtOsdLargestAdvance;
}
