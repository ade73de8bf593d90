// The multicast-address channel: the block decoder, the route decoder and
// the dispatch of start markers, control frames and data blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/slink/BlockData.h"
#include "private/mainprocess/slink/MulticastChannel.h"

namespace {

using SmartLink::CData;
using SmartLink::CMulticastChannel;
using SmartLink::MacRouteData;

struct Delivered {
    std::vector<std::string> infos;
    std::vector<std::pair<std::string, std::string>> routes;
};

void OnInfo(void* context, const char* text, int length) {
    static_cast<Delivered*>(context)->infos.emplace_back(text, length);
}

int OnRoute(void* context, const char* bssid, int bssidLength, const char* data, int length) {
    static_cast<Delivered*>(context)->routes.emplace_back(std::string(bssid, bssidLength),
                                                         std::string(data, length));
    return 0;
}

const uint8_t kBssid[6] = {0x10, 0x22, 0x33, 0x44, 0x55, 0x6A};

// Six bytes: five of text and their XOR.
std::vector<uint8_t> FiveAndCheck(const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum ^= b;
    bytes.push_back(sum);
    return bytes;
}

class BlockDataTest : public ::testing::Test {
protected:
    // Lines to standard output at every level, whatever the program's other
    // suites left set.
    void SetUp() override {
        sdk_log_init(nullptr, nullptr);
        sdk_log_set_level(0);
    }
    // Blocks 0 to 2 of six bytes; the results of SetDataInfo.
    std::vector<int> SendBlocks(CData* data, const std::vector<uint8_t>& bytes) {
        std::vector<int> results;
        for (int n = 0; n < 3; ++n) {
            results.push_back(data->SetDataInfo(static_cast<uint8_t>(n), bytes[2 * n],
                                                bytes[2 * n + 1], kBssid));
        }
        return results;
    }
    Delivered got_;
};

TEST_F(BlockDataTest, ThreeBlocksDeliverTheTextByWidthAndPad) {
    struct Case {
        uint8_t command;
        std::vector<uint8_t> bytes;
        std::string text;
    } cases[] = {
        {0x50, FiveAndCheck("wifi!"), "wifi!"},
        // Pad: four bytes, their check, one byte of padding.
        {0x70, {'a', 'b', 'c', 'd', 'a' ^ 'b' ^ 'c' ^ 'd', 0}, "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Delivered got;
        CData data(&got, OnInfo, nullptr);
        EXPECT_EQ(1, data.SetControlInfo(c.command, 0x00, 0x03));
        EXPECT_EQ((std::vector<int>{0, 0, 1}), SendBlocks(&data, c.bytes));
        ASSERT_EQ(1u, got.infos.size());
        EXPECT_EQ(c.text, got.infos[0]);
        // Done: nothing more is delivered.
        EXPECT_EQ(0, data.SetDataInfo(0, 1, 2, kBssid));
    }
}

TEST_F(BlockDataTest, RepeatsSecondControlAndHighBlocksChangeNothing) {
    CData data(&got_, OnInfo, nullptr);
    std::vector<uint8_t> bytes = FiveAndCheck("hello");
    ASSERT_EQ(1, data.SetControlInfo(0x50, 0x00, 0x03));
    EXPECT_EQ(0, data.SetControlInfo(0x50, 0x00, 0x02));  // count known
    EXPECT_EQ(0, data.SetDataInfo(0, bytes[0], bytes[1], kBssid));
    EXPECT_EQ(0, data.SetDataInfo(0, 'X', 'Y', kBssid));  // repeat ignored
    for (uint8_t n : {40, 41, 63}) EXPECT_EQ(0, data.SetDataInfo(n, 'X', 'Y', kBssid)) << int(n);
    EXPECT_EQ(0, data.SetDataInfo(1, bytes[2], bytes[3], kBssid));
    EXPECT_EQ(1, data.SetDataInfo(2, bytes[4], bytes[5], kBssid));
    ASSERT_EQ(1u, got_.infos.size());
    EXPECT_EQ("hello", got_.infos[0]);
}

TEST_F(BlockDataTest, WrongCheckByteStartsOverAndNeedsANewControlFrame) {
    CData data(&got_, OnInfo, nullptr);
    std::vector<uint8_t> bad = FiveAndCheck("hello");
    bad[5] ^= 0x01;
    ASSERT_EQ(1, data.SetControlInfo(0x50, 0x00, 0x03));
    testing::internal::CaptureStdout();
    EXPECT_EQ((std::vector<int>{0, 0, 0}), SendBlocks(&data, bad));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("checksum error, start to recv data again!"));
    EXPECT_TRUE(got_.infos.empty());
    // Every block number is taken again; the payload completes only once a
    // control frame announces it.
    std::vector<uint8_t> good = FiveAndCheck("hello");
    EXPECT_EQ((std::vector<int>{0, 0, 0}), SendBlocks(&data, good));
    EXPECT_EQ(1, data.SetControlInfo(0x50, 0x00, 0x03));
    EXPECT_TRUE(data.Done());
    ASSERT_EQ(1u, got_.infos.size());
    EXPECT_EQ("hello", got_.infos[0]);
}

TEST_F(BlockDataTest, ControlCountsOutsideTheBufferAreRefused) {
    struct Case {
        const char* name;
        uint8_t command, high, low;
        int taken;
    } cases[] = {
        {"one block, width 1, pad: payload -1", 0x60, 0x00, 0x01, 0},
        {"40 blocks of 2: payload 79", 0x50, 0x00, 40, 1},
        {"41 blocks of 2: payload 81", 0x50, 0x00, 41, 0},
        {"14-bit count 0x3FFF", 0x50, 0xFF, 0xFF, 0},
        {"high bits above 14 dropped: 0xC0 00 is 0", 0x50, 0xC0, 0x00, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CData data(&got_, OnInfo, nullptr);
        EXPECT_EQ(c.taken, data.SetControlInfo(c.command, c.high, c.low));
        // A refused count leaves the decoder waiting for a control frame.
        if (c.taken == 0) { EXPECT_EQ(1, data.SetControlInfo(0x50, 0x00, 0x01)); }
    }
}

TEST_F(BlockDataTest, CountZeroDeliversAnEmptyText) {
    CData data(&got_, OnInfo, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, data.SetControlInfo(0x40, 0x00, 0x00));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("no data to transmit, check send..."));
    EXPECT_EQ((std::vector<std::string>{""}), got_.infos);
}

TEST_F(BlockDataTest, RouteDecoderCompletesOnChecksumAndLength) {
    MacRouteData route;
    std::string text;
    uint8_t sum = 'a' ^ 'b' ^ 'c';
    EXPECT_EQ(0, route.ParseData(0, sum, 3, &text));
    EXPECT_EQ(0, route.ParseData(1, 'a', 'b', &text));
    EXPECT_EQ(1, route.ParseData(2, 'c', 0, &text));
    EXPECT_EQ("abc", text);

    // A mismatch starts over silently: every block is new again.
    MacRouteData wrong;
    EXPECT_EQ(0, wrong.ParseData(0, sum ^ 1, 3, &text));
    EXPECT_EQ(0, wrong.ParseData(1, 'a', 'b', &text));
    EXPECT_EQ(0, wrong.ParseData(2, 'c', 0, &text));
    EXPECT_EQ(0, wrong.ParseData(1, 'a', 'b', &text));
    EXPECT_EQ(0, wrong.ParseData(2, 'c', 0, &text));
    EXPECT_EQ(1, wrong.ParseData(0, sum, 3, &text));
    EXPECT_EQ("abc", text);
}

TEST_F(BlockDataTest, RouteLengthBeyondTheBufferIsRefused) {
    MacRouteData route;
    std::string text;
    // Every block but 0 carries bytes whose XOR is 0, so a decoder reading
    // 200 bytes would find its checksum 0 matching.
    for (int n = 1; n < MacRouteData::kBlocks; ++n) EXPECT_EQ(0, route.ParseData(n, 7, 7, &text));
    EXPECT_EQ(0, route.ParseData(0, 0, 200, &text));
    EXPECT_TRUE(text.empty());
    // The decoder was cleared: block 1 counts as new once more.
    EXPECT_EQ(0, route.ParseData(0, 7 ^ 7, 2, &text));
    EXPECT_EQ(1, route.ParseData(1, 7, 7, &text));
    EXPECT_EQ(std::string("\x07\x07"), text);
}

TEST_F(BlockDataTest, DispatchNeedsAStartMarkerAndRoutesFrames) {
    CMulticastChannel channel(nullptr, &got_, OnInfo, OnRoute);
    const std::string sender = "0a0b0c0d0e0f";
    auto frame = [&](uint8_t c, uint8_t x, uint8_t y) {
        uint8_t dst[6] = {0x01, 0x00, 0x5E, c, x, y};
        return channel.OnFrame(sender, dst, kBssid);
    };
    std::vector<uint8_t> bytes = FiveAndCheck("12345");
    // Before a start marker the sender is unknown.
    EXPECT_FALSE(frame(0x50, 0x00, 0x03));
    EXPECT_EQ(0u, channel.Senders());
    EXPECT_FALSE(frame(0x7F, 0xFF, 0xFF));
    EXPECT_EQ(1u, channel.Senders());
    // A start marker is never a control frame, however often it comes.
    EXPECT_FALSE(frame(0x7F, 0x89, 0x5D));
    EXPECT_FALSE(frame(0x50, 0x00, 0x03));
    EXPECT_FALSE(frame(0, bytes[0], bytes[1]));
    EXPECT_FALSE(frame(1, bytes[2], bytes[3]));
    EXPECT_TRUE(frame(2, bytes[4], bytes[5]));
    EXPECT_EQ((std::vector<std::string>{"12345"}), got_.infos);

    // Route blocks from a second sender, control frame never sent.
    const std::string other = "020000000001";
    uint8_t marker[6] = {0x01, 0x00, 0x5E, 0x7F, 0x89, 0x5D};
    channel.OnFrame(other, marker, kBssid);
    uint8_t b0[6] = {0x01, 0x00, 0x5E, 0x00, 'p' ^ 'w', 2};
    uint8_t b1[6] = {0x01, 0x00, 0x5E, 0x01, 'p', 'w'};
    EXPECT_FALSE(channel.OnFrame(other, b0, kBssid));
    EXPECT_TRUE(channel.OnFrame(other, b1, kBssid));
    ASSERT_EQ(1u, got_.routes.size());
    EXPECT_EQ("10:22:33:44:55:6A", got_.routes[0].first);
    EXPECT_EQ("pw", got_.routes[0].second);
}

TEST_F(BlockDataTest, SenderMapKeepsTheMostRecentlyHeard) {
    CMulticastChannel channel(nullptr, &got_, OnInfo, nullptr, 4);
    uint8_t marker[6] = {0x01, 0x00, 0x5E, 0x7F, 0xFF, 0xFF};
    uint8_t control[6] = {0x01, 0x00, 0x5E, 0x50, 0x00, 0x01};
    uint8_t block[6] = {0x01, 0x00, 0x5E, 0x00, 'k', 'k'};
    channel.OnFrame("000000000001", marker, nullptr);
    channel.OnFrame("000000000001", control, nullptr);
    for (int k = 2; k < 10; ++k) {
        channel.OnFrame("00000000000" + std::to_string(k), marker, nullptr);
        // The first sender keeps talking and so keeps its place.
        channel.OnFrame("000000000001", marker, nullptr);
    }
    EXPECT_EQ(4u, channel.Senders());
    EXPECT_TRUE(channel.OnFrame("000000000001", block, nullptr));
    EXPECT_EQ((std::vector<std::string>{"k"}), got_.infos);
}

}  // namespace
