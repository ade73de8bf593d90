// The host cache with a scripted resolver and the manual clock.
#include <gtest/gtest.h>

#include <netdb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bases/httpc/include/HttpcDomain.h"
#include "src/cg/board/clock.h"
#include "tests/support/clock_steps.h"
#include "tests/support/eventually.h"
#include "tests/support/thread_count.h"

namespace {

constexpr int64_t kMinuteUs = 60LL * 1000000;

// Answers names from a table; can be told to hang until released.
class ScriptedResolver {
public:
    struct Answer {
        std::string v4, v6;
        int error = 0;
    };

    void Set(const std::string& name, Answer answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[name] = std::move(answer);
    }
    void HangOn(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        hang_ = name;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        hang_.clear();
        cv_.notify_all();
    }
    int Calls(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_[name];
    }
    // Waits (real time) until name has been resolved n times.
    bool WaitCalls(const std::string& name, int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_[name] >= n; });
    }
    bool WaitEntered(const std::string& name) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_[name] > 0; });
    }

    int Resolve(const char* name, const struct addrinfo* hints, struct addrinfo** result) {
        std::unique_lock<std::mutex> lock(mutex_);
        ++entered_[name];
        cv_.notify_all();
        cv_.wait(lock, [&] { return hang_ != name; });
        Answer a = answers_.count(name) ? answers_[name] : Answer{"", "", EAI_NONAME};
        lock.unlock();
        int ret = a.error;
        *result = nullptr;
        if (!ret) {
            struct addrinfo** tail = result;
            for (const std::string& text : {a.v4, a.v6}) {
                if (text.empty()) continue;
                struct addrinfo h = *hints;
                h.ai_flags |= AI_NUMERICHOST;
                struct addrinfo* one = nullptr;
                if (getaddrinfo(text.c_str(), nullptr, &h, &one) == 0) {
                    *tail = one;
                    while (*tail) tail = &(*tail)->ai_next;
                }
            }
        }
        lock.lock();
        ++calls_[name];
        cv_.notify_all();
        return ret;
    }

    // Polls pred (real time) until it holds; the limit only stops a hang.
    template <class Pred>
    static bool WaitFor(Pred pred) {
        for (int i = 0; i < 10000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return pred();
    }

    HttpcResolveFn Fn() {
        return [this](const char* n, const struct addrinfo* h, struct addrinfo** r) {
            return Resolve(n, h, r);
        };
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::string, Answer> answers_;
    std::map<std::string, int> calls_;
    std::map<std::string, int> entered_;
    std::string hang_;
};

class HttpcHostCacheTest : public ::testing::Test {
protected:
    Board::Clock::ManualScope clock_;
    ScriptedResolver resolver_;
};

TEST_F(HttpcHostCacheTest, ServesFreshEntriesRefreshesStaleOnesAndDropsOldOnes) {
    resolver_.Set("cam.example", {"10.0.0.1", "fd00::1"});
    HttpcHostCache cache(resolver_.Fn());
    HttpcHostAddress a;
    ASSERT_EQ(0, cache.Lookup("cam.example", &a));
    EXPECT_STREQ("10.0.0.1", a.ipv4);
    EXPECT_STREQ("fd00::1", a.ipv6);
    EXPECT_EQ(1, resolver_.Calls("cam.example"));

    // 4 minutes: served as it is.
    resolver_.Set("cam.example", {"10.0.0.2", ""});
    Board::Clock::Advance(4 * kMinuteUs);
    ASSERT_EQ(0, cache.Lookup("cam.example", &a));
    EXPECT_STREQ("10.0.0.1", a.ipv4);
    EXPECT_FALSE(cache.NeedsUpdate("cam.example"));
    EXPECT_EQ(1, resolver_.Calls("cam.example"));

    // 6 minutes: still the cached address at once, refreshed behind.
    Board::Clock::Advance(2 * kMinuteUs);
    ASSERT_EQ(0, cache.Lookup("cam.example", &a));
    EXPECT_STREQ("10.0.0.1", a.ipv4);
    ASSERT_TRUE(resolver_.WaitCalls("cam.example", 2));
    HttpcHostAddress cached;
    ASSERT_TRUE(TestSupport::Eventually([&cache] { return !cache.NeedsUpdate("cam.example"); }));
    ASSERT_TRUE(cache.Cached("cam.example", &cached));
    EXPECT_STREQ("10.0.0.2", cached.ipv4);
    EXPECT_STREQ("", cached.ipv6);
    ASSERT_EQ(0, cache.Lookup("cam.example", &a));
    EXPECT_STREQ("10.0.0.2", a.ipv4);

    // 31 minutes after the refresh: erased and resolved while the caller waits.
    resolver_.Set("cam.example", {"10.0.0.3", ""});
    Board::Clock::Advance(31 * kMinuteUs);
    ASSERT_EQ(0, cache.Lookup("cam.example", &a));
    EXPECT_STREQ("10.0.0.3", a.ipv4);
    EXPECT_EQ(3, resolver_.Calls("cam.example"));
}

// Each cache starts "hostupdate" with its first lookup and joins it when it
// stops (here: its end); round after round, none is left running.
TEST_F(HttpcHostCacheTest, EveryCacheJoinsItsThreadWhenItStops) {
    resolver_.Set("loop.example", {"10.3.0.1", ""});
    const int before = TestSupport::ThreadCount("hostupdate");
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            HttpcHostCache cache(resolver_.Fn());
            HttpcHostAddress a;
            ASSERT_EQ(0, cache.Lookup("loop.example", &a));
            EXPECT_EQ(before + 1, TestSupport::ThreadCount("hostupdate"));
        }
        HttpcHostCache stopped(resolver_.Fn());
        HttpcHostAddress a;
        ASSERT_EQ(0, stopped.Lookup("loop.example", &a));
        stopped.Stop();
        stopped.Stop();  // a second stop finds nothing to join
        // A joined thread leaves /proc a moment after its join returned.
        EXPECT_TRUE(resolver_.WaitFor([&] { return TestSupport::ThreadCount("hostupdate") == before; }));
    }
}

TEST_F(HttpcHostCacheTest, SixteenthNameIsAnsweredButNotCached) {
    HttpcHostCache cache(resolver_.Fn());
    for (int i = 1; i <= 16; ++i) {
        std::string name = "n" + std::to_string(i) + ".example";
        resolver_.Set(name, {"10.1.0." + std::to_string(i), ""});
        HttpcHostAddress a;
        ASSERT_EQ(0, cache.Lookup(name.c_str(), &a)) << name;
        EXPECT_EQ("10.1.0." + std::to_string(i), std::string(a.ipv4));
    }
    EXPECT_EQ(HttpcHostCache::kEntries, cache.CachedCount());
    EXPECT_TRUE(cache.Cached("n15.example"));
    EXPECT_FALSE(cache.Cached("n16.example"));
}

TEST_F(HttpcHostCacheTest, FailuresAreNotCached) {
    resolver_.Set("gone.example", {"", "", EAI_NONAME});
    resolver_.Set("flaky.example", {"", "", EAI_AGAIN});
    HttpcHostCache cache(resolver_.Fn());
    HttpcHostAddress a;
    EXPECT_EQ(2, cache.Lookup("gone.example", &a));
    EXPECT_EQ(2, cache.Lookup("flaky.example", &a));
    EXPECT_EQ(2, cache.Lookup("", &a));
    EXPECT_EQ(2, cache.Lookup(std::string(300, 'a').c_str(), &a));
    EXPECT_EQ(0, cache.CachedCount());
}

TEST_F(HttpcHostCacheTest, HangingResolverTimesOutCallerAndBlocksSlotForOthers) {
    resolver_.Set("slow.example", {"10.2.0.1", ""});
    resolver_.Set("other.example", {"10.2.0.2", ""});
    resolver_.HangOn("slow.example");
    HttpcHostCache cache(resolver_.Fn());

    const int64_t start = Board::Clock::MonotonicMs();
    std::atomic<int64_t> slowDone{-1}, otherDone{-1};
    std::atomic<int> slowResult{-1}, otherResult{-1};
    std::thread slow([&] {
        HttpcHostAddress a;
        slowResult = cache.Lookup("slow.example", &a);
        slowDone = Board::Clock::MonotonicMs() - start;
    });
    ASSERT_TRUE(resolver_.WaitEntered("slow.example"));
    std::thread other([&] {
        // Timed from its own start: the thread may begin after a few steps.
        const int64_t begun = Board::Clock::MonotonicMs();
        HttpcHostAddress a;
        otherResult = cache.Lookup("other.example", &a);
        otherDone = Board::Clock::MonotonicMs() - begun;
    });
    // Move time from one wait's deadline to the next until both gave up
    // (real time only stops a hang).
    const bool gaveUp = TestSupport::StepClockUntil([&] { return slowDone >= 0 && otherDone >= 0; });
    EXPECT_TRUE(gaveUp) << "a lookup never gave up";
    if (!gaveUp) Board::Clock::Advance(3600LL * 1000000);  // then at least the joins end
    slow.join();
    other.join();
    EXPECT_EQ(2, slowResult);
    EXPECT_EQ(2, otherResult);
    EXPECT_GE(otherDone, 5000);
    EXPECT_LT(otherDone, 15000);
    EXPECT_GE(slowDone, 15000);
    EXPECT_TRUE(cache.SlotPending());

    // Served later: the hanging name lands in the cache, the slot frees.
    resolver_.Release();
    ASSERT_TRUE(resolver_.WaitCalls("slow.example", 1));
    HttpcHostAddress a;
    ASSERT_EQ(0, cache.Lookup("other.example", &a));
    EXPECT_STREQ("10.2.0.2", a.ipv4);
    EXPECT_TRUE(cache.Cached("slow.example"));
}

TEST_F(HttpcHostCacheTest, FailedAddressesAreDroppedOneByOne) {
    resolver_.Set("dual.example", {"10.3.0.1", "fd00::3"});
    HttpcHostCache cache(resolver_.Fn());
    HttpcHostAddress a;
    ASSERT_EQ(0, cache.Lookup("dual.example", &a));
    cache.ResetAddress("dual.example", "10.3.0.1");
    ASSERT_EQ(0, cache.Lookup("dual.example", &a));
    EXPECT_STREQ("", a.ipv4);
    EXPECT_STREQ("fd00::3", a.ipv6);
    cache.ResetAddress("dual.example", "10.9.9.9");  // not its address: kept
    EXPECT_TRUE(cache.Cached("dual.example"));
    cache.ResetAddress("dual.example", "fd00::3");
    EXPECT_FALSE(cache.Cached("dual.example"));
    cache.ResetAddress("unknown.example", "10.3.0.1");
    EXPECT_EQ(1, resolver_.Calls("dual.example"));
}

TEST_F(HttpcHostCacheTest, ParallelCallersEachGetTheirOwnName) {
    HttpcHostCache cache(resolver_.Fn());
    const int kNames = 6;
    for (int i = 0; i < kNames; ++i) {
        resolver_.Set("p" + std::to_string(i) + ".example", {"10.4.0." + std::to_string(i + 1), ""});
    }
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 12; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                int i = (t + round) % kNames;
                HttpcHostAddress a;
                if (cache.Lookup(("p" + std::to_string(i) + ".example").c_str(), &a) != 0 ||
                    std::string(a.ipv4) != "10.4.0." + std::to_string(i + 1)) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, wrong);
}

}  // namespace
