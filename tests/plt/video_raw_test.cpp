// The raw analysis channel shared by motion detection and QR reading, seen
// through the sizes of the frames it hands out; stray buffers of the chip;
// raw frames of a stream's source port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plt/psdk_raw.h"
#include "plt/psdk_sed.h"
#include "plt/psdk_vdf.h"
#include "plt/psdk_video.h"
#include "sim/mi/sim_control.h"
#include "tests/plt/plt_fixture.h"

namespace {

using PltTest::Logged;

enum Op { kStart, kStop, kFrame, kNoFrame };

struct Step {
    Op op;
    int mode;
    int result;      // start and stop
    int width = 0;   // kFrame: the frame's size
    int height = 0;
};

struct ModeCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class VideoRaw : public PltTest::Pipeline {
protected:
    void SetUp() override {
        PltTest::Pipeline::SetUp();
        Init();
        ASSERT_EQ(0, Start());
    }
    // A frame of the mode, waited for on the moving clock.
    int Get(int mode, psdk_video_frame_data* frame) {
        return PltTest::Pumped([&] { return psdk_raw_get(mode, frame, 10000); });
    }
};

class VideoRawModes : public VideoRaw, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(VideoRawModes, TheChannelGoesToItsCurrentUserAtThatUsersSize) {
    int index = 0;
    for (const Step& s : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        psdk_video_frame_data frame;
        switch (s.op) {
            case kStart:
                EXPECT_EQ(s.result, psdk_raw_recv_start(s.mode));
                break;
            case kStop:
                EXPECT_EQ(s.result, psdk_raw_recv_stop(s.mode));
                break;
            case kFrame:
                ASSERT_EQ(0, Get(s.mode, &frame));
                EXPECT_EQ(s.width, frame.info.stFrameData.u16Width);
                EXPECT_EQ(s.height, frame.info.stFrameData.u16Height);
                EXPECT_EQ(0, psdk_raw_release(s.mode, &frame));
                break;
            case kNoFrame: {
                size_t mark = PltTest::LogMark();
                EXPECT_EQ(-1, psdk_raw_get(s.mode, &frame, 1000));
                int current = g_psdk_context->video.raw.mode;
                EXPECT_TRUE(Logged(PltTest::LogSince(mark), "raw mode is not match(" + std::to_string(current) +
                                                                " - " + std::to_string(s.mode) + ").\n"));
                break;
            }
        }
    }
}

// Motion frames 320x240, QR frames 640x360 (the records' defaults).
INSTANTIATE_TEST_SUITE_P(
    Sequences, VideoRawModes,
    ::testing::Values(
        ModeCase{"QrTakesOverFromMotionAndHandsBack",
                 {{kStart, 0, 0}, {kFrame, 0, 0, 320, 240}, {kStart, 1, 0}, {kFrame, 1, 0, 640, 360},
                  {kNoFrame, 0, 0}, {kStop, 1, 0}, {kFrame, 0, 0, 320, 240}, {kNoFrame, 1, 0}}},
        ModeCase{"MotionWaitsBehindQr",
                 {{kStart, 1, 0}, {kStart, 0, 0}, {kFrame, 1, 0, 640, 360}, {kStop, 1, 0},
                  {kFrame, 0, 0, 320, 240}, {kStop, 0, 0}, {kNoFrame, 0, 0}}},
        ModeCase{"QrTwiceIsRefused",
                 {{kStart, 1, 0}, {kStart, 1, -1}, {kFrame, 1, 0, 640, 360}, {kStop, 1, 0}, {kNoFrame, 1, 0},
                  {kStop, 1, -1}, {kStop, 0, 0}}},
        ModeCase{"MotionStoppedMeanwhileIsNotRestored",
                 {{kStart, 0, 0}, {kStart, 1, 0}, {kStop, 0, 0}, {kFrame, 1, 0, 640, 360}, {kStop, 1, 0},
                  {kNoFrame, 0, 0}}}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(VideoRaw, OnlyMotionAndQrAreModes) {
    size_t mark = PltTest::LogMark();
    EXPECT_EQ(-1, psdk_raw_recv_start(2));
    EXPECT_EQ(-1, psdk_raw_recv_stop(2));
    EXPECT_EQ(-1, psdk_raw_recv_start(-1));
    EXPECT_EQ(3u, PltTest::Matching(PltTest::LogSince(mark), "Not a valid mode.").size());
}

TEST_F(VideoRaw, StrayBuffersAreGivenBackAndTold) {
    ASSERT_EQ(0, psdk_raw_recv_start(1));
    struct Stray {
        MI_S32 type, format;
        int result;
        bool typeLogged;
    } cases[] = {
        {E_MI_SYS_BUFDATA_META, E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420, -2, true},
        {E_MI_SYS_BUFDATA_FRAME, E_MI_SYS_PIXEL_FRAME_YUV422_YUYV, -3, false},
        {E_MI_SYS_BUFDATA_RAW, E_MI_SYS_PIXEL_FRAME_ARGB8888, -3, true},
    };
    for (const Stray& c : cases) {
        SimMi::WrongBuffer(c.type, c.format);
        size_t mark = PltTest::LogMark();
        psdk_video_frame_data frame;
        EXPECT_EQ(c.result, Get(1, &frame)) << c.type << "/" << c.format;
        EXPECT_EQ(c.typeLogged, Logged(PltTest::LogSince(mark), "buf.eBufType: " + std::to_string(c.type) + "\n"));
    }
    // Three strays were given back: the channel (depth 2) still delivers.
    for (int i = 0; i < 3; ++i) {
        psdk_video_frame_data frame;
        ASSERT_EQ(0, Get(1, &frame));
        EXPECT_EQ(E_MI_SYS_BUFDATA_FRAME, frame.info.eBufType);
        EXPECT_EQ(0, psdk_raw_release(1, &frame));
    }
    EXPECT_EQ(0, psdk_raw_recv_stop(1));
}

TEST_F(VideoRaw, AScalerOutputChangeShowsOnTheNextFrame) {
    ASSERT_EQ(0, psdk_raw_recv_start(0));
    psdk_video_frame_data frame;
    ASSERT_EQ(0, Get(0, &frame));
    EXPECT_EQ(320, frame.info.stFrameData.u16Width);
    // A frame taken before the switch stays valid until given back.
    ASSERT_EQ(0, psdk_raw_recv_start(1));
    psdk_video_frame_data next;
    ASSERT_EQ(0, Get(1, &next));
    EXPECT_EQ(640, next.info.stFrameData.u16Width);
    EXPECT_GT(next.info.u64Pts, frame.info.u64Pts);
    EXPECT_EQ(0, psdk_raw_release(0, &frame));
    EXPECT_EQ(0, psdk_raw_release(1, &next));
    auto state = PltTest::State();
    EXPECT_EQ("started out=640x360 format=11 heap=mma_heap_name0", state["divp.chn.4"]);
    EXPECT_EQ("2/2", state["depth.MCP(12-0:4:0)"]);
}

TEST_F(VideoRaw, SourcePortFramesOfAStream) {
    psdk_video_frame_data frame;
    size_t mark = PltTest::LogMark();
    // Not opened: fails at once.
    EXPECT_EQ(-1, psdk_frame_get(PSDK_STREAM_RAW, &frame, 60000));
    EXPECT_TRUE(Logged(PltTest::LogSince(mark), "select error!\n"));
    ASSERT_EQ(0, psdk_frame_recv_start(PSDK_STREAM_RAW));
    ASSERT_EQ(0, PltTest::Pumped([&] { return psdk_frame_get(PSDK_STREAM_RAW, &frame, 10000); }));
    EXPECT_EQ(640, frame.info.stFrameData.u16Width);
    EXPECT_EQ(0, psdk_frame_release(PSDK_STREAM_RAW, &frame));
    EXPECT_EQ(-1, psdk_frame_release(PSDK_STREAM_RAW, &frame));
    EXPECT_EQ(0, psdk_frame_recv_stop(PSDK_STREAM_RAW));
    EXPECT_EQ(-1, g_psdk_context->video.streams[PSDK_STREAM_RAW].raw_fd);

    // The main stream's port keeps no frames for the user: the wait times out.
    ASSERT_EQ(0, psdk_frame_recv_start(PSDK_STREAM_MAIN));
    mark = PltTest::LogMark();
    EXPECT_EQ(-1, PltTest::Pumped([&] { return psdk_frame_get(PSDK_STREAM_MAIN, &frame, 200); }));
    EXPECT_TRUE(Logged(PltTest::LogSince(mark), "select timeout(200ms)\n"));
    EXPECT_EQ(0, psdk_frame_recv_stop(PSDK_STREAM_MAIN));
}

TEST_F(VideoRaw, SmartEncodeAndVideoDetectionCalls) {
    // The pipeline's detector runs over the smart-encode scaler.
    EXPECT_EQ("started input=MCP(12-0:5:0) 640x360@10 venc=0", PltTest::State()["sed.chn.1"]);
    // The detector calls answer 1 for success and 0 for failure.
    size_t mark = PltTest::LogMark();
    EXPECT_EQ(0, psdk_sed_create(2, 320, 180, 10, 9));  // no scaler channel 9
    EXPECT_TRUE(Logged(PltTest::LogSince(mark), "MI_SED_CreateChn failed: 0xa0282003\n"));
    EXPECT_EQ(1, psdk_sed_create(2, 320, 180, 10, 4));
    EXPECT_EQ(0, psdk_sed_create(2, 320, 180, 10, 4));
    EXPECT_EQ(1, psdk_sed_attch_venc(2, 2));
    EXPECT_EQ(1, psdk_sed_start(2));
    EXPECT_EQ(0, psdk_sed_destroy(2));  // still running
    EXPECT_EQ(1, psdk_sed_stop(2, 2));
    EXPECT_EQ(0, psdk_sed_detach_venc(2, 0));
    EXPECT_EQ(1, psdk_sed_detach_venc(2, 2));
    EXPECT_EQ(1, psdk_sed_destroy(2));
    // Video detection has no behaviour.
    EXPECT_EQ(0, psdk_vdf_init());
    EXPECT_EQ(0, psdk_vdf_set_region(0, 0, 100, 100));
    EXPECT_EQ(0, psdk_vdf_set_param(1, 2, 3));
    EXPECT_EQ(0, psdk_vdf_start());
    EXPECT_EQ(0, psdk_vdf_stop());
    EXPECT_EQ(0, psdk_vdf_uninit());
}

}  // namespace
