// Board settings and test hooks of the simulated chip: the sensor's
// resolution list and capture window, the orientation marker of the scene,
// stray raw buffers, delayed injected failures and the state dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim/mi/sim_control.h"
#include "sim/mi/sim_controls.h"
#include "src/cg/board/clock.h"
#include "tests/sim/mi/mi_fixture.h"
#include "tests/support/test_board.h"

namespace {

const MI_SYS_ChnPort_t kSettingsScaler4{E_MI_MODULE_ID_DIVP, 0, 4, 0};

TEST(MiSettings, SensorReportsTheBoardsResolutionsWhileOff) {
    TestSupport::ReplaceBoardFile(SimMi::kSensorControl, "resolutions = 1280x720@25 640x360@15\ncapture = 1920x1080\n");
    ASSERT_MI_OK(MI_SYS_Init());
    MI_U32 count = 0;
    ASSERT_MI_OK(MI_SNR_QueryResCount(0, &count));
    EXPECT_EQ(2u, count);
    MI_SNR_Res_t res;
    ASSERT_MI_OK(MI_SNR_GetRes(0, 1, &res));
    EXPECT_EQ(640, res.stOutputSize.u16Width);
    EXPECT_EQ(15u, res.u32MaxFps);
    EXPECT_STREQ("640x360@15fps", res.strResDesc);
    ASSERT_MI_OK(MI_SNR_SetRes(0, 0));
    EXPECT_MI(MI_DEF_ERR(E_MI_MODULE_ID_SNR, MI_ERR_REASON_ILLEGAL_PARAM), MI_SNR_SetFps(0, 30));
    MI_U32 fps = 0;
    ASSERT_MI_OK(MI_SNR_GetFps(0, &fps));
    EXPECT_EQ(25u, fps);
    // A misconfigured sensor reports a capture window beyond its resolution.
    MI_SNR_PlaneInfo_t plane;
    ASSERT_MI_OK(MI_SNR_GetPlaneInfo(0, 0, &plane));
    EXPECT_EQ(1920, plane.stCapRect.u16Width);
    EXPECT_EQ(1080, plane.stCapRect.u16Height);

    // A running sensor keeps what it had; the next bring-up takes the change.
    ASSERT_MI_OK(MI_SNR_Enable(0));
    TestSupport::ReplaceBoardFile(SimMi::kSensorControl, "resolutions = junk 8x8@30 320x240@2\n");
    ASSERT_MI_OK(MI_SNR_GetRes(0, 0, &res));
    EXPECT_EQ(1280, res.stOutputSize.u16Width);
    ASSERT_MI_OK(MI_SNR_Disable(0));
    // Nothing usable in the list: the built-in resolutions.
    ASSERT_MI_OK(MI_SNR_QueryResCount(0, &count));
    EXPECT_EQ(2u, count);
    MI_U8 index = 9;
    ASSERT_MI_OK(MI_SNR_GetCurRes(0, &index, &res));
    EXPECT_EQ(0, index);
    EXPECT_EQ(1920, res.stOutputSize.u16Width);
    ASSERT_MI_OK(MI_SNR_GetPlaneInfo(0, 0, &plane));
    EXPECT_EQ(1920, plane.stCapRect.u16Width);
    ASSERT_MI_OK(MI_SYS_Exit());
    TestSupport::ReplaceBoardFile(SimMi::kSensorControl, "");
}

struct Orientation {
    const char* name;
    bool mirror, flip, rotate;
    int corner;  // 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right
};

void PrintTo(const Orientation& o, std::ostream* os) { *os << o.name; }

class MiMarker : public ::testing::TestWithParam<Orientation> {};

// The fraction of white pixels in a corner square of the marker's size.
double CornerWhite(const uint8_t* y, int w, int h, int corner) {
    int side = std::max(4, h / 6) & ~1, margin = std::max(2, h / 45) & ~1;
    int x0 = corner & 1 ? w - margin - side : margin;
    int y0 = corner & 2 ? h - margin - side : margin;
    int white = 0;
    for (int r = y0; r < y0 + side; ++r)
        for (int c = x0; c < x0 + side; ++c) white += y[r * w + c] > 200;
    return static_cast<double>(white) / (side * side);
}

TEST_P(MiMarker, SensorOrientationAndRotationMoveTheMarker) {
    const Orientation& o = GetParam();
    Board::Clock::ManualScope clock;
    TestSupport::ReplaceBoardFile(SimMi::kSceneControl, "object = off\ncounter = off\n");
    MiTest::StartCapture(2, 640, 360);
    if (o.rotate) {
        // Rotation needs a frame mode: the channel again, turned.
        MI_VPE_ChannelAttr_t attr;
        ASSERT_MI_OK(MI_VPE_GetChannelAttr(0, &attr));
        attr.eRunningMode = E_MI_VPE_RUN_CAM_MODE;
        attr.bRotation = TRUE;
        ASSERT_MI_OK(MI_VPE_SetChannelAttr(0, &attr));
        ASSERT_MI_OK(MI_VPE_SetChannelRotation(0, E_MI_SYS_ROTATE_180));
    }
    ASSERT_MI_OK(MI_SNR_SetOrien(0, o.mirror, o.flip));
    MiTest::StartScaler(4, 320, 180, 10, 2);
    MI_S32 fd = -1;
    ASSERT_MI_OK(MI_SYS_GetFd(&kSettingsScaler4, &fd));
    for (int i = 0; i < 100 && !MiTest::Readable(fd, 20); ++i) Board::Clock::Advance(10000);
    MI_SYS_BufInfo_t info;
    MI_SYS_BUF_HANDLE handle;
    ASSERT_MI_OK(MI_SYS_ChnOutputPortGetBuf(&kSettingsScaler4, &info, &handle));
    const uint8_t* y = static_cast<const uint8_t*>(info.stFrameData.pVirAddr[0]);
    for (int corner = 0; corner < 4; ++corner) {
        double white = CornerWhite(y, 320, 180, corner);
        if (corner == o.corner) {
            EXPECT_GT(white, 0.7) << corner;
        } else {
            EXPECT_LT(white, 0.05) << corner;
        }
    }
    ASSERT_MI_OK(MI_SYS_ChnOutputPortPutBuf(handle));
    ASSERT_MI_OK(MI_SYS_Exit());
    TestSupport::ReplaceBoardFile(SimMi::kSceneControl, "");
}

INSTANTIATE_TEST_SUITE_P(Orientations, MiMarker,
                         ::testing::Values(Orientation{"Upright", false, false, false, 1},
                                           Orientation{"Mirrored", true, false, false, 0},
                                           Orientation{"Flipped", false, true, false, 3},
                                           Orientation{"Turned", false, false, true, 2},
                                           Orientation{"MirroredAndTurned", true, false, true, 3}),
                         [](const ::testing::TestParamInfo<Orientation>& info) { return std::string(info.param.name); });

TEST(MiSettings, StrayBuffersAndDelayedFailures) {
    Board::Clock::ManualScope clock;
    MiTest::StartCapture(2, 640, 360);
    MiTest::StartScaler(4, 320, 180, 10, 2);
    MI_S32 fd = -1;
    ASSERT_MI_OK(MI_SYS_GetFd(&kSettingsScaler4, &fd));
    SimMi::WrongBuffer(E_MI_SYS_BUFDATA_META, E_MI_SYS_PIXEL_FRAME_ARGB8888, 2);
    std::vector<std::pair<int, int>> seen;
    for (int n = 0; n < 3; ++n) {
        for (int i = 0; i < 100 && !MiTest::Readable(fd, 20); ++i) Board::Clock::Advance(10000);
        MI_SYS_BufInfo_t info;
        MI_SYS_BUF_HANDLE handle;
        ASSERT_MI_OK(MI_SYS_ChnOutputPortGetBuf(&kSettingsScaler4, &info, &handle));
        seen.emplace_back(info.eBufType, info.stFrameData.ePixelFormat);
        EXPECT_EQ(320, info.stFrameData.u16Width);
        ASSERT_MI_OK(MI_SYS_ChnOutputPortPutBuf(handle));
    }
    std::vector<std::pair<int, int>> want = {{2, 1}, {2, 1}, {1, 11}};
    EXPECT_EQ(want, seen);

    // A failure after two calls that pass, once.
    const MI_S32 code = MI_DEF_ERR(E_MI_MODULE_ID_SYS, MI_ERR_REASON_FAILED);
    SimMi::FailCall("MI_SYS_GetCurPts", code, 1, 2);
    MI_U64 pts;
    EXPECT_MI(MI_SUCCESS, MI_SYS_GetCurPts(&pts));
    EXPECT_MI(MI_SUCCESS, MI_SYS_GetCurPts(&pts));
    EXPECT_MI(code, MI_SYS_GetCurPts(&pts));
    EXPECT_MI(MI_SUCCESS, MI_SYS_GetCurPts(&pts));
    ASSERT_MI_OK(MI_SYS_Exit());
}

TEST(MiSettings, StateDumpFollowsTheUnitsAndLandsOnTheBoard) {
    Board::Clock::ManualScope clock;
    MiTest::StartCapture(1, 640, 360);
    MiTest::StartEncoder(0, E_MI_VENC_MODTYPE_JPEGE, 640, 360, 5, 1);
    MI_VENC_ParamJpeg_t jpeg{};
    ASSERT_MI_OK(MI_VENC_GetJpegParam(0, &jpeg));
    jpeg.u32Qfactor = 50;
    ASSERT_MI_OK(MI_VENC_SetJpegParam(0, &jpeg));
    MI_ISP_AE_Flicker_e flicker = E_MI_ISP_AE_FLICKER_50HZ;
    ASSERT_MI_OK(MI_ISP_AE_SetFlicker(0, &flicker));
    TestSupport::WriteBoardFile("/config/iq/day.bin", "iq");
    ASSERT_MI_OK(MI_ISP_API_CmdLoadBinFile(0, "/config/iq/day.bin", 7));
    EXPECT_NE(MI_SUCCESS, MI_ISP_API_CmdLoadBinFile(0, "/config/iq/none.bin", 7));
    std::string dump = SimMi::StateDump();
    for (const char* line : {"sys = up\n", "vpe.port.0.1 = on 640x360 format=11\n",
                             "venc.chn.0 = dev=1 codec=jpeg 640x360 rc=7 fps=5/1 qfactor=50 recv=0\n",
                             "bind.MCP(2-1:0:0) = MCP(7-0:0:1)@25 -> MCP(2-1:0:0)@5 type=1 param=0\n",
                             "bind.MCP(7-0:0:0) = MCP(6-0:0:0)@25 -> MCP(7-0:0:0)@25 type=4 param=0\n",
                             "isp.flicker = 2\n", "isp.iqfile = /config/iq/day.bin\n", "iqserver = closed\n"}) {
        EXPECT_NE(std::string::npos, dump.find(line)) << line << dump;
    }
    // The board file catches up with every change while the system runs.
    std::string file;
    for (int i = 0; i < 500 && file != dump; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        file = TestSupport::ReadBoardFile(SimMi::kStateDump);
    }
    EXPECT_EQ(dump, file);
    ASSERT_MI_OK(MI_SYS_Exit());
    file = TestSupport::ReadBoardFile(SimMi::kStateDump);
    EXPECT_NE(std::string::npos, file.find("sys = down\n"));
    EXPECT_EQ(std::string::npos, file.find("bind."));
}

}  // namespace
