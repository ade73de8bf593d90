// Bring-up and teardown of the video pipeline on the simulated chip: which
// streams and scalers a board configuration gets, the VPE port sizes and
// depths, the binds in their order, the memory pools, and what a failing
// step leaves behind for the stop.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "plt/psdk_image.h"
#include "plt/psdk_sys.h"
#include "plt/psdk_video.h"
#include "sim/mi/sim_control.h"
#include "tests/plt/plt_fixture.h"
#include "tests/support/test_board.h"

namespace {

using PltTest::Keys;
using PltTest::Logged;
using PltTest::Matching;

const std::string kVifToVpe = "video bind2: MCP(6-0:0:0)@25fps -> MCP(7-0:0:0)@25fps, type: 4, param: 0";
const std::string kMainRing = "video bind2: MCP(7-0:0:1)@25fps -> MCP(2-0:0:0)@25fps, type: 16, param: 720";
const std::string kSnapshot[] = {"video bind2: MCP(7-0:0:2)@25fps -> MCP(12-0:3:0)@1fps, type: 1, param: 0",
                                 "video bind2: MCP(12-0:3:0)@1fps -> MCP(2-1:2:0)@1fps, type: 1, param: 0"};
const std::string kRaw = "video bind2: MCP(7-0:0:2)@25fps -> MCP(12-0:4:0)@10fps, type: 1, param: 0";
const std::string kSed = "video bind2: MCP(7-0:0:2)@25fps -> MCP(12-0:5:0)@10fps, type: 1, param: 0";

struct BringUp {
    const char* name;
    int second;             // SecondStream
    int third;              // ThirdStream, with a 1920x1080 h264 entry at 15 fps
    bool analysis;          // an analysis flag
    std::vector<int> streams;  // enabled platform streams
    std::string port1;      // VPE port 1 as the dump shows it, and its depth
    std::string depth1;
    std::string port2;
    std::string depth2;
    std::vector<std::string> scalers;
    std::vector<std::string> encoders;
    std::vector<std::string> binds;
};

void PrintTo(const BringUp& b, std::ostream* os) { *os << b.name; }

class VideoBringUp : public PltTest::Pipeline, public ::testing::WithParamInterface<BringUp> {};

TEST_P(VideoBringUp, StreamsPortsScalersAndBindsFollowTheBoard) {
    const BringUp& b = GetParam();
    g_psdk_device_caps->second_stream = b.second;
    g_psdk_device_caps->third_stream = b.third;
    g_psdk_device_caps->analysis_flags[0] = b.analysis ? 1 : 0;
    g_psdk_config->streams[PSDK_ENTRY_THIRD] = g_psdk_config->streams[PSDK_ENTRY_MAIN_NORMAL];
    g_psdk_config->streams[PSDK_ENTRY_THIRD].width = 1920;
    g_psdk_config->streams[PSDK_ENTRY_THIRD].height = 1080;
    g_psdk_config->streams[PSDK_ENTRY_THIRD].fps = 15;
    g_psdk_config->streams[PSDK_ENTRY_THIRD].codec = "h264";
    Init();
    size_t mark = PltTest::LogMark();
    ASSERT_EQ(0, Start());
    std::string log = PltTest::LogSince(mark);

    std::vector<int> enabled;
    for (int s = 0; s < PSDK_STREAM_COUNT; ++s) {
        if (g_psdk_context->video.streams[s].enabled) enabled.push_back(s);
    }
    EXPECT_EQ(b.streams, enabled);
    auto state = PltTest::State();
    EXPECT_EQ("on " + b.port1 + " format=11", state["vpe.port.0.1"]);
    EXPECT_EQ(b.depth1, state["depth.MCP(7-0:0:1)"]);
    EXPECT_EQ("on " + b.port2 + " format=11", state["vpe.port.0.2"]);
    EXPECT_EQ(b.depth2, state["depth.MCP(7-0:0:2)"]);
    EXPECT_EQ(0u, state.count("vpe.port.0.0"));
    EXPECT_EQ(b.scalers, Keys(state, "divp.chn."));
    EXPECT_EQ(b.encoders, Keys(state, "venc.chn."));
    EXPECT_EQ(b.binds, Matching(log, "video bind2:"));
    EXPECT_EQ(b.binds.size(), Keys(state, "bind.").size());
    EXPECT_TRUE(Logged(log, "init end"));

    // The stop takes everything down again, the sensor and pools included.
    mark = PltTest::LogMark();
    EXPECT_EQ(0, psdk_video_stop());
    log = PltTest::LogSince(mark);
    EXPECT_EQ(b.binds.size(), Matching(log, "video unbind:").size());
    state = PltTest::State();
    EXPECT_TRUE(Keys(state, "bind.").empty());
    EXPECT_TRUE(Keys(state, "divp.").empty());
    EXPECT_TRUE(Keys(state, "venc.").empty());
    EXPECT_TRUE(Keys(state, "vpe.").empty());
    EXPECT_TRUE(Keys(state, "pool.").empty());
    EXPECT_EQ("off", state["vif.port.0.0"].substr(0, 3));
    EXPECT_EQ("off", state["vif.dev.0"].substr(0, 3));
    EXPECT_EQ("off", state["snr.0"].substr(0, 3));
    EXPECT_EQ(0, g_psdk_context->video.running);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, VideoBringUp,
    ::testing::Values(
        // No second stream: port 2 takes the snapshot and QR sizes, depth 6.
        BringUp{"NoSecondOrThird", 0, 0, false, {0, 2, 3}, "1280x720", "0/1", "640x360", "0/6",
                {"divp.chn.3", "divp.chn.4", "divp.chn.5"}, {"venc.chn.0", "venc.chn.2"},
                {kVifToVpe, kMainRing, kSnapshot[0], kSnapshot[1], kRaw, kSed}},
        BringUp{"SecondStream", 1, 0, false, {0, 1, 2, 3}, "1280x720", "0/1", "640x360", "0/8",
                {"divp.chn.2", "divp.chn.3", "divp.chn.4", "divp.chn.5"},
                {"venc.chn.0", "venc.chn.1", "venc.chn.2"},
                {kVifToVpe, kMainRing,
                 "video bind2: MCP(7-0:0:2)@25fps -> MCP(12-0:2:0)@25fps, type: 1, param: 0",
                 "video bind2: MCP(12-0:2:0)@25fps -> MCP(2-0:1:0)@25fps, type: 1, param: 0", kSnapshot[0],
                 kSnapshot[1], kRaw, kSed}},
        // A third stream larger than the main one sizes port 1.
        BringUp{"ThirdLargerThanMain", 0, 1, false, {0, 2, 3, 4}, "1920x1080", "0/3", "640x360", "0/6",
                {"divp.chn.3", "divp.chn.4", "divp.chn.5"}, {"venc.chn.0", "venc.chn.2", "venc.chn.4"},
                {kVifToVpe, kMainRing, kSnapshot[0], kSnapshot[1], kRaw,
                 "video bind2: MCP(7-0:0:1)@25fps -> MCP(2-0:4:0)@15fps, type: 1, param: 0", kSed}},
        BringUp{"AnalysisFlag", 0, 0, true, {0, 2, 3}, "1280x720", "0/3", "640x360", "0/6",
                {"divp.chn.1", "divp.chn.3", "divp.chn.4", "divp.chn.5"}, {"venc.chn.0", "venc.chn.2"},
                {kVifToVpe, kMainRing, kSnapshot[0], kSnapshot[1], kRaw,
                 "video bind2: MCP(7-0:0:1)@25fps -> MCP(12-0:1:0)@15fps, type: 1, param: 0", kSed}}),
    [](const ::testing::TestParamInfo<BringUp>& info) { return std::string(info.param.name); });

using VideoPipeline = PltTest::Pipeline;

TEST_F(VideoPipeline, InitSelectsTheMainEntryAndStartSetsUpEncodersPoolsAndTheIsp) {
    g_psdk_device_caps->main_default_quality = 2;  // not a level: the normal entry, stored as 0
    g_psdk_device_caps->iq_server = 1;
    g_psdk_config->streams[PSDK_ENTRY_MAIN_NORMAL].width = 960;
    g_psdk_config->streams[PSDK_ENTRY_MAIN_NORMAL].height = 540;
    Init();
    ASSERT_EQ(0, psdk_image_set_scene(0, "default"));
    EXPECT_EQ(0, g_psdk_config->main_quality);
    EXPECT_EQ(&g_psdk_config->streams[PSDK_ENTRY_MAIN_NORMAL], g_psdk_context->video.streams[0].config);
    const psdk_video_stream& snap = g_psdk_context->video.streams[PSDK_STREAM_SNAPSHOT];
    EXPECT_EQ(1, snap.osd_enabled);
    EXPECT_EQ(1, snap.osd_layer_flags[15]);
    EXPECT_EQ(-1, snap.venc_fd);
    EXPECT_EQ(0, Start());
    auto state = PltTest::State();
    // Encoders as the records say: main H.265 VBR on the line ring, GOP =
    // seconds x fps; the snapshot a fixed-QP JPEG of quality 50 on device 1.
    EXPECT_EQ("dev=0 codec=h265 960x540 rc=9 fps=25/1 gop=100 bitrate=550000 refs=0 minqp=25 maxqp=48 still=10 "
              "sensitivity=0 input=ring recv=0",
              state["venc.chn.0"]);
    EXPECT_EQ("dev=1 codec=jpeg 640x360 rc=7 fps=1/1 qfactor=50 recv=0", state["venc.chn.2"]);
    // The capture path: MIPI pad, real-time work mode, 1080p capture window.
    EXPECT_EQ("on intf=4 work=3 hdr=0 clock=2 order=2", state["vif.dev.0"]);
    EXPECT_EQ("on cap=0,0,1920x1080 dest=1920x1080 format=31", state["vif.port.0.0"]);
    EXPECT_EQ("0/4", state["depth.MCP(6-0:0:0)"]);
    EXPECT_EQ("started max=1920x1080 mode=24 rotation=0 hdr=0 nr=1", state["vpe.chn.0"]);
    EXPECT_EQ("started input=MCP(12-0:5:0) 640x360@10 venc=0", state["sed.chn.1"]);
    // Pools: the ring by the normal main size, encoder 0 by the same, encoder 1 by the second stream's.
    EXPECT_EQ(std::to_string(544 * 960 * 3 / 2), state["pool.1/7/0/0"]);
    EXPECT_EQ(std::to_string(psdk_video_venc_pool_size(0, 960, 540)), state["pool.2/2/0/0"]);
    EXPECT_EQ(std::to_string(psdk_video_venc_pool_size(1, 640, 360)), state["pool.2/2/0/1"]);
    EXPECT_EQ("open", state["iqserver"]);
    EXPECT_EQ("/config/iqfile/gc2063/QN-C21/default/day.bin", state["isp.iqfile"]);
    EXPECT_EQ(1, g_psdk_context->video.running);
    EXPECT_EQ(0, psdk_video_stop());
    EXPECT_EQ("closed", PltTest::State()["iqserver"]);
}

TEST(VideoPoolSize, FollowsThePictureAndTheChannel) {
    // (ALIGN32(H) + 64) * W * 3/2 + H * W / 2 + ((H + 31) / 64 + 1) * W * 8 + (H + 31) / 32 * W * 4 + K
    struct Case {
        int chn, w, h;
        uint32_t size;
    } cases[] = {
        {0, 640, 360, (384 + 64) * 640 * 3 / 2 + 360 * 640 / 2 + (391 / 64 + 1) * 640 * 8 + 391 / 32 * 640 * 4 + 393216},
        {0, 1280, 720, (736 + 64) * 1280 * 3 / 2 + 720 * 1280 / 2 + (751 / 64 + 1) * 1280 * 8 + 751 / 32 * 1280 * 4 + 528384},
        {0, 2304, 1296, (1312 + 64) * 2304 * 3 / 2 + 1296 * 2304 / 2 + (1327 / 64 + 1) * 2304 * 8 + 1327 / 32 * 2304 * 4 + 569344},
        {0, 2560, 1440, (1440 + 64) * 2560 * 3 / 2 + 1440 * 2560 / 2 + (1471 / 64 + 1) * 2560 * 8 + 1471 / 32 * 2560 * 4 + 1048576},
        {1, 1280, 720, (736 + 64) * 1280 * 3 / 2 + 720 * 1280 / 2 + (751 / 64 + 1) * 1280 * 8 + 751 / 32 * 1280 * 4 + 393216},
    };
    for (const Case& c : cases) EXPECT_EQ(c.size, psdk_video_venc_pool_size(c.chn, c.w, c.h)) << c.chn << " " << c.h;
}

TEST_F(VideoPipeline, StopWithoutAStartOnlyLogsTheRefusals) {
    // Not even initialised: nothing to take down, and no crash.
    std::memset(g_psdk_context, 0, sizeof(*g_psdk_context));
    EXPECT_EQ(0, psdk_video_stop());
    Init();
    size_t mark = PltTest::LogMark();
    EXPECT_EQ(0, psdk_video_stop());
    std::string log = PltTest::LogSince(mark);
    EXPECT_TRUE(Logged(log, "MI_VPE_DestroyChannel failed"));
    EXPECT_TRUE(Logged(log, "sensor_stop()"));
}

struct StartFailure {
    const char* name;
    std::function<void()> arrange;
    int result;
    std::vector<std::string> logged;
};

void PrintTo(const StartFailure& f, std::ostream* os) { *os << f.name; }

class VideoStartFailure : public PltTest::Pipeline, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(VideoStartFailure, IsLoggedAndTheStopStillCleansUpForTheNextStart) {
    const StartFailure& f = GetParam();
    Init();
    f.arrange();
    size_t mark = PltTest::LogMark();
    EXPECT_EQ(f.result, Start());
    std::string log = PltTest::LogSince(mark);
    for (const std::string& line : f.logged) EXPECT_TRUE(Logged(log, line)) << line << "\n" << log;
    EXPECT_EQ(f.result == 0, g_psdk_context->video.running != 0);

    // The stop after a failed or partial start logs what it cannot undo and
    // completes; the chip is then clean enough to start again.
    mark = PltTest::LogMark();
    EXPECT_EQ(0, psdk_video_stop());
    log = PltTest::LogSince(mark);
    EXPECT_TRUE(Logged(log, "sensor_stop()"));
    auto state = PltTest::State();
    EXPECT_TRUE(Keys(state, "bind.").empty());
    EXPECT_TRUE(Keys(state, "vpe.").empty());
    SimMi::ClearFailures();
    TestSupport::ReplaceBoardFile("/sim/ctl/sensor", "");
    EXPECT_EQ(0, Start());
    EXPECT_EQ(6u, Keys(PltTest::State(), "bind.").size());
}

const MI_S32 kVencFailed = MI_DEF_ERR(E_MI_MODULE_ID_VENC, MI_ERR_REASON_FAILED);
const MI_S32 kSysFailed = MI_DEF_ERR(E_MI_MODULE_ID_SYS, MI_ERR_REASON_FAILED);

INSTANTIATE_TEST_SUITE_P(
    Steps, VideoStartFailure,
    ::testing::Values(
        // A sensor whose capture window exceeds its resolution.
        StartFailure{"CaptureSmallerThanVifOutput",
                     [] { TestSupport::ReplaceBoardFile("/sim/ctl/sensor", "resolutions = 640x360@30\ncapture = 1280x720\n"); },
                     -1, {"sensor res: 640x360, require res: 1280x720\n", "vif_setport failed: -1\n"}},
        StartFailure{"EncoderRefused", [] { SimMi::FailCall("MI_VENC_CreateChn", kVencFailed); }, -1,
                     {"MI_VENC_CreateChn failed: 0xa0022020\n", "video_stream_start(0) failed: -1\n"}},
        // The main stream's bind (the second of the start) fails: logged, and
        // the start goes on.
        StartFailure{"StreamBindRefused", [] { SimMi::FailCall("MI_SYS_BindChnPort2", kSysFailed, 1, 1); }, 0,
                     {"MI_SYS_BindChnPort2 failed: 0xa0092020\n", "init end\n"}},
        StartFailure{"IspVersionRefused",
                     [] { SimMi::FailCall("MI_ISP_IQ_GetVersionInfo", MI_DEF_ERR(E_MI_MODULE_ID_ISP, 0x20)); }, -1,
                     {"MI_ISP_IQ_GetVersionInfo(0) failed: " +
                          std::to_string(MI_DEF_ERR(E_MI_MODULE_ID_ISP, 0x20)) + "\n",
                      "mstar_dumpispver failed: -1\n"}}),
    [](const ::testing::TestParamInfo<StartFailure>& info) { return std::string(info.param.name); });

}  // namespace
