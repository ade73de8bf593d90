// The frame queue in front of the card: what it holds back, what it drops
// when delivery starts mid-group, and where it resumes after a stall.
#include "private/mainprocess/sdcard/sdcard_stream_buffer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "private/mainprocess/device/DeviceInfo.h"
#include "tests/support/eventually.h"

namespace {

constexpr uint64_t kT0 = 1709335800000ULL;

struct Seen {
    uint64_t timeMs;
    bool key;
    uint8_t media;
};

std::mutex g_mutex;
std::condition_variable g_cond;
std::vector<Seen> g_seen;
bool g_hold = false;

void Record(SdcardStreamBuffer*, MediaFrameHeader* frame) {
    std::unique_lock<std::mutex> lock(g_mutex);
    g_seen.push_back({frame->timeMs, MediaFrameIsKey(*frame), frame->mediaType});
    g_cond.wait(lock, [] { return !g_hold; });
}

size_t SeenCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_seen.size();
}

class SdcardStreamBufferTest : public ::testing::Test {
protected:
    // The device record the module reads (dropped after everything else).
    CDeviceInfo m_info;

    void SetUp() override {
        info_set_max_frame_len(4096);
        std::lock_guard<std::mutex> lock(g_mutex);
        g_seen.clear();
        g_hold = false;
    }
    void Put(SdcardStreamBuffer* b, uint8_t media, bool key, uint64_t t) {
        MediaFrameHeader f{};
        f.mediaType = media;
        f.frameType = key ? 'I' : 'P';
        f.timeMs = t;
        f.timeStamp = static_cast<uint32_t>(t - kT0);
        f.data = payload_;
        f.length = sizeof payload_;
        SdcardStreamBufferWrite(b, &f);
    }
    uint8_t payload_[200] = {1, 2, 3};
};

TEST_F(SdcardStreamBufferTest, DeliveryStartsAtAKeyFrameEachTimeItIsSwitchedOn) {
    SdcardStreamBuffer* b = SdcardStreamBufferCreate(0, 0, Record);
    Put(b, 2, true, kT0);
    Put(b, 2, false, kT0 + 40);
    Put(b, 1, false, kT0 + 50);
    EXPECT_EQ(3u, b->Buffer().FrameCount());  // held while delivery is off
    EXPECT_EQ(0u, SeenCount());

    SdcardStreamBufferSetCallbackFlag(b, 1);
    ASSERT_TRUE(TestSupport::Eventually([] { return SeenCount() == 3; }));
    SdcardStreamBufferSetCallbackFlag(b, 0);
    Put(b, 2, false, kT0 + 80);
    Put(b, 1, false, kT0 + 90);
    Put(b, 2, true, kT0 + 2000);
    Put(b, 2, false, kT0 + 2040);
    SdcardStreamBufferSetCallbackFlag(b, 1);
    ASSERT_TRUE(TestSupport::Eventually([] { return SeenCount() == 5; }));
    EXPECT_EQ(0, SdcardStreamBufferDestroy(b));
    std::lock_guard<std::mutex> lock(g_mutex);
    ASSERT_EQ(5u, g_seen.size());
    EXPECT_EQ(kT0 + 2000, g_seen[3].timeMs);  // the P and audio frames before it were dropped
    EXPECT_TRUE(g_seen[3].key);
    EXPECT_EQ(kT0 + 2040, g_seen[4].timeMs);
    SdcardStreamBufferSetCallbackFlag(nullptr, 1);
    SdcardStreamBufferWrite(nullptr, nullptr);
    EXPECT_EQ(0, SdcardStreamBufferDestroy(nullptr));
}

TEST_F(SdcardStreamBufferTest, AStalledCardResumesAtTheOldestGroupStillHeld) {
    SdcardStreamBuffer* b = SdcardStreamBufferCreate(0, 0, Record);
    SdcardStreamBufferSetCallbackFlag(b, 1);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_hold = true;  // the card blocks on the first frame
    }
    Put(b, 2, true, kT0);
    ASSERT_TRUE(TestSupport::Eventually([] { return SeenCount() == 1; }));
    // 12 s of frames by their times: a key frame every 2 s, four others.
    for (uint64_t t = kT0 + 400; t < kT0 + 12000; t += 400) Put(b, 2, t % 2000 == 0, t);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_hold = false;
    }
    g_cond.notify_all();
    const size_t held = b->Buffer().FrameCount();
    ASSERT_TRUE(TestSupport::Eventually([&] { return SeenCount() >= 1 + held && b->Buffer().FrameCount() == 0; }));
    // Every frame put is either seen or counted as dropped for the card.
    EXPECT_EQ(30, static_cast<int64_t>(SeenCount()) + b->Buffer().DroppedTotal());
    EXPECT_EQ(0, SdcardStreamBufferDestroy(b));
    std::lock_guard<std::mutex> lock(g_mutex);
    ASSERT_GT(g_seen.size(), 2u);
    EXPECT_TRUE(g_seen[1].key);
    EXPECT_GT(g_seen[1].timeMs, kT0 + 400);  // older groups were dropped
    for (size_t i = 2; i < g_seen.size(); ++i) EXPECT_EQ(g_seen[i - 1].timeMs + 400, g_seen[i].timeMs);
    EXPECT_EQ(kT0 + 11600, g_seen.back().timeMs);
}

}  // namespace
