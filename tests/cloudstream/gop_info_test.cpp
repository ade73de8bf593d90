// GOP information of a session: the static records with an idle engine
// and with an engine that turns static, the sender's static span,
// the upload-path state machine with its GOP tags, and the key-frame list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloudstream/buffers/PacketListManager.h"
#include "cloudstream/buffers/StreamGopInfo.h"
#include "cloudstream/session/UploadState.h"
#include "src/cg/board/clock.h"
#include "tests/cloudstream/cloudstream_test_util.h"
#include "tests/cloudstream/frame_feed.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::FeedFrame;
using CloudTest::FrameFeed;
using CloudTest::Has;

constexpr int64_t kWall = CloudTest::kFeedWallBase;
constexpr int kGop = 25;
constexpr int kFrameMs = 40;

StreamFrameDesc GopFrame(int n) {
    StreamFrameDesc d{};
    d.mediaType = kMediaFrameVideo;
    d.isKey = n % kGop == 0;
    d.span = kFrameMs;
    d.startTime = static_cast<uint32_t>(n * kFrameMs);
    return d;
}
int64_t GopCamera(int n) { return kWall + n * kFrameMs; }

// An engine whose answers the test sets.
class ScriptedEngine : public StaticTagManager {
   public:
    void GetVideoStatic(StaticVideoState* out) override { *out = state; }
    void SetStaticStatus(int s) override { fed.push_back(s); }
    StaticVideoState state{0, 1, 0};
    std::vector<int> fed;
};

TEST(StreamGopInfo, WithAnIdleEngineEveryRecordIsNonStaticAndASeventhOverwritesTheOldest) {
    // The own engine, never fed: never static.
    StreamGopInfo info;
    std::string log = CaptureLog([&] {
        for (int n = 0; n < 7 * kGop; ++n) EXPECT_EQ(0, info.UpdateStaticParam(GopFrame(n), GopCamera(n)));
    });
    StreamGopRecord r{};
    EXPECT_FALSE(info.FindRecord(GopCamera(0), &r));  // overwritten by the seventh
    for (int g = 1; g < 7; ++g) {
        SCOPED_TRACE(g);
        ASSERT_TRUE(info.FindRecord(GopCamera(g * kGop), &r));
        EXPECT_EQ(0, r.isStatic);
        EXPECT_EQ(0, r.span);
        EXPECT_EQ(static_cast<uint32_t>(g * kGop * kFrameMs), r.keyStart);
    }
    EXPECT_EQ(GopCamera(6 * kGop), info.GetLastStaticTime());

    StaticSendRecord sender{1, 5, 123};
    log = CaptureLog([&] { EXPECT_EQ(0, info.UpdateSendedStaticParam(GopCamera(0), &sender)); });
    EXPECT_TRUE(Has(log, "cannot search static info of " + std::to_string(GopCamera(0))));
    EXPECT_EQ(0, sender.isStatic);
    EXPECT_EQ(0, sender.lastTime);
    sender = {1, 5, 123};
    EXPECT_EQ(0, info.UpdateSendedStaticParam(0, &sender));
    EXPECT_EQ(0, sender.tag);
    // Nothing static, nothing to tag.
    info.SetStaticTagTime(GopCamera(5 * kGop));
    info.SetStaticTagTime(GopCamera(6 * kGop));
    EXPECT_FALSE(info.TakeStaticTagRecord(&r));
}

TEST(StreamGopInfo, AStaticGopIsRecordedOnceTheEngineHasSeenItsEnd) {
    ScriptedEngine engine;
    StreamGopInfo info(&engine);
    std::vector<int> results;
    auto feed = [&](int from, int to) {
        for (int n = from; n < to; ++n) results.push_back(info.UpdateStaticParam(GopFrame(n), GopCamera(n)));
    };
    feed(0, 10);  // a first GOP, not static: its key frame is recorded
    engine.state = {1, 2, GopCamera(10)};
    feed(10, kGop + 5);  // static; the second GOP begins
    // The engine's last static time has not reached the second key frame:
    // the first GOP waits.
    StreamGopRecord r{};
    ASSERT_TRUE(info.FindRecord(GopCamera(0), &r));
    EXPECT_EQ(0, r.isStatic);
    engine.state.lastStaticTime = GopCamera(kGop);
    feed(kGop + 5, kGop + 6);
    ASSERT_TRUE(info.FindRecord(GopCamera(0), &r));
    EXPECT_EQ(1, r.isStatic);
    EXPECT_EQ(kGop * kFrameMs, r.span);
    EXPECT_EQ(2, r.tag);
    engine.state = {0, 2, 0};
    feed(kGop + 6, 2 * kGop + 2);  // motion, then a third GOP
    ASSERT_TRUE(info.FindRecord(GopCamera(kGop), &r));
    EXPECT_EQ(0, r.isStatic);
    ASSERT_TRUE(info.FindRecord(GopCamera(2 * kGop), &r));

    std::vector<int> changes;
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i]) changes.push_back(results[i] * 1000 + static_cast<int>(i));
    }
    EXPECT_EQ(std::vector<int>({kGopStaticBecame * 1000 + 10, kGopStaticEnded * 1000 + kGop + 6}),
              changes);

    // The sender sees the static GOP and its span.
    StaticSendRecord sender{};
    EXPECT_EQ(kGop * kFrameMs, info.UpdateSendedStaticParam(GopCamera(0), &sender));
    EXPECT_EQ(1, sender.isStatic);
    EXPECT_EQ(2, sender.tag);
    // A static tag for the GOP before the sent key frame, once; then the end.
    info.SetStaticTagTime(GopCamera(0));
    info.SetStaticTagTime(GopCamera(kGop));
    ASSERT_TRUE(info.TakeStaticTagRecord(&r));
    EXPECT_EQ(1, r.isStatic);
    info.MarkStaticTagSent();
    EXPECT_FALSE(info.TakeStaticTagRecord(&r));
    info.SetStaticTagTime(GopCamera(2 * kGop));
    ASSERT_TRUE(info.TakeStaticTagRecord(&r));
    EXPECT_EQ(0, r.isStatic);
    info.MarkStaticTagSent();
    info.ResetConnectionState();
    EXPECT_FALSE(info.TakeStaticTagRecord(&r));

    info.SetStaticStatus(1);
    EXPECT_EQ(std::vector<int>({1}), engine.fed);
}

TEST(StreamGopInfo, StaticSpanWindow) {
    struct Row {
        const char* name;
        StaticSendRecord sender;
        int64_t frame;
        bool inside;
        int64_t lastAfter;
    };
    const int64_t t = kWall + 100000;
    const Row rows[] = {
        {"not static", {0, 1, t}, t + 10, false, t},
        {"no span yet", {1, 1, 0}, t, false, t},
        {"at the start", {1, 1, t}, t, true, t},
        {"at the span's end", {1, 1, t}, t + 60000, true, t},
        {"past the span", {1, 1, t}, t + 60001, false, t + 60001},
        {"3000 ms before", {1, 1, t}, t - 3000, true, t},
        {"3001 ms before", {1, 1, t}, t - 3001, false, t - 3001},
    };
    StreamGopInfo info;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StaticSendRecord s = r.sender;
        EXPECT_EQ(r.inside, info.CheckStaticSpan(&s, r.frame, 60000));
        EXPECT_EQ(r.lastAfter, s.lastTime);
    }
}

TEST(UploadState, PathSwitchesWithTheSaversStatus) {
    Board::Clock::ManualScope clock;
    CloudTest::RecordingWorkLog workLog;
    UploadState state(&workLog);
    const UploadStatus direct{1, 1, 1, 1, 1, 0};
    const UploadStatus notWritable{1, 1, 1, 1, 0, 0};
    const UploadStatus directData{1, 1, 1, 1, 1, 1};
    struct Step {
        const char* name;
        int64_t advanceMs;
        UploadStatus status;
        bool mayReturn;
        int result;
        int path;
        bool needToken;
        const char* log;
    };
    const Step steps[] = {
        {"relay time begins", 0, direct, true, 0, 1, true, nullptr},
        {"10 s on relay", 10000, direct, true, 0, 1, true, nullptr},
        {"past 10 s: direct", 1, direct, true, 1, 2, false, "no need to query token"},
        {"stays direct", 1, direct, true, 0, 2, false, nullptr},
        {"not writable, no return", 1, notWritable, false, 0, 2, true, "need to query token"},
        {"not writable, return", 1, notWritable, true, 2, 1, true,
         "raw data upload mode switched to 1"},
        {"back on relay for 10 s", 1, direct, true, 0, 1, true, nullptr},
        {"direct data kept on relay", 10001, directData, true, 0, 1, true, nullptr},
        {"direct again", 1, direct, true, 1, 2, false, "raw data upload mode switched to 2"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        Board::Clock::Advance(s.advanceMs * 1000);
        int result = -1;
        std::string log = CaptureLog([&] { result = state.UpdateUploadMode(false, s.status, 10, s.mayReturn); });
        EXPECT_EQ(s.result, result);
        EXPECT_EQ(s.path, state.Path());
        EXPECT_EQ(s.needToken, state.NeedToken());
        if (s.log) {
            EXPECT_TRUE(Has(log, s.log)) << log;
        }
    }
    EXPECT_EQ(3, state.TakeSwitchCount());
    EXPECT_EQ(0, state.TakeSwitchCount());
    const std::vector<CloudTest::RecordingWorkLog::Line> lines = workLog.Lines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(BrookStream::kWorkLogLevelSession, lines[0].level);
    EXPECT_EQ("srel", lines[0].module);
    EXPECT_EQ("rawfile", lines[0].action);
    EXPECT_EQ("onlyrecord,1|notify,1|status,1|support,1|writable,1|directdata,0", lines[0].text);
    EXPECT_EQ("onlyrecord,1|notify,1|status,1|support,1|writable,0|directdata,0", lines[1].text);

    // Every tenth call with the log flag shows the status.
    int shown = 0;
    for (int i = 0; i < 20; ++i) {
        std::string log = CaptureLog([&] { state.UpdateUploadMode(true, direct, 10, true); });
        shown += Has(log, "rawfile: onlyrecord,1 notify,1 status,1 support,1 writable,1, directdata,0");
    }
    EXPECT_EQ(2, shown);
}

TEST(UploadState, DirectWritingTimeIsTakenOnce) {
    Board::Clock::ManualScope clock;
    CloudTest::RecordingWorkLog workLog;
    UploadState state(&workLog);
    state.UpdateDirectWriting(true);  // on relay: not counted
    Board::Clock::Advance(300000);
    EXPECT_EQ(0, state.TakeDirectTick());
    const UploadStatus direct{1, 1, 1, 1, 1, 0};
    EXPECT_EQ(0, state.UpdateUploadMode(false, direct, 0, true));  // relay time begins
    Board::Clock::Advance(1000);
    ASSERT_EQ(1, state.UpdateUploadMode(false, direct, 0, true));
    state.UpdateDirectWriting(true);
    Board::Clock::Advance(500000);
    state.UpdateDirectWriting(false);
    Board::Clock::Advance(100000);
    state.UpdateDirectWriting(true);
    Board::Clock::Advance(200000);
    EXPECT_EQ(700, state.TakeDirectTick());
    EXPECT_EQ(0, state.TakeDirectTick());
}

TEST(UploadState, GopTagsOnPaths1And2MarkTheRelayListsKeyFrames) {
    Board::Clock::ManualScope clock;
    CloudTest::RecordingWorkLog workLog;
    UploadState state(&workLog);
    StreamBufMgr store;
    ASSERT_EQ(1, store.Init(65536));
    FrameFeed feed(store);
    PacketListManager relay;
    relay.Init(&store, "relay");
    relay.SetKeyTracking(true);
    const UploadStatus direct{1, 1, 1, 1, 1, 0};
    const UploadStatus relayOnly{0, 1, 1, 1, 1, 0};

    // The intake's order per frame: the path, a pending tag on key frames,
    // the write, then the frame's own tag.
    auto frame = [&](int n, const UploadStatus& status) {
        Board::Clock::Advance(kFrameMs * 1000);
        state.UpdateUploadMode(false, status, 0, true);
        const StreamFrameDesc d = GopFrame(n);
        UploadTag tag{};
        std::vector<int> marks;
        if (d.isKey && state.TakeTagRequest(&tag)) {
            relay.SetKeyFrameMark(tag.path);
            marks.push_back(tag.path * 10);
        }
        FeedFrame f{d.startTime};
        f.key = d.isKey;
        feed.Write(f, {&relay});
        if (state.UpdateTag(d, GopCamera(n), &tag)) {
            EXPECT_EQ(GopCamera(n - n % kGop), tag.time);
            EXPECT_EQ(static_cast<int>((n - n % kGop) * kFrameMs), tag.value);
            relay.SetKeyFrameMark(tag.path);
            marks.push_back(tag.path);
        }
        return marks;
    };
    EXPECT_EQ(std::vector<int>({1}), frame(0, relayOnly));   // path 1: its own key frame
    EXPECT_EQ(std::vector<int>(), frame(1, relayOnly));
    EXPECT_EQ(std::vector<int>(), frame(25, direct));         // path 2: nothing yet
    EXPECT_EQ(std::vector<int>(), frame(26, direct));
    EXPECT_EQ(std::vector<int>({20}), frame(50, direct));     // ... the last GOP's, with 2
    EXPECT_EQ(std::vector<int>({1}), frame(51, relayOnly));   // back on 1 within a GOP
    EXPECT_EQ(std::vector<int>(), frame(52, relayOnly));

    // What the reader sees: the marks on the three key frames.
    std::vector<int> seen;
    int status = 0;
    while (StreamPacket* p = relay.GetReadBuffer(&status, 0, 0, 0)) {
        if (store.IsKeyFrame(p)) seen.push_back(store.GetUploadMark(p));
        relay.ReleaseReadBuffer(p);
    }
    EXPECT_EQ(std::vector<int>({1, 2, 1}), seen);
}

TEST(GopList, KeepsSixTimesAndTwentySeconds) {
    GopList list;
    for (int i = 0; i < 10; ++i) list.AddKeyTime(kWall + i * 1000);
    EXPECT_EQ(10u, list.Count());  // within 20 s: all kept
    list.AddKeyTime(kWall + 30000);
    EXPECT_EQ(10u, list.Count());  // one out for each one in
    GopList few;
    for (int i = 0; i < 5; ++i) few.AddKeyTime(kWall + i * 30000);
    EXPECT_EQ(5u, few.Count());  // fewer than six: all kept however old
    few.AddKeyTime(kWall + 200000);
    EXPECT_EQ(5u, few.Count());

    EXPECT_EQ(kWall + 8000, list.FindKeyTimeBefore(kWall + 10000, 1500));
    EXPECT_EQ(kWall + 9000, list.FindKeyTimeBefore(kWall + 10000, 1000));
    EXPECT_EQ(kWall + 500, list.FindKeyTimeBefore(kWall + 500, 0));  // none that early
}

}  // namespace
