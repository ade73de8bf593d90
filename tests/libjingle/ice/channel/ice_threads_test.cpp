// Two ICE channels in one process on 127.0.0.1, their objects on a library
// worker thread driven by the manual clock: application threads send and
// set options through the proxies while the worker sorts, prunes, shakes
// (destroying connections) and finally destroys channels and ports. Run
// under ThreadSanitizer and AddressSanitizer; the waits' limits only stop a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "libjingle/ice/channel/p2p_transport_channel.h"
#include "libjingle/ice/transport/p2p_transport.h"
#include "libjingle/ice/transport/transport_channel_proxy.h"
#include "libjingle/log/p2p_log.h"
#include "libjingle/log/p2p_random.h"
#include "src/cg/board/clock.h"
#include "tests/libjingle/injected_networks.h"
#include "tests/support/eventually.h"

namespace {

using namespace RIVU2D;
using TestSupport::Eventually;
using ZODBase::socketAddress;

// Runs a function on a library thread and waits for it.
class RunOn : public ZODBase::messageHandler {
public:
    RunOn(ZODBase::thread* t, std::function<void()> fn) : m_fn(std::move(fn)) { t->send(this); }
    void onMessage(ZODBase::message*) override { m_fn(); }

private:
    std::function<void()> m_fn;
};

// Candidates a channel announced, read on the worker, taken by the test.
class Announced : public ZODBase::sigslot::hasSlots<> {
public:
    void onCandidates(transportChannelImpl*, const Json::Value& array) {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const Json::Value& v : array) {
            candidate c;
            c.address = socketAddress(v["address"].asString(), v["port"].asInt());
            c.preference = v["preference"].asDouble();
            c.username = v["username"].asString();
            c.protocol = v["protocol"].asString();
            c.password = v.get("password", "").asString();
            c.type = v.get("type", "").asString();
            m_taken.push_back(c);
        }
    }
    std::vector<candidate> take() {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<candidate> out;
        out.swap(m_taken);
        return out;
    }

private:
    std::mutex m_lock;
    std::vector<candidate> m_taken;
};

struct ThreadedSide {
    P2PTest::InjectedNetworks nets{false};
    ZODBase::networkManager networks{nets.manager()};
    basicPortAllocator allocator{&networks, socketAddress(), {}};
    p2pTransport transport;
    Announced announced;
    std::unique_ptr<transportChannelProxy> proxy{new transportChannelProxy};
    p2pTransportChannel* channel = nullptr;

    explicit ThreadedSide(ZODBase::thread* worker)
        : transport({ZODBase::thread::current(), worker, &allocator}) {
        allocator.setFlags(PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY |
                           PORTALLOCATOR_ENABLE_SHAKER);
        channel = static_cast<p2pTransportChannel*>(transport.createChannel(false));
        channel->signalCandidateReady.connect(&announced, &Announced::onCandidates);
        proxy->setImplementation(channel);
        proxy->setOption(ZODBase::socket::OPT_DONTFRAGMENT, 1);
        transport.connectChannels();
    }
};

// Waits until a library thread has run every message posted to it and every
// timer due by now. A blocking send does not do: the thread serves those
// ahead of the messages already queued.
class CatchUp : public ZODBase::messageHandler {
public:
    void attach(ZODBase::thread* t) { m_thread = t; }
    // False only when the thread hung (the limit stops the test, not a race).
    bool operator()() {
        std::unique_lock<std::mutex> hold(m_lock);
        const int target = ++m_posted;
        m_thread->postDelayed(0, this);
        return m_reachedCv.wait_for(hold, std::chrono::seconds(60), [&] { return m_reached >= target; });
    }
    void onMessage(ZODBase::message*) override {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_reached;
        m_reachedCv.notify_all();
    }

private:
    ZODBase::thread* m_thread = nullptr;
    std::mutex m_lock;
    std::condition_variable m_reachedCv;
    int m_posted = 0;
    int m_reached = 0;
};

CatchUp* g_catchUp = nullptr;

// Moves the manual clock in 10 ms steps; every 100 ms and at the end the
// worker catches up, so the clock never runs ahead of it. False when the
// worker hung.
bool AdvanceInSteps(int ms) {
    for (int i = 0; i < ms; i += 10) {
        Board::Clock::Advance(10 * 1000);
        if ((i % 100 == 90 || i + 10 >= ms) && !(*g_catchUp)()) return false;
    }
    return true;
}

TEST(IceThreads, ApplicationSendsWhileTheWorkerReshapesConnections) {
    Board::Clock::ManualScope clock;
    setP2PLogLevel(6);
    CatchUp catchUp;  // outlives the worker, which may still hold its message
    ZODBase::thread worker(nullptr, "KRP2P_WORK_THRD");
    catchUp.attach(&worker);
    ASSERT_TRUE(worker.start());
    g_catchUp = &catchUp;
    {
        ThreadedSide a(&worker), b(&worker);
        // A starts gathering as a first remote candidate would make it.
        ASSERT_TRUE(Eventually([&] {
            bool started = false;
            RunOn(&worker, [&] {
                for (portAllocatorSession* s : a.channel->allocatorSessions()) {
                    s->startGettingPorts();
                    started = true;
                }
            });
            return started;
        }));
        std::vector<candidate> fromA, fromB;
        ASSERT_TRUE(Eventually([&] {
            AdvanceInSteps(20);
            for (const candidate& c : a.announced.take()) fromA.push_back(c);
            return !fromA.empty();
        }));
        RunOn(&worker, [&] {
            for (const candidate& c : fromA) b.channel->addRemoteCandidate(c);
        });
        ASSERT_TRUE(Eventually([&] {
            AdvanceInSteps(20);
            for (const candidate& c : b.announced.take()) fromB.push_back(c);
            return !fromB.empty();
        }));
        RunOn(&worker, [&] {
            for (const candidate& c : fromB) a.channel->addRemoteCandidate(c);
        });
        ASSERT_TRUE(Eventually([&] {
            AdvanceInSteps(30);
            return a.proxy->writable() && b.proxy->writable();
        }));

        {
            // A busy worker takes at most 64 datagrams from other threads;
            // the next one would block, like a full socket buffer.
            std::mutex gate;
            std::unique_lock<std::mutex> closed(gate);
            std::atomic<bool> held{false};
            std::thread holder([&] {
                RunOn(&worker, [&] {
                    held = true;
                    std::lock_guard<std::mutex> wait(gate);
                });
            });
            const bool busy = Eventually([&] { return held.load(); });
            int taken = 0;
            for (int i = 0; i < p2pTransportChannel::kMaxForeignSends; ++i) taken += a.proxy->sendPacket("x", 1);
            const int refused = a.proxy->sendPacket("x", 1);
            const int error = a.proxy->getError();
            closed.unlock();
            holder.join();
            ASSERT_TRUE(busy);
            EXPECT_EQ(taken, p2pTransportChannel::kMaxForeignSends);
            EXPECT_EQ(refused, -1);
            EXPECT_EQ(error, 11);
            ASSERT_TRUE(catchUp());
            EXPECT_EQ(a.proxy->sendPacket("x", 1), 1);
        }

        // Senders on application threads against the worker's reshaping.
        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        std::atomic<int> sending{0};  // senders that had a datagram taken
        std::vector<std::thread> senders;
        for (ThreadedSide* side : {&a, &b}) {
            for (int n = 0; n < 2; ++n) {
                senders.emplace_back([side, &stop, &sent, &sending, n] {
                    const char data[64] = {static_cast<char>(n)};
                    bool first = true;
                    while (!stop.load()) {
                        if (side->proxy->sendPacket(data, sizeof(data)) > 0) {
                            ++sent;
                            if (first) ++sending;
                            first = false;
                        } else {
                            EXPECT_EQ(side->proxy->getError(), 11);
                        }
                        side->proxy->setOption(ZODBase::socket::OPT_DONTFRAGMENT, n);
                        std::this_thread::yield();
                    }
                });
            }
        }
        // Every sender is under way before the clock moves (while it stands
        // the channels stay writable), then past two shakes at most 90 s
        // apart: connections destroyed, re-pinged, pruned.
        const bool allSending = Eventually([&] { return sending.load() == 4; });
        const bool caughtUp = allSending && AdvanceInSteps(200000);
        if (caughtUp) {
            // The shaker destroyed the connections; nothing re-made them.
            size_t left = 1;
            RunOn(&worker, [&] { left = a.channel->connections().size() + b.channel->connections().size(); });
            EXPECT_EQ(left, 0u);
            EXPECT_FALSE(a.proxy->writable());
        }
        // Channels and ports go on the worker while the senders still run.
        a.transport.destroyChannel();
        stop = true;
        for (std::thread& t : senders) t.join();
        EXPECT_TRUE(allSending);
        EXPECT_TRUE(caughtUp);
        EXPECT_EQ(a.proxy->sendPacket("x", 1), -1);
        a.proxy.reset();
        b.proxy.reset();
    }
    worker.stop();
    ZODBase::p2pLogRestoreDefaults();
}

}  // namespace
