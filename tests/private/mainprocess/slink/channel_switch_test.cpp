// The channel hoppers on the manual clock, with recording callbacks.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/slink/ChannelSwitch.h"
#include "src/cg/board/clock.h"
#include "tests/support/eventually.h"

namespace {

using SmartLink::CChannelSwitch;
using SmartLink::CChannelSwitchForWps;
using SmartLink::ChannelInfo;
using TestSupport::Eventually;

struct Radio {
    std::mutex lock;
    std::vector<int> set;
    int senderChannel = 6;
    int answer = 0;
    std::vector<std::string> asked;

    std::vector<int> Set() {
        std::lock_guard<std::mutex> hold(lock);
        return set;
    }
};

int RadioSet(void* context, int channel) {
    Radio* radio = static_cast<Radio*>(context);
    std::lock_guard<std::mutex> hold(radio->lock);
    radio->set.push_back(channel);
    return 0;
}

int RadioGet(void* context, const char* bssid, int* channel) {
    Radio* radio = static_cast<Radio*>(context);
    std::lock_guard<std::mutex> hold(radio->lock);
    radio->asked.push_back(bssid);
    *channel = radio->senderChannel;
    return radio->answer;
}

const uint8_t kSwitchBssid[6] = {0xA0, 0x01, 0x02, 0x03, 0x04, 0x05};

uint8_t* Command(uint8_t out[6], uint8_t command) {
    const uint8_t dst[6] = {0x01, 0x00, 0x5E, command, 0x12, 0x34};
    for (int i = 0; i < 6; ++i) out[i] = dst[i];
    return out;
}

class ChannelSwitchTest : public ::testing::Test {
protected:
    // Lines to standard output at every level, whatever the program's other
    // suites left set.
    void SetUp() override {
        sdk_log_init(nullptr, nullptr);
        sdk_log_set_level(0);
    }
    // One interval of the hopper's own thread; waits until it has ticked.
    template <class Hopper>
    void Step(Hopper* hopper, int ms) {
        int before = hopper->TickCount();
        Board::Clock::Advance(static_cast<int64_t>(ms) * 1000);
        ASSERT_TRUE(Eventually([&] { return hopper->TickCount() > before; }));
    }
    Board::Clock::ManualScope clock_;
    Radio radio_;
};

TEST_F(ChannelSwitchTest, TickIntervalIsTheMeanDwellOr900) {
    struct Case {
        std::vector<ChannelInfo> list;
        int interval;
    } cases[] = {
        {{{1, 1, 100}}, 900},
        {{{1, 1, 200}, {2, 1, 201}}, 900},  // mean 200
        {{{1, 1, 1000}, {6, 1, 3000}}, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        CChannelSwitch hopper;
        EXPECT_EQ(0, hopper.SetChannelInfo(c.list.data(), static_cast<int>(c.list.size())));
        EXPECT_EQ(c.interval, hopper.TickIntervalMs());
    }
    CChannelSwitch plain;
    EXPECT_EQ(1800, plain.TickIntervalMs());
    EXPECT_EQ(-1, plain.SetChannelInfo(nullptr, 3));
    ChannelInfo one = {1, 1, 100};
    EXPECT_EQ(-1, plain.SetChannelInfo(&one, 0));
}

TEST_F(ChannelSwitchTest, DefaultTableVisitsOneToThirteenAndStartsOver) {
    CChannelSwitch hopper;
    ASSERT_TRUE(hopper.Start(&radio_, RadioSet, RadioGet));
    ASSERT_TRUE(Eventually([&] { return hopper.TickCount() >= 1; }));
    EXPECT_TRUE(radio_.Set().empty());
    std::vector<int> want;
    for (int k = 0; k < 15; ++k) {
        Step(&hopper, 1800);
        want.push_back(k % 13 + 1);
        ASSERT_EQ(want, radio_.Set());
    }
    hopper.Stop();
    EXPECT_EQ(255, hopper.CurrentChannel());
    EXPECT_EQ(-1, hopper.DataChannel());
}

TEST_F(ChannelSwitchTest, ALongListIsCutToTheTable) {
    std::vector<ChannelInfo> list;
    for (int k = 0; k < 20; ++k) list.push_back({k % 13 + 1, 1, 1000});
    list[12].channel = 11;
    CChannelSwitch hopper;
    ASSERT_EQ(0, hopper.SetChannelInfo(list.data(), 20));
    ASSERT_TRUE(hopper.Start(&radio_, RadioSet, RadioGet));
    ASSERT_TRUE(Eventually([&] { return hopper.TickCount() >= 1; }));
    for (int k = 0; k < 14; ++k) Step(&hopper, 1000);
    std::vector<int> set = radio_.Set();
    ASSERT_EQ(14u, set.size());
    EXPECT_EQ(11, set[12]);  // the 13th entry
    EXPECT_EQ(1, set[13]);   // then the first again, never entry 14
}

TEST_F(ChannelSwitchTest, DistinctCommandsOnTheSendersChannelLengthenAndCatch) {
    CChannelSwitch hopper;
    ASSERT_TRUE(hopper.Start(&radio_, RadioSet, RadioGet));
    ASSERT_TRUE(Eventually([&] { return hopper.TickCount() >= 1; }));
    Step(&hopper, 1800);  // channel 1
    uint8_t dst[6];
    hopper.IncreaseChannelQueryTime(Command(dst, 0x01), kSwitchBssid);
    hopper.IncreaseChannelQueryTime(Command(dst, 0x01), kSwitchBssid);  // not distinct
    EXPECT_EQ(1800, hopper.EntryDwellMs(5));
    testing::internal::CaptureStdout();
    hopper.IncreaseChannelQueryTime(Command(dst, 0x02), kSwitchBssid);
    EXPECT_EQ(2800, hopper.EntryDwellMs(5));
    EXPECT_EQ((std::vector<int>{1}), radio_.Set());
    hopper.IncreaseChannelQueryTime(Command(dst, 0x03), kSwitchBssid);
    hopper.IncreaseChannelQueryTime(Command(dst, 0x04), kSwitchBssid);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(2800, hopper.EntryDwellMs(5));  // once only
    EXPECT_EQ((std::vector<int>{1, 6}), radio_.Set());
    EXPECT_NE(std::string::npos, log.find("increase channel(6) query time to 2800 ms."));
    EXPECT_NE(std::string::npos, log.find("catch alike data, switch to channel(6)"));
    EXPECT_EQ("A0:01:02:03:04:05", radio_.asked.at(0));
    // The lengthened dwell of channel 6 holds before the hopper moves on.
    Step(&hopper, 1800);
    EXPECT_EQ((std::vector<int>{1, 6}), radio_.Set());
    Step(&hopper, 1800);
    EXPECT_EQ((std::vector<int>{1, 6, 7}), radio_.Set());
}

TEST_F(ChannelSwitchTest, UnknownSenderChannelCountsNothing) {
    struct Case {
        const char* name;
        int answer, channel;
        bool bssid;
    } cases[] = {{"callback fails", -1, 6, true}, {"channel 0", 0, 0, true},
                 {"channel 14", 0, 14, true}, {"no BSSID", 0, 6, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Radio radio;
        radio.answer = c.answer;
        radio.senderChannel = c.channel;
        CChannelSwitch hopper;
        ASSERT_TRUE(hopper.Start(&radio, RadioSet, RadioGet));
        uint8_t dst[6];
        for (uint8_t k = 0; k < 5; ++k) {
            hopper.IncreaseChannelQueryTime(Command(dst, k), c.bssid ? kSwitchBssid : nullptr);
        }
        hopper.FixedChannel(c.bssid ? kSwitchBssid : nullptr);
        EXPECT_FALSE(hopper.Fixed());
        EXPECT_TRUE(radio.Set().empty());
        for (int k = 0; k < 13; ++k) EXPECT_EQ(1800, hopper.EntryDwellMs(k));
    }
}

TEST_F(ChannelSwitchTest, FixedChannelStopsTheHoppingUntilStop) {
    CChannelSwitch hopper;
    ASSERT_TRUE(hopper.Start(&radio_, RadioSet, RadioGet));
    ASSERT_TRUE(Eventually([&] { return hopper.TickCount() >= 1; }));
    hopper.FixedChannel(kSwitchBssid);
    hopper.FixedChannel(kSwitchBssid);
    EXPECT_TRUE(hopper.Fixed());
    EXPECT_EQ(6, hopper.DataChannel());
    EXPECT_EQ(6, hopper.CurrentChannel());
    uint8_t dst[6];
    for (uint8_t k = 0; k < 5; ++k) hopper.IncreaseChannelQueryTime(Command(dst, k), kSwitchBssid);
    for (int k = 0; k < 5; ++k) Step(&hopper, 1800);
    EXPECT_EQ((std::vector<int>{6}), radio_.Set());
    hopper.Stop();
    EXPECT_FALSE(hopper.Fixed());
    EXPECT_EQ(-1, hopper.DataChannel());
    EXPECT_EQ(255, hopper.CurrentChannel());
    // A new run hops again from the first entry.
    ASSERT_TRUE(hopper.Start(&radio_, RadioSet, RadioGet));
    ASSERT_TRUE(Eventually([&] { return hopper.TickCount() >= 1; }));
    Step(&hopper, 1800);
    EXPECT_EQ((std::vector<int>{6, 1}), radio_.Set());
}

TEST_F(ChannelSwitchTest, WpsHopperWalksItsTable) {
    ChannelInfo list[] = {{1, 1, 500}, {6, 1, 500}, {11, 1, 500}};
    CChannelSwitchForWps hopper;
    ASSERT_EQ(0, hopper.SetChannelInfo(list, 3));
    ASSERT_TRUE(hopper.Start(&radio_, RadioSet));
    ASSERT_TRUE(Eventually([&] { return hopper.TickCount() >= 1; }));
    testing::internal::CaptureStdout();
    for (int k = 0; k < 4; ++k) Step(&hopper, 500);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ((std::vector<int>{1, 6, 11, 1}), radio_.Set());
    EXPECT_NE(std::string::npos, log.find("switch to channel: 11, duration: 500 ms."));
    hopper.Stop();
}

}  // namespace
