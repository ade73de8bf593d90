// Packet lists over a frame store: the start at a key frame, both drop
// rules, the back jump, reads from the newest key frame, key tracking and
// bounds, QoS periods, stream statistics, idle nodes and a stopped list.
#include <gtest/gtest.h>

#include <string>

#include "cloudstream/buffers/PacketListManager.h"
#include "cloudstream/buffers/StreamBufMgr.h"
#include "src/cg/board/clock.h"
#include "tests/cloudstream/cloudstream_test_util.h"
#include "tests/cloudstream/frame_feed.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::FeedFrame;
using CloudTest::FrameFeed;
using CloudTest::Has;

constexpr int64_t kMs = 1000;

class PacketListTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_EQ(1, store_.Init(65536));
        list_.Init(&store_, "relay");
        list_.SetIdentity(0, 1, 7);
    }
    // Reads one frame and gives it back; its start time, or -1 with status.
    long ReadOne(int* status = nullptr, int flags = 0, int64_t keyBound = 0,
                 int64_t frameBound = 0) {
        int s = 0;
        StreamPacket* p = list_.GetReadBuffer(&s, keyBound, flags, frameBound);
        if (status) *status = s;
        if (!p) return -1;
        long start = store_.GetStartTime(p);
        list_.ReleaseReadBuffer(p);
        return start;
    }

    Board::Clock::ManualScope clock_;
    StreamBufMgr store_;
    FrameFeed feed_{store_};  // its records outlive the lists
    PacketListManager list_;
};

TEST_F(PacketListTest, KeepsNothingBeforeTheFirstKeyFrame) {
    feed_.Write({100}, {&list_});
    feed_.Write({140}, {&list_});
    EXPECT_EQ(0, list_.GetBufferCount());
    EXPECT_FALSE(list_.IsStarted());
    FeedFrame key{180};
    key.key = true;
    feed_.Write(key, {&list_});
    feed_.Write({220}, {&list_});
    EXPECT_EQ(2, list_.GetBufferCount());
    EXPECT_TRUE(list_.IsStarted());
    EXPECT_EQ(1, list_.GetKeyCount());
    EXPECT_EQ(40, list_.GetBufferedSpan());
    // Frames no list kept are given back to the store at once.
    EXPECT_EQ(200, store_.StoredBytes());
}

TEST_F(PacketListTest, DropRulesTrimWholeGroupsFromTheHead) {
    struct Row {
        const char* name;
        int policy;
        int duration;
        int gops;
        int gopSize;
        int step;
        int readFirst;     // frames read before the last write
        int64_t keyAgoMs;  // wall time since the last key frame at the last write
        int jump;          // the last frame starts this far from the newest
        int dropped;
    };
    const Row rows[] = {
        {"ten frames are never trimmed", 0, 5300, 1, 9, 1000, 0, 0, 1000, 0},
        {"eleven past the time limit", 0, 5300, 2, 5, 100, 0, 0, 6000, 5},
        {"eleven within the time limit", 0, 5300, 2, 5, 100, 0, 0, 100, 0},
        {"the 531st frame within the time limit", 0, 5300, 10, 53, 1, 0, 0, 1, 53},
        {"530 frames within the time limit", 0, 5300, 23, 23, 1, 0, 0, 1, 0},
        {"going back, over the count", 0, 50, 2, 5, 100, 0, 0, -950, 5},
        {"going back, within the count", 0, 5300, 2, 5, 100, 0, 0, -950, 0},
        {"gop rule: within span and count", 1, 5300, 5, 5, 100, 0, 0, 100, 0},
        {"gop rule: four groups past the span", 1, 5300, 4, 3, 100, 0, 0, 8000, 3},
        {"gop rule: three groups, last key 1001 ms ago", 1, 5300, 3, 4, 100, 0, 1001, 8000, 4},
        {"gop rule: three groups, last key 1000 ms ago", 1, 5300, 3, 4, 100, 0, 1000, 8000, 0},
        {"gop rule: two groups, last key 5001 ms ago", 1, 5300, 2, 6, 100, 0, 5001, 8000, 6},
        {"gop rule: two groups, last key 5000 ms ago", 1, 5300, 2, 6, 100, 0, 5000, 8000, 0},
        {"gop rule: one group never drops", 1, 5300, 1, 12, 100, 0, 100000, 40000, 0},
        {"gop rule: the capped count", 1, 5300, 28, 25, 1, 0, 0, 1, 25},
        {"gop rule: a read key frame still counts its group", 1, 5300, 2, 7, 100, 1, 5001, 8000,
         6},
        {"gop rule: ... and waits as two groups do", 1, 5300, 2, 7, 100, 1, 5000, 8000, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StreamBufMgr store;
        ASSERT_EQ(1, store.Init(65536));
        FrameFeed feed(store);
        PacketListManager list;
        list.Init(&store, "relay");
        list.SetDuration(r.duration);
        list.SetGopPolicy(r.policy);
        const uint32_t base = 10000;
        int dropped = 0;
        feed.WriteRun(base, r.gops * r.gopSize, r.step, r.gopSize, {&list}, &dropped);
        ASSERT_EQ(0, dropped);
        for (int i = 0; i < r.readFirst; ++i) {
            StreamPacket* p = list.GetReadBuffer(nullptr, 0, 0, 0);
            ASSERT_NE(nullptr, p);
            list.ReleaseReadBuffer(p);
        }
        const int before = list.GetBufferCount();
        Board::Clock::Advance(r.keyAgoMs * kMs);
        const uint32_t newest = base + static_cast<uint32_t>((r.gops * r.gopSize - 1) * r.step);
        FeedFrame last{static_cast<uint32_t>(static_cast<int64_t>(newest) + r.jump)};
        feed.Write(last, {&list}, &dropped);
        EXPECT_EQ(r.dropped, dropped);
        EXPECT_EQ(before + 1 - r.dropped, list.GetBufferCount());
        // What is left starts at a key frame.
        StreamFrameInfo head{};
        if (r.dropped) {
            ASSERT_EQ(1, list.GetHeadFrameInfo(&head));
            EXPECT_EQ(1, head.isKey);
        }
    }
}

TEST_F(PacketListTest, ADropFromAWriteCountsForQosAndAnEmptiedListWaitsForAKey) {
    list_.SetDuration(5300);
    list_.StartQos(true);
    Board::Clock::Advance(2000 * kMs);
    StreamQosRecord qos{};
    EXPECT_EQ(0, list_.TakeQos(&qos));  // the first period begins
    FeedFrame key{0};
    key.key = true;
    feed_.Write(key, {&list_});
    int dropped = 0;
    // One group, frames a second apart: the 11th drops the whole group.
    for (int i = 1; i < 12; ++i) feed_.Write({static_cast<uint32_t>(i * 1000)}, {&list_}, &dropped);
    EXPECT_EQ(11, dropped);
    EXPECT_EQ(0, list_.GetBufferCount());
    EXPECT_FALSE(list_.IsStarted());
    feed_.Write({12000}, {&list_});
    EXPECT_EQ(0, list_.GetBufferCount());
    Board::Clock::Advance(991 * kMs);
    ASSERT_EQ(1, list_.TakeQos(&qos));
    EXPECT_EQ(11, qos.dropped);
    EXPECT_EQ(1, qos.channel);
    EXPECT_EQ(0, qos.streamIndex);
    EXPECT_EQ(7, qos.third);
    // The frame that dropped its own group was released once.
    EXPECT_EQ(0, store_.StoredBytes());
}

TEST_F(PacketListTest, TheOldestGroupGivenUpForRoomCountsAsDropped) {
    list_.StartQos(true);
    list_.SetStreamStat(true);
    Board::Clock::Advance(2000 * kMs);
    StreamQosRecord qos{};
    EXPECT_EQ(0, list_.TakeQos(&qos));
    feed_.WriteRun(0, 60, 40, 25, {&list_});
    int remaining = 0;
    list_.ClearBuffer(false, &remaining);
    EXPECT_EQ(35, remaining);
    Board::Clock::Advance(991 * kMs);
    ASSERT_EQ(1, list_.TakeQos(&qos));
    EXPECT_EQ(25, qos.dropped);
    EXPECT_EQ(35, qos.buffered);
    StreamStatRecord stat{};
    ASSERT_EQ(1, list_.GetStreamStat(&stat, 0));
    EXPECT_EQ(60, stat.framesIn);
    EXPECT_EQ(25, stat.framesDropped);
    // Clearing all (a restart or the end) is no loss of the flow.
    list_.ClearBuffer(true, &remaining);
    Board::Clock::Advance(991 * kMs);
    ASSERT_EQ(1, list_.TakeQos(&qos));
    EXPECT_EQ(0, qos.dropped);
}

TEST_F(PacketListTest, AStartTimeMoreThan3000MsBackEmptiesTheListFirst) {
    struct Row {
        uint32_t start;
        bool key;
        int count;  // frames buffered after the write
    };
    const Row rows[] = {{7000, false, 4}, {6999, false, 0}, {6999, true, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.start) + (r.key ? " key" : ""));
        PacketListManager list;
        list.Init(&store_, "relay");
        feed_.WriteRun(9000, 3, 500, 25, {&list});  // newest at 10000
        FeedFrame f{r.start};
        f.key = r.key;
        std::string log = CaptureLog([&] { feed_.Write(f, {&list}); });
        EXPECT_EQ(r.count, list.GetBufferCount());
        EXPECT_EQ(r.count != 4, Has(log, "is small than  10000"));
    }
}

TEST_F(PacketListTest, ReadsFromTheNewestKeyFrame) {
    feed_.WriteRun(0, 60, 40, 25, {&list_});  // keys at 0, 1000, 2000
    std::string log = CaptureLog([&] { EXPECT_EQ(2000, ReadOne(nullptr, kReadStartAtNewestKey)); });
    EXPECT_TRUE(Has(log, "tracepoint"));
    EXPECT_EQ(9, list_.GetBufferCount());
    EXPECT_EQ(0, list_.GetKeyCount());
    EXPECT_EQ(2040, ReadOne());

    // Without a key frame left, such a read empties the list.
    int status = 0;
    EXPECT_EQ(-1, ReadOne(&status, kReadStartAtNewestKey));
    EXPECT_EQ(kReadStatusEmpty, status);
    EXPECT_EQ(0, list_.GetBufferCount());
    EXPECT_FALSE(list_.IsStarted());
    EXPECT_EQ(0, store_.StoredBytes());
}

TEST_F(PacketListTest, KeyTrackingAndBoundsHoldFramesBack) {
    list_.SetKeyTracking(true);
    feed_.WriteRun(0, 30, 40, 25, {&list_});  // keys at 0 and 1000
    int status = 0;
    EXPECT_EQ(-1, ReadOne(&status));
    EXPECT_EQ(kReadStatusHeld, status);
    EXPECT_EQ(30, list_.GetBufferCount());
    list_.SetKeyFrameMark(1);  // marks the newest key frame only
    EXPECT_EQ(-1, ReadOne(&status));
    EXPECT_EQ(kReadStatusHeld, status);
    EXPECT_EQ(1000, ReadOne(nullptr, kReadStartAtNewestKey));
    list_.SetKeyTracking(false);

    // A key-frame bound holds key frames only; a frame bound holds any.
    PacketListManager other;
    other.Init(&store_, "p2plive");
    feed_.WriteRun(5000, 3, 40, 2, {&other});  // key 5000, 5040, key 5080
    const int64_t wall = CloudTest::kFeedWallBase;
    EXPECT_EQ(nullptr, other.GetReadBuffer(&status, wall + 4999, 0, 0));
    EXPECT_EQ(kReadStatusHeld, status);
    StreamPacket* p = other.GetReadBuffer(&status, wall + 5000, 0, 0);
    ASSERT_NE(nullptr, p);
    other.ReleaseReadBuffer(p);
    EXPECT_EQ(nullptr, other.GetReadBuffer(&status, 0, 0, wall + 5039));
    EXPECT_EQ(kReadStatusHeld, status);
    p = other.GetReadBuffer(&status, wall + 1, 0, wall + 5040);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(5040u, store_.GetStartTime(p));
    other.ReleaseReadBuffer(p);
}

TEST_F(PacketListTest, QosPeriodsStartAfter2000MsThenEvery990Ms) {
    list_.StartQos(true);
    feed_.WriteRun(0, 5, 40, 25, {&list_});
    ReadOne();  // before the first period: not counted
    StreamQosRecord qos{};
    Board::Clock::Advance(1999 * kMs);
    EXPECT_EQ(0, list_.TakeQos(&qos));
    Board::Clock::Advance(1 * kMs);
    EXPECT_EQ(0, list_.TakeQos(&qos));
    ReadOne();
    ReadOne();
    Board::Clock::Advance(990 * kMs);
    EXPECT_EQ(0, list_.TakeQos(&qos));
    Board::Clock::Advance(1 * kMs);
    ASSERT_EQ(1, list_.TakeQos(&qos));
    EXPECT_EQ(2, qos.buffered);
    EXPECT_EQ(0, qos.dropped);
    EXPECT_EQ(2, qos.read);
    EXPECT_EQ(200, qos.readBytes);
    Board::Clock::Advance(990 * kMs);
    EXPECT_EQ(0, list_.TakeQos(&qos));
    Board::Clock::Advance(1 * kMs);
    ASSERT_EQ(1, list_.TakeQos(&qos));
    EXPECT_EQ(0, qos.read);
    list_.StartQos(false);
    Board::Clock::Advance(5000 * kMs);
    EXPECT_EQ(0, list_.TakeQos(&qos));
}

TEST_F(PacketListTest, StreamStatisticsNeedEnoughVideoThatAgreesWithTheWallClock) {
    struct Row {
        const char* name;
        bool on;
        int frames;
        int64_t wallPerFrameMs;
        int64_t quietMs;  // wall time before the statistics are taken
        int result;
        const char* log;
    };
    const Row rows[] = {
        {"off", false, 100, 40, 0, 0, "get streamstat, no data"},
        {"4 s of video in 4 s", true, 100, 40, 0, 1, nullptr},
        {"2 s of video", true, 50, 40, 0, 0, "only 2000:3000ms video"},
        {"4 s of video, then 3 s without", true, 100, 40, 3000, 0, "video in 7000ms"},
        {"video at half the wall pace starts over", true, 100, 80, 0, 0,
         "only 1000:3000ms video"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PacketListManager list;
        list.Init(&store_, "relay");
        list.SetDuration(100000);
        list.SetStreamStat(r.on);
        for (int i = 0; i < r.frames; ++i) {
            FeedFrame f{static_cast<uint32_t>(i * 40)};
            f.key = i % 25 == 0;
            feed_.Write(f, {&list});
            Board::Clock::Advance(r.wallPerFrameMs * kMs);
        }
        for (int i = 0; i < 10; ++i) list.ReleaseReadBuffer(list.GetReadBuffer(nullptr, 0, 0, 0));
        Board::Clock::Advance(r.quietMs * kMs);
        StreamStatRecord stat{};
        int result = -1;
        std::string log = CaptureLog([&] { result = list.GetStreamStat(&stat, 3000); });
        EXPECT_EQ(r.result, result);
        if (r.log) {
            EXPECT_TRUE(Has(log, r.log)) << log;
        }
        if (result == 1) {
            EXPECT_EQ(r.frames, stat.framesIn);
            EXPECT_EQ(r.frames * 100, stat.bytesIn);
            EXPECT_EQ(r.frames * 40, stat.videoSpan);
            EXPECT_EQ(10, stat.framesOut);
            EXPECT_EQ(r.frames - 10, stat.framesBuffered);
        }
        // Taken or not, the record starts again.
        EXPECT_EQ(0, list.GetStreamStat(&stat, 0));
    }
}

TEST_F(PacketListTest, KeepsAtMost1000IdleNodes) {
    list_.SetDuration(100000000);
    feed_.WriteRun(0, 1500, 1, 1500, {&list_});
    int remaining = -1;
    EXPECT_EQ(0, list_.ClearBuffer(true, &remaining));
    EXPECT_EQ(0, remaining);
    feed_.WriteRun(2000, 900, 1, 900, {&list_});  // taken from the idle ones
    std::string log = CaptureLog([&] { list_.Uninit(); });
    EXPECT_TRUE(Has(log, "[1:0] idle=100,buffer=900,create=1500,destroy=500, relay")) << log;
    EXPECT_EQ(0, store_.StoredBytes());
}

TEST_F(PacketListTest, ClearingTheOldestGroupAndAStoppedList) {
    feed_.WriteRun(0, 60, 40, 25, {&list_});
    int remaining = 0;
    list_.ClearBuffer(false, &remaining);
    EXPECT_EQ(35, remaining);
    StreamFrameInfo head{};
    ASSERT_EQ(1, list_.GetHeadFrameInfo(&head));
    EXPECT_EQ(1000u, head.startTime);
    EXPECT_EQ(1040u, head.endTime);
    EXPECT_EQ(1, head.isKey);
    EXPECT_EQ(1360, list_.GetBufferedSpan());

    list_.Uninit();
    EXPECT_EQ(0, store_.StoredBytes());
    int status = 0;
    EXPECT_EQ(nullptr, list_.GetReadBuffer(&status, 0, 0, 0));
    EXPECT_EQ(kReadStatusHeld, status);
    FeedFrame key{5000};
    key.key = true;
    feed_.Write(key, {&list_});
    EXPECT_EQ(0, list_.GetBufferCount());
    EXPECT_EQ(0, list_.ClearBuffer(true, &remaining));
    EXPECT_EQ(0, list_.GetHeadFrameInfo(&head));
    EXPECT_EQ(0, store_.StoredBytes());
}

}  // namespace
