// Stream statistics: the 15 s windows and the frame interval estimate, the
// stream report's counters (also while the intake writes), the timing
// watch, the online statistics behind the connection report and the status
// report's text.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bases/common/media_frame.h"
#include "cloudstream/session/SessionStatistics.h"

namespace {

constexpr int64_t kStart = 100000;  // monotonic ms of a test's first frame

struct Frame {
    bool video;
    int64_t at;  // ms after kStart
    int64_t bytes;
};

// Video frames every stepMs from fromMs up to (not including) toMs.
void AddVideo(std::vector<Frame>* frames, int64_t fromMs, int64_t toMs, int64_t stepMs, int64_t bytes = 1000) {
    for (int64_t t = fromMs; t < toMs; t += stepMs) frames->push_back({true, t, bytes});
}

// Feeds the frames in order; the closed windows' summaries.
std::vector<StreamWindowSummary> Feed(SessionStatistics& stats, const std::vector<Frame>& frames) {
    std::vector<StreamWindowSummary> closed;
    for (const Frame& f : frames) {
        StreamWindowSummary s;
        if (stats.AddFrame(f.video, f.bytes, kStart + f.at, &s)) closed.push_back(s);
    }
    return closed;
}

TEST(StatisticsTest, FrameIntervalFollowsTheWindowAndItsGaps) {
    struct Row {
        const char* name;
        std::vector<Frame> frames;
        std::vector<int> spans;  // of the windows closed, in order
    };
    std::vector<Row> rows;
    {
        // The first window counts its opening frame: 15000 / 376.
        Row r{"25 fps", {}, {39, 40}};
        AddVideo(&r.frames, 0, 30001, 40);
        rows.push_back(r);
    }
    {
        // 375 frames at 40 ms, an 800 ms pause, then on: 15000 ms over
        // the frames counted.
        Row r{"gap of 800 ms keeps the estimate", {}, {}};
        AddVideo(&r.frames, 0, 7000, 40);
        AddVideo(&r.frames, 7760, 15001, 40);
        r.spans = {static_cast<int>(15000 / static_cast<int64_t>(r.frames.size()))};
        rows.push_back(r);
    }
    {
        Row r{"gap of 801 ms resets to 33, the next window estimates again", {}, {33, 40}};
        AddVideo(&r.frames, 0, 7000, 40);
        AddVideo(&r.frames, 7761, 30002, 40);
        rows.push_back(r);
    }
    {
        Row r{"frames every 10 ms raised to 25", {}, {25}};
        AddVideo(&r.frames, 0, 15001, 10);
        rows.push_back(r);
    }
    {
        Row r{"audio alone: no video, 33", {}, {33}};
        for (int64_t t = 0; t < 15041; t += 64) r.frames.push_back({false, t, 160});
        rows.push_back(r);
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::atomic<int64_t> lastVideo{0};
        SessionStatistics stats(lastVideo);
        std::vector<int> spans;
        for (const StreamWindowSummary& s : Feed(stats, row.frames)) spans.push_back(s.span);
        EXPECT_EQ(spans, row.spans);
    }
}

TEST(StatisticsTest, TenFramesInAWindowGiveFiveHundredWhileAnotherStreamFlows) {
    // The second stream's frames every 40 ms keep the process's last video
    // time fresh, so the main stream's 1500 ms steps are no encoder stall.
    std::atomic<int64_t> lastVideo{0};
    SessionStatistics main(lastVideo);
    SessionStatistics second(lastVideo);
    std::vector<StreamWindowSummary> closed;
    for (int64_t t = 0; t <= 15000; t += 20) {
        StreamWindowSummary s;
        if (t % 1500 == 0 && main.AddFrame(true, 5000, kStart + t, &s)) closed.push_back(s);
        if (t % 40 == 20) second.AddFrame(true, 800, kStart + t, &s);
    }
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].span, 500);
    EXPECT_LT(closed[0].videoFps, 5.0);
    EXPECT_NEAR(closed[0].videoFps, 11 * 1000.0 / 15000, 1e-9);
}

TEST(StatisticsTest, RatesOfTheWindowAndTheTotals) {
    std::atomic<int64_t> lastVideo{0};
    SessionStatistics stats(lastVideo);
    std::vector<Frame> frames;
    // Window 1: 25 fps of 4000 bytes and audio of 160 bytes every 20 ms;
    // window 2: frames of 2000 bytes.
    AddVideo(&frames, 0, 15000, 40, 4000);
    for (int64_t t = 0; t < 15000; t += 20) frames.push_back({false, t, 160});
    std::stable_sort(frames.begin(), frames.end(), [](const Frame& a, const Frame& b) { return a.at < b.at; });
    AddVideo(&frames, 15000, 30001, 40, 2000);
    const std::vector<StreamWindowSummary> closed = Feed(stats, frames);
    ASSERT_EQ(closed.size(), 2u);
    // 375 frames of 4000 bytes and the closing one of 2000 in 15000 ms.
    EXPECT_EQ(closed[0].videoKbps, (375 * 4000LL + 2000) * 8000 / 15000 / 1024);
    EXPECT_EQ(closed[0].audioKbps, 750 * 160LL * 8000 / 15000 / 1024);
    EXPECT_NEAR(closed[0].videoFps, 376 * 1000.0 / 15000, 1e-9);
    EXPECT_EQ(closed[1].videoKbps, 375 * 2000LL * 8000 / 15000 / 1024);
    EXPECT_EQ(closed[1].videoKbpsTotal, (375 * 4000LL + 376 * 2000) * 8000 / 30000 / 1024);
    EXPECT_EQ(closed[1].audioKbps, 0);
}

TEST(StatisticsTest, RestartAndALargeFrameStartTheEstimateAfresh) {
    std::atomic<int64_t> lastVideo{0};
    SessionStatistics stats(lastVideo);
    std::vector<Frame> frames;
    AddVideo(&frames, 0, 10000, 40);
    EXPECT_TRUE(Feed(stats, frames).empty());
    // A configuration change at 10 s: nothing closes before 25 s, and the
    // window counts its opening frame (15000 / 376).
    stats.Restart(kStart + 10000);
    frames.clear();
    AddVideo(&frames, 10000, 25001, 40);
    std::vector<StreamWindowSummary> closed = Feed(stats, frames);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].span, 39);
    EXPECT_NEAR(closed[0].videoFpsTotal, 25.0, 0.1);

    stats.InvalidateSpan();
    frames.clear();
    AddVideo(&frames, 25040, 40001, 40);
    closed = Feed(stats, frames);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].span, 33);
}

TEST(StatisticsTest, TheStreamReportTakesItsCountersWhileTheIntakeWrites) {
    std::atomic<int64_t> lastVideo{0};
    SessionStatistics stats(lastVideo);
    constexpr int kFrames = 20000;
    std::atomic<bool> done{false};
    int64_t frames = 0;
    int64_t bytes = 0;
    std::thread intake([&] {
        StreamWindowSummary s;
        for (int i = 0; i < kFrames; ++i) stats.AddFrame(i % 3 != 0, 10, kStart + i, &s);
        done = true;
    });
    // Each take is one consistent period: nothing is lost or counted twice.
    for (;;) {
        const bool last = done.load();
        StreamRateCounters video;
        StreamRateCounters audio;
        stats.TakeReportCounters(&video, &audio);
        frames += video.frames + audio.frames;
        bytes += video.bytes + audio.bytes;
        EXPECT_EQ(video.bytes, video.frames * 10);
        if (last) break;
    }
    intake.join();
    EXPECT_EQ(frames, kFrames);
    EXPECT_EQ(bytes, kFrames * 10);
}

MediaFrameHeader TimingFrame(bool video, uint32_t ts, char type = 'P', uint8_t codec = 6) {
    MediaFrameHeader f{};
    f.mediaType = video ? kMediaFrameVideo : kMediaFrameAudio;
    f.timeStamp = ts;
    f.timeMs = 1700000000000ULL;
    f.frameType = static_cast<uint8_t>(type);
    f.codec = codec;
    return f;
}

TEST(StatisticsTest, TimingWatchFindings) {
    constexpr int64_t kNow = 1700000000000LL;
    struct Row {
        const char* name;
        std::vector<MediaFrameHeader> frames;
        int64_t now;
        std::vector<int> codes;  // of the last frame
    };
    MediaFrameHeader lateKey = TimingFrame(true, 0, 'I');
    lateKey.timeMs = kNow + 10001;
    MediaFrameHeader slackKey = TimingFrame(true, 0, 'I');
    slackKey.timeMs = kNow - 10000;
    const std::vector<Row> rows = {
        {"first frame only sets its time stamp", {TimingFrame(true, 5000)}, kNow, {}},
        {"a step of 200 ms", {TimingFrame(true, 1000), TimingFrame(true, 1200)}, kNow, {}},
        {"a step of 201 ms", {TimingFrame(true, 1000), TimingFrame(true, 1201)}, kNow, {4}},
        {"a step backwards", {TimingFrame(true, 1000), TimingFrame(true, 990)}, kNow, {4, 3}},
        {"the media keep their own time stamps",
         {TimingFrame(true, 1000), TimingFrame(false, 50000), TimingFrame(true, 1040)}, kNow, {}},
        {"a time stamp that wraps forward", {TimingFrame(true, 0xFFFFFFF0u), TimingFrame(true, 20)}, kNow, {}},
        {"a key frame 10001 ms ahead of the wall clock", {lateKey}, kNow, {2}},
        {"a key frame 10000 ms behind", {slackKey}, kNow, {}},
        {"audio in AAC", {TimingFrame(false, 0, 'P', 4)}, kNow, {5}},
        {"audio in G.711 u-law", {TimingFrame(false, 0, 'P', 7)}, kNow, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StreamTimingWatch watch;
        std::vector<StreamTimingWatch::Finding> found;
        for (const MediaFrameHeader& f : row.frames) found = watch.Check(f, row.now);
        std::vector<int> codes;
        for (const auto& f : found) codes.push_back(f.code);
        EXPECT_EQ(codes, row.codes);
    }
    StreamTimingWatch watch;
    watch.Check(TimingFrame(false, 1000), kNow);
    const auto found = watch.Check(TimingFrame(false, 500), kNow);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].record.previousTs, 1000u);
    EXPECT_EQ(found[1].record.currentTs, 500u);
    EXPECT_EQ(found[1].record.medium, 0);
}

TEST(StatisticsTest, ConnectionReportFindings) {
    constexpr int64_t kWall = 1700000000000LL;
    constexpr int64_t kMin = 60000;
    struct Row {
        const char* name;
        int flaps;              // offline/online pairs before the report
        int64_t offlineFor;     // then offline for this long (0: stays online)
        bool reconnect;         // and back online before the report
        std::vector<int> codes;
    };
    const std::vector<Row> rows = {
        {"two reconnections (five changes): flapping", 2, 0, false, {13}},
        {"one reconnection and the first login: four changes", 1, 0, false, {}},
        {"offline over 600 s", 0, 10 * kMin + 1, false, {14}},
        {"offline exactly 600 s", 0, 10 * kMin, false, {}},
        {"back after 600 s offline", 0, 10 * kMin, true, {14}},
        {"back after a short outage", 0, kMin, true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SessionOnlineStats online;
        int64_t now = kWall;
        online.NoteOnline(now);
        for (int i = 0; i < row.flaps; ++i) {
            online.NoteOffline(now += 1000);
            online.NoteOnline(now += 1000);
        }
        if (row.offlineFor) {
            online.NoteOffline(now += 1000);
            now += row.offlineFor;
            if (row.reconnect) online.NoteOnline(now);
        }
        // The first report counts the first login's change too.
        std::vector<int> codes;
        for (const auto& f : online.TakeReport(now)) codes.push_back(f.first);
        EXPECT_EQ(codes, row.codes);
    }
}

TEST(StatisticsTest, ConnectionReportClearsWhatItReported) {
    constexpr int64_t kWall = 1700000000000LL;
    SessionOnlineStats online;
    online.NoteOnline(kWall);
    online.NoteOffline(kWall + 1000);
    online.NoteOnline(kWall + 1000 + 700000);
    auto found = online.TakeReport(kWall + 800000);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, 14);
    EXPECT_EQ(found[0].second.offlineTime, kWall + 1000);
    EXPECT_EQ(found[0].second.longOfflineReconnectTime, kWall + 1000 + 700000);
    // The change count is reset before the long-offline finding.
    EXPECT_EQ(found[0].second.onlineTransitions, 0);
    // Latch, times and changes are cleared: the next report is empty.
    EXPECT_TRUE(online.TakeReport(kWall + 1400000).empty());
    EXPECT_EQ(online.Snapshot().onlineTransitions, 0);
    // Still offline on the next report: reported again.
    online.NoteOffline(kWall + 1500000);
    EXPECT_EQ(online.TakeReport(kWall + 2200000).size(), 1u);
    EXPECT_EQ(online.TakeReport(kWall + 2800000).size(), 1u);
}

TEST(StatisticsTest, StatusText) {
    struct Row {
        const char* name;
        StreamStatusItems items;
        bool any;
        std::string text;
    };
    auto make = [](auto fill) {
        StreamStatusItems i;
        fill(i);
        return i;
    };
    const std::vector<Row> rows = {
        {"nothing to report", StreamStatusItems{}, false, "chn,0"},
        {"mute alone", make([](StreamStatusItems& i) { i.mute = 1; }), true, "chn,0|mute,1"},
        {"video missing on channel 1", make([](StreamStatusItems& i) { i.channel = 1; i.videoMissing = true; }),
         true, "chn,1|video,0"},
        {"every item in order", make([](StreamStatusItems& i) {
             i.videoMissing = i.audioMissing = true;
             i.largeFrames = 2;
             i.unsync = 3;
             i.mute = 1;
             i.longEvents = 4;
             i.sdCreateFail = 5;
             i.sdReadFail = 6;
             i.sdWriteFail = 7;
         }),
         true, "chn,0|video,0|audio,0|largegop,2|unsync,3|mute,1|longevt,4|sdcreatefail,5|sdreadfail,6|sdwritefail,7"},
        {"an SD-card count alone", make([](StreamStatusItems& i) { i.sdWriteFail = 1; }), true,
         "chn,0|sdwritefail,1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.items.AnyToReport(), row.any);
        EXPECT_EQ(BuildStatusText(row.items), row.text);
    }
}

TEST(StatisticsTest, StatusTextStaysBelow256Characters) {
    struct Row {
        size_t before;
        bool appended;  // "|mute,1": 7 characters
    };
    for (const Row& row : {Row{248, true}, Row{249, false}, Row{255, false}}) {
        SCOPED_TRACE(row.before);
        std::string text(row.before, 'x');
        AppendStatusItem(&text, "mute", 1);
        EXPECT_EQ(text.size(), row.appended ? row.before + 7 : row.before);
        EXPECT_LT(text.size(), 256u);
    }
    StreamStatusItems most;
    most.channel = most.largeFrames = most.unsync = most.mute = most.longEvents = -2147483647 - 1;
    most.sdCreateFail = most.sdReadFail = most.sdWriteFail = -2147483647 - 1;
    most.videoMissing = most.audioMissing = true;
    const std::string text = BuildStatusText(most);
    EXPECT_LT(text.size(), 256u);
    EXPECT_EQ(text.rfind("chn,-2147483648|video,0|audio,0|largegop,-2147483648", 0), 0u);
}

}  // namespace

namespace {

TEST(StatisticsTest, DirectUploadReportText) {
    struct Row {
        const char* name;
        DirectUploadQos qos;
        std::string text;
    };
    auto make = [](auto fill) {
        DirectUploadQos q;
        fill(q);
        return q;
    };
    const std::vector<Row> rows = {
        {"no direct-writing time: nothing, whatever else counted",
         make([](DirectUploadQos& q) { q.switchNum = 3; q.type = 2; }), ""},
        {"time alone, no uploader", make([](DirectUploadQos& q) { q.directTick = 1500; }), "directtick,1500"},
        {"the uploader's type, zero counts left out",
         make([](DirectUploadQos& q) {
             q.directTick = 10;
             q.type = 0;
             q.succNum = 0;
         }),
         "directtick,10|type,0"},
        {"every count in order, negative ones left out", make([](DirectUploadQos& q) {
             q.directTick = 1;
             q.type = 2;
             q.succNum = 1;
             q.succSpan = 2;
             q.failNum = 3;
             q.upFailNum = 4;
             q.failSpan = -5;
             q.failIo = 6;
             q.switchNum = 7;
             q.rawRelayFile = 8;
             q.directFail = 9;
             q.idxFail = 10;
             q.rawRelayFail = 11;
         }),
         "directtick,1|type,2|succnum,1|succspan,2|failnum,3|upfailnum,4|failio,6|switchnum,7|rawrelayfile,8|"
         "directfail,9|idxfail,10|rawrelayfail,11"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(BuildDirectUploadQosText(row.qos), row.text);
    }
}

}  // namespace
