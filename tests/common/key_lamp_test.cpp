// Key states and lamp patterns over sample times.
#include "src/common/src/KeyLampHelper.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

using Utils::CKeyHelper;
using Utils::CLampHelper;
using Utils::LampPattern;
using Utils::LampStep;

// Samples every 100 ms from `from` to `to` (inclusive) with one level.
void KeyFeed(CKeyHelper& key, uint64_t from, uint64_t to, bool pressed) {
    for (uint64_t t = from; t <= to; t += 100) key.UpdateState(t, pressed);
}

TEST(KeyHelper, LongPressFromTheHoldTimeThenIdleOnRelease) {
    CKeyHelper key(2000);
    uint8_t count = 9;
    EXPECT_EQ(key.GetState(&count), 0);
    KeyFeed(key, 1000, 2900, true);
    EXPECT_EQ(key.GetState(nullptr), 0);
    key.UpdateState(3000, true);  // first sample at 2000 ms of holding
    EXPECT_TRUE(key.IsLongPress());
    KeyFeed(key, 3100, 3500, true);
    EXPECT_EQ(key.GetState(nullptr), 3);
    key.UpdateState(3600, false);
    EXPECT_EQ(key.GetState(&count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(key.GetInput(), 1);
}

TEST(KeyHelper, DoubleClickThenIdleAfterTheWindow) {
    CKeyHelper key(2000);
    uint8_t count = 0;
    key.UpdateState(0, false);
    KeyFeed(key, 100, 200, true);  // 100 ms press
    key.UpdateState(300, false);
    EXPECT_EQ(key.GetState(&count), 2);
    EXPECT_EQ(count, 1);
    KeyFeed(key, 400, 400, false);  // 200 ms apart
    KeyFeed(key, 500, 600, true);
    key.UpdateState(700, false);
    EXPECT_EQ(key.GetState(&count), 2);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(key.GetInput(), 1);
    KeyFeed(key, 800, 1400, false);  // inside the 800 ms window
    EXPECT_EQ(key.GetState(&count), 2);
    KeyFeed(key, 1500, 1600, false);  // 800 ms after the first idle sample
    EXPECT_EQ(key.GetState(&count), 1);
    EXPECT_EQ(count, 0);
}

struct LampRow {
    uint64_t now;
    int red, green, blue;
};

TEST(LampHelper, PatternLevels) {
    const LampPattern pattern = {1000, 250, 750, 0, 500, 0, 0, 0, 100};
    CLampHelper lamp(pattern);
    const LampRow rows[] = {
        {1100, 255, 255, 0}, {1300, 0, 255, 0}, {2100, 255, 255, 0}, {1000, 255, 255, 0},
    };
    for (const LampRow& row : rows) {
        SCOPED_TRACE(row.now);
        int r = -1, g = -1, b = -1;
        EXPECT_EQ(lamp.GetColor(row.now, &r, &g, &b), 1);
        EXPECT_EQ(r, row.red);
        EXPECT_EQ(g, row.green);  // on 500 off 0: steady
        EXPECT_EQ(b, row.blue);   // on 0: dark
    }
    CLampHelper fallback;  // red and blue steady
    int r = 0, g = 0, b = 0;
    fallback.GetColor(12345, &r, &g, &b);
    EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({255, 0, 255}));
}

TEST(LampHelper, StepsRunTheirRepeatsThenRestart) {
    const LampStep steps[] = {
        {5, {0, 0, 0, 0, 0, 0, 0, 0, 0}},        // zero period: passed over
        {3, {0, 1000, 0, 0, 0, 0, 0, 0, 0}},     // red lit, 1000 ms period
        {1, {0, 0, 0, 0, 0, 0, 0, 500, 500}},    // then blue blinking once
    };
    CLampHelper lamp(steps, 3);
    const LampRow rows[] = {
        {10000, 255, 0, 0}, {11000, 255, 0, 0}, {12999, 255, 0, 0},
        {13000, 255, 0, 0},  // red's last call: the step uses up its three periods here
        {13100, 0, 0, 255},  // blue step starts at 13100
        {13650, 0, 0, 0},    {14100, 0, 0, 255},  // the blue step's one period ends here
        {14200, 0, 0, 0},    // every step used up: all dark, state cleared
        {14300, 255, 0, 0},  // the table starts again
    };
    for (const LampRow& row : rows) {
        SCOPED_TRACE(row.now);
        int r = -1, g = -1, b = -1;
        EXPECT_EQ(lamp.GetStepColor(row.now, &r, &g, &b), 1);
        EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({row.red, row.green, row.blue}));
    }
}

}  // namespace
