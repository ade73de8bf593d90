// Costs of the P2P library runtime, each beside a plain hand-off measured in
// the same run:
//  - a message posted to another library thread until its dispatch (two
//    threads passing one message back and forth), against a mutex and
//    condition-variable hand-off between two threads;
//  - a blocking send's round trip to a library thread, against a request
//    and reply over a mutex and two condition variables;
//  - a log line below the level, against the level comparison alone.
//
//   p2p_runtime_bench [--hops N] [--passes N]
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "bench/support/figure.h"
#include "libjingle/base/thread.h"
#include "libjingle/log/p2p_log.h"
#include "src/cg/board/clock.h"

namespace {

using namespace ZODBase;

double NsPer(int64_t startUs, int n) {
    return (Board::Clock::MonotonicUs() - startUs) * 1000.0 / n;
}

// Passes one message between two library threads until it has made its hops.
class BenchPingPong : public messageHandler {
public:
    BenchPingPong(thread* a, thread* b, int hops) : m_a(a), m_b(b), m_left(hops) {}
    void onMessage(message* msg) override {
        if (--m_left <= 0) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_done = true;
            m_cv.notify_all();
            return;
        }
        (msg->messageId == 0 ? m_b : m_a)->post(this, msg->messageId ^ 1u);
    }
    void waitDone() {
        std::unique_lock<std::mutex> hold(m_lock);
        m_cv.wait(hold, [this] { return m_done; });
    }

private:
    thread* m_a;
    thread* m_b;
    int m_left;
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_done = false;
};

double PostHops(int hops) {
    thread a(nullptr, "bench_a");
    thread b(nullptr, "bench_b");
    a.start();
    b.start();
    BenchPingPong pp(&a, &b, hops);
    int64_t start = Board::Clock::MonotonicUs();
    a.post(&pp, 0);
    pp.waitDone();
    double ns = NsPer(start, hops);
    a.stop();
    b.stop();
    return ns;
}

double CondvarHops(int hops) {
    std::mutex lock;
    std::condition_variable cv;
    int turn = 0;  // whose turn: 0 or 1
    int left = hops;
    auto player = [&](int me) {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            cv.wait(hold, [&] { return turn == me || left <= 0; });
            if (left <= 0) return;
            --left;
            turn = me ^ 1;
            cv.notify_all();
        }
    };
    int64_t start = Board::Clock::MonotonicUs();
    std::thread p0(player, 0), p1(player, 1);
    p0.join();
    p1.join();
    return NsPer(start, hops);
}

class BenchCounter : public messageHandler {
public:
    void onMessage(message*) override { ++count; }
    int count = 0;
};

double SendRoundTrips(int n) {
    thread t(nullptr, "bench_send");
    t.start();
    BenchCounter counter;
    int64_t start = Board::Clock::MonotonicUs();
    for (int i = 0; i < n; ++i) t.send(&counter, 1);
    double ns = NsPer(start, n);
    t.stop();
    return ns;
}

double CondvarRoundTrips(int n) {
    std::mutex lock;
    std::condition_variable request, reply;
    bool asked = false, answered = false, quit = false;
    int served = 0;
    std::thread worker([&] {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            request.wait(hold, [&] { return asked || quit; });
            if (quit) return;
            asked = false;
            ++served;
            answered = true;
            reply.notify_one();
        }
    });
    int64_t start = Board::Clock::MonotonicUs();
    for (int i = 0; i < n; ++i) {
        std::unique_lock<std::mutex> hold(lock);
        asked = true;
        request.notify_one();
        reply.wait(hold, [&] { return answered; });
        answered = false;
    }
    double ns = NsPer(start, n);
    {
        std::lock_guard<std::mutex> hold(lock);
        quit = true;
    }
    request.notify_one();
    worker.join();
    return ns;
}

volatile int g_benchLevel = 6;
volatile int g_benchSink = 0;

double DroppedLines(int n) {
    int64_t start = Board::Clock::MonotonicUs();
    for (int i = 0; i < n; ++i) P2P_LOG(kP2PLogDebug, "packet %d from %s dropped", i, "peer");
    return NsPer(start, n);
}

double LevelTests(int n) {
    int64_t start = Board::Clock::MonotonicUs();
    for (int i = 0; i < n; ++i) {
        if (1 >= g_benchLevel) g_benchSink = g_benchSink + i;
    }
    return NsPer(start, n);
}

}  // namespace

int main(int argc, char** argv) {
    int hops = 20000;
    int passes = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--hops")) hops = std::max(2, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--passes")) passes = std::max(1, std::atoi(argv[i + 1]));
    }
    initP2PLog();
    setP2PLogLevel(kP2PLogError);
    double post = 1e18, postRef = 1e18, send = 1e18, sendRef = 1e18, dropped = 1e18, level = 1e18;
    const int lines = hops * 50;
    for (int p = 0; p < passes; ++p) {
        post = std::min(post, PostHops(hops));
        postRef = std::min(postRef, CondvarHops(hops));
        send = std::min(send, SendRoundTrips(hops));
        sendRef = std::min(sendRef, CondvarRoundTrips(hops));
        dropped = std::min(dropped, DroppedLines(lines));
        level = std::min(level, LevelTests(lines));
    }
    std::printf("post to dispatch      %9.1f ns   condvar hand-off   %9.1f ns   ratio %.2f\n", post,
                postRef, post / postRef);
    std::printf("blocking send         %9.1f ns   condvar round trip %9.1f ns   ratio %.2f\n", send,
                sendRef, send / sendRef);
    std::printf("log line below level  %9.1f ns   level test         %9.1f ns   ratio %.2f\n",
                dropped, level, dropped / std::max(level, 0.01));
    BenchSupport::PrintFigure("post to dispatch on another library thread", "ns",
                              BenchSupport::Better::kLower, post, "mutex and condvar hand-off",
                              postRef);
    BenchSupport::PrintFigure("blocking send round trip", "ns", BenchSupport::Better::kLower, send,
                              "mutex and condvar request and reply", sendRef);
    BenchSupport::PrintFigure("P2P log line below the level", "ns", BenchSupport::Better::kLower,
                              dropped, "level test", level);
    return 0;
}
