#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/base/src/LoopThread.h"
#include "src/base/src/LoopThreadCore.h"
#include "src/cg/board/clock.h"

namespace {

namespace Clock = Board::Clock;
using Base::Detail::CLoopThreadCore;

int TestTid() { return static_cast<int>(::syscall(SYS_gettid)); }

std::string KernelThreadName(int tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// A loop thread whose body the test supplies.
class Probe : public Base::CLoopThread {
public:
    explicit Probe(const char* name = "probe") : CLoopThread(name) {}
    ~Probe() override { StopThread(); }
    std::function<void(Probe&)> body;
    std::atomic<int> runs{0};

protected:
    void ThreadProc() override {
        ++runs;
        if (body) body(*this);
    }
};

// Runs until asked to stop.
void UntilStopped(Probe& p) {
    while (p.WaitSignal(-1) >= 0) {
    }
}

// Moves the manual clock in 10 ms steps until the future is ready.
template <class T>
T AdvanceUntilReady(std::future<T>& f, std::function<void()> each = nullptr) {
    while (f.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
        Clock::Advance(10000);
        if (each) each();
    }
    return f.get();
}

TEST(LoopThread, SignalsSentBeforeTheWaitAreNotLost) {
    Clock::ManualScope manual;  // the clock never moves: only a signal ends a wait
    std::promise<void> gate1, gate2;
    std::promise<int> first, second;
    Probe p;
    p.body = [&](Probe& self) {
        gate1.get_future().wait();
        first.set_value(self.WaitSignal(60000));
        gate2.get_future().wait();
        second.set_value(self.WaitSignal(60000));
        UntilStopped(self);
    };
    ASSERT_TRUE(p.StartThread());
    EXPECT_TRUE(p.SignalThread(4));
    gate1.set_value();
    EXPECT_EQ(first.get_future().get(), 4);

    EXPECT_TRUE(p.SignalThread(2));
    EXPECT_TRUE(p.SignalThread(9));
    gate2.set_value();
    EXPECT_EQ(second.get_future().get(), 9);  // the later value wins
    EXPECT_TRUE(p.StopThread());
}

TEST(LoopThread, WakeWithoutValueIsKeptAndLeavesThePendingSignal) {
    Clock::ManualScope manual;  // the clock never moves: only a wake ends a wait
    std::promise<void> gate1, gate2;
    std::promise<int> first, second, third;
    Probe p;
    p.body = [&](Probe& self) {
        gate1.get_future().wait();
        first.set_value(self.WaitSignal(-1));
        gate2.get_future().wait();
        second.set_value(self.WaitSignal(60000));
        third.set_value(self.WaitSignal(-1));
        UntilStopped(self);
    };
    ASSERT_TRUE(p.StartThread());
    // Given before the body waits: the wait still ends, with no value.
    EXPECT_TRUE(p.WakeThread());
    gate1.set_value();
    EXPECT_EQ(first.get_future().get(), 0);

    // A signal already pending is neither replaced nor lost.
    EXPECT_TRUE(p.SignalThread(5));
    EXPECT_TRUE(p.WakeThread());
    gate2.set_value();
    EXPECT_EQ(second.get_future().get(), 5);
    // The wake went with that wait: the next one waits for a new one.
    auto later = third.get_future();
    EXPECT_EQ(later.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    EXPECT_TRUE(p.WakeThread());
    EXPECT_EQ(later.get(), 0);
    EXPECT_TRUE(p.StopThread());
}

TEST(LoopThread, TimedWaitFollowsTheMonotonicClockOnly) {
    Clock::ManualScope manual;
    std::promise<std::pair<int, int64_t>> done;
    auto result = done.get_future();
    Probe p;
    p.body = [&](Probe& self) {
        int64_t start = Clock::MonotonicUs();
        int value = self.WaitSignal(100);
        done.set_value({value, Clock::MonotonicUs() - start});
        UntilStopped(self);
    };
    ASSERT_TRUE(p.StartThread());
    // The wall clock jumping an hour either way ends nothing.
    Clock::SetWallUs(Clock::WallUs() + 3600LL * 1000000);
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    bool back = true;
    auto waited = AdvanceUntilReady(result, [&] {
        Clock::SetWallUs(Clock::WallUs() + (back ? -7200LL : 7200LL) * 1000000);
        back = !back;
    });
    EXPECT_EQ(waited.first, 0);
    EXPECT_GE(waited.second, 100000);
}

TEST(LoopThread, StartTwiceKeepsOneThreadAndRestartAfterStopWorks) {
    Probe never;
    EXPECT_TRUE(never.StopThread());  // never started

    Probe p;
    p.body = UntilStopped;
    EXPECT_TRUE(p.StartThread());
    EXPECT_TRUE(p.StartThread());
    EXPECT_TRUE(p.StopThread());
    EXPECT_EQ(p.runs.load(), 1);
    EXPECT_TRUE(p.StopThread());

    EXPECT_TRUE(p.StartThread());
    EXPECT_TRUE(p.SignalThread(3));
    EXPECT_TRUE(p.StopThread());
    EXPECT_EQ(p.runs.load(), 2);

    // A body that returned on its own counts as started until stopped.
    Probe quick;
    std::promise<void> returned;
    quick.body = [&](Probe&) { returned.set_value(); };
    EXPECT_TRUE(quick.StartThread());
    returned.get_future().wait();
    EXPECT_TRUE(quick.StartThread());
    EXPECT_TRUE(quick.StopThread());
    EXPECT_EQ(quick.runs.load(), 1);
}

TEST(LoopThread, NegativeSignalIsRefused) {
    Probe p;
    p.body = UntilStopped;
    ASSERT_TRUE(p.StartThread());
    EXPECT_FALSE(p.SignalThread(-3));
    EXPECT_TRUE(p.SignalThread(0));
}

TEST(LoopThread, KernelKeepsFifteenCharactersOfTheName) {
    Probe p("ABCDEFGHIJKLMNOPQRST");
    std::promise<std::string> comm;
    p.body = [&](Probe& self) {
        comm.set_value(KernelThreadName(TestTid()));
        UntilStopped(self);
    };
    ASSERT_TRUE(p.StartThread());
    EXPECT_EQ(comm.get_future().get(), "ABCDEFGHIJKLMNO");
}

TEST(LoopThreadDeathTest, StoppingFromTheOwnBodyIsAProgrammingError) {
#ifndef NDEBUG
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Probe p;
            p.body = [](Probe& self) { self.StopThread(); };
            p.StartThread();
            std::promise<void>().get_future().wait();  // the body aborts the process
        },
        "own body");
#endif
}

// The shared machinery with a policy that records its lines.
struct Recorder {
    static std::mutex mutex;
    static std::vector<std::pair<std::string, std::string>> lines;  // function, text
    static std::atomic<bool> stopRequested;

    static void Print(const char*, int, const char* function, const char* text) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(function, text);
        if (std::string(text).find("waiting thread(") == 0) stopRequested = true;
    }
    static char* Copy(const char* name) { return strdup(name); }
    static void Free(char* name) { free(name); }

    static bool Has(const std::string& function, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& l : lines) {
            if (l.first == function && l.second == text) return true;
        }
        return false;
    }
    static void Reset() {
        std::lock_guard<std::mutex> lock(mutex);
        lines.clear();
        stopRequested = false;
    }
};
std::mutex Recorder::mutex;
std::vector<std::pair<std::string, std::string>> Recorder::lines;
std::atomic<bool> Recorder::stopRequested{false};
const Base::Detail::LoopThreadPolicy kRecordingPolicy = {&Recorder::Print, &Recorder::Copy,
                                                         &Recorder::Free};

struct CoreBody {
    CLoopThreadCore* core = nullptr;
    std::function<void(CLoopThreadCore&)> run;
    static void Run(void* self) {
        auto* b = static_cast<CoreBody*>(self);
        b->run(*b->core);
    }
};

TEST(LoopThreadCore, LinesCarryTheFullNameAndThreadId) {
    Recorder::Reset();
    const std::string name = "ABCDEFGHIJKLMNOPQRST";
    CoreBody body;
    std::promise<int> tid;
    body.run = [&](CLoopThreadCore& core) {
        tid.set_value(TestTid());
        while (core.WaitSignal(-1) >= 0) {
        }
    };
    {
        CLoopThreadCore core(kRecordingPolicy, name.c_str(), 65536, 5, &CoreBody::Run, &body);
        body.core = &core;
        EXPECT_TRUE(core.StopThread());
        EXPECT_TRUE(Recorder::Has("StopThread", name + "[0] has been stopped!\n"));
        ASSERT_TRUE(core.StartThread());
        const std::string id = std::to_string(tid.get_future().get());
        EXPECT_EQ(core.ThreadId(), std::stoi(id));
        EXPECT_TRUE(core.StartThread());
        EXPECT_FALSE(core.SignalThread(-3));
        EXPECT_TRUE(core.StopThread());

        EXPECT_TRUE(Recorder::Has("StartThread", "set thread(" + name + ") priority to 5\n"));
        EXPECT_TRUE(Recorder::Has("ThreadProc", name + "[" + id + "] thread begin >>>\n"));
        EXPECT_TRUE(Recorder::Has("StartThread", name + "[" + id + "] has been started!\n"));
        EXPECT_TRUE(Recorder::Has("SignalThread", "signal can not be less then zero!\n"));
        EXPECT_TRUE(Recorder::Has("StopThread", "waiting thread(" + name + ")[" + id + "] over...\n"));
        EXPECT_TRUE(Recorder::Has("ThreadProc", name + "[" + id + "] thread end !!!\n"));
    }
}

TEST(LoopThreadCore, PendingStopIsNotReplacedBySignals) {
    Recorder::Reset();
    CoreBody body;
    std::promise<std::pair<bool, int>> seen;
    body.run = [&](CLoopThreadCore& core) {
        while (!Recorder::stopRequested.load()) std::this_thread::yield();
        bool accepted = core.SignalThread(5);
        seen.set_value({accepted, core.WaitSignal(60000)});
    };
    CLoopThreadCore core(kRecordingPolicy, "stopper", 0, -1, &CoreBody::Run, &body);
    body.core = &core;
    ASSERT_TRUE(core.StartThread());
    EXPECT_TRUE(core.StopThread());
    auto result = seen.get_future().get();
    EXPECT_TRUE(result.first);
    EXPECT_EQ(result.second, -1);
}

TEST(LoopThreadCore, NullNameIsAllowed) {
    Recorder::Reset();
    CoreBody body;
    std::promise<void> running;
    body.run = [&](CLoopThreadCore& core) {
        running.set_value();
        core.WaitSignal(-1);
    };
    CLoopThreadCore core(kRecordingPolicy, nullptr, 0, -1, &CoreBody::Run, &body);
    body.core = &core;
    EXPECT_EQ(core.Name(), nullptr);
    EXPECT_TRUE(core.StartThread());
    running.get_future().wait();
    EXPECT_TRUE(core.StopThread());
    EXPECT_TRUE(Recorder::Has("StopThread", "waiting thread()[" + std::to_string(core.ThreadId()) +
                                                "] over...\n"));
}

}  // namespace
