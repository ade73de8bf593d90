// The encoder streams: settings changes and when they reach the encoder,
// rate-control mapping, IDR requests, the frame wait and its outcomes, and
// the refusal of stream numbers outside 0 to 4.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "plt/psdk_raw.h"
#include "plt/psdk_sys.h"
#include "plt/psdk_venc.h"
#include "plt/psdk_video.h"
#include "sim/mi/sim_control.h"
#include "tests/plt/plt_fixture.h"
#include "tests/support/clock_steps.h"
#include "tests/support/test_board.h"

namespace {

using PltTest::Logged;

// A pipeline with small pictures, so that live encoding costs little.
class VideoStream : public PltTest::Pipeline {
protected:
    void SmallPictures() { PltTest::SmallPictures(); }
    void StartSmall(int second = 0) {
        SmallPictures();
        g_psdk_device_caps->second_stream = second;
        Init();
        ASSERT_EQ(0, Start());
    }
};

TEST_F(VideoStream, StreamNumbersOutsideTheTableAreRefused) {
    Init();
    psdk_video_stream_data frame;
    psdk_video_frame_data raw;
    const std::vector<std::pair<const char*, std::function<int(int)>>> calls = {
        {"start", [](int s) { return psdk_stream_start(s); }},
        {"stop", [](int s) { return psdk_stream_stop(s); }},
        {"qualitylevel", [](int s) { return psdk_stream_set_qualitylevel(s, 1, 640, 360, 25, 0, 1, 1, 1, 1); }},
        {"bitrate", [](int s) { return psdk_stream_set_bitrate(s, 1000); }},
        {"osd", [](int s) { return psdk_stream_set_osd(s, 0); }},
        {"req_idr", [](int s) { return psdk_stream_req_idr(s); }},
        {"recv_start", [](int s) { return psdk_stream_recv_start(s); }},
        {"recv_stop", [](int s) { return psdk_stream_recv_stop(s); }},
        {"get", [&](int s) { return psdk_stream_get(s, &frame, 10); }},
        {"release", [&](int s) { return psdk_stream_release(s, &frame); }},
        {"frame_recv_start", [](int s) { return psdk_frame_recv_start(s); }},
        {"frame_recv_stop", [](int s) { return psdk_frame_recv_stop(s); }},
        {"frame_get", [&](int s) { return psdk_frame_get(s, &raw, 10); }},
        {"frame_release", [&](int s) { return psdk_frame_release(s, &raw); }},
    };
    for (const auto& call : calls) {
        for (int stream : {5, -1}) {
            size_t mark = PltTest::LogMark();
            EXPECT_EQ(-1, call.second(stream)) << call.first << " " << stream;
            EXPECT_TRUE(Logged(PltTest::LogSince(mark), "invalid stream id: " + std::to_string(stream) + "\n"))
                << call.first;
        }
    }
}

TEST_F(VideoStream, OnlyTheMainAndSecondStreamsStartAndStopOnTheirOwn) {
    StartSmall();
    size_t mark = PltTest::LogMark();
    for (int s : {2, 3, 4}) {
        EXPECT_EQ(0, psdk_stream_start(s));
        EXPECT_EQ(0, psdk_stream_stop(s));
    }
    std::string log = PltTest::LogSince(mark);
    EXPECT_FALSE(Logged(log, "start stream("));
    EXPECT_FALSE(Logged(log, "stop stream("));
    EXPECT_EQ(3u, PltTest::Keys(PltTest::State(), "divp.chn.").size());
}

TEST_F(VideoStream, IdrRequestsReachOnlyH26xEncoders) {
    StartSmall();
    // A pending refusal shows whether a call reached the encoder.
    SimMi::FailCall("MI_VENC_RequestIdr", MI_DEF_ERR(E_MI_MODULE_ID_VENC, MI_ERR_REASON_FAILED));
    size_t mark = PltTest::LogMark();
    EXPECT_EQ(0, psdk_stream_req_idr(PSDK_STREAM_SNAPSHOT));
    EXPECT_EQ(0, psdk_stream_req_idr(PSDK_STREAM_RAW));
    EXPECT_FALSE(Logged(PltTest::LogSince(mark), "MI_VENC_RequestIdr"));
    EXPECT_EQ(-1, psdk_stream_req_idr(PSDK_STREAM_MAIN));
    std::string log = PltTest::LogSince(mark);
    EXPECT_TRUE(Logged(log, "MI_VENC_RequestIdr(0)\n"));
    EXPECT_TRUE(Logged(log, "MI_VENC_RequestIdr(0) failed: 0xa0022020\n"));
    EXPECT_EQ(0, psdk_stream_req_idr(PSDK_STREAM_MAIN));
}

struct RateControl {
    int mode;
    int h265;          // vendor mode of the H.265 main stream
    int h264;          // vendor mode of the H.264 second stream
    int h264Logged;    // the mode its log line names
    bool fineParams;   // QP limits, still percent and sensitivity written
};

class VideoRateControl : public VideoStream, public ::testing::WithParamInterface<RateControl> {};

TEST_P(VideoRateControl, EveryStreamTakesTheNormalMainEntrysMode) {
    const RateControl& r = GetParam();
    g_psdk_config->streams[PSDK_ENTRY_MAIN_NORMAL].rc_mode = r.mode;
    g_psdk_config->streams[PSDK_ENTRY_MAIN_NORMAL].rc_min_still_percent = 30;
    g_psdk_config->streams[PSDK_ENTRY_MAIN_NORMAL].rc_motion_sensitivity = 70;
    g_psdk_config->streams[PSDK_ENTRY_MAIN_NORMAL].min_qp = 20;
    g_psdk_config->streams[PSDK_ENTRY_MAIN_NORMAL].max_qp = 45;
    g_psdk_config->streams[PSDK_ENTRY_SECOND].codec = "h264";
    size_t mark = PltTest::LogMark();
    StartSmall(1);
    std::string log = PltTest::LogSince(mark);
    auto state = PltTest::State();
    std::string main = state["venc.chn.0"], second = state["venc.chn.1"];
    EXPECT_NE(std::string::npos, main.find(" rc=" + std::to_string(r.h265) + " ")) << main;
    EXPECT_NE(std::string::npos, second.find(" rc=" + std::to_string(r.h264) + " ")) << second;
    EXPECT_TRUE(Logged(log, "venc setattr h264, rcmode: " + std::to_string(r.h264Logged) + ", res: 192x108"));
    EXPECT_EQ(r.fineParams, main.find("minqp=20 maxqp=45 still=30 sensitivity=70") != std::string::npos) << main;
    // The snapshot stays a fixed-QP JPEG of quality 50 whatever the mode:
    // a JPEG channel has no rate-control parameters to write.
    EXPECT_EQ("dev=1 codec=jpeg 320x180 rc=7 fps=1/1 qfactor=50 recv=0", state["venc.chn.2"]);
    EXPECT_FALSE(Logged(log, "MI_VENC_GetRcParam failed"));
}

INSTANTIATE_TEST_SUITE_P(Modes, VideoRateControl,
                         ::testing::Values(RateControl{0, 8, 1, 1, false}, RateControl{1, 9, 2, 2, false},
                                           RateControl{2, 11, 2, 5, true}, RateControl{3, 11, 2, 5, false}));

TEST_F(VideoStream, GetWaitsItsTimeOutOnAStalledEncoderAndFailsAtOnceWhenClosed) {
    TestSupport::ReplaceBoardFile("/sim/ctl/encoder", "stall = 0\n");
    StartSmall();
    ASSERT_EQ(0, PltTest::Pumped([] { return psdk_stream_recv_start(PSDK_STREAM_MAIN); }));
    size_t mark = PltTest::LogMark();
    psdk_video_stream_data frame;
    // The clock stands still but for the steps, each to the next wait's
    // deadline: the call returns at its time-out to the microsecond.
    const int64_t called = Board::Clock::MonotonicUs();
    int64_t returnedAt = 0;
    EXPECT_EQ(-1, TestSupport::StepClockAround([&] {
                  const int r = psdk_stream_get(PSDK_STREAM_MAIN, &frame, 300);
                  returnedAt = Board::Clock::MonotonicUs();
                  return r;
              }));
    EXPECT_EQ(300000, returnedAt - called);
    EXPECT_TRUE(Logged(PltTest::LogSince(mark), "select timeout(300ms)\n"));

    // Resumed, the encoder delivers again; the first picture is the IDR.
    TestSupport::ReplaceBoardFile("/sim/ctl/encoder", "");
    ASSERT_EQ(0, TestSupport::StepClockAround([&] { return psdk_stream_get(PSDK_STREAM_MAIN, &frame, 30000); }));
    EXPECT_EQ(1u, frame.stream.u32PackCount);
    EXPECT_EQ(E_MI_VENC_REF_IDR, frame.stream.stH265Info.eRefType);
    EXPECT_GT(frame.pack.u32Len, 0u);
    EXPECT_EQ(0, psdk_stream_release(PSDK_STREAM_MAIN, &frame));
    EXPECT_EQ(-1, psdk_stream_release(PSDK_STREAM_MAIN, &frame));

    // A closed descriptor fails at once, whatever the time-out.
    EXPECT_EQ(0, psdk_stream_recv_stop(PSDK_STREAM_MAIN));
    EXPECT_EQ(-1, g_psdk_context->video.streams[PSDK_STREAM_MAIN].venc_fd);
    mark = PltTest::LogMark();
    EXPECT_EQ(-1, psdk_stream_get(PSDK_STREAM_MAIN, &frame, 60000));
    EXPECT_TRUE(Logged(PltTest::LogSince(mark), "select error!\n"));
}

TEST_F(VideoStream, WakeCutsAWaitShortAndTheNextStartForgetsAnUntakenOne) {
    TestSupport::ReplaceBoardFile("/sim/ctl/encoder", "stall = 0\n");
    StartSmall();
    ASSERT_EQ(0, PltTest::Pumped([] { return psdk_stream_recv_start(PSDK_STREAM_MAIN); }));
    psdk_video_stream_data frame;
    // On the standing clock only the wake-up ends the minute's wait,
    // whether it comes before or during the wait.
    for (int round = 0; round < 2; ++round) {
        const int64_t before = Board::Clock::MonotonicUs();
        if (round == 0) { EXPECT_EQ(0, psdk_stream_wake(PSDK_STREAM_MAIN)); }
        auto get = std::async(std::launch::async, [&frame] { return psdk_stream_get(PSDK_STREAM_MAIN, &frame, 60000); });
        if (round == 1) { EXPECT_EQ(0, psdk_stream_wake(PSDK_STREAM_MAIN)); }
        ASSERT_EQ(std::future_status::ready, get.wait_for(std::chrono::seconds(30))) << round;
        EXPECT_EQ(-1, get.get());
        EXPECT_EQ(before, Board::Clock::MonotonicUs());
    }
    EXPECT_EQ(-1, psdk_stream_wake(PSDK_STREAM_COUNT));

    // A wake-up nobody took is gone after the next start: the wait runs
    // to its time-out.
    EXPECT_EQ(0, psdk_stream_wake(PSDK_STREAM_MAIN));
    EXPECT_EQ(0, psdk_stream_recv_stop(PSDK_STREAM_MAIN));
    ASSERT_EQ(0, PltTest::Pumped([] { return psdk_stream_recv_start(PSDK_STREAM_MAIN); }));
    const int64_t calledBy = Board::Clock::MonotonicUs();
    const int returnedAfter = PltTest::Pumped([&frame, calledBy] {
        EXPECT_EQ(-1, psdk_stream_get(PSDK_STREAM_MAIN, &frame, 300));
        return static_cast<int>(Board::Clock::MonotonicUs() - calledBy);
    });
    EXPECT_GE(returnedAfter, 300000);
    EXPECT_EQ(0, psdk_stream_recv_stop(PSDK_STREAM_MAIN));
}

TEST_F(VideoStream, ReceiveCallsNeedAnEncoderAndReportItsRefusals) {
    StartSmall();
    size_t mark = PltTest::LogMark();
    EXPECT_EQ(-1, psdk_stream_recv_start(PSDK_STREAM_RAW));
    EXPECT_EQ(-1, psdk_stream_recv_stop(PSDK_STREAM_RAW));
    SimMi::FailCall("MI_VENC_StartRecvPic", MI_DEF_ERR(E_MI_MODULE_ID_VENC, MI_ERR_REASON_FAILED));
    EXPECT_EQ(-1, psdk_stream_recv_start(PSDK_STREAM_MAIN));
    SimMi::FailCall("MI_VENC_StopRecvPic", MI_DEF_ERR(E_MI_MODULE_ID_VENC, MI_ERR_REASON_FAILED));
    EXPECT_EQ(-1, psdk_stream_recv_stop(PSDK_STREAM_MAIN));
    std::string log = PltTest::LogSince(mark);
    EXPECT_TRUE(Logged(log, "MI_VENC_StartRecvPic(0) failed: 0xa0022020\n"));
    EXPECT_TRUE(Logged(log, "MI_VENC_StopRecvPic(0) failed: 0xa0022020\n"));
    // A failed stop leaves the descriptor open for a second try.
    EXPECT_GE(g_psdk_context->video.streams[PSDK_STREAM_MAIN].venc_fd, 0);
    EXPECT_EQ(0, psdk_stream_recv_stop(PSDK_STREAM_MAIN));
}

struct QualityChange {
    const char* name;
    int stream, codec, width, height, fps, bitrate, maxQp, minQp, gop;
    int result;
    std::vector<std::string> logged;
    std::function<void()> check;
};

void PrintTo(const QualityChange& q, std::ostream* os) { *os << q.name; }

class VideoQualityLevel : public VideoStream, public ::testing::WithParamInterface<QualityChange> {};

TEST_P(VideoQualityLevel, WritesTheEntriesOfItsStream) {
    const QualityChange& q = GetParam();
    g_psdk_device_caps->second_stream = 1;
    size_t mark = PltTest::LogMark();
    EXPECT_EQ(q.result, psdk_stream_set_qualitylevel(q.stream, q.codec, q.width, q.height, q.fps, 99, q.bitrate,
                                                      q.maxQp, q.minQp, q.gop));
    std::string log = PltTest::LogSince(mark);
    for (const std::string& line : q.logged) EXPECT_TRUE(Logged(log, line)) << line;
    if (q.logged.empty()) {
        EXPECT_FALSE(Logged(log, "changed"));
    }
    q.check();
}

psdk_stream_config& Entry(int e) { return g_psdk_config->streams[e]; }

INSTANTIATE_TEST_SUITE_P(
    Changes, VideoQualityLevel,
    ::testing::Values(
        QualityChange{"SecondAlreadyH265", 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, {}, [] {
                          EXPECT_EQ("h265", Entry(PSDK_ENTRY_SECOND).codec);
                      }},
        QualityChange{"MainWidthLeavesTheLowEntry", 0, 5, 960, 0, -1, 0, 0, 0, 0, 1,
                      {"changed main width [1280]-->[960]\n"}, [] {
                          EXPECT_EQ(960, Entry(PSDK_ENTRY_MAIN_NORMAL).width);
                          EXPECT_EQ(960, Entry(PSDK_ENTRY_MAIN_SUPER_HIGH).width);
                          EXPECT_EQ(640, Entry(PSDK_ENTRY_MAIN_LOW).width);
                          EXPECT_EQ(720, Entry(PSDK_ENTRY_MAIN_NORMAL).height);
                      }},
        QualityChange{"MainCodecReachesAllThreeMainEntries", 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                      {"changed main payload h264\n"}, [] {
                          for (int e : {PSDK_ENTRY_MAIN_NORMAL, PSDK_ENTRY_MAIN_LOW, PSDK_ENTRY_MAIN_SUPER_HIGH})
                              EXPECT_EQ("h264", Entry(e).codec);
                          EXPECT_EQ("h265", Entry(PSDK_ENTRY_SECOND).codec);
                      }},
        QualityChange{"SecondEverything", 1, 0, 320, 180, 15, 128000, 40, 20, 2, 1,
                      {"changed seco payload h264\n", "changed seco width [640]-->[320]\n",
                       "changed seco height [360]-->[180]\n", "changed seco fps [25]-->[15]\n",
                       "changed seco bitrate [384000]-->[128000]\n", "changed seco maxqp [48]-->[40]\n",
                       "changed seco minqp [25]-->[20]\n", "changed seco gop [4]-->[2]\n"},
                      [] {
                          const psdk_stream_config& s = Entry(PSDK_ENTRY_SECOND);
                          EXPECT_EQ("h264", s.codec);
                          EXPECT_EQ(320, s.width);
                          EXPECT_EQ(15, s.fps);
                          EXPECT_EQ(2, s.gop);
                          EXPECT_EQ(640, Entry(PSDK_ENTRY_MAIN_LOW).width);
                          EXPECT_EQ(1280, Entry(PSDK_ENTRY_MAIN_NORMAL).width);
                      }},
        QualityChange{"SnapshotIsNotAQualityStream", 2, 0, 320, 180, 15, 1, 1, 1, 1, 0, {}, [] {
                          EXPECT_EQ(640, Entry(PSDK_ENTRY_SNAPSHOT).width);
                      }}),
    [](const ::testing::TestParamInfo<QualityChange>& info) { return std::string(info.param.name); });

TEST_F(VideoStream, CodecAndQualitySettingsWaitForTheNextStart) {
    EXPECT_EQ(-1, psdk_stream_set_codec(2));
    EXPECT_EQ(0, psdk_stream_set_codec(0));
    EXPECT_EQ("h264", Entry(PSDK_ENTRY_MAIN_LOW).codec);
    EXPECT_EQ("h265", Entry(PSDK_ENTRY_SECOND).codec);  // no second stream on this board
    g_psdk_device_caps->second_stream = 1;
    EXPECT_EQ(0, psdk_stream_set_codec(1));
    EXPECT_EQ("h265", Entry(PSDK_ENTRY_MAIN_NORMAL).codec);
    EXPECT_EQ("h265", Entry(PSDK_ENTRY_SECOND).codec);
    g_psdk_device_caps->second_stream = 0;

    StartSmall();
    auto state = PltTest::State();
    EXPECT_NE(std::string::npos, state["venc.chn.0"].find("codec=h265 320x180")) << state["venc.chn.0"];

    // New width, H.264 and the super-high level: nothing changes until the
    // main stream is restarted.
    EXPECT_EQ(1, psdk_stream_set_qualitylevel(0, 0, 256, 144, 0, 0, 0, 0, 0, 0));
    size_t mark = PltTest::LogMark();
    EXPECT_EQ(0, psdk_stream_set_quality(0));
    EXPECT_EQ(0, psdk_stream_set_quality(3));
    std::string log = PltTest::LogSince(mark);
    EXPECT_TRUE(Logged(log, "same quality.\n"));
    EXPECT_TRUE(Logged(log, "set quality to 3.\n"));
    EXPECT_NE(std::string::npos, PltTest::State()["venc.chn.0"].find("codec=h265 320x180"));

    mark = PltTest::LogMark();
    EXPECT_EQ(0, psdk_stream_stop(PSDK_STREAM_MAIN));
    EXPECT_EQ(0, psdk_stream_start(PSDK_STREAM_MAIN));
    log = PltTest::LogSince(mark);
    EXPECT_TRUE(Logged(log, "main stream quality: 3.\n"));
    state = PltTest::State();
    EXPECT_NE(std::string::npos, state["venc.chn.0"].find("codec=h264 256x144")) << state["venc.chn.0"];
    // The main stream alone uses VPE port 1: the port follows its size, and
    // the line ring its height.
    EXPECT_EQ("on 256x144 format=11", state["vpe.port.0.1"]);
    EXPECT_NE(std::string::npos, state["bind.MCP(2-0:0:0)"].find("type=16 param=144"));
    EXPECT_EQ(640, Entry(PSDK_ENTRY_MAIN_LOW).width);
}

TEST_F(VideoStream, PullThreadsOfTwoStreamsRunSideBySide) {
    StartSmall(1);
    for (int s : {PSDK_STREAM_MAIN, PSDK_STREAM_SECOND}) {
        ASSERT_EQ(0, PltTest::Pumped([s] { return psdk_stream_recv_start(s); }));
    }
    std::atomic<int> running{2};
    std::vector<uint64_t> pts[2];
    auto pull = [&](int stream, std::vector<uint64_t>* out) {
        psdk_video_stream_data frame;
        while (out->size() < 8) {
            if (psdk_stream_get(stream, &frame, 30000) != 0) break;
            out->push_back(frame.pack.u64PTS);
            if (psdk_stream_release(stream, &frame) != 0) break;
        }
        --running;
    };
    std::thread a(pull, PSDK_STREAM_MAIN, &pts[0]);
    std::thread b(pull, PSDK_STREAM_SECOND, &pts[1]);
    while (running > 0) {
        Board::Clock::Advance(10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    a.join();
    b.join();
    for (const auto& p : pts) {
        ASSERT_EQ(8u, p.size());
        for (size_t i = 1; i < p.size(); ++i) EXPECT_GT(p[i], p[i - 1]);
    }
    for (int s : {PSDK_STREAM_MAIN, PSDK_STREAM_SECOND}) EXPECT_EQ(0, psdk_stream_recv_stop(s));
}

}  // namespace
