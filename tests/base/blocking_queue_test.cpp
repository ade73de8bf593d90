#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/base/src/BlockingQueue.h"
#include "src/cg/board/clock.h"

namespace {

using Base::CBlockingQueue;
namespace Clock = Board::Clock;

// Moves the manual clock in 10 ms steps until the future is ready.
template <class T>
T AdvanceUntilReady(std::future<T>& f) {
    while (f.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
        Clock::Advance(10000);
    }
    return f.get();
}

TEST(BlockingQueue, TimedPopGivesMinusOneOnceSeamTimePassesAndQueueStaysUsable) {
    Clock::ManualScope manual;
    CBlockingQueue q;
    const int64_t start = Clock::MonotonicUs();
    auto popped = std::async(std::launch::async, [&] {
        intptr_t word = q.Pop(100);
        return std::make_pair(word, Clock::MonotonicUs());
    });
    // Without seam time passing, the wait does not end.
    EXPECT_EQ(popped.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    auto result = AdvanceUntilReady(popped);
    EXPECT_EQ(result.first, -1);
    EXPECT_GE(result.second - start, 100000);

    EXPECT_EQ(q.Push(7), 0);
    EXPECT_EQ(q.Push(8), 0);
    EXPECT_EQ(q.Pop(100), 7);  // queued words come at once, in order
    EXPECT_EQ(q.Pop(0), 8);
}

TEST(BlockingQueue, UntimedPopWaitsForAPush) {
    Clock::ManualScope manual;  // an untimed wait needs no clock at all
    CBlockingQueue q;
    auto popped = std::async(std::launch::async, [&] { return q.Pop(0); });
    EXPECT_EQ(popped.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    q.Push(42);
    EXPECT_EQ(popped.get(), 42);
}

TEST(BlockingQueue, ProducersAndConsumersDeliverEveryWordOnce) {
    constexpr int kProducers = 4, kConsumers = 3, kPerProducer = 3000;
    constexpr int kTotal = kProducers * kPerProducer;
    static_assert(kTotal % kConsumers == 0, "even share");
    CBlockingQueue q;
    std::vector<std::vector<intptr_t>> received(kConsumers);
    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&, c] {
            for (int i = 0; i < kTotal / kConsumers; ++i) received[c].push_back(q.Pop(-1));
        });
    }
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) q.Push(1 + p * kPerProducer + i);
        });
    }
    for (auto& t : threads) t.join();

    std::vector<intptr_t> all;
    for (const auto& r : received) {
        // One producer's words reach one consumer in the order pushed.
        for (int p = 0; p < kProducers; ++p) {
            std::vector<intptr_t> mine;
            for (intptr_t w : r) {
                if ((w - 1) / kPerProducer == p) mine.push_back(w);
            }
            EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
        }
        all.insert(all.end(), r.begin(), r.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(kTotal));
    for (int i = 0; i < kTotal; ++i) ASSERT_EQ(all[i], i + 1);
}

}  // namespace
