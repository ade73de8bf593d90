#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bases/bus/StreamNoticeManager.h"
#include "src/stream/MediaPacket.h"

namespace {

using Manager::IStreamNoticeManager;
using Manager::Internal::CStreamNoticeManager;

struct Seen {
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    std::atomic<int> bad{0};
    const Stream::StreamInfo* header = nullptr;
    const void* payload = nullptr;
    int length = 0;
    const uint8_t* const* pieces = nullptr;
    const uint32_t* lengths = nullptr;
    uint32_t count = 0;
};
Seen g_seen;

int RecordFirst(const Stream::StreamInfo* header, const void* payload, int length) {
    ++g_seen.first;
    g_seen.header = header;
    g_seen.payload = payload;
    g_seen.length = length;
    return 0;
}

int RecordSecond(const Stream::StreamInfo* header, const uint8_t* const* pieces, const uint32_t* lengths,
                 uint32_t count) {
    ++g_seen.second;
    g_seen.header = header;
    g_seen.pieces = pieces;
    g_seen.lengths = lengths;
    g_seen.count = count;
    return 0;
}

TEST(StreamNotice, ListenersAreCalledOnlyWhileInstalledAndEachOnItsOwnPath) {
    CStreamNoticeManager m;
    g_seen.first = g_seen.second = 0;
    Stream::StreamInfo info{};
    const char payload[] = "frame";
    const uint8_t first[] = {1, 2}, second[] = {3};
    const uint8_t* const pieces[] = {first, second};
    const uint32_t lengths[] = {2, 1};

    EXPECT_TRUE(m.NotifyStream(&info, payload, 5));  // nobody listens
    EXPECT_TRUE(m.NotifyStreamEx(&info, pieces, lengths, 2));

    EXPECT_TRUE(m.SetStreamCallback(&RecordFirst));
    EXPECT_TRUE(m.NotifyStream(&info, payload, 5));
    EXPECT_EQ(1, g_seen.first.load());
    EXPECT_EQ(&info, g_seen.header);
    EXPECT_EQ(static_cast<const void*>(payload), g_seen.payload);
    EXPECT_EQ(5, g_seen.length);
    EXPECT_TRUE(m.NotifyStreamEx(&info, pieces, lengths, 2));  // no second listener
    EXPECT_EQ(0, g_seen.second.load());

    EXPECT_TRUE(m.SetStreamCallbackEx(&RecordSecond));
    EXPECT_TRUE(m.NotifyStreamEx(&info, pieces, lengths, 2));
    EXPECT_EQ(1, g_seen.second.load());
    EXPECT_EQ(1, g_seen.first.load());  // the second path never calls the first
    EXPECT_EQ(pieces, g_seen.pieces);
    EXPECT_EQ(lengths, g_seen.lengths);
    EXPECT_EQ(2u, g_seen.count);

    EXPECT_TRUE(m.SetStreamCallback(nullptr));
    EXPECT_TRUE(m.NotifyStream(&info, payload, 5));
    EXPECT_EQ(1, g_seen.first.load());
    EXPECT_EQ(1, g_seen.second.load());  // nor the first the second

    EXPECT_EQ(IStreamNoticeManager::Instance(), IStreamNoticeManager::Instance());
    ASSERT_NE(nullptr, IStreamNoticeManager::Instance());
}

// Each frame's header names its payload; a listener checks that what it
// got belongs together.
std::atomic<int> g_countA{0}, g_countB{0}, g_mismatch{0};

bool FrameConsistent(const Stream::StreamInfo* h, const void* payload, int length) {
    if (!h || !payload || static_cast<int>(h->length) != length || length < 4) return false;
    uint32_t tag = 0;
    std::memcpy(&tag, payload, sizeof tag);
    return tag == h->seq;
}

int ListenerA(const Stream::StreamInfo* h, const void* payload, int length) {
    if (!FrameConsistent(h, payload, length)) ++g_mismatch;
    g_countA.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int ListenerB(const Stream::StreamInfo* h, const void* payload, int length) {
    if (!FrameConsistent(h, payload, length)) ++g_mismatch;
    g_countB.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

TEST(StreamNotice, SwappingTheListenerUnderFourProducersTearsNothing) {
    g_countA = g_countB = g_mismatch = 0;  // a repeat counts afresh
    CStreamNoticeManager m;
    constexpr int kProducers = 4;
    constexpr int kFrames = 20000;
    std::atomic<int> running{kProducers};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            Stream::StreamInfo info{};
            uint8_t payload[64];
            for (int i = 0; i < kFrames; ++i) {
                info.streamId = static_cast<int16_t>(p);
                info.seq = static_cast<uint32_t>(i * kProducers + p);
                info.length = static_cast<uint32_t>(8 + i % 56);
                std::memcpy(payload, &info.seq, sizeof info.seq);
                m.NotifyStream(&info, payload, static_cast<int>(info.length));
            }
            --running;
        });
    }
    const IStreamNoticeManager::StreamCallback order[] = {&ListenerA, &ListenerB, nullptr};
    for (int i = 0; running.load() > 0; ++i) m.SetStreamCallback(order[i % 3]);
    for (auto& t : producers) t.join();

    EXPECT_EQ(0, g_mismatch.load());
    EXPECT_LE(g_countA.load() + g_countB.load(), kProducers * kFrames);

    // Once installed, a listener gets every later frame.
    m.SetStreamCallback(&ListenerA);
    int before = g_countA.load();
    Stream::StreamInfo info{};
    info.seq = 42;
    info.length = 4;
    for (int i = 0; i < 10; ++i) m.NotifyStream(&info, &info.seq, 4);
    EXPECT_EQ(before + 10, g_countA.load());
}

}  // namespace
