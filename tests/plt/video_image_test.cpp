// Image controls of the running pipeline, one row per behaviour: anti-
// flicker, day/night with its frame rates and IQ files, HDR, rotation,
// frame-rate limits, the IQ file path and the VPE rotation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "plt/psdk_image.h"
#include "plt/psdk_sys.h"
#include "plt/psdk_video.h"
#include "plt/psdk_vpe.h"
#include "sim/mi/mi_vpe.h"
#include "sim/mi/sim_control.h"
#include "tests/plt/plt_fixture.h"
#include "tests/support/test_board.h"

namespace {

using PltTest::Logged;

const std::string kIq = "/config/iqfile/gc2063/QN-C21/";

std::string IqFile() { return PltTest::State()["isp.iqfile"]; }
std::string Sensor() { return PltTest::State()["snr.0"]; }
int SensorFps() {
    int fps = -1;
    EXPECT_EQ(0, psdk_image_get_fps(&fps));
    return fps;
}
psdk_video_context& Video() { return g_psdk_context->video; }
// A sensor that can run in HDR mode (HDR is then requested).
void HdrBoard() {
    g_psdk_device_caps->hdr_cap = 1;
    Video().hdr_cap = 1;
    Video().hdr_req = 1;
}

struct Control {
    const char* name;
    std::function<void()> arrange;  // after psdk_init, before the pipeline starts
    std::function<int()> act;       // on the running pipeline, after a log mark
    int result;
    std::function<void(const std::string& log)> check;
};

void PrintTo(const Control& c, std::ostream* os) { *os << c.name; }

class ImageControls : public PltTest::Pipeline, public ::testing::WithParamInterface<Control> {
protected:
    void TearDown() override {
        unsetenv("PSDK_MIRROR");
        unsetenv("PSDK_FLIP");
        unsetenv("PSDK_IQFILE_PATH");
        PltTest::Pipeline::TearDown();
    }
};

TEST_P(ImageControls, ActOnTheRunningPipeline) {
    const Control& c = GetParam();
    Init();
    c.arrange();
    // The scenes as the device box hands them over: day and both nights.
    ASSERT_EQ(0, psdk_image_set_scene(0, "default"));
    ASSERT_EQ(0, psdk_image_set_scene(1, "night"));
    ASSERT_EQ(0, psdk_image_set_scene(2, "night"));
    ASSERT_EQ(0, Start());
    size_t mark = PltTest::LogMark();
    EXPECT_EQ(c.result, c.act());
    c.check(PltTest::LogSince(mark));
}

void Nothing() {}

INSTANTIATE_TEST_SUITE_P(
    Rows, ImageControls,
    ::testing::Values(
        // --- anti-flicker: 60 Hz is the ISP's 1, 50 Hz its 2 -------------------
        Control{"AntiflickerOff", Nothing, [] { return psdk_image_antiflicker(0); }, 0,
                [](const std::string& log) {
                    EXPECT_TRUE(Logged(log, "same antiflicker value: 0\n"));
                    EXPECT_EQ("0", PltTest::State()["isp.flicker"]);
                }},
        Control{"Antiflicker50", Nothing, [] { return psdk_image_antiflicker(50); }, 0,
                [](const std::string&) {
                    EXPECT_EQ("2", PltTest::State()["isp.flicker"]);
                    EXPECT_EQ(50, Video().antiflicker_cur);
                }},
        Control{"Antiflicker60", Nothing, [] { return psdk_image_antiflicker(60); }, 0,
                [](const std::string&) {
                    EXPECT_EQ("1", PltTest::State()["isp.flicker"]);
                    EXPECT_EQ(60, Video().antiflicker_req);
                }},
        Control{"Antiflicker55ChangesNothing", Nothing,
                [] {
                    EXPECT_EQ(0, psdk_image_antiflicker(50));
                    return psdk_image_antiflicker(55);
                },
                -1,
                [](const std::string& log) {
                    EXPECT_TRUE(Logged(log, "unsupport antiflicker value: 55\n"));
                    EXPECT_EQ("2", PltTest::State()["isp.flicker"]);
                    EXPECT_EQ(50, Video().antiflicker_cur);
                    EXPECT_EQ(50, Video().antiflicker_req);
                }},
        // The start brings the requested setting to the ISP.
        Control{"AntiflickerRequestedBeforeTheStart", [] { Video().antiflicker_req = 60; },
                [] { return 0; }, 0, [](const std::string&) { EXPECT_EQ("1", PltTest::State()["isp.flicker"]); }},

        // --- day/night ---------------------------------------------------------
        Control{"DayLoadsTheDayFileAtTheNormalRate", Nothing, [] { return 0; }, 0,
                [](const std::string&) {
                    EXPECT_EQ(kIq + "default/day.bin", IqFile());
                    EXPECT_EQ(25, SensorFps());
                    EXPECT_EQ(1, psdk_image_is_day(1));
                    EXPECT_EQ(0, psdk_image_is_day(0));
                }},
        Control{"SameModeTouchesNothing", Nothing, [] { return psdk_image_daynight(0); }, 0,
                [](const std::string& log) {
                    EXPECT_TRUE(Logged(log, "same daynight setting.\n"));
                    EXPECT_FALSE(Logged(log, "load iq file"));
                    EXPECT_FALSE(Logged(log, "set image fps"));
                }},
        Control{"ColourNight", Nothing, [] { return psdk_image_daynight(1); }, 0,
                [](const std::string& log) {
                    EXPECT_TRUE(Logged(log, "module :QN-C21, name: night\n"));
                    EXPECT_TRUE(Logged(log, "set image fps to 15\n"));
                    EXPECT_EQ(kIq + "night/day.bin", IqFile());
                    EXPECT_EQ(15, SensorFps());
                    EXPECT_EQ(0, psdk_image_is_day(1));
                }},
        Control{"InfraredNight", Nothing, [] { return psdk_image_daynight(2); }, 0,
                [](const std::string&) {
                    EXPECT_EQ(kIq + "night/night.bin", IqFile());
                    EXPECT_EQ(15, SensorFps());
                    EXPECT_EQ(2, Video().daynight_cur);
                }},
        Control{"BackToDay",
                Nothing,
                [] {
                    EXPECT_EQ(0, psdk_image_daynight(2));
                    return psdk_image_daynight(0);
                },
                0,
                [](const std::string&) {
                    EXPECT_EQ(kIq + "default/day.bin", IqFile());
                    EXPECT_EQ(25, SensorFps());
                }},
        // With HDR on, leaving day changes HDR effectiveness: a restart.
        Control{"InfraredNightWithHdrNeedsARestart", HdrBoard,
                [] { return psdk_image_daynight(2); }, PSDK_IMAGE_RESTART,
                [](const std::string& log) {
                    EXPECT_EQ(2, Video().daynight_req);
                    EXPECT_EQ(0, Video().daynight_cur);
                    EXPECT_FALSE(Logged(log, "load iq file"));
                    EXPECT_EQ(kIq + "default/hdr_day.bin", IqFile());
                    EXPECT_NE(std::string::npos, Sensor().find("hdr=1"));
                }},
        Control{"HdrRequestedNightIsAppliedByTheRestart",
                [] {
                    HdrBoard();
                    Video().daynight_req = 2;
                },
                [] { return psdk_image_daynight(2); }, 0,
                [](const std::string&) {
                    EXPECT_EQ(0, Video().hdr_eff);
                    EXPECT_EQ(kIq + "night/night.bin", IqFile());
                    EXPECT_NE(std::string::npos, Sensor().find("hdr=0"));
                }},
        Control{"HdrOffInDayNeedsARestart", HdrBoard,
                [] { return psdk_image_hdr_set(0); }, PSDK_IMAGE_RESTART,
                [](const std::string&) {
                    int on = -1, cap = -1;
                    EXPECT_EQ(0, psdk_image_hdr_get(&on));
                    EXPECT_EQ(0, psdk_image_hdr_cap(&cap));
                    EXPECT_EQ(1, on);
                    EXPECT_EQ(1, cap);
                    EXPECT_EQ(0, Video().hdr_req);
                }},
        Control{"HdrWithoutTheCapability", Nothing, [] { return psdk_image_hdr_set(1); }, -1,
                [](const std::string& log) { EXPECT_TRUE(Logged(log, "do NOT have the HDR cap\n")); }},

        // --- rotation: Mirror 1 from the board, overridden by PSDK_MIRROR=0 --------
        Control{"Rotate180WithMirrorEnvZero",
                [] {
                    g_psdk_device_caps->mirror = 1;
                    setenv("PSDK_MIRROR", "0", 1);
                },
                [] { return psdk_image_rotate(180); }, 0,
                [](const std::string&) {
                    EXPECT_EQ(0, g_psdk_device_caps->mirror);
                    EXPECT_NE(std::string::npos, Sensor().find("mirror=1 flip=1")) << Sensor();
                    EXPECT_EQ(180, Video().rotate_cur);
                    EXPECT_EQ(180, Video().rotate_req);
                }},
        Control{"MirrorFlipLeavesTheRotation",
                [] { setenv("PSDK_FLIP", "1", 1); },
                [] { return psdk_image_mirror_flip(180); }, 0,
                [](const std::string&) {
                    EXPECT_NE(std::string::npos, Sensor().find("mirror=1 flip=0")) << Sensor();
                    EXPECT_EQ(0, Video().rotate_cur);
                }},

        // --- frame rates -------------------------------------------------------------
        Control{"ThirtyConfiguredOnATwentyFiveSensor",
                [] {
                    TestSupport::ReplaceBoardFile("/sim/ctl/sensor", "resolutions = 1920x1080@25 1280x720@30\n");
                    g_psdk_config->sensor_fps = 30;
                    g_psdk_config->normal_fps = 30;
                    g_psdk_config->low_light_fps = 30;
                },
                [] { return psdk_image_set_day_fps(30); }, 0,
                [](const std::string&) {
                    EXPECT_EQ(25, g_psdk_config->sensor_fps);
                    EXPECT_EQ(25, g_psdk_config->normal_fps);
                    EXPECT_EQ(25, g_psdk_config->low_light_fps);
                    EXPECT_EQ(25, SensorFps());
                    EXPECT_EQ(25u, Video().sensor_max_fps);
                }},
        Control{"DayRateBelowTheSensor", Nothing, [] { return psdk_image_set_day_fps(10); }, 0,
                [](const std::string&) {
                    EXPECT_EQ(10, g_psdk_config->normal_fps);
                    EXPECT_EQ(10, SensorFps());
                    EXPECT_EQ(-1, psdk_image_set_fps(31));  // above the sensor's maximum
                    EXPECT_EQ(10, SensorFps());
                }},

        // --- IQ file paths -------------------------------------------------------
        Control{"IqPathFromTheEnvironment",
                [] {
                    TestSupport::WriteBoardFile("/mnt/iq/default/day.bin", "iq");
                    setenv("PSDK_IQFILE_PATH", "/mnt/iq", 1);
                },
                [] { return 0; }, 0,
                [](const std::string&) { EXPECT_EQ("/mnt/iq/default/day.bin", IqFile()); }},
        Control{"IqPathWithoutASensorName",
                [] {
                    g_psdk_config->sensor_name.clear();
                    TestSupport::WriteBoardFile("/config/iqfile/current/QN-C21/default/day.bin", "iq");
                },
                [] { return 0; }, 0,
                [](const std::string&) {
                    EXPECT_EQ("/config/iqfile/current/QN-C21/default/day.bin", IqFile());
                }},
        Control{"IqPathWithoutAModuleDirectory",
                [] { TestSupport::WriteBoardFile("/config/iqfile/gc2063/default/day.bin", "iq"); },
                [] {
                    return mstar_loadbinfile("QN-X99", "default", "day.bin", g_psdk_config->sensor_name.c_str());
                },
                0,
                [](const std::string& log) {
                    EXPECT_TRUE(Logged(log, "load iq file: /config/iqfile/gc2063/default/day.bin\n"));
                    EXPECT_EQ("/config/iqfile/gc2063/default/day.bin", IqFile());
                }},
        Control{"IqFileMissing", Nothing,
                [] { return mstar_loadbinfile("QN-C21", "nowhere", "day.bin", "gc2063"); }, -1,
                [](const std::string& log) {
                    EXPECT_TRUE(Logged(log, "MI_ISP_API_CmdLoadBinFile(0, " + kIq + "day.bin) failed: "));
                    EXPECT_EQ(kIq + "default/day.bin", IqFile());  // the last one loaded stays
                }},

        // --- scenes ------------------------------------------------------------------
        Control{"SceneOfTheRunningModeReloads", Nothing,
                [] {
                    EXPECT_EQ(0, psdk_image_set_scene(1, "default"));  // not the running mode
                    EXPECT_EQ(kIq + "default/day.bin", IqFile());
                    EXPECT_EQ(0, psdk_image_daynight(2));
                    return psdk_image_set_scene(2, "default");
                },
                0,
                [](const std::string& log) {
                    EXPECT_TRUE(Logged(log, "set scene, daynight: 2, scene: default\n"));
                    // Infrared night reloads the night file of the new scene.
                    EXPECT_EQ(kIq + "default/night.bin", IqFile());
                    char scene[PSDK_SCENE_TEXT];
                    EXPECT_EQ(0, psdk_image_get_scene(1, scene));
                    EXPECT_STREQ("default", scene);
                    EXPECT_EQ(-1, psdk_image_set_scene(3, "x"));
                    psdk_video_stop();
                    EXPECT_EQ(-1, psdk_image_get_scene(1, scene));
                }},

        // --- VPE rotation: (angle mod 360) rounded down to 0 or 180 ------------------
        Control{"VpeRotation", Nothing,
                [] {
                    // A spare channel in a frame mode, where rotation is allowed.
                    EXPECT_EQ(0, vpe_create(1, E_MI_VPE_RUN_CAM_MODE, 0, 640, 360, 31));
                    MI_SYS_Rotate_e r = E_MI_SYS_ROTATE_NONE;
                    EXPECT_EQ(0, vpe_rotate(1, 540));
                    EXPECT_EQ(MI_SUCCESS, MI_VPE_GetChannelRotation(1, &r));
                    EXPECT_EQ(E_MI_SYS_ROTATE_180, r);
                    EXPECT_EQ(0, vpe_rotate(1, 90));
                    EXPECT_EQ(MI_SUCCESS, MI_VPE_GetChannelRotation(1, &r));
                    EXPECT_EQ(E_MI_SYS_ROTATE_NONE, r);
                    EXPECT_EQ(0, vpe_rotate(1, -180));
                    EXPECT_EQ(MI_SUCCESS, MI_VPE_GetChannelRotation(1, &r));
                    EXPECT_EQ(E_MI_SYS_ROTATE_180, r);
                    EXPECT_EQ(0, vpe_destroy(1));
                    // The pipeline's real-time channel cannot turn.
                    return vpe_rotate(0, 180);
                },
                -1,
                [](const std::string& log) {
                    EXPECT_TRUE(Logged(log, "vpe rotate channel (1), angle: 540, effective angle: 180\n"));
                    EXPECT_TRUE(Logged(log, "vpe rotate channel (1), angle: 90, effective angle: 0\n"));
                    EXPECT_TRUE(Logged(log, "MI_VPE_SetChannelRotation failed: 0xa0072008\n"));
                }}),
    [](const ::testing::TestParamInfo<Control>& info) { return std::string(info.param.name); });

}  // namespace
