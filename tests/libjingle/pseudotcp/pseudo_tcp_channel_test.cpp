// The pseudo-TCP channel between two sessions, negotiated through their
// managers, whose transports' channels are joined through the link model:
// who connects, events and results, send errors, the route's MTU, the transport channel going away and the
// channel's self-deletion; then writers and readers on their own threads
// beside the workers (TSan).
#include "libjingle/pseudotcp/pseudo_tcp_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/libjingle/p2p_log_capture.h"
#include "tests/libjingle/p2p_pump.h"
#include "tests/support/p2p_channels/pseudo_tcp_pair.h"
#include "tests/support/p2p_channels/p2p_channels.h"

namespace {

using RIVU2D::pseudoTcpChannel;

// The owner's side of one stream: events recorded, data read on STREAM_READ.
class StreamOwner : public ZODBase::sigslot::hasSlots<> {
public:
    void Watch(pseudoTcpChannel* channel) {
        {
            std::lock_guard<std::mutex> hold(lock);
            stream = channel;
        }
        channel->eventSignal.connect(this, &StreamOwner::OnEvent);
    }
    void OnEvent(pseudoTcpChannel* channel, int event, int error) {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back({event, error});
        if ((event & pseudoTcpChannel::STREAM_READ) && readOnEvent) {
            char buf[4096];
            size_t n = 0;
            while (channel->read(buf, sizeof buf, &n, nullptr) == pseudoTcpChannel::RESULT_SUCCESS) {
                for (size_t i = 0; i < n; ++i) corrupt |= buf[i] != P2PTest::StreamByte(seed, received + i);
                received += n;
            }
        }
        if (event & pseudoTcpChannel::STREAM_CLOSE) stream = nullptr;
        changed.notify_all();
    }
    int Count(int event) {
        std::lock_guard<std::mutex> hold(lock);
        int n = 0;
        for (const auto& e : events) n += (e.first & event) != 0;
        return n;
    }

    std::mutex lock;
    std::condition_variable changed;
    pseudoTcpChannel* stream = nullptr;
    std::vector<std::pair<int, int>> events;
    bool readOnEvent = true;
    uint64_t seed = 5;
    uint64_t received = 0;
    bool corrupt = false;
};

SimLink::LinkParams ChannelLink(uint32_t delayMs, uint64_t seed) {
    SimLink::LinkParams p;
    p.delayUs = delayMs * 1000;
    p.seed = seed;
    return p;
}

// Two sessions on the calling thread (worker and signal thread in one).
struct OneThreadStreams {
    explicit OneThreadStreams(const SimLink::LinkParams& link = ChannelLink(10, 1))
        : own(ZODBase::thread::current() ? nullptr : new ZODBase::autoThread),
          thread(ZODBase::thread::current()),
          pair(link, link, thread, thread),
          sessions(thread, &pair) {
        EXPECT_TRUE(sessions.Connect(&initiator, &passive));
        streams[0] = new pseudoTcpChannel(thread, initiator);
        streams[1] = new pseudoTcpChannel(thread, passive);
        owners[0].Watch(streams[0]);
        owners[1].Watch(streams[1]);
    }
    ~OneThreadStreams() {
        // Both sessions drop their transport channels; the streams then delete themselves.
        if (initiator) initiator->destroyChannelProxy();
        if (passive) passive->destroyChannelProxy();
        P2PTest::RunUntil(P2PMonotonicMs(), 10);
    }
    bool Open() {
        if (!streams[0]->attachChannel() || !streams[1]->attachChannel()) return false;
        pair.Open(0);
        pair.Open(1);
        Run(2000, [this] { return owners[0].Count(1) == 1 && owners[1].Count(1) == 1; });
        return owners[0].Count(pseudoTcpChannel::STREAM_OPEN) == 1 &&
               owners[1].Count(pseudoTcpChannel::STREAM_OPEN) == 1;
    }
    template <class Done>
    void Run(uint64_t limitMs, Done done) {
        const uint64_t end = P2PMonotonicMs() + limitMs;
        while (!done() && P2PMonotonicMs() < end) P2PTest::RunUntil(P2PMonotonicMs(), 1);
    }

    std::unique_ptr<ZODBase::autoThread> own;
    ZODBase::thread* thread;
    P2PTest::LinkedChannelPair pair;
    P2PTest::SessionPair sessions;
    RIVU2D::session* initiator = nullptr;
    RIVU2D::session* passive = nullptr;
    pseudoTcpChannel* streams[2];
    StreamOwner owners[2];
};

TEST(PseudoTcpChannelTest, OnlyTheInitiatorConnectsOnceWritable) {
    Board::Clock::ManualScope clock;
    P2PTest::LogCapture log;
    OneThreadStreams s;
    char buf[8];
    EXPECT_EQ(s.streams[0]->read(buf, sizeof buf, nullptr, nullptr), pseudoTcpChannel::RESULT_BLOCK);
    EXPECT_EQ(s.streams[0]->write("x", 1, nullptr, nullptr), pseudoTcpChannel::RESULT_BLOCK);
    ASSERT_TRUE(s.streams[0]->attachChannel());
    ASSERT_TRUE(s.streams[1]->attachChannel());
    EXPECT_FALSE(s.streams[1]->attachChannel());
    EXPECT_EQ(s.pair.Channel(0)->dontFragment(), 1);
    EXPECT_EQ(s.pair.Channel(0)->receiveBuffer(), pseudoTcpChannel::kSocketReceiveBytes);

    // The passive side's path opens first: it sends nothing.
    s.pair.Open(1);
    P2PTest::RunUntil(P2PMonotonicMs(), 3000);
    EXPECT_EQ(s.pair.Counters(1).offered, 0u);
    EXPECT_EQ(s.owners[1].Count(pseudoTcpChannel::STREAM_OPEN), 0);
    // A route change logs the fixed MTU advice.
    EXPECT_EQ(log.count("notifyMTU: mtu=1400"), 1u);

    s.pair.Open(0);
    s.Run(2000, [&] { return s.owners[1].Count(pseudoTcpChannel::STREAM_OPEN) == 1; });
    EXPECT_EQ(s.owners[0].Count(pseudoTcpChannel::STREAM_OPEN), 1);
    EXPECT_EQ(s.owners[1].Count(pseudoTcpChannel::STREAM_OPEN), 1);
    EXPECT_GT(s.pair.Counters(0).offered, 0u);
}

// ICE makes the initiator's path writable first: its SYN reaches the
// passive side, whose SYN-ACK is dropped as its own path still blocks.
// Once that path turns writable the SYN-ACK goes out at once, not at its
// 500 ms time-out.
TEST(PseudoTcpChannelTest, PassiveSideResendsWhatItsBlockedPathDroppedOnceWritable) {
    Board::Clock::ManualScope clock;
    P2PTest::LogCapture log;
    OneThreadStreams s;
    ASSERT_TRUE(s.streams[0]->attachChannel());
    ASSERT_TRUE(s.streams[1]->attachChannel());
    s.pair.FailSends(1, EWOULDBLOCK);
    s.pair.Open(0);
    P2PTest::RunUntil(P2PMonotonicMs(), 50);
    ASSERT_EQ(log.count("blocking"), 1u);
    EXPECT_EQ(s.owners[0].Count(pseudoTcpChannel::STREAM_OPEN), 0);

    s.pair.FailSends(1, 0);
    const uint64_t writable = P2PMonotonicMs();
    s.pair.Open(1);
    s.Run(2000, [&] { return s.owners[0].Count(pseudoTcpChannel::STREAM_OPEN) == 1; });
    ASSERT_EQ(s.owners[0].Count(pseudoTcpChannel::STREAM_OPEN), 1);
    // One crossing of the 10 ms link, and the ACK's 100 ms delay to the passive side.
    EXPECT_LE(P2PTest::Since(writable), 15u);
    s.Run(2000, [&] { return s.owners[1].Count(pseudoTcpChannel::STREAM_OPEN) == 1; });
    EXPECT_LE(P2PTest::Since(writable), 130u);
    EXPECT_EQ(s.streams[1]->streamCounters().retransmissions, 1u);
    EXPECT_EQ(s.streams[0]->streamCounters().retransmissions, 0u);
}

TEST(PseudoTcpChannelTest, OneReadEventForManyPacketsAndEachReadArmsTheNext) {
    Board::Clock::ManualScope clock;
    OneThreadStreams s;
    s.owners[1].readOnEvent = false;
    ASSERT_TRUE(s.Open());
    const std::string data(20000, 'r');
    size_t written = 0;
    ASSERT_EQ(s.streams[0]->write(data.data(), data.size(), &written, nullptr), pseudoTcpChannel::RESULT_SUCCESS);
    EXPECT_EQ(written, data.size());
    s.Run(2000, [&] { return s.pair.Counters(0).delivered > 3; });
    P2PTest::RunUntil(P2PMonotonicMs(), 500);
    EXPECT_GT(s.pair.Counters(0).delivered, 3u);
    EXPECT_EQ(s.owners[1].Count(pseudoTcpChannel::STREAM_READ), 1);

    char buf[100];
    size_t n = 0;
    ASSERT_EQ(s.streams[1]->read(buf, sizeof buf, &n, nullptr), pseudoTcpChannel::RESULT_SUCCESS);
    EXPECT_EQ(n, sizeof buf);
    P2PTest::Pump();
    EXPECT_EQ(s.owners[1].Count(pseudoTcpChannel::STREAM_READ), 2);
    // While that event waits, further reads post no more.
    ASSERT_EQ(s.streams[1]->read(buf, sizeof buf, &n, nullptr), pseudoTcpChannel::RESULT_SUCCESS);
    ASSERT_EQ(s.streams[1]->read(buf, sizeof buf, &n, nullptr), pseudoTcpChannel::RESULT_SUCCESS);
    P2PTest::Pump();
    EXPECT_EQ(s.owners[1].Count(pseudoTcpChannel::STREAM_READ), 3);
}

TEST(PseudoTcpChannelTest, TransportSendErrors) {
    struct Row {
        const char* name;
        int error;
        bool closes;
        const char* log;
    } rows[] = {
        {"would block counts as sent", EWOULDBLOCK, false, "blocking"},
        {"in progress counts as sent", EINPROGRESS, false, "blocking"},
        {"other errors close the stream", ENETUNREACH, true, "writePacket length"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Board::Clock::ManualScope clock;
        P2PTest::LogCapture log;
        OneThreadStreams s;
        ASSERT_TRUE(s.Open());
        s.pair.FailSends(0, r.error);
        std::string data(3000, 'e');
        for (size_t i = 0; i < data.size(); ++i) data[i] = P2PTest::StreamByte(5, i);
        size_t written = 0;
        EXPECT_EQ(s.streams[0]->write(data.data(), data.size(), &written, nullptr), pseudoTcpChannel::RESULT_SUCCESS);
        P2PTest::Pump();
        EXPECT_GE(log.count(r.log), 1u);
        s.pair.FailSends(0, 0);
        s.Run(5000, [&] { return s.owners[1].received == data.size() || s.owners[0].Count(8) > 0; });
        if (r.closes) {
            ASSERT_EQ(s.owners[0].Count(pseudoTcpChannel::STREAM_CLOSE), 1);
            EXPECT_EQ(s.owners[0].events.back().second, ECONNABORTED);
            int error = 0;
            EXPECT_EQ(s.streams[0]->write("x", 1, nullptr, &error), pseudoTcpChannel::RESULT_ERROR);
            EXPECT_EQ(error, ENOTCONN);
        } else {
            EXPECT_EQ(s.owners[1].received, data.size());
            EXPECT_FALSE(s.owners[1].corrupt);
            EXPECT_EQ(s.owners[0].Count(pseudoTcpChannel::STREAM_CLOSE), 0);
        }
    }
}

TEST(PseudoTcpChannelTest, RouteMtuKeepsSegmentsWithin1400) {
    Board::Clock::ManualScope clock;
    P2PTest::LogCapture log;
    // The link refuses anything above an MSS of 1284 plus the header.
    SimLink::LinkParams link = ChannelLink(10, 3);
    link.mtu = 1284 + 24;
    OneThreadStreams s(link);
    ASSERT_TRUE(s.Open());
    std::string data(60000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = P2PTest::StreamByte(5, i);
    size_t written = 0;
    ASSERT_EQ(s.streams[0]->write(data.data(), data.size(), &written, nullptr), pseudoTcpChannel::RESULT_SUCCESS);
    s.Run(10000, [&] { return s.owners[1].received == written; });
    EXPECT_EQ(s.owners[1].received, written);
    EXPECT_FALSE(s.owners[1].corrupt);
    EXPECT_EQ(log.count("EMSGSIZE"), 0u);
    EXPECT_EQ(s.pair.Counters(0).tooLarge, 0u);
    EXPECT_GE(log.count("notifyMTU: mtu=1400"), 2u);
}

TEST(PseudoTcpChannelTest, TransportChannelGoneClosesThenDeletes) {
    Board::Clock::ManualScope clock;
    P2PTest::LogCapture log;
    OneThreadStreams s;
    ASSERT_TRUE(s.Open());
    s.initiator->destroyChannelProxy();
    // Retired at once: reads block until the object goes.
    char buf[8];
    EXPECT_EQ(s.streams[0]->read(buf, sizeof buf, nullptr, nullptr), pseudoTcpChannel::RESULT_BLOCK);
    EXPECT_EQ(log.count("destroy pseudoTcpChannel("), 0u);
    P2PTest::RunUntil(P2PMonotonicMs(), 10);
    ASSERT_EQ(s.owners[0].Count(pseudoTcpChannel::STREAM_CLOSE), 1);
    EXPECT_EQ(s.owners[0].events.back().second, 0);
    EXPECT_EQ(log.count("(MSG_SI_DESTROY)"), 1u);
    EXPECT_EQ(log.count("destroy pseudoTcpChannel("), 1u);
    EXPECT_EQ(log.count("destroy pseudoTcp("), 1u);
}

TEST(PseudoTcpChannelTest, ClosedStreamAsksForItsTransportChannelToGo) {
    Board::Clock::ManualScope clock;
    P2PTest::LogCapture log;
    OneThreadStreams s;
    ASSERT_TRUE(s.Open());
    // The peer resets: the stream closes, is clocked each minute, and stays
    // until the session drops the transport channel.
    P2PTest::TcpSegment reset;
    reset.flags = RIVU2D::pseudoTcp::kFlagReset;
    const std::string bytes = P2PTest::EncodeSegment(reset);
    s.pair.Channel(0)->signalReadPacket(s.pair.Channel(0), nullptr, bytes.data(), static_cast<unsigned>(bytes.size()));
    P2PTest::Pump();
    ASSERT_EQ(s.owners[0].Count(pseudoTcpChannel::STREAM_CLOSE), 1);
    EXPECT_EQ(s.owners[0].events.back().second, ECONNRESET);
    P2PTest::RunUntil(P2PMonotonicMs(), 130000);
    EXPECT_EQ(log.count("destroy pseudoTcpChannel("), 0u);
    s.initiator->destroyChannelProxy();
    P2PTest::RunUntil(P2PMonotonicMs(), 10);
    // Already closed: no second STREAM_CLOSE.
    EXPECT_EQ(s.owners[0].Count(pseudoTcpChannel::STREAM_CLOSE), 1);
    EXPECT_EQ(log.count("destroy pseudoTcpChannel("), 1u);
}

// Two streams on their own workers and a signal thread, the manual clock
// moved by tick.
struct ThreadedStreams {
    explicit ThreadedStreams(const SimLink::LinkParams& link) : pair(link, link, &workerA, &workerB) {}
    ~ThreadedStreams() {
        sessions.reset();
        workerA.stop();
        workerB.stop();
        signal.stop();
    }
    bool Open() {
        if (!workerA.start() || !workerB.start() || !signal.start()) return false;
        sessions = std::make_unique<P2PTest::SessionPair>(&signal, &pair);
        if (!sessions->Connect(&initiator, &passive)) return false;
        a = new pseudoTcpChannel(&signal, initiator);
        b = new pseudoTcpChannel(&signal, passive);
        owners[0].Watch(a);
        owners[1].Watch(b);
        if (!a->attachChannel() || !b->attachChannel()) return false;
        pair.Open(0);
        pair.Open(1);
        return true;
    }
    // Moves the clock a millisecond and lets every thread catch up.
    void Tick() {
        Board::Clock::Advance(1000);
        workerA.send(&noop);
        workerB.send(&noop);
        signal.send(&noop);
    }
    uint64_t Received() {
        std::lock_guard<std::mutex> hold(owners[1].lock);
        return owners[1].received;
    }
    // On the signalling thread, where the client drops them.
    void Close() {
        P2PTest::RunOn(&signal, [&] {
            initiator->destroyChannelProxy();
            passive->destroyChannelProxy();
        });
        for (int i = 0; i < 10; ++i) Tick();
    }

    struct Noop : ZODBase::messageHandler {
        void onMessage(ZODBase::message*) override {}
    } noop;
    ZODBase::thread workerA, workerB, signal;
    P2PTest::LinkedChannelPair pair;
    std::unique_ptr<P2PTest::SessionPair> sessions;
    RIVU2D::session* initiator = nullptr;
    RIVU2D::session* passive = nullptr;
    StreamOwner owners[2];
    pseudoTcpChannel* a = nullptr;
    pseudoTcpChannel* b = nullptr;
};

// A stream written only from an application thread: its data leaves on
// its worker, not on the writer's thread.
TEST(PseudoTcpChannelTest, WritesFromAnotherThreadLeaveOnTheWorker) {
    Board::Clock::ManualScope clock;
    ThreadedStreams t(ChannelLink(5, 3));
    ASSERT_TRUE(t.Open());
    for (int ms = 0; ms < 10000 && t.owners[0].Count(pseudoTcpChannel::STREAM_OPEN) == 0; ++ms) t.Tick();
    ASSERT_EQ(t.owners[0].Count(pseudoTcpChannel::STREAM_OPEN), 1);
    const uint64_t offWorker = t.pair.SendsOffWorker(0);
    const uint64_t total = 64 * 1024;
    std::thread writer([&] {
        std::vector<char> chunk(total);
        for (uint64_t i = 0; i < total; ++i) chunk[i] = P2PTest::StreamByte(5, i);
        size_t sent = 0;
        while (sent < total) {
            size_t written = 0;
            if (t.a->write(chunk.data() + sent, total - sent, &written, nullptr) != pseudoTcpChannel::RESULT_SUCCESS) {
                return;
            }
            sent += written;
        }
    });
    writer.join();
    for (int ms = 0; ms < 60000 && t.Received() != total; ++ms) t.Tick();
    EXPECT_EQ(t.Received(), total);
    {
        std::lock_guard<std::mutex> hold(t.owners[1].lock);
        EXPECT_FALSE(t.owners[1].corrupt);
    }
    EXPECT_EQ(t.pair.SendsOffWorker(0), offWorker);
    t.Close();
}

// Opens the pair with the far side's reader not reading on its events.
void OpenWithIdleReader(ThreadedStreams& t) {
    {
        std::lock_guard<std::mutex> hold(t.owners[1].lock);
        t.owners[1].readOnEvent = false;
    }
    ASSERT_TRUE(t.Open());
    for (int ms = 0; ms < 10000 && t.owners[0].Count(pseudoTcpChannel::STREAM_OPEN) == 0; ++ms) t.Tick();
    ASSERT_EQ(t.owners[0].Count(pseudoTcpChannel::STREAM_OPEN), 1);
}

// A reader whose thread has not read yet: the worker takes what arrives
// off the stream for it, so the sender gets more than the stream's own
// receive buffer acknowledged, and every byte reaches the reader in order
// once it reads.
TEST(PseudoTcpChannelTest, WorkerTakesDataOffTheStreamForASleepingReader) {
    Board::Clock::ManualScope clock;
    ThreadedStreams t(ChannelLink(5, 4));
    ASSERT_NO_FATAL_FAILURE(OpenWithIdleReader(t));
    std::vector<char> chunk(4096);
    uint64_t accepted = 0;
    for (int ms = 0; ms < 5000; ++ms) {
        size_t written = 0;
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = P2PTest::StreamByte(5, accepted + i);
        if (t.a->write(chunk.data(), chunk.size(), &written, nullptr) == pseudoTcpChannel::RESULT_SUCCESS) {
            accepted += written;
        } else {
            t.Tick();
        }
    }
    // Its send buffer, and what the far side acknowledged beyond its own buffer.
    EXPECT_GT(accepted, uint64_t{RIVU2D::pseudoTcp::kAdaptiveSndBufSize} + RIVU2D::pseudoTcp::kRcvBufSize);
    EXPECT_EQ(t.Received(), 0u);
    // The reader's first read, on its thread; the events read the rest.
    P2PTest::RunOn(&t.signal, [&] {
        {
            std::lock_guard<std::mutex> hold(t.owners[1].lock);
            t.owners[1].readOnEvent = true;
        }
        t.owners[1].OnEvent(t.b, pseudoTcpChannel::STREAM_READ, 0);
    });
    for (int ms = 0; ms < 60000 && t.Received() != accepted; ++ms) t.Tick();
    EXPECT_EQ(t.Received(), accepted);
    {
        std::lock_guard<std::mutex> hold(t.owners[1].lock);
        EXPECT_FALSE(t.owners[1].corrupt);
    }
    t.Close();
}

// A reader on its own thread that reads what the worker staged for it sends
// nothing back: its window never closed, so a window update would only
// cost a datagram (and a wake of the worker) per read. Its events still
// carry every byte in order.
TEST(PseudoTcpChannelTest, ReadingStagedDataSendsNothingToThePeer) {
    Board::Clock::ManualScope clock;
    ThreadedStreams t(ChannelLink(5, 6));
    ASSERT_NO_FATAL_FAILURE(OpenWithIdleReader(t));
    for (const uint64_t total : {uint64_t{16 * 1024}, uint64_t{48 * 1024}}) {
        const uint64_t start = t.Received();
        std::vector<char> chunk(total);
        for (uint64_t i = 0; i < total; ++i) chunk[i] = P2PTest::StreamByte(5, start + i);
        size_t sent = 0;
        for (int ms = 0; ms < 10000 && sent < total; ++ms) {
            size_t written = 0;
            if (t.a->write(chunk.data() + sent, total - sent, &written, nullptr) == pseudoTcpChannel::RESULT_SUCCESS) {
                sent += written;
            }
            t.Tick();
        }
        ASSERT_EQ(sent, total);
        // Everything staged and acknowledged, the delayed ACK long out.
        for (int ms = 0; ms < 2000; ++ms) t.Tick();
        const uint64_t before = t.pair.Counters(1).offered;
        P2PTest::RunOn(&t.signal, [&] {
            {
                std::lock_guard<std::mutex> hold(t.owners[1].lock);
                t.owners[1].readOnEvent = true;
            }
            t.owners[1].OnEvent(t.b, pseudoTcpChannel::STREAM_READ, 0);
        });
        for (int ms = 0; ms < 60000 && t.Received() != start + total; ++ms) t.Tick();
        EXPECT_EQ(t.Received(), start + total);
        for (int ms = 0; ms < 1000; ++ms) t.Tick();
        EXPECT_EQ(t.pair.Counters(1).offered, before) << total << " bytes read";
        std::lock_guard<std::mutex> hold(t.owners[1].lock);
        EXPECT_FALSE(t.owners[1].corrupt);
        t.owners[1].readOnEvent = false;
    }
    t.Close();
}

// Applications write and read on their own threads while two workers feed
// and clock the streams and a signal thread delivers events.
TEST(PseudoTcpChannelTest, ApplicationThreadsBesideWorkers) {
    Board::Clock::ManualScope clock;
    SimLink::LinkParams link = ChannelLink(5, 9);
    link.loss = 0.01;
    ThreadedStreams t(link);
    ASSERT_TRUE(t.Open());
    pseudoTcpChannel* a = t.a;
    pseudoTcpChannel* b = t.b;
    StreamOwner* owners = t.owners;
    const uint64_t total = 256 * 1024;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::vector<char> chunk(3000);
        uint64_t sent = 0;
        while (sent < total && !stop) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), total - sent));
            for (size_t i = 0; i < n; ++i) chunk[i] = P2PTest::StreamByte(5, sent + i);
            size_t written = 0;
            if (a->write(chunk.data(), n, &written, nullptr) == pseudoTcpChannel::RESULT_SUCCESS) {
                sent += written;
            } else {
                std::unique_lock<std::mutex> hold(owners[0].lock);
                owners[0].changed.wait_for(hold, std::chrono::milliseconds(5));
            }
        }
    });
    // The peer writes back a little from its own thread too.
    std::thread backWriter([&] {
        int left = 50;
        while (left > 0 && !stop) {
            size_t written = 0;
            if (b->write("0123456789", 10, &written, nullptr) == pseudoTcpChannel::RESULT_SUCCESS) --left;
            else std::this_thread::yield();
        }
    });
    for (int ms = 0; ms < 600000 && t.Received() != total; ++ms) t.Tick();
    stop = true;
    writer.join();
    backWriter.join();
    EXPECT_EQ(t.Received(), total);
    {
        std::lock_guard<std::mutex> hold(owners[1].lock);
        EXPECT_FALSE(owners[1].corrupt);
    }
    t.Close();
    EXPECT_EQ(owners[0].Count(pseudoTcpChannel::STREAM_CLOSE), 1);
    EXPECT_EQ(owners[1].Count(pseudoTcpChannel::STREAM_CLOSE), 1);
}

}  // namespace
