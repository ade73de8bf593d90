// Stream quality: the bitrate controller and the audio-first manager on
// the manual clock against a host that keeps a bit rate, the QoS collector
// and a stream QoS over a real packet list.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "cloudstream/buffers/PacketListManager.h"
#include "cloudstream/buffers/StreamBufMgr.h"
#include "cloudstream/quality/BitrateControl.h"
#include "cloudstream/quality/QosCollector.h"
#include "cloudstream/session/SessionQuality.h"
#include "src/cg/board/clock.h"
#include "tests/cloudstream/cloudstream_test_util.h"
#include "tests/cloudstream/frame_feed.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::FeedFrame;
using CloudTest::FrameFeed;
using CloudTest::Has;
using CloudTest::RecordingWorkLog;

constexpr int64_t kMs = 1000;

// The host's encoder: answers the bit-rate query with its record, takes
// each change as the new current value and keeps the QoS records it gets.
// The library calls plain function pointers, so the test's one host is
// reached through a static pointer that each fixture sets.
class QualityHost {
   public:
    QualityHost() { s_host = this; }
    ~QualityHost() { s_host = nullptr; }

    StreamCallbackParam Callbacks(bool withQuery = true, bool withSet = true) {
        StreamCallbackParam p{};
        if (withQuery) p.pfGetConfigCB = &QualityHost::Get;
        if (withSet) p.pfSetConfigCB = &QualityHost::Set;
        return p;
    }
    void SetRates(int current, int minimum, int maximum) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_rate = {0, 0, current, minimum, maximum};
    }
    int Current() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_rate.current;
    }
    std::vector<int> Changes() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_changes;
    }
    std::vector<StreamQosRecord> Records() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_records;
    }

   private:
    static int Get(int code, void* out) {
        if (code != kBitrateQueryCode || !s_host) return -1;
        std::lock_guard<std::mutex> lock(s_host->m_lock);
        auto* r = static_cast<BitrateRecord*>(out);
        r->current = s_host->m_rate.current;
        r->minimum = s_host->m_rate.minimum;
        r->maximum = s_host->m_rate.maximum;
        return 0;
    }
    static int Set(int code, void* data) {
        if (!s_host) return -1;
        std::lock_guard<std::mutex> lock(s_host->m_lock);
        if (code == kBitrateSetCode) {
            const int value = static_cast<BitrateRecord*>(data)->current;
            s_host->m_changes.push_back(value);
            s_host->m_rate.current = value;
        } else if (code == kQosHostRecordCode) {
            s_host->m_records.push_back(*static_cast<StreamQosRecord*>(data));
        }
        return 0;
    }

    static QualityHost* s_host;
    std::mutex m_lock;
    BitrateRecord m_rate{0, 0, 2000000, 500000, 2000000};
    std::vector<int> m_changes;
    std::vector<StreamQosRecord> m_records;
};
QualityHost* QualityHost::s_host = nullptr;

class BitrateTest : public ::testing::Test {
   protected:
    Board::Clock::ManualScope clock_;
    QualityHost host_;
    StreamCallbackParam callbacks_ = host_.Callbacks();
};

TEST_F(BitrateTest, ModesAskForTheirTargetOnlyWithASoundRecord) {
    struct Row {
        const char* name;
        int current, minimum, maximum;
        int mode;
        std::vector<int> sent;
        const char* log;
    };
    const Row rows[] = {
        {"halve, not below the minimum", 300000, 200000, 1000000, 1, {200000}, "will switch to:200000"},
        {"halve", 1000000, 200000, 2000000, 1, {500000}, nullptr},
        {"step up", 300000, 200000, 1000000, 2, {350000}, "mode:2, will switch to:350000"},
        {"step up, not above the maximum", 980000, 200000, 1000000, 2, {1000000}, nullptr},
        {"maximum", 300000, 200000, 1000000, 0, {1000000}, nullptr},
        {"already at the maximum", 1000000, 200000, 1000000, 0, {}, "will switch to:1000000"},
        {"already at the minimum", 200000, 200000, 1000000, 1, {}, nullptr},
        {"current below the minimum", 100000, 200000, 1000000, 1, {}, "invalid bps info cur:100000"},
        {"maximum below the current", 300000, 200000, 100000, 2, {}, "invalid bps info"},
        {"no current value", 0, 200000, 1000000, 0, {}, "invalid bps info"},
        {"unknown mode", 300000, 200000, 1000000, 3, {}, "invalid mode 3!"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QualityHost host;
        host.SetRates(r.current, r.minimum, r.maximum);
        StreamCallbackParam callbacks = host.Callbacks();
        CBitrateControl ctrl(callbacks);
        const std::string log = CaptureLog([&] { ctrl.SetMode(r.mode); });
        EXPECT_EQ(r.sent, host.Changes());
        if (r.log) {
            EXPECT_TRUE(Has(log, r.log)) << log;
        }
    }
}

TEST_F(BitrateTest, WithoutBothHostCallbacksNothingIsSent) {
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "no query" : "no notification");
        QualityHost host;
        host.SetRates(300000, 200000, 1000000);
        StreamCallbackParam callbacks = host.Callbacks(which != 0, which == 0);
        CBitrateControl ctrl(callbacks);
        ctrl.StartDetect();
        Board::Clock::Advance(2000 * kMs);
        const std::string log = CaptureLog([&] {
            ctrl.SetMode(1);
            ctrl.OnFrameDropped();
            ctrl.StopDetect();
        });
        EXPECT_TRUE(Has(log, "invalid callback!")) << log;
        EXPECT_TRUE(host.Changes().empty());
    }
}

// The buffered span reported after each write, every 100 ms of seam time.
void FeedSpan(CBitrateControl& ctrl, int span, int64_t forMs) {
    for (int64_t t = 0; t < forMs; t += 100) {
        ctrl.Detect(span);
        Board::Clock::Advance(100 * kMs);
    }
    ctrl.Detect(span);
}

TEST_F(BitrateTest, ALongSpanHalvesOncePerKeepTimeAndAShortOneStepsUp) {
    host_.SetRates(2000000, 500000, 2000000);
    CBitrateControl ctrl(callbacks_);
    ctrl.Detect(5000);  // not detecting yet
    ctrl.StartDetect();
    FeedSpan(ctrl, 5000, 1900);  // the hold-off after the start
    EXPECT_TRUE(host_.Changes().empty());
    Board::Clock::Advance(100 * kMs);

    ctrl.Detect(4001);  // the condition starts
    Board::Clock::Advance(500 * kMs);
    ctrl.Detect(4001);  // held 500 ms: not more than the keep time
    EXPECT_TRUE(host_.Changes().empty());
    Board::Clock::Advance(1 * kMs);
    ctrl.Detect(4001);
    EXPECT_EQ(std::vector<int>({1000000}), host_.Changes());
    // The change restarted the condition: another 501 ms halves again.
    ctrl.Detect(4001);
    Board::Clock::Advance(501 * kMs);
    ctrl.Detect(4001);
    EXPECT_EQ(std::vector<int>({1000000, 500000}), host_.Changes());

    // Inside the band both conditions end.
    ctrl.Detect(150);
    Board::Clock::Advance(9000 * kMs);
    ctrl.Detect(300);
    Board::Clock::Advance(2000 * kMs);
    ctrl.Detect(150);
    EXPECT_EQ(2u, host_.Changes().size());
    // Below 200 ms for more than 10 s: one step of 50000 bps.
    Board::Clock::Advance(10000 * kMs);
    ctrl.Detect(150);
    EXPECT_EQ(2u, host_.Changes().size());
    Board::Clock::Advance(1 * kMs);
    ctrl.Detect(150);
    EXPECT_EQ(std::vector<int>({1000000, 500000, 550000}), host_.Changes());

    // Stopping hands the maximum back.
    ctrl.StopDetect();
    EXPECT_EQ(2000000, host_.Current());
    ctrl.Detect(5000);
    Board::Clock::Advance(1000 * kMs);
    ctrl.Detect(5000);
    EXPECT_EQ(4u, host_.Changes().size());
}

TEST_F(BitrateTest, ADropWithinTheHoldOffIsIgnoredByBothControllers) {
    host_.SetRates(2000000, 500000, 2000000);
    CBitrateControl ctrl(callbacks_);
    AudioFirstManager audio;
    ctrl.OnFrameDropped();
    audio.OnFrameDropped();  // not detecting
    EXPECT_TRUE(host_.Changes().empty());
    EXPECT_EQ(0, audio.GetMode());

    ctrl.StartDetect();
    audio.StartDetect();
    Board::Clock::Advance(1999 * kMs);
    ctrl.OnFrameDropped();
    audio.OnFrameDropped();
    EXPECT_TRUE(host_.Changes().empty());
    EXPECT_EQ(0, audio.GetMode());

    Board::Clock::Advance(1 * kMs);
    ctrl.OnFrameDropped();
    audio.OnFrameDropped();
    EXPECT_EQ(std::vector<int>({1000000}), host_.Changes());
    EXPECT_EQ(1, audio.GetMode());

    audio.SetMode(0);
    Board::Clock::Advance(1999 * kMs);
    ctrl.OnFrameDropped();
    audio.OnFrameDropped();
    EXPECT_EQ(1u, host_.Changes().size());
    EXPECT_EQ(0, audio.GetMode());
    Board::Clock::Advance(1 * kMs);
    ctrl.OnFrameDropped();
    audio.OnFrameDropped();
    EXPECT_EQ(std::vector<int>({1000000, 500000}), host_.Changes());
    EXPECT_EQ(1, audio.GetMode());
}

TEST(AudioFirstTest, SwitchesAfterALongSpanAndBackAfterMoreThanEightQuietSeconds) {
    Board::Clock::ManualScope clock;
    AudioFirstManager audio;
    audio.StartDetect();
    Board::Clock::Advance(2000 * kMs);

    audio.Detect(4001);
    Board::Clock::Advance(500 * kMs);
    audio.Detect(4001);
    EXPECT_EQ(0, audio.GetMode());
    Board::Clock::Advance(1 * kMs);
    std::string log = CaptureLog([&] { audio.Detect(4001); });
    EXPECT_EQ(1, audio.GetMode());
    EXPECT_TRUE(Has(log, "audio first mode switch to 1")) << log;

    // A span inside the band restarts the quiet time.
    audio.Detect(400);
    Board::Clock::Advance(8000 * kMs);
    audio.Detect(500);
    audio.Detect(499);
    Board::Clock::Advance(8000 * kMs);
    audio.Detect(499);
    EXPECT_EQ(1, audio.GetMode());
    Board::Clock::Advance(1 * kMs);
    audio.Detect(499);
    EXPECT_EQ(0, audio.GetMode());

    audio.SetMode(1);
    audio.StopDetect();
    EXPECT_EQ(0, audio.GetMode());
}

TEST_F(BitrateTest, TheSessionLeavesOutNonKeyVideoInAudioFirstModeAndReturnsAtAKeyFrame) {
    host_.SetRates(2000000, 500000, 2000000);
    SessionQuality quality(callbacks_);
    struct Frame {
        bool key, video;
    };
    const Frame p{false, true}, i{true, true}, a{false, false};
    // The switch off: every frame goes, nothing is watched.
    quality.UpdateAudioFirstDetect(false, true, 9000);
    quality.AudioFirst().SetMode(1);
    EXPECT_FALSE(quality.LeaveOut(false, p.key, p.video));
    quality.AudioFirst().SetMode(0);

    quality.UpdateAudioFirstDetect(true, true, 9000);
    quality.UpdateBitrateDetect(true, true, 9000);
    Board::Clock::Advance(2000 * kMs);
    quality.UpdateAudioFirstDetect(true, true, 9000);
    quality.UpdateBitrateDetect(true, true, 9000);
    Board::Clock::Advance(501 * kMs);
    quality.UpdateAudioFirstDetect(true, true, 9000);
    quality.UpdateBitrateDetect(true, true, 9000);
    ASSERT_EQ(1, quality.AudioFirst().GetMode());
    EXPECT_EQ(std::vector<int>({1000000}), host_.Changes());

    // The copy takes the mode at once while it is normal.
    EXPECT_TRUE(quality.LeaveOut(true, p.key, p.video));
    EXPECT_FALSE(quality.LeaveOut(true, a.key, a.video));
    EXPECT_FALSE(quality.LeaveOut(true, i.key, i.video));
    // Back to normal: non-key video stays out until the next key frame.
    quality.AudioFirst().SetMode(0);
    EXPECT_TRUE(quality.LeaveOut(true, p.key, p.video));
    EXPECT_FALSE(quality.LeaveOut(true, i.key, i.video));
    EXPECT_FALSE(quality.LeaveOut(true, p.key, p.video));

    // Not sending any more: both stop, the maximum goes back to the host.
    quality.AudioFirst().SetMode(1);
    quality.UpdateAudioFirstDetect(true, false, 0);
    quality.UpdateBitrateDetect(true, false, 0);
    EXPECT_EQ(0, quality.AudioFirst().GetMode());
    EXPECT_EQ(2000000, host_.Current());
}

// --- QoS ---------------------------------------------------------------------

class QosTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_EQ(1, store_.Init(1 << 20));
        list_.Init(&store_, "relay");
        list_.SetIdentity(0, 1, 7);
        list_.SetDuration(100000);
    }
    // count frames of 40 ms and 1000 bytes, a key frame each 25, read at once.
    void Feed(int count) {
        for (int i = 0; i < count; ++i) {
            FeedFrame f{next_};
            f.key = next_ % 1000 == 0;
            f.length = 1000;
            feed_.Write(f, {&list_});
            next_ += 40;
            Board::Clock::Advance(40 * kMs);
            int status = 0;
            list_.ReleaseReadBuffer(list_.GetReadBuffer(&status, 0, 0, 0));
        }
    }

    Board::Clock::ManualScope clock_;
    QualityHost host_;
    StreamCallbackParam callbacks_ = host_.Callbacks();
    StreamBufMgr store_;
    FrameFeed feed_{store_};
    PacketListManager list_;
    RecordingWorkLog log_;
    uint32_t next_ = 0;
};

TEST_F(QosTest, GopCostsCountFromTwoAndThreeSeconds) {
    StreamQos qos(&log_, nullptr);
    const struct {
        int costMs;
        int mid, low;
    } rows[] = {{1999, 0, 0}, {2000, 1, 0}, {2999, 1, 0}, {3000, 0, 1}, {60000, 0, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.costMs);
        qos.AddGop(r.costMs, 700, 1000);
        const StreamQosStats s = qos.TakeStats();
        EXPECT_EQ(r.mid, s.midGops);
        EXPECT_EQ(r.low, s.lowGops);
        EXPECT_EQ(700, s.videoBytesSent);
        EXPECT_EQ(1000, s.bytesSent);
        EXPECT_EQ(0, qos.TakeStats().bytesSent);  // taken once
    }
}

TEST_F(QosTest, ReportsWriteDropRatioBitRateAndDuration) {
    StreamQos qos(&log_, nullptr);
    EXPECT_FALSE(qos.Start(nullptr, 1, 0));
    ASSERT_TRUE(qos.Start(&list_, 1, 0));
    EXPECT_TRUE(Has(CaptureLog([&] { EXPECT_TRUE(qos.Start(&list_, 1, 0)); }), "already started."));

    // No frames: nothing divides by zero.
    Board::Clock::Advance(5000 * kMs);
    qos.Report();
    ASSERT_EQ(1u, log_.Lines().size());
    RecordingWorkLog::Line line = log_.Lines()[0];
    EXPECT_EQ(12, line.level);
    EXPECT_EQ("srel", line.module);
    EXPECT_EQ("qos", line.action);
    EXPECT_EQ("chn,1|strm,0|in,0|drp,0|drpr,0.000000|mid,0|low,0|bitrate,0|dur,5", line.text);

    // Two periods of 4 s; the sender's bytes over the 8 s they covered.
    log_.Clear();
    Feed(100);
    qos.TakePeriod();
    Feed(100);
    qos.TakePeriod();
    qos.AddGop(2500, 800000, 1024000);  // 1024000 bytes in 8 s: 1000 kbit/s on 1024
    qos.Report();
    ASSERT_EQ(1u, log_.Lines().size());
    EXPECT_TRUE(Has(log_.Lines()[0].text, "|in,200|drp,0|drpr,0.000000|mid,1|low,0|bitrate,1000|dur,8"))
        << log_.Lines()[0].text;

    qos.Stop();
    EXPECT_FALSE(qos.Started());
    Feed(100);
    qos.TakePeriod();  // stopped: counts nothing
    EXPECT_EQ(0, qos.TakeStats().framesIn);
}

TEST_F(QosTest, DropsCountInTheRatio) {
    StreamQos qos(&log_, nullptr);
    list_.SetDuration(1000);  // the list keeps a second: older groups drop
    ASSERT_TRUE(qos.Start(&list_, 0, 0));
    for (int i = 0; i < 100; ++i) {
        FeedFrame f{next_};
        f.key = i % 10 == 0;
        feed_.Write(f, {&list_});  // nobody reads
        next_ += 40;
        Board::Clock::Advance(40 * kMs);
    }
    qos.TakePeriod();
    const StreamQosStats s = qos.TakeStats();
    ASSERT_EQ(100, s.framesIn);
    ASSERT_GT(s.dropped, 0);
    // Back into the record for the line.
    qos.Stop();
    ASSERT_TRUE(qos.Start(&list_, 0, 0));
    for (int i = 0; i < 100; ++i) {
        FeedFrame f{next_};
        f.key = i % 10 == 0;
        feed_.Write(f, {&list_});
        next_ += 40;
        Board::Clock::Advance(40 * kMs);
    }
    qos.TakePeriod();
    qos.Report();
    const std::string text = log_.Lines().back().text;
    int in = 0, drp = 0;
    double drpr = 0;
    ASSERT_EQ(3, std::sscanf(text.c_str(), "chn,0|strm,0|in,%d|drp,%d|drpr,%lf", &in, &drp, &drpr)) << text;
    EXPECT_EQ(100, in);
    EXPECT_GT(drp, 0);
    EXPECT_NEAR(static_cast<double>(drp) / in, drpr, 1e-6);
}

TEST_F(QosTest, CollectorSendsDueRecordsAndAFinalOneOnRemoval) {
    CQosCollector collector(callbacks_);
    std::string log = CaptureLog([&] {
        collector.AddBuffer(nullptr);
        collector.RemoveBuffer(nullptr);
        collector.AddBuffer(&list_);
        collector.AddBuffer(&list_);
    });
    EXPECT_TRUE(Has(log, "invalid buffer added!")) << log;
    EXPECT_TRUE(Has(log, "invalid buffer to remove!")) << log;
    EXPECT_TRUE(Has(log, "has added buffer")) << log;
    EXPECT_EQ(1, collector.Count());

    // The first period begins 2000 ms after registration; a record is due
    // at the first poll more than 990 ms into a period.
    collector.CheckBufferQos();
    Board::Clock::Advance(2000 * kMs);
    collector.CheckBufferQos();
    Feed(24);  // 960 ms
    collector.CheckBufferQos();
    EXPECT_TRUE(host_.Records().empty());
    Feed(1);
    collector.CheckBufferQos();
    ASSERT_EQ(1u, host_.Records().size());
    StreamQosRecord r = host_.Records()[0];
    EXPECT_EQ(1, r.channel);
    EXPECT_EQ(0, r.streamIndex);
    EXPECT_EQ(7, r.third);
    EXPECT_EQ(25, r.read);
    EXPECT_EQ(25000, r.readBytes);
    collector.CheckBufferQos();
    EXPECT_EQ(1u, host_.Records().size());  // the next period has just begun

    collector.RemoveBuffer(&list_);
    ASSERT_EQ(2u, host_.Records().size());
    r = host_.Records()[1];
    EXPECT_EQ(1, r.channel);
    EXPECT_EQ(7, r.third);
    EXPECT_EQ(-1, r.buffered);
    EXPECT_EQ(-1, r.dropped);
    EXPECT_EQ(-1, r.read);
    EXPECT_EQ(-1, r.readBytes);
    EXPECT_EQ(0, collector.Count());
    log = CaptureLog([&] { collector.RemoveBuffer(&list_); });
    EXPECT_TRUE(Has(log, "has removed buffer")) << log;
    EXPECT_EQ(2u, host_.Records().size());
}

TEST_F(QosTest, CollectorThreadStartsAndStops) {
    CQosCollector collector(callbacks_);
    collector.SetCanQos(true);
    EXPECT_TRUE(collector.GetCanQos());
    collector.AddBuffer(&list_);
    collector.Start();
    collector.Start();  // one thread
    EXPECT_TRUE(collector.Running());
    Board::Clock::Advance(5000 * kMs);
    Feed(10);
    collector.Stop();
    EXPECT_FALSE(collector.Running());
    collector.RemoveBuffer(&list_);
    // Whatever the polls sent, the final record is the last.
    ASSERT_FALSE(host_.Records().empty());
    EXPECT_EQ(-1, host_.Records().back().read);
}

}  // namespace
