// Platform start and stop: the run-time state, the texts of psdk_init and
// the media system's bring-up with its presentation clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plt/psdk_sys.h"
#include "sim/mi/mi_sys.h"
#include "sim/mi/sim_control.h"
#include "src/cg/board/clock.h"

namespace {

TEST(PsdkInit, ClearsTheStateAndRecordsItsTexts) {
    psdk_params_reset();
    std::memset(g_psdk_context, 0xA5, sizeof(*g_psdk_context));
    g_psdk_device_caps->hdr_cap = 1;
    ASSERT_EQ(0, psdk_init("/opt/pelux", "/etc/conf", "QN-C21"));
    EXPECT_STREQ("/opt/pelux", g_psdk_config->app_dir);
    EXPECT_STREQ("/etc/conf", g_psdk_config->conf_dir);
    EXPECT_STREQ("QN-C21", g_psdk_config->module_name);
    EXPECT_EQ(0, g_psdk_context->video.sensor_pad);
    EXPECT_EQ(1, g_psdk_context->video.hdr_cap);
    EXPECT_EQ(1, g_psdk_context->video.hdr_req);
    EXPECT_EQ(0, g_psdk_context->video.hdr_cur);

    // Over-long texts are cut inside their fields and stay terminated; the
    // rest of each field is zero.
    std::string longName(40, 'm');
    std::string longDir(150, 'd');
    g_psdk_device_caps->hdr_cap = 0;
    ASSERT_EQ(0, psdk_init(longDir.c_str(), nullptr, longName.c_str()));
    EXPECT_EQ(longDir.substr(0, 99), g_psdk_config->app_dir);
    EXPECT_STREQ("", g_psdk_config->conf_dir);
    EXPECT_EQ(longName.substr(0, 15), g_psdk_config->module_name);
    ASSERT_EQ(0, psdk_init("/opt/pelux", "/etc/conf", "M"));
    for (size_t i = 2; i < sizeof(g_psdk_config->module_name); ++i) EXPECT_EQ(0, g_psdk_config->module_name[i]);
    EXPECT_EQ(0, g_psdk_context->video.hdr_req);
    EXPECT_EQ(0, psdk_exit());
}

TEST(PsdkSys, StartsTheMediaSystemWithItsClockAtTheBase) {
    Board::Clock::ManualScope clock;
    ASSERT_EQ(0, psdk_sys_start());
    MI_U64 pts = 0;
    ASSERT_EQ(MI_SUCCESS, MI_SYS_GetCurPts(&pts));
    EXPECT_EQ(4096u, pts);
    Board::Clock::Advance(40000);
    ASSERT_EQ(MI_SUCCESS, MI_SYS_GetCurPts(&pts));
    EXPECT_EQ(44096u, pts);
    EXPECT_EQ(0, psdk_sys_stop());
    EXPECT_NE(MI_SUCCESS, MI_SYS_GetCurPts(&pts));
    EXPECT_EQ(0, psdk_sys_stop());  // whatever the unit says
}

class PsdkSysFailure : public ::testing::TestWithParam<const char*> {};

TEST_P(PsdkSysFailure, AnyFailingStepFailsTheStartAndStopsThere) {
    Board::Clock::ManualScope clock(7000000);
    // A known clock base first (the chip's clock outlives a stop): 4096 at
    // 7 s, so 1004096 one second later unless the failed start rebased it.
    ASSERT_EQ(0, psdk_sys_start());
    psdk_sys_stop();
    Board::Clock::Advance(1000000);
    SimMi::FailCall(GetParam(), MI_DEF_ERR(E_MI_MODULE_ID_SYS, MI_ERR_REASON_FAILED));
    EXPECT_EQ(-1, psdk_sys_start());
    SimMi::ClearFailures();
    // The clock is rebased only when every step before the base ran.
    MI_U64 pts = 0;
    if (std::string(GetParam()) != "MI_SYS_Init") {
        ASSERT_EQ(MI_SUCCESS, MI_SYS_GetCurPts(&pts));
        bool rebased = std::string(GetParam()) == "MI_SYS_SyncPts";
        EXPECT_EQ(rebased ? 4096u : 1004096u, pts);
    }
    psdk_sys_stop();
}

INSTANTIATE_TEST_SUITE_P(Steps, PsdkSysFailure,
                         ::testing::Values("MI_SYS_Init", "MI_SYS_GetVersion", "MI_SYS_GetCurPts",
                                           "MI_SYS_InitPtsBase", "MI_SYS_SyncPts"));

}  // namespace
