#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "device/video/StreamSource.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/stream/MediaPacket.h"
#include "tests/support/eventually.h"
#include "tests/support/test_board.h"

namespace {

using Device::CStreamSource;
using std::chrono::milliseconds;

// Frames whose memory release is counted, so a test sees exactly when the
// last reference to a dropped frame goes.
std::atomic<int> g_released{0};

void* CountingAlloc(int total, int* allocated, int) {
    *allocated = total;
    return std::aligned_alloc(16, static_cast<size_t>((total + 15) & ~15));
}
void CountingRelease(void* memory, int) {
    std::free(memory);
    g_released.fetch_add(1);
}

Base::CPacket Frame(uint32_t seq, char type = 'P') {
    Base::CPacket p =
        Base::CreatePacket(32, sizeof(Stream::StreamInfo), CountingAlloc, CountingRelease);
    Stream::StreamInfo* info = Stream::GetStreamInfo(p);
    *info = Stream::StreamInfo{};
    info->streamId = 0;
    info->format = Stream::kMediaVideo;
    info->flags = 6;
    info->type = static_cast<uint8_t>(type);
    info->pts = 1000ULL * seq;
    info->seq = seq;
    p.SetDataOffset(0, 32);
    return p;
}

uint32_t Seq(const Base::CPacket& p) { return Stream::GetStreamInfo(p)->seq; }

// The lines logged from here on.
class LogTail {
   public:
    LogTail() : from_(TestSupport::ReadBoardFile("/tmp/device.log").size()) {}
    int Count(const std::string& text) const {
        std::string log = TestSupport::ReadBoardFileFrom("/tmp/device.log", from_);
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }

   private:
    size_t from_;
};

template <class T>
bool Pending(std::future<T>& f) {
    return f.wait_for(milliseconds(0)) != std::future_status::ready;
}

template <class T>
bool Finishes(std::future<T>& f) {
    return f.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

// Waits (real time; the limit only stops a hang) until a thread blocks in
// the source.
bool Blocked(CStreamSource& s) {
    return TestSupport::Eventually([&s] { return s.Waiters() > 0; });
}

// Lets a blocked call end when a case fails early (declared after the
// future, so it runs before the future waits for the call).
struct Unblock {
    CStreamSource& s;
    ~Unblock() {
        s.Close();
        if (Board::Clock::IsManual()) Board::Clock::Advance(60000000);
    }
};

// A source that is open and holds frames 1..16.
void Fill(CStreamSource& s) {
    ASSERT_TRUE(s.Open());
    for (uint32_t i = 1; i <= 16; ++i) ASSERT_TRUE(s.PutFrame(Frame(i), 400));
    ASSERT_EQ(16u, s.QueuedFrames());
}

std::vector<uint32_t> Drain(CStreamSource& s) {
    std::vector<uint32_t> out;
    while (s.QueuedFrames() > 0) out.push_back(Seq(s.GetFrame(0)));
    return out;
}

std::vector<uint32_t> Range(uint32_t from, uint32_t to) {
    std::vector<uint32_t> v;
    for (uint32_t i = from; i <= to; ++i) v.push_back(i);
    return v;
}

class StreamSourceTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        Base::LogInit("/tmp", "device.log");
        Base::LogSetLevel(0);
    }
};

struct EdgeCase {
    const char* what;
    std::function<void(CStreamSource&)> run;
};

// The queue's edge cases, each on a fresh source under the manual clock.
TEST_F(StreamSourceTest, EdgeCases) {
    const EdgeCase cases[] = {
        {"a source never opened refuses frames",
         [](CStreamSource& s) {
             EXPECT_FALSE(s.PutFrame(Frame(1), 400));
             EXPECT_EQ(0u, s.QueuedFrames());
         }},
        {"a full queue makes the producer wait 400 ms, then drop the oldest",
         [](CStreamSource& s) {
             Fill(s);
             LogTail tail;
             int releasedBefore = g_released.load();
             auto put = std::async(std::launch::async, [&s] { return s.PutFrame(Frame(17), 400); });
             Unblock unblock{s};
             ASSERT_TRUE(Blocked(s));
             Board::Clock::Advance(399000);
             std::this_thread::sleep_for(milliseconds(20));  // a few clock slices
             EXPECT_TRUE(Pending(put)) << "dropped before the time-out";
             Board::Clock::Advance(1000);
             ASSERT_TRUE(Finishes(put));
             EXPECT_TRUE(put.get());
             EXPECT_EQ(1, tail.Count("queue full! wait upload thread"));
             EXPECT_EQ(1, tail.Count("queue full! discard one frame!!! newformat(0) id(0) "
                                     "format(2) type(P) pts(1000) seq(1)"));
             EXPECT_EQ(releasedBefore + 1, g_released.load()) << "dropped frame not freed";
             EXPECT_EQ(Range(2, 17), Drain(s));
         }},
        {"a get during the producer's wait makes room: nothing is dropped",
         [](CStreamSource& s) {
             Fill(s);
             LogTail tail;
             auto put = std::async(std::launch::async, [&s] { return s.PutFrame(Frame(17), 400); });
             Unblock unblock{s};
             ASSERT_TRUE(Blocked(s));
             EXPECT_EQ(1u, Seq(s.GetFrame(0)));
             ASSERT_TRUE(Finishes(put));
             EXPECT_TRUE(put.get());
             EXPECT_EQ(0, tail.Count("discard one frame"));
             EXPECT_EQ(Range(2, 17), Drain(s));
         }},
        {"Close during the producer's wait: the frame is still appended (17 frames)",
         [](CStreamSource& s) {
             Fill(s);
             LogTail tail;
             auto put = std::async(std::launch::async, [&s] { return s.PutFrame(Frame(17), 400); });
             Unblock unblock{s};
             ASSERT_TRUE(Blocked(s));
             EXPECT_TRUE(s.Close());
             ASSERT_TRUE(Finishes(put));
             EXPECT_TRUE(put.get());
             EXPECT_EQ(17u, s.QueuedFrames());
             EXPECT_EQ(0, tail.Count("discard one frame"));
             EXPECT_FALSE(s.PutFrame(Frame(18), 400)) << "closed source took a frame";
             EXPECT_EQ(Range(1, 17), Drain(s));
         }},
        {"an empty get times out after 5 s",
         [](CStreamSource& s) {
             ASSERT_TRUE(s.Open());
             auto get = std::async(std::launch::async, [&s] { return s.GetFrame(5000); });
             Unblock unblock{s};
             ASSERT_TRUE(Blocked(s));
             Board::Clock::Advance(4999000);
             std::this_thread::sleep_for(milliseconds(20));
             EXPECT_TRUE(Pending(get)) << "gave up early";
             Board::Clock::Advance(1000);
             ASSERT_TRUE(Finishes(get));
             EXPECT_TRUE(get.get().Empty());
         }},
        {"a closed source still delivers what it holds, in order",
         [](CStreamSource& s) {
             ASSERT_TRUE(s.Open());
             for (uint32_t i = 1; i <= 5; ++i) ASSERT_TRUE(s.PutFrame(Frame(i), 400));
             ASSERT_TRUE(s.Close());
             for (uint32_t i = 1; i <= 5; ++i) EXPECT_EQ(i, Seq(s.GetFrame(5000)));
             // Queued frames also survive a later Open.
             ASSERT_TRUE(s.Open());
             ASSERT_TRUE(s.PutFrame(Frame(6), 400));
             ASSERT_TRUE(s.Close());
             ASSERT_TRUE(s.Open());
             EXPECT_EQ(6u, Seq(s.GetFrame(0)));
         }},
        {"a waiting consumer gets a frame put by the producer",
         [](CStreamSource& s) {
             ASSERT_TRUE(s.Open());
             auto get = std::async(std::launch::async, [&s] { return s.GetFrame(5000); });
             Unblock unblock{s};
             ASSERT_TRUE(Blocked(s));
             ASSERT_TRUE(s.PutFrame(Frame(9), 400));
             ASSERT_TRUE(Finishes(get));
             EXPECT_EQ(9u, Seq(get.get()));
         }},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.what);
        Board::Clock::ManualScope clock;
        CStreamSource source;
        c.run(source);
    }
}

TEST_F(StreamSourceTest, SevenSourcesAndTheChannelForm) {
    EXPECT_EQ(nullptr, CStreamSource::Instance(7u));
    EXPECT_EQ(nullptr, CStreamSource::Instance(100u));
    EXPECT_EQ(nullptr, CStreamSource::Instance(1, 0u));
    EXPECT_EQ(nullptr, CStreamSource::Instance(-1, 0u));
    EXPECT_EQ(nullptr, CStreamSource::Instance(0, 7u));
    EXPECT_EQ(CStreamSource::Instance(6u), CStreamSource::Instance(0, 6u));
    for (unsigned a = 0; a < 7; ++a) {
        ASSERT_NE(nullptr, CStreamSource::Instance(a));
        for (unsigned b = a + 1; b < 7; ++b) {
            EXPECT_NE(CStreamSource::Instance(a), CStreamSource::Instance(b));
        }
    }
}

TEST_F(StreamSourceTest, DiscardAndDumpLogFramesWithoutAMediaRecord) {
    Board::Clock::ManualScope clock;
    CStreamSource s;
    ASSERT_TRUE(s.Open());
    LogTail tail;
    // Packets without a media record are not made by the producers, but
    // must not crash the log of a drop.
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(s.PutFrame(Base::CreatePacket(8, 0, CountingAlloc, CountingRelease), 0));
    }
    EXPECT_TRUE(s.PutFrame(Frame(1, 'I'), 0));  // no wait at all: drops at once
    EXPECT_EQ(1, tail.Count("discard one frame!!! newformat(0) id(0) format(0) type(A)"));
    CStreamSource::dump_frame_info(Base::CPacket());
    CStreamSource::dump_frame_info(Frame(3, 'I'));
    EXPECT_EQ(1, tail.Count("empty frame!"));
    EXPECT_EQ(1, tail.Count("info: newformat(0) id(0) format(2) type(I) pts(3000) seq(3)"));
}

// One producer at full speed and one consumer on the real clock: every
// frame arrives, in order, with no drop.
TEST_F(StreamSourceTest, ProducerAndConsumerKeepOrder) {
    CStreamSource s;
    ASSERT_TRUE(s.Open());
    constexpr uint32_t kFrames = 3000;
    LogTail tail;
    std::vector<uint32_t> got;
    std::thread consumer([&] {
        for (uint32_t i = 0; i < kFrames; ++i) {
            Base::CPacket p = s.GetFrame(-1);
            if (p.Empty()) break;
            got.push_back(Seq(p));
        }
    });
    for (uint32_t i = 1; i <= kFrames; ++i) ASSERT_TRUE(s.PutFrame(Frame(i), -1));
    consumer.join();
    EXPECT_EQ(Range(1, kFrames), got);
    EXPECT_EQ(0, tail.Count("discard one frame"));
}

// Close must reach a consumer that is about to wait without limit, however
// the two threads interleave; a consumer that comes after Close to an empty
// source must not wait forever either.
TEST_F(StreamSourceTest, CloseAlwaysWakesAWaitingConsumer) {
    for (int round = 0; round < 300; ++round) {
        CStreamSource s;
        ASSERT_TRUE(s.Open());
        auto get = std::async(std::launch::async, [&s] { return s.GetFrame(-1); });
        Unblock unblock{s};
        if (round % 2) std::this_thread::yield();
        s.Close();
        ASSERT_TRUE(Finishes(get)) << "round " << round;
        EXPECT_TRUE(get.get().Empty());
    }
}

TEST_F(StreamSourceTest, InterruptEndsOneWaitAndOpenForgetsAnUntakenOne) {
    Board::Clock::ManualScope clock;
    CStreamSource s;
    // A consumer waiting without limit, and one on the standing clock.
    for (int limit : {-1, 5000}) {
        ASSERT_TRUE(s.Open());
        auto get = std::async(std::launch::async, [&s, limit] { return s.GetFrame(limit); });
        Unblock unblock{s};
        ASSERT_TRUE(Blocked(s)) << limit;
        s.Interrupt();
        ASSERT_TRUE(Finishes(get)) << limit;
        EXPECT_TRUE(get.get().Empty());
    }
    ASSERT_TRUE(s.Open());
    // Taken once: the next wait runs to its time-out.
    s.Interrupt();
    EXPECT_TRUE(s.GetFrame(5000).Empty());
    auto later = std::async(std::launch::async, [&s] { return s.GetFrame(5000); });
    ASSERT_TRUE(Blocked(s));
    ASSERT_TRUE(s.PutFrame(Frame(3), 0));
    ASSERT_TRUE(Finishes(later));
    EXPECT_EQ(3u, Seq(later.get()));
    // With frames queued the interrupt costs none of them.
    ASSERT_TRUE(s.PutFrame(Frame(4), 0));
    s.Interrupt();
    EXPECT_EQ(4u, Seq(s.GetFrame(0)));
    // Nobody took it before the source closed: a new opening forgets it.
    s.Interrupt();
    s.Close();
    ASSERT_TRUE(s.Open());
    auto fresh = std::async(std::launch::async, [&s] { return s.GetFrame(5000); });
    Unblock unblock{s};
    ASSERT_TRUE(Blocked(s));
    ASSERT_TRUE(s.PutFrame(Frame(5), 0));
    ASSERT_TRUE(Finishes(fresh));
    EXPECT_EQ(5u, Seq(fresh.get()));
}

}  // namespace
