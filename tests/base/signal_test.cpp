#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/base/src/Signal.h"

namespace {

using Signal = Base::TSignal<int(const char*, const void*, int)>;

TEST(Signal, FullSignalRefusesAndFreedSlotIsReused) {
    Signal s;
    std::string order;
    std::vector<uint32_t> ids;
    for (int i = 0; i < 32; ++i) {
        ids.push_back(s.Connect([&order, i](const char*, const void*, int) {
            order += std::to_string(i) + ",";
            return 0;
        }));
        EXPECT_EQ(ids.back(), static_cast<uint32_t>(i + 1));
    }
    EXPECT_EQ(s.Connect([](const char*, const void*, int) { return 0; }), 0u);
    EXPECT_EQ(s.Connected(), 32);

    EXPECT_TRUE(s.Disconnect(ids[5]));
    EXPECT_FALSE(s.Disconnect(ids[5]));
    EXPECT_FALSE(s.Disconnect(0));
    EXPECT_FALSE(s.Disconnect(999));
    uint32_t id = s.Connect([&order](const char*, const void*, int) {
        order += "new,";
        return 0;
    });
    EXPECT_EQ(id, 33u);  // one above the last id given, never reused

    s.Emit("n", nullptr, 0);
    // The new handler sits in the freed slot, between 4 and 6.
    EXPECT_NE(order.find("4,new,6,"), std::string::npos) << order;
}

TEST(Signal, HandlersMayChangeTheSignalWhileItDispatches) {
    Signal s;
    int selfCalls = 0, firstCalls = 0, secondCalls = 0;
    uint32_t selfId = 0;
    // Slot 0: placeholder freed below, so a connection made later lands there.
    uint32_t placeholder = s.Connect([](const char*, const void*, int) { return 0; });
    // Slot 1: disconnects itself.
    selfId = s.Connect([&](const char*, const void*, int) {
        ++selfCalls;
        s.Disconnect(selfId);
        return 0;
    });
    // Slot 2: on the first dispatch connects two handlers, into slots 0 and 1.
    bool connected = false;
    s.Connect([&](const char*, const void*, int) {
        if (!connected) {
            connected = true;
            s.Connect([&](const char*, const void*, int) { return ++firstCalls; });
            s.Connect([&](const char*, const void*, int) { return ++secondCalls; });
        }
        return 0;
    });
    EXPECT_TRUE(s.Disconnect(placeholder));

    s.Emit("x", nullptr, 0);
    // Slot 1 was freed by the self-disconnect; the second connection made
    // in slot 2's call landed there, below the slot being served: neither
    // new handler runs in this dispatch.
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(secondCalls, 0);

    s.Emit("x", nullptr, 0);
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 1);
}

TEST(Signal, HandlerConnectedIntoAHigherSlotRunsInTheSameDispatch) {
    Signal s;
    int late = 0;
    bool connected = false;
    s.Connect([&](const char*, const void*, int) {
        if (!connected) {
            connected = true;
            s.Connect([&](const char*, const void*, int) { return ++late; });
        }
        return 0;
    });
    s.Emit("x", nullptr, 0);
    EXPECT_EQ(late, 1);
}

TEST(Signal, EmitFromInsideAHandler) {
    Signal s;
    std::vector<int> depths;
    s.Connect([&](const char*, const void*, int depth) {
        depths.push_back(depth);
        if (depth < 3) s.Emit("again", nullptr, depth + 1);
        return 0;
    });
    s.Emit("first", nullptr, 0);
    EXPECT_EQ(depths, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Signal, ConcurrentEmitConnectAndDisconnect) {
    Base::TSignal<void(int)> s;
    std::atomic<long> total{0};
    std::atomic<bool> stop{false};
    s.Connect([&](int v) { total += v; });
    std::vector<std::thread> threads;
    for (int e = 0; e < 2; ++e) {
        threads.emplace_back([&] {
            while (!stop.load()) s.Emit(1);
        });
    }
    threads.emplace_back([&] {
        // Churn only once the emitters run, or a busy machine could let the
        // loop end before they start.
        while (total.load() == 0) std::this_thread::yield();
        for (int i = 0; i < 2000; ++i) {
            uint32_t id = s.Connect([&](int v) { total += v; });
            EXPECT_NE(id, 0u);
            EXPECT_TRUE(s.Disconnect(id));
        }
        stop = true;
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(s.Connected(), 1);
    EXPECT_GT(total.load(), 0);
}

}  // namespace
