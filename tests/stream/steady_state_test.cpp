// Steady streaming: after warm-up, a realistic mix of frames created,
// copied and released on several threads takes no new memory from the heap:
// the pools' byte counter and the heap fallbacks stay where they were.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "src/stream/MediaPacket.h"

namespace {

// Frame sizes of a camera: 1080p and 360p H.264 at 25 fps (a key frame
// every 25), a JPEG a second, 320-byte G.711 chunks.
struct MixFrame {
    int size;
    char kind;  // 'v' video, 'j' JPEG, 'a' audio
};

std::vector<MixFrame> CameraMix() {
    std::vector<MixFrame> mix;
    for (int i = 0; i < 25; ++i) {
        mix.push_back({i == 0 ? 118000 : 9000 + (i * 1777) % 21000, 'v'});
        mix.push_back({i == 0 ? 24000 : 1500 + (i * 313) % 3000, 'v'});
        mix.push_back({320, 'a'});
        if (i == 12) mix.push_back({61000, 'j'});
    }
    return mix;
}

class PacketQueue {
public:
    explicit PacketQueue(size_t capacity) : m_capacity(capacity) {}
    void Push(const Base::CPacket& p) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_items.size() < m_capacity; });
        m_items.push_back(p);
        m_cv.notify_all();
    }
    Base::CPacket Pop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return !m_items.empty(); });
        Base::CPacket p = std::move(m_items.front());
        m_items.pop_front();
        m_cv.notify_all();
        return p;
    }

private:
    size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Base::CPacket> m_items;
};

Base::CPacket MakeMixFrame(const MixFrame& f, uint32_t seq, const std::vector<uint8_t>& source) {
    switch (f.kind) {
        case 'a':
            return Stream::CreateAudioFrame(source.data(), f.size, 0, Stream::kStreamMain,
                                            Stream::kCodecG711A, seq, static_cast<int>(seq));
        case 'j':
            return Stream::CreateJpegFrame(source.data(), f.size, 0, Stream::kStreamPicture);
        default:
            return Stream::CreateVideoFrame(source.data(), f.size, 0, Stream::kStreamMain, seq,
                                            false, seq, 'P');
    }
}

TEST(MediaSteadyState, FramesOnSeveralThreadsTakeNoNewMemory) {
    const std::vector<MixFrame> mix = CameraMix();
    const std::vector<uint8_t> source(200000, 0x3C);
    constexpr int kProducers = 2;
    constexpr int kQueueDepth = 3;
    constexpr int kRounds = 12;

    // Warm-up: more packets of every size alive at once than the run can
    // ever hold (the queues bound it), so each class holds what it keeps.
    {
        std::vector<Base::CPacket> held;
        for (const MixFrame& f : mix)
            for (int i = 0; i < 12; ++i) held.push_back(Stream::CreateMediaPacket(f.size));
    }
    const Stream::MediaPoolStats before = Stream::GetMediaPoolStats();

    PacketQueue toA(kQueueDepth), toB(kQueueDepth);
    const int total = kProducers * kRounds * static_cast<int>(mix.size());
    std::atomic<int> bad{0};
    auto consumer = [&](PacketQueue& q) {
        for (int n = 0; n < total; ++n) {
            Base::CPacket p = q.Pop();
            uint32_t mark;
            std::memcpy(&mark, p.Data(), sizeof mark);
            // The payload still carries what its producer wrote: no cell
            // was handed out again while a copy was alive.
            if (p.Empty() || mark != static_cast<uint32_t>(p.Size())) bad.fetch_add(1);
        }
    };
    std::thread a(consumer, std::ref(toA));
    std::thread b(consumer, std::ref(toB));
    std::vector<std::thread> producers;
    for (int t = 0; t < kProducers; ++t) {
        producers.emplace_back([&, t] {
            uint32_t seq = static_cast<uint32_t>(t) << 24;
            for (int r = 0; r < kRounds; ++r) {
                for (const MixFrame& f : mix) {
                    Base::CPacket p = MakeMixFrame(f, ++seq, source);
                    if (p.Empty()) {
                        bad.fetch_add(1);
                        continue;
                    }
                    uint32_t mark = static_cast<uint32_t>(f.size);
                    std::memcpy(p.Data(), &mark, sizeof mark);
                    toA.Push(p);
                    toB.Push(p);
                }
            }
        });
    }
    for (auto& t : producers) t.join();
    a.join();
    b.join();

    EXPECT_EQ(bad.load(), 0);
    const Stream::MediaPoolStats after = Stream::GetMediaPoolStats();
    EXPECT_EQ(after.poolBytes, before.poolBytes);
    EXPECT_EQ(after.largeFrames, before.largeFrames);
    EXPECT_EQ(after.largeLive, 0);
}

TEST(MediaSteadyState, KeepCountHoldsWhenThreadsTakeAndGiveAtOnce) {
    // The 4096-byte class keeps 256 free cells: threads that hold more of
    // them at once and then give them all back, racing each other, leave
    // exactly 256 kept and the pool's bytes counting exactly those.
    constexpr int kThreads = 4;
    constexpr int kHeldEach = 120;
    constexpr int kKept = 256;
    const int keptBefore = Stream::MediaPoolFreeCells(4096);
    ASSERT_LE(keptBefore, kKept);
    const Stream::MediaPoolStats before = Stream::GetMediaPoolStats();

    std::mutex gate;
    std::condition_variable gateCv;
    int holding = 0;
    std::atomic<int> empty{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            std::vector<Base::CPacket> held;
            for (int i = 0; i < kHeldEach; ++i) {
                held.push_back(Stream::CreateMediaPacket(3000));
                if (held.back().Empty()) empty.fetch_add(1);
            }
            // Everyone holds their cells before anyone gives one back.
            std::unique_lock<std::mutex> lock(gate);
            ++holding;
            gateCv.notify_all();
            gateCv.wait(lock, [&] { return holding == kThreads; });
            lock.unlock();
            held.clear();
        });
    }
    for (auto& t : threads) t.join();

    EXPECT_EQ(empty.load(), 0);
    EXPECT_EQ(Stream::MediaPoolFreeCells(4096), kKept);
    EXPECT_EQ(Stream::GetMediaPoolStats().poolBytes, before.poolBytes + int64_t{kKept - keptBefore} * 4096);
}

}  // namespace
