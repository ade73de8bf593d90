// Message queues, library threads, signals and the logger across threads.
// Every delay runs on the manual clock; waits for another thread loop
// until it is done, their limits only stop a hang.
#include <dirent.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libjingle/base/message_queue.h"
#include "libjingle/base/sigslot.h"
#include "libjingle/base/thread.h"
#include "libjingle/log/p2p_log.h"
#include "libjingle/log/p2p_random.h"
#include "src/cg/board/clock.h"
#include "tests/libjingle/p2p_log_capture.h"
#include "tests/support/clock_steps.h"
#include "tests/support/eventually.h"

using namespace ZODBase;
using TestSupport::Eventually;

namespace {

// Payload that counts its deletions.
struct Counted : messageData {
    static std::atomic<int> deleted;
    int tag;
    explicit Counted(int t) : tag(t) {}
    ~Counted() override { ++deleted; }
};
std::atomic<int> Counted::deleted{0};

// Records the ids (and tags) it is given; deletes the data as owners do.
struct Recorder : messageHandler {
    std::mutex lock;
    std::vector<uint32_t> ids;
    std::vector<std::thread::id> threads;
    void onMessage(message* msg) override {
        {
            std::lock_guard<std::mutex> hold(lock);
            ids.push_back(msg->messageId);
            threads.push_back(std::this_thread::get_id());
        }
        delete msg->data;
    }
    std::vector<uint32_t> seen() {
        std::lock_guard<std::mutex> hold(lock);
        return ids;
    }
};

// Takes every message that is due now.
std::vector<uint32_t> Drain(messageQueue& q) {
    std::vector<uint32_t> out;
    message m;
    while (q.get(&m, 0)) {
        out.push_back(m.messageId);
        delete m.data;
    }
    return out;
}

// --- queue ---------------------------------------------------------------------

TEST(P2PQueue, DelayedOrderAndPostedFirst) {
    Board::Clock::ManualScope clock;
    messageQueue q;
    Recorder h;
    q.postDelayed(50, &h, 50);
    q.postDelayed(10, &h, 10);
    message m;
    EXPECT_FALSE(q.get(&m, 0));
    Board::Clock::Advance(50000);
    EXPECT_EQ(Drain(q), (std::vector<uint32_t>{10, 50}));

    q.post(&h, 1);
    q.postDelayed(5, &h, 2);
    Board::Clock::Advance(5000);
    q.post(&h, 3);
    EXPECT_EQ(Drain(q), (std::vector<uint32_t>{1, 3, 2}));
}

TEST(P2PQueue, LateTimeSensitiveMessageIsLogged) {
    P2PTest::LogCapture log;
    Board::Clock::ManualScope clock;
    messageQueue q;
    Recorder h;
    q.post(&h, 7, nullptr, true);
    Board::Clock::Advance(40000);  // 30 ms past its deadline
    EXPECT_EQ(Drain(q), std::vector<uint32_t>{7});
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "M=KRP2P;V=a80daddc;L=warn;FC=get;MSG=id: 7 delay: 40(ms)\n");
    q.post(&h, 8, nullptr, true);
    Board::Clock::Advance(10000);  // exactly at its deadline: not late
    EXPECT_EQ(Drain(q), std::vector<uint32_t>{8});
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(P2PQueue, DisposeStopAndClear) {
    Board::Clock::ManualScope clock;
    messageQueue q;
    Recorder h, other;
    Counted::deleted = 0;
    q.post(&h, MSG_DISPOSE, new Counted(1));
    message m;
    EXPECT_FALSE(q.get(&m, 0));
    EXPECT_EQ(Counted::deleted, 1);

    // clear(h, 7): only h's 7s go, the rest keeps its order.
    q.post(&h, 7, new Counted(2));
    q.post(&other, 7);
    q.post(&h, 1);
    q.postDelayed(5, &h, 7, new Counted(3));
    q.postDelayed(6, &h, 2);
    q.clear(&h, 7);
    EXPECT_EQ(Counted::deleted, 3);
    Board::Clock::Advance(10000);
    EXPECT_EQ(Drain(q), (std::vector<uint32_t>{7, 1, 2}));

    // clear(null, any) empties both lists and the peeked message.
    q.post(&h, 1, new Counted(4));
    q.post(&h, 2, new Counted(5));
    ASSERT_TRUE(q.peek(&m, 0));
    EXPECT_EQ(m.messageId, 1u);
    q.postDelayed(100, &h, 3, new Counted(6));
    q.clear(nullptr, MSG_ANY);
    EXPECT_EQ(Counted::deleted, 6);
    EXPECT_EQ(q.getDelay(), -1);

    // Stopped: nothing new is queued, what was queued still comes out.
    q.post(&h, 1);
    q.stop();
    q.post(&h, 2, nullptr);
    q.postDelayed(0, &h, 3);
    EXPECT_TRUE(q.isStopping());
    EXPECT_TRUE(q.get(&m, 0));
    EXPECT_EQ(m.messageId, 1u);
    EXPECT_FALSE(q.get(&m, kForever));
    q.restart();
    q.post(&h, 4);
    EXPECT_EQ(Drain(q), std::vector<uint32_t>{4});
}

TEST(P2PQueue, DelayNeverNegativeAndHandlerDeathClearsQueues) {
    Board::Clock::ManualScope clock;
    messageQueue a, b;
    Recorder keep;
    EXPECT_EQ(a.getDelay(), -1);
    a.postDelayed(30, &keep, 1);
    EXPECT_EQ(a.getDelay(), 30);
    Board::Clock::Advance(100000);
    EXPECT_EQ(a.getDelay(), 0);
    a.post(&keep, 2);
    EXPECT_EQ(a.getDelay(), 0);
    Counted::deleted = 0;
    {
        Recorder doomed;
        a.post(&doomed, 9, new Counted(1));
        b.postDelayed(5, &doomed, 9, new Counted(2));
    }
    EXPECT_EQ(Counted::deleted, 2);
    EXPECT_EQ(Drain(a), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(Drain(b), std::vector<uint32_t>{});
}

TEST(P2PQueue, DelaysAcrossThirtyTwoBitMilliseconds) {
    // The clock 5 s short of 2^32 ms: a 10 s timer crosses the 32-bit wrap.
    Board::Clock::ManualScope clock((int64_t{1} << 32) * 1000 - 5000 * 1000);
    messageQueue q;
    Recorder h;
    q.postDelayed(10000, &h, 1);
    EXPECT_EQ(Drain(q), std::vector<uint32_t>{});
    Board::Clock::Advance(9999 * 1000);
    EXPECT_EQ(Drain(q), std::vector<uint32_t>{});
    Board::Clock::Advance(1000);
    EXPECT_EQ(Drain(q), std::vector<uint32_t>{1});
    Board::Clock::Advance(20000 * 1000);
    EXPECT_EQ(Drain(q), std::vector<uint32_t>{});
}

// --- threads ---------------------------------------------------------------------

std::set<std::string> TaskNames() {
    std::set<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return names;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    closedir(dir);
    return names;
}

TEST(P2PThread, NamesAndDelayedMessagesOnTheManualClock) {
    Board::Clock::ManualScope clock;
    thread named(nullptr, "KRP2P_WORK_THRD");
    thread unnamed;
    char want[16];
    std::snprintf(want, sizeof(want), "KRP2P%08x",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(&unnamed)));
    EXPECT_STREQ(unnamed.name(), want);
    thread longName(nullptr, "KRP2P_A_VERY_LONG_THREAD_NAME");
    EXPECT_STREQ(longName.name(), "KRP2P_A_VERY_LO");
    ASSERT_TRUE(named.start());
    ASSERT_TRUE(unnamed.start());
    EXPECT_TRUE(Eventually([&] {
        auto names = TaskNames();
        return names.count("KRP2P_WORK_THRD") && names.count(want);
    }));

    Recorder h;
    named.postDelayed(10000, &h, 5);
    named.post(&h, 4);
    EXPECT_TRUE(Eventually([&] { return h.seen().size() == 1; }));
    // Stepped to the worker's own deadline once it waits: a move made before
    // it began waiting would count its delay from the moved clock.
    EXPECT_TRUE(TestSupport::StepClockUntil([&] { return h.seen().size() == 2; }));
    EXPECT_EQ(h.seen(), (std::vector<uint32_t>{4, 5}));
    named.stop();
    EXPECT_FALSE(named.started());
}

// Sends a message to another thread from inside its own handler.
struct Relay : messageHandler {
    thread* target = nullptr;
    messageHandler* next = nullptr;
    std::atomic<bool> done{false};
    std::thread::id ranOn;
    void onMessage(message* msg) override {
        ranOn = std::this_thread::get_id();
        if (target && next) target->send(next, msg->messageId);
        done = true;
    }
};

TEST(P2PThread, SendRunsOnTheTargetAndWaits) {
    thread t;
    ASSERT_TRUE(t.start());
    Recorder h;
    t.send(&h, 3);
    ASSERT_EQ(h.seen(), std::vector<uint32_t>{3});
    EXPECT_NE(h.threads[0], std::this_thread::get_id());

    // From the target itself: run at once, in place.
    Relay self;
    Recorder inner;
    self.target = &t;
    self.next = &inner;
    t.send(&self, 4);
    EXPECT_EQ(inner.seen(), std::vector<uint32_t>{4});
    EXPECT_EQ(inner.threads[0], self.ranOn);

    t.stop();
    t.send(&h, 5);  // stopping: not run
    EXPECT_EQ(h.seen().size(), 1u);
}

TEST(P2PThread, TwoThreadsSendingToEachOtherBothFinish) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        thread a, b;
        ASSERT_TRUE(a.start());
        ASSERT_TRUE(b.start());
        Recorder atA, atB;
        Relay onA, onB;
        onA.target = &b;
        onA.next = &atB;
        onB.target = &a;
        onB.next = &atA;
        a.post(&onA, 1);
        b.post(&onB, 2);
        ASSERT_TRUE(Eventually([&] { return onA.done && onB.done; }));
        EXPECT_EQ(atB.seen(), std::vector<uint32_t>{1});
        EXPECT_EQ(atA.seen(), std::vector<uint32_t>{2});
    }
}

TEST(P2PThread, ClearReleasesBlockedSenders) {
    thread idle;  // never started: nobody serves its sends
    Recorder h;
    std::atomic<int> released{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 3; ++i) {
        senders.emplace_back([&] {
            idle.send(&h, 1);
            ++released;
        });
    }
    EXPECT_TRUE(Eventually([&] {
        idle.clear(nullptr, MSG_ANY);
        return released == 3;
    }));
    for (auto& s : senders) s.join();
    EXPECT_TRUE(h.seen().empty());
}

TEST(P2PThread, AutoThreadGivesTheCallerACurrentThread) {
    std::thread([] {
        EXPECT_EQ(thread::current(), nullptr);
        {
            autoThread mine;
            EXPECT_EQ(thread::current(), &mine);
            EXPECT_TRUE(mine.isCurrent());
        }
        EXPECT_EQ(thread::current(), nullptr);
    }).join();
    // The main thread's object was made before main.
    EXPECT_NE(threadManager::instance().mainThread(), nullptr);
}

TEST(P2PThreadsTime, SleepEndsOnceTheManualClockMoved) {
    Board::Clock::ManualScope clock;
    const uint64_t start = P2PMonotonicMs();
    std::atomic<uint64_t> woke{0};
    std::thread sleeper([&] {
        P2PSleepMs(1500);
        woke = P2PMonotonicMs();
    });
    while (!woke) {
        Board::Clock::Advance(100 * 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sleeper.join();
    EXPECT_GE(woke - start, 1500u);
}

// --- signals ----------------------------------------------------------------------

struct Receiver : sigslot::hasSlots<> {
    std::vector<int>* order;
    int id;
    sigslot::signal1<int>* source = nullptr;
    Receiver* victim = nullptr;
    Receiver(std::vector<int>* o, int i) : order(o), id(i) {}
    void onValue(int v) {
        order->push_back(id * 100 + v);
        if (source) source->disconnect(this);
        if (victim) {
            delete victim;
            victim = nullptr;
        }
    }
};

TEST(P2PSigslot, OrderSelfDisconnectAndDeletedReceivers) {
    std::vector<int> order;
    sigslot::signal1<int> sig;
    Receiver first(&order, 1);
    Receiver leaver(&order, 2);
    auto* doomed = new Receiver(&order, 4);
    Receiver killer(&order, 3);
    leaver.source = &sig;
    killer.victim = doomed;
    sig.connect(&first, &Receiver::onValue);
    sig.connect(&leaver, &Receiver::onValue);
    sig.connect(&killer, &Receiver::onValue);
    sig.connect(doomed, &Receiver::onValue);
    sig.emit(1);
    EXPECT_EQ(order, (std::vector<int>{101, 201, 301}));
    order.clear();
    sig.emit(2);
    EXPECT_EQ(order, (std::vector<int>{102, 302}));
    {
        Receiver temporary(&order, 5);
        sig.connect(&temporary, &Receiver::onValue);
    }
    order.clear();
    sig(3);
    EXPECT_EQ(order, (std::vector<int>{103, 303}));
    // A signal that goes first leaves its receivers whole.
    auto* shortLived = new sigslot::signal2<int, int>;
    struct Two : sigslot::hasSlots<> {
        int sum = 0;
        void onPair(int a, int b) { sum += a + b; }
    } two;
    shortLived->connect(&two, &Two::onPair);
    shortLived->emit(2, 3);
    delete shortLived;
    EXPECT_EQ(two.sum, 5);
}

TEST(P2PSigslot, EmitWhileOtherThreadsConnectAndLeave) {
    sigslot::signal1<int> sig;
    struct Counter : sigslot::hasSlots<> {
        std::atomic<int> n{0};
        // Destroyed while the main thread emits: leave before the members go.
        ~Counter() override { disconnectAll(); }
        void onValue(int) { ++n; }
    } steady;
    sig.connect(&steady, &Counter::onValue);
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            Counter passing;
            sig.connect(&passing, &Counter::onValue);
        }
    });
    for (int i = 0; i < 2000; ++i) sig.emit(i);
    stop = true;
    churn.join();
    EXPECT_EQ(steady.n, 2000);
}

// --- logger across threads -----------------------------------------------------------

TEST(P2PThreadsLogger, LinesFromManyThreadsStayWhole) {
    P2PTest::LogCapture log;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 200; ++i) P2P_LOG(kP2PLogInfo, "writer %d line %d", t, i);
        });
    }
    for (auto& w : writers) w.join();
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 800u);
    for (const auto& l : lines) {
        ASSERT_EQ(l.text.rfind("M=KRP2P;V=a80daddc;L=info;FC=", 0), 0u) << l.text;
        ASSERT_EQ(l.text.back(), '\n');
        ASSERT_EQ(l.text.find('\n'), l.text.size() - 1);
    }
}

}  // namespace
