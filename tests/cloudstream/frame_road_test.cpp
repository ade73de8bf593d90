// The road of a frame on threads: a producer puts a fixture clip's frames
// into the AV packet queue, the queue's thread writes them into the frame
// store and offers them to packet lists, and the SD-card listener's thread
// hands them to its callback; holders' references free the queue's bytes.
// All on the manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloudstream/buffers/PacketListManager.h"
#include "cloudstream/buffers/StreamBufListener.h"
#include "cloudstream/buffers/StreamBufMgr.h"
#include "cloudstream/relay/StreamFaultInjector.h"
#include "cloudstream/avpacket/av_packet.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/product_settings.h"
#include "src/cg/unix/cg_thread.h"
#include "tests/cloudstream/frame_feed.h"
#include "tests/support/eventually.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_board.h"

namespace {

using CloudTest::FeedFrame;
using CloudTest::FrameFeed;
using TestSupport::Eventually;

constexpr int kRoadFrameMs = 40;

// The queue's consumer, as a session's intake: every frame is written into
// the store once and offered to each list.
struct Intake {
    StreamBufMgr store;
    std::vector<PacketListManager*> lists;
    std::atomic<int> taken{0};

    static int OnFrame(void* user, MediaFrameHeader* frame) {
        Intake* in = static_cast<Intake*>(user);
        const StreamFrameDesc d = CloudTest::DescribeFrame(*frame, kRoadFrameMs);
        StreamVideoConfig video{};
        StreamAudioConfig audio{};
        StreamBufLock lock(in->store);
        StreamPacket* p = in->store.GetWriteStreamBuffer(frame, d, &video, &audio, 1);
        if (p) {
            for (PacketListManager* l : in->lists) l->RecallWriteBuffer(p, d, nullptr);
            in->store.ReleaseIfUnused(p);
        }
        ++in->taken;
        return 0;
    }
};

class QueueRoad {
   public:
    QueueRoad(Intake& intake, uint32_t ringSize) {
        EXPECT_EQ(0, av_packet_start(&queue_, ringSize));
        intake.store.Init(65536);
        intake.store.SetAVQueue(queue_);
        AvConsumer c{};
        std::snprintf(c.name, sizeof c.name, "0-0L");
        c.user = &intake;
        c.callback = Intake::OnFrame;
        EXPECT_EQ(0, av_packet_attach(queue_, &c));
    }
    ~QueueRoad() {
        av_packet_detach(queue_, "0-0");
        av_packet_stop(queue_);
    }
    AvPacketQueue* queue() const { return queue_; }

   private:
    AvPacketQueue* queue_ = nullptr;
};

TEST(FrameRoad, TheStoresLastReferenceGivesTheQueuesBytesBack) {
    Board::Clock::ManualScope clock;
    Intake intake;
    PacketListManager relay, p2p;
    {
        QueueRoad road(intake, 65536);
        relay.Init(&intake.store, "relay");
        p2p.Init(&intake.store, "p2plive");
        intake.lists = {&relay, &p2p};
        std::vector<uint8_t> payload(1000, 0x42);
        for (int n = 0; n < 3; ++n) {
            MediaFrameHeader f{};
            f.mediaType = kMediaFrameVideo;
            f.frameType = n == 0 ? 'I' : 'P';
            f.timeMs = 1700000000000ULL + static_cast<uint64_t>(n) * kRoadFrameMs;
            f.timeStamp = static_cast<uint32_t>(n * kRoadFrameMs);
            f.data = payload.data();
            f.length = 1000;
            ASSERT_EQ(0, av_packet_put(road.queue(), &f, 0, nullptr));
        }
        ASSERT_TRUE(Eventually([&] { return intake.taken.load() == 3; }));
        EXPECT_EQ(3 * 1080u, av_packet_used(road.queue()));
        EXPECT_EQ(3000, intake.store.StoredBytes());

        int status = 0;
        StreamPacket* first = relay.GetReadBuffer(&status, 0, 0, 0);
        ASSERT_NE(nullptr, first);
        EXPECT_EQ(2, intake.store.GetRefCount(first));  // the reader's and the p2p list's
        relay.ReleaseReadBuffer(first);
        EXPECT_EQ(1, intake.store.GetRefCount(first));
        EXPECT_EQ(3 * 1080u, av_packet_used(road.queue()));
        relay.ClearBuffer(true, nullptr);
        EXPECT_EQ(3 * 1080u, av_packet_used(road.queue()));  // the p2p list holds all three
        p2p.ClearBuffer(true, nullptr);
        EXPECT_EQ(0, intake.store.StoredBytes());
        // The store let go of every record; the queue's thread holds the
        // frame it hands on until its callbacks have returned, so the last
        // frame's bytes may come back a moment after the clear.
        EXPECT_TRUE(Eventually([&] { return av_packet_used(road.queue()) == 0; }))
            << av_packet_used(road.queue());
    }
}

// The events a frame's write asks the store for (a list's write event)
// wait for the last frame of the run the queue's thread hands on: the
// intake is held in the second frame's callback while the third and fourth
// are put, so frames 2 to 4 come in one go, and each callback first looks
// whether the event was set since the frame before. The run's last frame
// may be refused unwritten: the held events are set all the same.
TEST(FrameRoad, EventsOfARunsWritesAreSetAfterItsLastFrame) {
    for (bool lastWritten : {true, false}) {
        SCOPED_TRACE(lastWritten ? "last frame written" : "last frame refused");
        struct Run {
            bool lastWritten = true;
            StreamBufMgr store;
            cg_event* event = nullptr;
            std::mutex mutex;
            std::condition_variable cv;
            bool held = false;
            bool open = false;
            std::vector<uint32_t> seqs;
            std::vector<bool> setBefore;
            static int OnFrame(void* user, MediaFrameHeader* frame) {
                Run* r = static_cast<Run*>(user);
                std::unique_lock<std::mutex> lock(r->mutex);
                if (frame->packetValue == 2) {
                    r->held = true;
                    r->cv.notify_all();
                    r->cv.wait(lock, [r] { return r->open; });
                }
                r->seqs.push_back(frame->packetValue);
                r->setBefore.push_back(cg_event_wait(r->event, 0) == CG_OK);
                lock.unlock();
                if (frame->packetValue != 4 || r->lastWritten) {
                    StreamBufLock hold(r->store);
                    r->store.SetEventOnUnlock(r->event);
                }
                r->store.SettleWakeups();
                return 0;
            }
        } run;
        run.lastWritten = lastWritten;
        ASSERT_EQ(CG_OK, cg_event_create(&run.event, false, false));
        ASSERT_EQ(1, run.store.Init(65536));
        AvPacketQueue* queue = nullptr;
        ASSERT_EQ(0, av_packet_start(&queue, 65536));
        run.store.SetAVQueue(queue);
        AvConsumer c{};
        std::snprintf(c.name, sizeof c.name, "0-0L");
        c.user = &run;
        c.callback = Run::OnFrame;
        ASSERT_EQ(0, av_packet_attach(queue, &c));
        std::vector<uint8_t> payload(100, 0x42);
        auto put = [&](uint32_t seq) {
            MediaFrameHeader f{};
            f.mediaType = kMediaFrameVideo;
            f.packetValue = seq;
            f.data = payload.data();
            f.length = static_cast<uint32_t>(payload.size());
            return av_packet_put(queue, &f, 0, nullptr);
        };
        auto count = [&] {
            std::lock_guard<std::mutex> lock(run.mutex);
            return run.seqs.size();
        };
        ASSERT_EQ(0, put(1));
        ASSERT_TRUE(Eventually([&] { return count() == 1 && av_packet_used(queue) == 0; }));
        ASSERT_EQ(0, put(2));
        {
            std::unique_lock<std::mutex> lock(run.mutex);
            run.cv.wait(lock, [&] { return run.held; });
        }
        ASSERT_EQ(0, put(3));
        ASSERT_EQ(0, put(4));
        {
            std::lock_guard<std::mutex> lock(run.mutex);
            run.open = true;
        }
        run.cv.notify_all();
        EXPECT_TRUE(Eventually([&] { return count() == 4 && cg_event_wait(run.event, 0) == CG_OK; }));
        av_packet_detach(queue, "0-0");
        run.store.SetAVQueue(nullptr);
        av_packet_stop(queue);
        cg_event_destroy(run.event);
        std::lock_guard<std::mutex> lock(run.mutex);
        EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}), run.seqs);
        // The first frame was a run of its own; 2 to 4 set it after 4 only.
        EXPECT_EQ((std::vector<bool>{false, true, false, false}), run.setBefore);
    }
}

// What the SD-card callback saw.
struct Recorder {
    std::mutex mutex;
    std::vector<uint32_t> seqs;
    std::vector<bool> keys;
    std::vector<uint64_t> times;
    const std::string* clip = nullptr;
    const std::vector<TestSupport::MediaUnit>* index = nullptr;
    int corrupt = 0;

    // While held, a frame waits in the callback (a card that takes its time).
    std::mutex holdMutex;
    std::condition_variable holdCond;
    bool held = false;
    int waiting = 0;
    void Hold(bool on) {
        std::lock_guard<std::mutex> lock(holdMutex);
        held = on;
        holdCond.notify_all();
    }
    int Waiting() {
        std::lock_guard<std::mutex> lock(holdMutex);
        return waiting;
    }

    static Recorder* current;
    static void OnFrame(void*, const MediaFrameHeader* frame) {
        Recorder* r = current;
        {
            std::unique_lock<std::mutex> hold(r->holdMutex);
            ++r->waiting;
            r->holdCond.wait(hold, [r] { return !r->held; });
            --r->waiting;
        }
        std::lock_guard<std::mutex> lock(r->mutex);
        r->seqs.push_back(frame->packetValue);
        r->keys.push_back(MediaFrameIsKey(*frame));
        r->times.push_back(frame->timeMs);
        if (r->clip) {
            const TestSupport::MediaUnit& u = r->index->at(frame->packetValue % r->index->size());
            if (frame->length != u.size ||
                r->clip->compare(u.offset, u.size, reinterpret_cast<const char*>(frame->data), frame->length) != 0) {
                ++r->corrupt;
            }
        }
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return seqs.size();
    }
};
Recorder* Recorder::current = nullptr;

TEST(FrameRoad, TheSdCallbackGetsEveryStoredFrameInOrderFromAKeyFrame) {
    Board::Clock::ManualScope clock;
    const std::string clip = TestSupport::MediaFixtureData("h264_320x240.h264");
    const std::vector<TestSupport::MediaUnit> index = TestSupport::MediaIndex("h264_320x240.h264.index");
    ASSERT_FALSE(clip.empty());
    ASSERT_GT(index.size(), 100u);
    Recorder recorder;
    recorder.clip = &clip;
    recorder.index = &index;
    Recorder::current = &recorder;

    Intake intake;
    StreamBufListener listener;
    {
        QueueRoad road(intake, 1 << 20);
        listener.SetStreamBufferCB(true);  // on before its thread first looks
        listener.Start(&intake.store, Recorder::OnFrame);
        intake.lists = {&listener};
        // From the middle of a group: the first frames have no key frame.
        const uint32_t first = 10;
        const uint32_t frames = 300;
        for (uint32_t s = first; s < first + frames; ++s) {
            const TestSupport::MediaUnit& u = index[s % index.size()];
            MediaFrameHeader f{};
            f.mediaType = kMediaFrameVideo;
            f.frameType = u.key ? 'I' : 'P';
            f.codec = 1;
            f.timeMs = 1700000000000ULL + s * kRoadFrameMs;
            f.timeStamp = s * kRoadFrameMs;
            f.packetValue = s;
            f.data = reinterpret_cast<uint8_t*>(const_cast<char*>(clip.data() + u.offset));
            f.length = u.size;
            // Keep the listener within its list's 8 s, as a recorder keeps up.
            ASSERT_TRUE(Eventually([&] { return s - first < recorder.Count() + 100; }));
            ASSERT_EQ(0, av_packet_put(road.queue(), &f, 0, nullptr));
        }
        // Whichever key frame its first read found, from there on it got
        // every frame in order.
        const uint32_t last = first + frames - 1;
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard<std::mutex> lock(recorder.mutex);
            return !recorder.seqs.empty() && recorder.seqs.back() == last;
        }));
        listener.Stop();
        std::lock_guard<std::mutex> lock(recorder.mutex);
        EXPECT_TRUE(recorder.keys.front());
        const uint32_t from = recorder.seqs.front();
        ASSERT_EQ(last + 1 - from, recorder.seqs.size());
        for (size_t i = 0; i < recorder.seqs.size(); ++i) {
            ASSERT_EQ(from + i, recorder.seqs[i]) << i;
        }
        EXPECT_EQ(0, recorder.corrupt);
        EXPECT_TRUE(Eventually([&] { return av_packet_used(road.queue()) == 0; }));
    }
    Recorder::current = nullptr;
}

// A card that hangs in a write: the callback holds no lock of the store, so
// frames keep coming in; the listener's own list drops its oldest groups,
// counted, and once the card answers the frames it kept follow in order.
TEST(FrameRoad, ACallbackStuckOnTheCardHoldsUpNoFrameComingIn) {
    Board::Clock::ManualScope clock;
    Recorder recorder;
    recorder.Hold(true);
    Recorder::current = &recorder;
    StreamBufMgr store;
    ASSERT_EQ(1, store.Init(65536));
    FrameFeed feed(store);
    {
        StreamBufListener listener;
        listener.SetStreamBufferCB(true);
        listener.Start(&store, Recorder::OnFrame);
        FeedFrame first{0};
        first.key = true;
        feed.Write(first, {&listener});
        ASSERT_TRUE(Eventually([&] { return recorder.Waiting() == 1; }));
        // 20 s of frames while the callback waits.
        std::atomic<bool> fed{false};
        std::thread feeder([&] {
            for (int n = 1; n < 500; ++n) {
                FeedFrame f{static_cast<uint32_t>(n * kRoadFrameMs)};
                f.key = n % 25 == 0;
                feed.Write(f, {&listener});
            }
            fed = true;
        });
        const bool passed = Eventually([&] { return fed.load(); });
        int64_t dropped = 0;
        {
            StreamBufLock lock(store);
            dropped = listener.DroppedTotal();
        }
        recorder.Hold(false);
        feeder.join();
        ASSERT_TRUE(passed) << "a write waited for the card";
        EXPECT_GT(dropped, 0);
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard<std::mutex> lock(recorder.mutex);
            return !recorder.seqs.empty() && recorder.seqs.back() == 499;
        }));
        listener.Stop();
        std::lock_guard<std::mutex> lock(recorder.mutex);
        EXPECT_EQ(0u, recorder.seqs.front());
        EXPECT_TRUE(std::is_sorted(recorder.seqs.begin(), recorder.seqs.end()));
        EXPECT_LT(recorder.seqs.size(), 500u);
        // After the frame in hand, delivery goes on at a key frame.
        EXPECT_TRUE(recorder.keys[1]);
    }
    EXPECT_EQ(0, store.StoredBytes());
    Recorder::current = nullptr;
}

TEST(FrameRoad, WithTheCallbackOffTheListenerRestsAndItsListStaysBounded) {
    Board::Clock::ManualScope clock;
    Recorder recorder;
    Recorder::current = &recorder;
    StreamBufMgr store;
    ASSERT_EQ(1, store.Init(65536));
    FrameFeed feed(store);
    {
        StreamBufListener listener;
        listener.Start(&store, Recorder::OnFrame);
        int most = 0;
        uint32_t newestKey = 0;
        for (int n = 0; n < 1000; ++n) {  // 40 s of stream
            FeedFrame f{static_cast<uint32_t>(n * kRoadFrameMs)};
            f.key = n % 25 == 0;
            if (f.key) newestKey = f.start;
            feed.Write(f, {&listener});
            most = std::max(most, listener.GetBufferCount());
            if (n % 50 == 0) Board::Clock::Advance(500000);  // the listener rests on
        }
        // 8 s of frames and the group that passed it.
        EXPECT_LE(most, 8000 / kRoadFrameMs + 25 + 1);
        EXPECT_EQ(0u, recorder.Count());

        // Switched on, it starts at the newest key frame at its next look.
        listener.SetStreamBufferCB(true);
        Board::Clock::Advance(500000);
        const size_t want = (1000 * kRoadFrameMs - newestKey) / kRoadFrameMs;
        ASSERT_TRUE(Eventually([&] { return recorder.Count() == want; })) << recorder.Count();
        listener.Stop();
    }
    EXPECT_EQ(0, store.StoredBytes());
    std::lock_guard<std::mutex> lock(recorder.mutex);
    ASSERT_FALSE(recorder.seqs.empty());
    EXPECT_TRUE(recorder.keys.front());
    EXPECT_EQ(975u, recorder.seqs.front());  // the newest key frame (a key every 25)
    EXPECT_EQ(999u, recorder.seqs.back());
    Recorder::current = nullptr;
}

TEST(FrameRoad, TheSdGapWithholdsFramesUntilTheFirstKeyFramePastIt) {
    Board::Clock::ManualScope clock;
    // A relay may switch faults on only where the product allows it.
    TestSupport::WriteBoardFile(Board::kProductSettingsPath,
                                TestSupport::ReadBoardFile(Board::kProductSettingsPath) +
                                    "cloud_fault_injection = 1\n");
    Board::ReloadRoot();
    ASSERT_TRUE(StreamFaultInjector::ProductAllows());
    StreamFaultInjector faults(StreamFaultInjector::ProductAllows());
    faults.SetFlags(1u << (16 + 3));  // the SD-card gap
    Recorder recorder;
    Recorder::current = &recorder;
    StreamBufMgr store;
    ASSERT_EQ(1, store.Init(65536));
    FrameFeed feed(store);
    // A key frame every 25 frames, 1 s of camera time per frame, so that the
    // longest gap (90 s) ends within the stream; start times stay within
    // the list's 8 s so that nothing is dropped.
    constexpr int kGroup = 25;
    constexpr int kFrames = 250;
    constexpr int kBeforeGap = 50;
    {
        StreamBufListener listener(nullptr, &faults);
        listener.SetStreamBufferCB(true);
        listener.Start(&store, Recorder::OnFrame);
        auto write = [&](int n) {
            FeedFrame f{static_cast<uint32_t>(n * 10)};
            f.key = n % kGroup == 0;
            f.cameraTime = CloudTest::kFeedWallBase + n * 1000LL;
            feed.Write(f, {&listener});
        };
        // The first key frame is read before the next is written, so the
        // listener starts at frame 0.
        write(0);
        ASSERT_TRUE(Eventually([&] { return recorder.Count() == 1; }));
        for (int n = 1; n < kBeforeGap; ++n) write(n);
        ASSERT_TRUE(Eventually([&] { return recorder.Count() == static_cast<size_t>(kBeforeGap); }));
        // Within the injector's interval nothing was withheld; twelve hours
        // on, the longest interval has passed and the next key frame opens
        // the gap.
        Board::Clock::Advance(43201LL * 1000000);
        for (int n = kBeforeGap; n < kFrames; ++n) write(n);
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard<std::mutex> lock(recorder.mutex);
            return !recorder.seqs.empty() && recorder.seqs.back() == kFrames - 1;
        }));
        listener.Stop();
    }
    EXPECT_EQ(0, store.StoredBytes());
    std::lock_guard<std::mutex> lock(recorder.mutex);
    ASSERT_GT(recorder.seqs.size(), static_cast<size_t>(kBeforeGap));
    for (int n = 0; n < kBeforeGap; ++n) ASSERT_EQ(static_cast<uint32_t>(n), recorder.seqs[n]);
    // Delivery resumes at a key frame more than the gap (20 to 90 s) after
    // the key frame that opened it, and the key frame before it was not yet
    // past the longest gap.
    const uint32_t resumed = recorder.seqs[kBeforeGap];
    EXPECT_TRUE(recorder.keys[kBeforeGap]);
    const int64_t withheldMs =
        static_cast<int64_t>(recorder.times[kBeforeGap]) - (CloudTest::kFeedWallBase + kBeforeGap * 1000LL);
    EXPECT_GT(withheldMs, 20000);
    EXPECT_LE(withheldMs - kGroup * 1000, 90000);
    // From there on every frame, in order: one gap only.
    ASSERT_EQ(static_cast<size_t>(kBeforeGap) + kFrames - resumed, recorder.seqs.size());
    for (size_t i = kBeforeGap; i < recorder.seqs.size(); ++i) {
        ASSERT_EQ(resumed + (i - kBeforeGap), recorder.seqs[i]) << i;
    }
    Recorder::current = nullptr;
}

}  // namespace
