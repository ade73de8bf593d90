// The message queue between threads: blocking receives, many posters, and
// destroying the queue under a waiting receiver.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/cg/unix/cg_dlist.h"
#include "tests/cg/unix/runtime_test_util.h"

namespace {

using RuntimeTest::Eventually;

struct Msg {
    int poster;
    int seq;
};

// Blocks the calling test until the thread sleeps (in the queue's wait).
bool Sleeping(std::atomic<int>& tid) {
    return Eventually([&] { return tid != 0 && RuntimeTest::ThreadState(tid) == 'S'; });
}

TEST(MsgQueueThreads, EmptyReceiveBlocksThenReturnsTwoThenTheMessage) {
    cg_msgqueue* q = nullptr;
    ASSERT_EQ(CG_OK, cg_msgqueue_create(&q));
    std::atomic<int> tid{0};
    cg_result first = 0, second = 0;
    Msg got = {};
    std::thread receiver([&] {
        tid = cg_thread_self_id();
        first = cg_msgqueue_receive(q, &got, sizeof got);
        second = cg_msgqueue_receive(q, &got, sizeof got);
    });
    ASSERT_TRUE(Sleeping(tid));
    Msg m = {1, 42};
    ASSERT_EQ(CG_OK, cg_msgqueue_post(q, &m, sizeof m, 0));
    receiver.join();
    EXPECT_EQ(2u, first);
    EXPECT_EQ(CG_OK, second);
    EXPECT_EQ(42, got.seq);
    cg_msgqueue_destroy(q);
}

TEST(MsgQueueThreads, EveryPostArrivesInOrderPerPoster) {
    cg_msgqueue* q = nullptr;
    ASSERT_EQ(CG_OK, cg_msgqueue_create(&q));
    constexpr int kPosters = 3, kEach = 2000;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([q, p] {
            for (int i = 0; i < kEach; ++i) {
                Msg m = {p, i};
                ASSERT_EQ(CG_OK, cg_msgqueue_post(q, &m, sizeof m, 0));
            }
        });
    }
    int next[kPosters] = {};
    int received = 0;
    while (received < kPosters * kEach) {
        Msg m;
        cg_result rc = cg_msgqueue_receive(q, &m, sizeof m);
        if (rc != CG_OK) {
            ASSERT_TRUE(rc == 2 || rc == CG_ERR_FAIL) << rc;
            continue;
        }
        ASSERT_EQ(next[m.poster], m.seq);
        ++next[m.poster];
        ++received;
    }
    for (auto& t : posters) t.join();
    cg_msgqueue_destroy(q);
}

TEST(MsgQueueThreads, DestroyUnderAWaitingReceiver) {
    for (int round = 0; round < 5; ++round) {
        cg_msgqueue* q = nullptr;
        ASSERT_EQ(CG_OK, cg_msgqueue_create(&q));
        std::atomic<int> tid{0};
        cg_result rc = 0;
        std::thread receiver([&] {
            tid = cg_thread_self_id();
            Msg m;
            rc = cg_msgqueue_receive(q, &m, sizeof m);
            // The receiver leaves the queue alone from here on.
        });
        // A receive may not start after destroy (the queue is gone then):
        // destroy once the receiver waits inside.
        ASSERT_TRUE(Sleeping(tid));
        EXPECT_EQ(CG_OK, cg_msgqueue_destroy(q));
        receiver.join();
        EXPECT_TRUE(rc == 2 || rc == CG_ERR_FAIL) << rc;
    }
}

}  // namespace
