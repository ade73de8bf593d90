// A runtime thread held by its owner: started and joined again and again,
// it never leaves a thread behind; a failed start runs nothing; the owner's
// end joins.
#include "src/cg/unix/cg_owned_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/cg/unix/runtime_test_util.h"
#include "tests/support/thread_count.h"

namespace {

using RuntimeTest::Eventually;
using TestSupport::ThreadCount;

cg_result OwnedNoThreads(cg_thread**, size_t, cg_thread_fn, void*, const char*) { return CG_ERR_FAIL; }

TEST(OwnedThreadTest, StartAndJoinInALoopLeaveNoThread) {
    CgOwnedThread owned;
    // Counted after one thread came and went: a sanitizer starts a thread of
    // its own with the process's first one.
    ASSERT_TRUE(owned.Start("OWNED_LOOP", 0, [] {}));
    owned.Join();
    const int before = ThreadCount();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::atomic<bool> release{false};
        std::atomic<int> runs{0};
        ASSERT_TRUE(owned.Start("OWNED_LOOP", 0, [&] {
            ++runs;
            while (!release) std::this_thread::yield();
        }));
        EXPECT_TRUE(owned.Joinable());
        EXPECT_FALSE(owned.Start("OWNED_LOOP", 0, [] {})) << "one thread at a time";
        ASSERT_TRUE(Eventually([] { return ThreadCount("OWNED_LOOP") == 1; }));
        release = true;
        owned.Join();
        EXPECT_FALSE(owned.Joinable());
        EXPECT_EQ(1, runs.load());
        EXPECT_TRUE(Eventually([&] { return ThreadCount() == before; }));
    }
    owned.Join();  // nothing held: nothing happens
}

TEST(OwnedThreadTest, AFailedStartRunsNothingAndTheOwnersEndJoins) {
    std::atomic<bool> ran{false};
    {
        CgOwnedThread owned;
        EXPECT_FALSE(owned.Start("OWNED_FAIL", 0, [&] { ran = true; }, OwnedNoThreads));
        EXPECT_FALSE(owned.Joinable());
        EXPECT_FALSE(owned.Start("OWNED_FAIL", 0, nullptr));
        ASSERT_TRUE(owned.Start("OWNED_END", 0, [&] {
            std::this_thread::yield();
            ran = true;
        }));
    }
    EXPECT_TRUE(ran.load()) << "the destructor waited for the body";
    EXPECT_TRUE(TestSupport::ThreadsSettleAt(0, "OWNED_END"));
}

}  // namespace
