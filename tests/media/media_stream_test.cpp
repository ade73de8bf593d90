// Device streams: shared streams behind handles, the sink table, the
// "MediaStream" thread's life (also when a sink stops its own stream), the
// statistics and the no-video watch, all on the manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/conf/DeviceConf.h"
#include "src/cg/board/journal.h"
#include "src/media/DeviceStream.h"
#include "src/media/MediaComponent.h"
#include "src/media/MediaStream.h"
#include "src/media/SinkTable.h"
#include "tests/media/media_test_util.h"
#include "tests/support/clock_steps.h"

namespace {

using namespace MediaTest;
using Media::CDeviceStream;
using Media::IMediaStream;

// Where the component log stood when the running case began: the cases
// share one log and one table of streams.
size_t g_caseLogStart = 0;

// Lines holding needle that the component logged during the running case.
int CaseLogLines(const std::string& needle) {
    const std::string text = LogText();
    return CountLines(text.substr(std::min(g_caseLogStart, text.size())), needle);
}

class MediaStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartLog(); }

    void SetUp() override {
        g_caseLogStart = LogText().size();
        for (int s = 0; s < 3; ++s) Drain(s);
    }

    void TearDown() override {
        for (auto& a : attached_) a.first->Detach(a.second);
        for (auto& h : handles_) WithTurningClock([&] { h->Stop(); });
        EXPECT_TRUE(WaitFor([] { return MediaStreamThreads() == 0; }));
        for (int s = 0; s < 3; ++s) Drain(s);
    }

    std::shared_ptr<IMediaStream> Handle(int channel, int stream) {
        auto h = media_.GetStream(channel, stream);
        if (h) handles_.push_back(h);
        return h;
    }

    int AttachTo(const std::shared_ptr<IMediaStream>& h, const Media::Sink& sink) {
        int handle = 0;
        EXPECT_TRUE(h->Attach(sink, &handle));
        attached_.emplace_back(h, handle);
        return handle;
    }

    // Puts a packet and waits until the sink has it and the loop waits
    // for the next one (so the next turn's time is read before the clock
    // moves).
    void Feed(int stream, const Base::CPacket& packet, Recorder& sink) {
        size_t before = sink.Count();
        ASSERT_TRUE(Source(stream)->PutFrame(packet, 0));
        ASSERT_TRUE(sink.WaitCount(before + 1));
        ASSERT_TRUE(WaitIdle(stream));
    }

    // Moves the clock while the loop is idle; the next packet is taken in
    // a turn that began before the move, the one after in a turn that
    // began after it.
    void AdvanceMs(int stream, int64_t ms, Recorder& sink) {
        Board::Clock::Advance(ms * 1000);
        Feed(stream, AudioPacket(), sink);
    }

    // Each case's clock starts an hour past the last one's: the shared
    // streams keep times of earlier cases (the work log's spacing).
    static int64_t NextStartUs() {
        static int cases = 0;
        return 1000000000LL + int64_t{3600000000} * ++cases;
    }

    Board::Clock::ManualScope clock_{NextStartUs()};
    Media::CMedia media_;
    std::vector<std::shared_ptr<IMediaStream>> handles_;
    std::vector<std::pair<std::shared_ptr<IMediaStream>, int>> attached_;
};

TEST_F(MediaStreamTest, InstanceRefusesChannelsAndStreamsOutOfRange) {
    const struct {
        int channel;
        int stream;
        const char* message;
    } refused[] = {{0, 3, "unsupported stream id(3)"},
                   {128, 0, "unsupported channel(128)"},
                   {-1, 0, "unsupported channel(-1)"},
                   {0, -1, "unsupported stream id(-1)"}};
    for (const auto& c : refused) {
        EXPECT_FALSE(CDeviceStream::Instance(c.channel, c.stream)) << c.message;
        EXPECT_EQ(1, CaseLogLines(std::string("Error: ") + c.message)) << c.message;
    }
    // The edges that are still streams (channel 127 has no source, so it
    // would only end its thread at once).
    EXPECT_TRUE(CDeviceStream::Instance(127, 2));
    EXPECT_EQ(CDeviceStream::Instance(0, 1), CDeviceStream::Instance(0, 1));
    EXPECT_NE(CDeviceStream::Instance(0, 1), CDeviceStream::Instance(0, 2));
    EXPECT_NE(CDeviceStream::Instance(0, 1), CDeviceStream::Instance(1, 1));
}

// A thread the stream thread starts bears its name until it names itself
// (the clock watcher does), so one stream thread is waited for.
TEST_F(MediaStreamTest, HandlesShareOneStreamAndOneThread) {
    auto a = Handle(0, 1);
    auto b = Handle(0, 1);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    auto stream = static_cast<Media::CMediaStreamImpl*>(a.get())->Stream();
    EXPECT_EQ(stream, static_cast<Media::CMediaStreamImpl*>(b.get())->Stream());
    Recorder sink;
    EXPECT_GE(AttachTo(a, sink.Sink()), 1);

    a->Start();
    b->Start();
    a->Start();  // a handle counts once
    ASSERT_TRUE(WaitOpen(1));
    EXPECT_TRUE(WaitFor([] { return MediaStreamThreads() == 1; }));
    EXPECT_EQ(2u, stream->WrapperCount());
    Feed(1, VideoPacket(64, 'I', 0, 1, Stream::kStreamPicture), sink);

    // One of two stops: the stream goes on.
    WithTurningClock([&] { a->Stop(); });
    EXPECT_TRUE(WaitFor([] { return MediaStreamThreads() == 1; }));
    EXPECT_TRUE(stream->IsStarted());
    Feed(1, VideoPacket(64, 'I', 40, 2, Stream::kStreamPicture), sink);

    // The second: the thread ends and the source is closed.
    WithTurningClock([&] { b->Stop(); });
    EXPECT_EQ(0, MediaStreamThreads());
    EXPECT_FALSE(Source(1)->IsOpen());
    EXPECT_FALSE(stream->IsStarted());
    EXPECT_EQ(2u, sink.Count());
}

TEST_F(MediaStreamTest, DestroyedStartedHandleStopsTheStreamAtTheNextCheck) {
    auto other = Handle(0, 1);
    auto stream = static_cast<Media::CMediaStreamImpl*>(other.get())->Stream();
    for (bool otherStarts : {false, true}) {
        SCOPED_TRACE(otherStarts ? "other handle starts" : "other handle stops");
        auto gone = media_.GetStream(0, 1);
        gone->Start();
        ASSERT_TRUE(WaitOpen(1));
        gone.reset();
        // Nothing notices yet.
        EXPECT_TRUE(WaitFor([] { return MediaStreamThreads() == 1; }));
        EXPECT_TRUE(stream->IsStarted());
        EXPECT_EQ(1u, stream->WrapperCount());

        if (otherStarts) {
            // The check drops the dead handle and keeps the live one.
            other->Start();
            EXPECT_EQ(1u, stream->WrapperCount());
            EXPECT_TRUE(WaitFor([] { return MediaStreamThreads() == 1; }));
        }
        WithTurningClock([&] { other->Stop(); });
        EXPECT_EQ(0u, stream->WrapperCount());
        EXPECT_FALSE(stream->IsStarted());
        EXPECT_EQ(0, MediaStreamThreads());
        EXPECT_FALSE(Source(1)->IsOpen());
    }
}

TEST_F(MediaStreamTest, HandleNotOwnedBySharedPointerThrowsBadWeakPtr) {
    Media::CMediaStreamImpl bare(CDeviceStream::Instance(0, 1));
    EXPECT_THROW(bare.Start(), std::bad_weak_ptr);
    EXPECT_THROW(bare.Stop(), std::bad_weak_ptr);
    EXPECT_EQ(0, MediaStreamThreads());
}

TEST(SinkTable, SixteenPlacesHandlesFromOneFirstFreePlace) {
    Media::CSinkTable table;
    std::vector<int> order;
    std::vector<int> handles;
    for (int i = 0; i < 17; ++i) {
        int handle = -1;
        EXPECT_TRUE(table.Attach([&order, i](const Base::CPacket&) { order.push_back(i); },
                                 &handle));
        handles.push_back(handle);
    }
    std::vector<int> expected;
    for (int i = 1; i <= 16; ++i) expected.push_back(i);
    expected.push_back(0);  // the 17th is not stored
    EXPECT_EQ(expected, handles);
    EXPECT_EQ(16, table.Count());

    table.Deliver(Base::CPacket());
    ASSERT_EQ(16u, order.size());
    EXPECT_EQ(15, order.back());

    // A freed place is the first free one; handles go on counting.
    EXPECT_TRUE(table.Detach(5));
    EXPECT_TRUE(table.Detach(0));
    EXPECT_TRUE(table.Detach(99));
    int handle = 0;
    table.Attach([&order](const Base::CPacket&) { order.push_back(100); }, &handle);
    EXPECT_EQ(17, handle);
    order.clear();
    table.Deliver(Base::CPacket());
    ASSERT_EQ(16u, order.size());
    EXPECT_EQ(100, order[4]);

    // An empty sink could not be called: refused.
    handle = -1;
    table.Detach(17);
    EXPECT_FALSE(table.Attach(Media::Sink(), &handle));
    EXPECT_EQ(0, handle);
    EXPECT_EQ(15, table.Count());
}

TEST_F(MediaStreamTest, SinksDetachingDuringDeliveryTakeEffectByTheNextPacket) {
    auto h = Handle(0, 2);
    struct Plan {
        IMediaStream* stream = nullptr;
        int self = 0;
        int victim = 0;
        std::atomic<int> calls{0};
    } plan;
    plan.stream = h.get();
    Recorder keeper;
    Recorder victim;
    plan.self = AttachTo(h, [&plan](const Base::CPacket&) {
        ++plan.calls;
        plan.stream->Detach(plan.self);
        plan.stream->Detach(plan.victim);
    });
    AttachTo(h, keeper.Sink());
    plan.victim = AttachTo(h, victim.Sink());

    h->Start();
    ASSERT_TRUE(WaitOpen(2));
    Feed(2, AudioPacket(1), keeper);
    Feed(2, AudioPacket(2), keeper);
    EXPECT_EQ(1, plan.calls.load());
    EXPECT_EQ(0u, victim.Count());  // detached before its place came up
    EXPECT_EQ(2u, keeper.Count());
}

TEST_F(MediaStreamTest, SinkStoppingItsOwnStreamEndsTheThreadWithoutDeadlock) {
    auto h = Handle(0, 1);
    auto stream = static_cast<Media::CMediaStreamImpl*>(h.get())->Stream();
    struct Plan {
        IMediaStream* stream = nullptr;
        std::atomic<int> calls{0};
    } plan;
    plan.stream = h.get();
    AttachTo(h, [&plan](const Base::CPacket&) {
        if (++plan.calls == 1) plan.stream->Stop();
    });

    h->Start();
    ASSERT_TRUE(WaitOpen(1));
    ASSERT_TRUE(Source(1)->PutFrame(AudioPacket(), 0));
    ASSERT_TRUE(WaitFor([] { return MediaStreamThreads() == 0; }));
    EXPECT_EQ(1, plan.calls.load());
    EXPECT_FALSE(stream->IsStarted());
    EXPECT_TRUE(WaitFor([] { return !Source(1)->IsOpen(); }));

    // The next start joins the ended thread and runs a new one.
    h->Start();
    ASSERT_TRUE(WaitOpen(1));
    EXPECT_TRUE(WaitFor([] { return MediaStreamThreads() == 1; }));
    ASSERT_TRUE(Source(1)->PutFrame(AudioPacket(), 0));
    EXPECT_TRUE(WaitFor([&] { return plan.calls.load() == 2; }));
    EXPECT_TRUE(WaitFor([] { return MediaStreamThreads() == 1; }));
}

TEST_F(MediaStreamTest, SinkStoppingAndStartingItsOwnStreamKeepsItRunning) {
    auto h = Handle(0, 1);
    struct Plan {
        IMediaStream* stream = nullptr;
        std::atomic<int> calls{0};
    } plan;
    plan.stream = h.get();
    Recorder after;
    AttachTo(h, [&plan](const Base::CPacket&) {
        if (++plan.calls == 1) {
            plan.stream->Stop();
            plan.stream->Start();
        }
    });
    AttachTo(h, after.Sink());
    h->Start();
    ASSERT_TRUE(WaitOpen(1));
    Feed(1, AudioPacket(1), after);
    Feed(1, AudioPacket(2), after);
    EXPECT_EQ(2, plan.calls.load());
    EXPECT_TRUE(WaitFor([] { return MediaStreamThreads() == 1; }));
}

TEST_F(MediaStreamTest, OwnStopInASinkRacingAForeignStopNeverDeadlocks) {
    auto mine = Handle(0, 2);
    auto foreign = Handle(0, 2);
    struct Plan {
        IMediaStream* stream = nullptr;
        std::atomic<int> calls{0};
    } plan;
    plan.stream = mine.get();
    AttachTo(mine, [&plan](const Base::CPacket&) {
        ++plan.calls;
        plan.stream->Stop();
    });
    for (int round = 0; round < 20; ++round) {
        mine->Start();
        foreign->Start();
        ASSERT_TRUE(WaitOpen(2));
        ASSERT_TRUE(Source(2)->PutFrame(AudioPacket(), 0));
        // The foreign stop joins the thread while the sink may be taking
        // the stream's lock to stop its own handle (or, when the stop
        // comes first, the sink's stop ends the thread).
        WithTurningClock([&] { foreign->Stop(); });
        ASSERT_TRUE(WaitFor([] { return MediaStreamThreads() == 0; })) << "round " << round;
        Drain(2);
    }
    EXPECT_GE(plan.calls.load(), 1);
}

TEST_F(MediaStreamTest, StatisticsAtKeyFramesWithoutDivisionByZero) {
    auto h = Handle(0, 0);
    Recorder sink;
    AttachTo(h, sink.Sink());
    h->Start();
    ASSERT_TRUE(WaitOpen(0));
    ASSERT_TRUE(WaitIdle(0));

    Feed(0, VideoPacket(1000, 'I', 1000), sink);
    EXPECT_EQ(0, CaseLogLines("v[0,0]"));  // the first key frame has nothing to compare
    AdvanceMs(0, 1000, sink);
    Feed(0, VideoPacket(500, 'P', 1040), sink);
    Feed(0, AudioPacket(), sink);  // not counted
    Feed(0, VideoPacket(700, 'R', 2000), sink);
    // Same millisecond, same time stamp: no rates, averages unchanged.
    Feed(0, VideoPacket(2048, 'I', 2000), sink);
    AdvanceMs(0, 1000, sink);
    Feed(0, VideoPacket(1024, 'I', 3000), sink);
    AdvanceMs(0, 1000, sink);
    Feed(0, VideoPacket(100, 'I', 2500), sink);  // time stamp went back

    std::string log = LogText();
    const char* expected[] = {
        "v[0,0](11.72/11.72)Kbps 2.00fps, PTS(11.72/11.72)Kbps 2.00fps",
        "v[0,0](0.00/11.72)Kbps 0.00fps, PTS(0.00/11.72)Kbps 0.00fps",
        "v[0,0](16.00/13.86)Kbps 1.00fps, PTS(16.00/13.86)Kbps 1.00fps",
        "v[0,0](8.00/11.91)Kbps 1.00fps, PTS(0.00/13.86)Kbps 0.00fps",
    };
    EXPECT_EQ(4, CountLines(log, "v[0,0]"));
    size_t at = 0;
    for (const char* line : expected) {
        size_t found = log.find(line, at);
        EXPECT_NE(std::string::npos, found) << line << "\n" << log.substr(at, 2000);
        if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(std::string::npos, log.find("inf"));
    EXPECT_EQ(std::string::npos, log.find("nan"));
}

TEST_F(MediaStreamTest, OnlyStreamZeroIsWatchedAndOnlyZeroAndTwoKeepStatistics) {
    const struct {
        int stream;
        bool statistics;
    } cases[] = {{1, false}, {2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream);
        auto h = Handle(0, c.stream);
        Recorder sink;
        AttachTo(h, sink.Sink());
        h->Start();
        ASSERT_TRUE(WaitOpen(c.stream));
        ASSERT_TRUE(WaitIdle(c.stream));
        Feed(c.stream, VideoPacket(100, 'I', 0, 0, Stream::kStreamSecond), sink);
        AdvanceMs(c.stream, 1000, sink);
        Feed(c.stream, VideoPacket(100, 'I', 1000, 1, Stream::kStreamSecond), sink);
        // Long past the no-video limit; two packets make sure a turn began
        // after the move.
        AdvanceMs(c.stream, 61000, sink);
        Feed(c.stream, AudioPacket(), sink);
        std::string tag = "v[0," + std::to_string(c.stream) + "]";
        EXPECT_EQ(c.statistics ? 1 : 0, CaseLogLines(tag));
        EXPECT_EQ(0, CaseLogLines("no video data"));
        WithTurningClock([&] { h->Stop(); });
    }
}

TEST_F(MediaStreamTest, DevicesOfTypeNvrOrGatewayAreNotWatched) {
    for (const char* type : {"NVR", "Gateway"}) {
        SCOPED_TRACE(type);
        TestSupport::WriteBoardFile("/etc/conf/userconfig.ini",
                                    std::string("[DEVINFO]\nDeviceType=") + type + "\n");
        Device::DeviceConfLoad();
        auto h = Handle(0, 0);
        Recorder sink;
        AttachTo(h, sink.Sink());
        h->Start();
        ASSERT_TRUE(WaitOpen(0));
        ASSERT_TRUE(WaitIdle(0));
        AdvanceMs(0, 61000, sink);
        Feed(0, AudioPacket(), sink);
        EXPECT_EQ(0, CaseLogLines("no video data"));
        WithTurningClock([&] { h->Stop(); });
    }
    std::filesystem::remove(TestSupport::BoardFile("/etc/conf/userconfig.ini"));
    Device::DeviceConfLoad();
}

int JournalLinesWith(const std::string& needle) {
    int n = 0;
    for (const std::string& line : Board::ReadJournal()) n += line.find(needle) != std::string::npos;
    return n;
}

int WorkLogAttempts() {
    return CaseLogLines("work log(0) level(11) dsts/stream text(chn,0|strm,0|exp,no_vid)");
}

TEST_F(MediaStreamTest, MainStreamWithoutVideoRestartsTheDevice) {
    auto h = Handle(0, 0);
    Recorder sink;
    AttachTo(h, sink.Sink());
    h->Start();
    ASSERT_TRUE(WaitOpen(0));
    ASSERT_TRUE(WaitIdle(0));  // the first check has started the count
    const int64_t first = Board::Clock::MonotonicMs() + 61000;  // the first report
    const int rebootsBefore = JournalLinesWith("reboot");

    // The encoder stalls: the turn waiting for a frame times out and the
    // next check finds 61 s without video. The restart's pause holds the
    // loop until the clock moves again.
    Board::Clock::Advance(61000000);
    ASSERT_TRUE(WaitFor([] { return CaseLogLines("reboot reason(reboot_by_no_video)") == 1; }));
    EXPECT_EQ(1, CaseLogLines("no video data, elasped(61s)"));
    EXPECT_EQ(1, CaseLogLines("no video data"));
    EXPECT_EQ(1, WorkLogAttempts());
    // The cause is written after its log line.
    EXPECT_TRUE(WaitFor([] {
        return TestSupport::ReadBoardFile("/etc/conf/reboot_cause.log").find("reboot_by_no_video:") !=
               std::string::npos;
    }));
    // The clock steps from one timed wait of the loop to the next (the
    // pause, the wait for a frame), each once the loop is idle, so every
    // turn sees its own time however slowly the host runs it.
    ASSERT_TRUE(TestSupport::StepClockUntil([&] { return JournalLinesWith("reboot") > rebootsBefore; }));

    // Still no video: every turn restarts again, but the work log hears
    // of it at most once a minute.
    ASSERT_TRUE(TestSupport::StepClockUntil([] { return WorkLogAttempts() >= 2; }));
    EXPECT_GT(Board::Clock::MonotonicMs(), first + 60000);
    EXPECT_GT(CaseLogLines("no video data"), 2);
    // Video again: the watch is satisfied.
    auto before = sink.Count();
    Source(0)->PutFrame(VideoPacket(100, 'I', 0), 0);
    ASSERT_TRUE(TestSupport::StepClockUntil([&] { return sink.Count() > before; }));
    EXPECT_EQ(2, WorkLogAttempts());
    WithTurningClock([&] { h->Stop(); });
}

}  // namespace
