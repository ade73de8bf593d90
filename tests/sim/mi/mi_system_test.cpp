// The media system: start and stop, the presentation clock, binds and the
// refusals a real chip gives, contiguous memory, and injected failures.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/mi/sim_control.h"
#include "src/cg/board/clock.h"
#include "tests/sim/mi/mi_fixture.h"

namespace {

constexpr MI_S32 kSysNotReady = MI_DEF_ERR(E_MI_MODULE_ID_SYS, MI_ERR_REASON_SYS_NOTREADY);

MI_SYS_ChnPort_t Port(MI_ModuleId_e mod, MI_U32 dev, MI_U32 chn, MI_U32 port) {
    return MI_SYS_ChnPort_t{mod, dev, chn, port};
}

TEST(MiSystem, StartsStopsAndKeepsPresentationTime) {
    Board::Clock::ManualScope clock;
    MI_U64 pts = 0;
    EXPECT_MI(kSysNotReady, MI_SYS_GetCurPts(&pts));
    EXPECT_MI(kSysNotReady, MI_SYS_Exit());

    ASSERT_MI_OK(MI_SYS_Init());
    MI_SYS_Version_t version;
    std::memset(&version, 0xFF, sizeof(version));
    ASSERT_MI_OK(MI_SYS_GetVersion(&version));
    size_t len = strnlen(reinterpret_cast<const char*>(version.u8Version), sizeof(version.u8Version));
    EXPECT_GT(len, 0u);
    EXPECT_LT(len, sizeof(version.u8Version));

    ASSERT_MI_OK(MI_SYS_InitPtsBase(4096));
    ASSERT_MI_OK(MI_SYS_GetCurPts(&pts));
    EXPECT_EQ(4096u, pts);
    Board::Clock::Advance(1500);
    ASSERT_MI_OK(MI_SYS_GetCurPts(&pts));
    EXPECT_EQ(5596u, pts);
    ASSERT_MI_OK(MI_SYS_SyncPts(4096));
    ASSERT_MI_OK(MI_SYS_GetCurPts(&pts));
    EXPECT_EQ(4096u, pts);

    ASSERT_MI_OK(MI_SYS_Exit());
    EXPECT_MI(kSysNotReady, MI_SYS_GetCurPts(&pts));
    // The system comes up again after a stop, with a fresh set of units.
    ASSERT_MI_OK(MI_SYS_Init());
    MI_VPE_ChannelAttr_t vpe{};
    vpe.u16MaxW = 640;
    vpe.u16MaxH = 360;
    vpe.eRunningMode = E_MI_VPE_RUN_REALTIME_MODE;
    ASSERT_MI_OK(MI_VPE_CreateChannel(0, &vpe));
    ASSERT_MI_OK(MI_SYS_Exit());
    ASSERT_MI_OK(MI_SYS_Init());
    ASSERT_MI_OK(MI_VPE_CreateChannel(0, &vpe));
    ASSERT_MI_OK(MI_SYS_Exit());
}

TEST(MiSystem, BindsAndRefusesWhatTheChipRefuses) {
    MiTest::StartCapture(1, 640, 360);
    MI_SYS_ChnPort_t vif = Port(E_MI_MODULE_ID_VIF, 0, 0, 0), vpeIn = Port(E_MI_MODULE_ID_VPE, 0, 0, 0);
    MI_SYS_ChnPort_t vpe1 = Port(E_MI_MODULE_ID_VPE, 0, 0, 1), vpe2 = Port(E_MI_MODULE_ID_VPE, 0, 0, 2);
    MI_SYS_ChnPort_t divp3 = Port(E_MI_MODULE_ID_DIVP, 0, 3, 0), venc0 = Port(E_MI_MODULE_ID_VENC, 0, 0, 0);
    auto sys = [](int reason) { return MI_DEF_ERR(E_MI_MODULE_ID_SYS, reason); };

    // An input takes one bind; unknown channels and wrong paths are refused.
    EXPECT_MI(sys(MI_ERR_REASON_EXIST), MI_SYS_BindChnPort2(&vif, &vpeIn, 25, 25, E_MI_SYS_BIND_TYPE_REALTIME, 0));
    EXPECT_MI(sys(MI_ERR_REASON_UNEXIST), MI_SYS_BindChnPort2(&vpe2, &divp3, 25, 10, E_MI_SYS_BIND_TYPE_FRAME_BASE, 0));
    EXPECT_MI(sys(MI_ERR_REASON_UNEXIST), MI_SYS_BindChnPort2(&vpe1, &venc0, 25, 25, E_MI_SYS_BIND_TYPE_FRAME_BASE, 0));
    MI_DIVP_ChnAttr_t divpAttr{};
    ASSERT_MI_OK(MI_DIVP_CreateChn(3, &divpAttr));
    EXPECT_MI(sys(MI_ERR_REASON_NOT_SUPPORT), MI_SYS_BindChnPort2(&vpe2, &divp3, 25, 10, E_MI_SYS_BIND_TYPE_REALTIME, 0));
    EXPECT_MI(sys(MI_ERR_REASON_ILLEGAL_PARAM), MI_SYS_BindChnPort2(&vpe2, &divp3, 25, 0, E_MI_SYS_BIND_TYPE_FRAME_BASE, 0));
    EXPECT_MI(sys(MI_ERR_REASON_UNEXIST), MI_SYS_UnBindChnPort(&vpe2, &divp3));
    EXPECT_MI(sys(MI_ERR_REASON_ILLEGAL_PARAM), MI_SYS_SetChnOutputPortDepth(&divp3, 3, 2));

    // A bound scaler cannot go; once unbound it can.
    ASSERT_MI_OK(MI_SYS_BindChnPort2(&vpe2, &divp3, 25, 10, E_MI_SYS_BIND_TYPE_FRAME_BASE, 0));
    EXPECT_MI(MI_DEF_ERR(E_MI_MODULE_ID_DIVP, MI_ERR_REASON_BUSY), MI_DIVP_DestroyChn(3));
    ASSERT_MI_OK(MI_SYS_UnBindChnPort(&vpe2, &divp3));
    ASSERT_MI_OK(MI_DIVP_DestroyChn(3));

    // The video processing channel goes only when stopped, its ports off
    // and nothing bound.
    EXPECT_MI(MI_DEF_ERR(E_MI_MODULE_ID_VPE, MI_ERR_REASON_BUSY), MI_VPE_DestroyChannel(0));
    ASSERT_MI_OK(MI_VPE_StopChannel(0));
    ASSERT_MI_OK(MI_VPE_DisablePort(0, 1));
    EXPECT_MI(MI_DEF_ERR(E_MI_MODULE_ID_VPE, MI_ERR_REASON_BUSY), MI_VPE_DestroyChannel(0));
    ASSERT_MI_OK(MI_SYS_UnBindChnPort(&vif, &vpeIn));
    ASSERT_MI_OK(MI_VPE_DestroyChannel(0));
    EXPECT_MI(MI_DEF_ERR(E_MI_MODULE_ID_VPE, MI_ERR_REASON_UNEXIST), MI_VPE_StartChannel(0));
    EXPECT_MI(MI_DEF_ERR(E_MI_MODULE_ID_VPE, MI_ERR_REASON_INVALID_CHNID), MI_VPE_StartChannel(7));
    ASSERT_MI_OK(MI_SYS_Exit());
}

TEST(MiSystem, EncoderBindsFollowTheChannelsDeviceAndInput) {
    MiTest::StartCapture(1, 640, 360);
    MiTest::StartEncoder(2, E_MI_VENC_MODTYPE_JPEGE, 640, 360, 1, 1);
    MI_SYS_ChnPort_t vpe1{E_MI_MODULE_ID_VPE, 0, 0, 1};
    MI_SYS_ChnPort_t jpegOnDev1{E_MI_MODULE_ID_VENC, 1, 2, 0};
    // A bound encoder stays until unbound.
    EXPECT_MI(MI_DEF_ERR(E_MI_MODULE_ID_VENC, MI_ERR_REASON_BUSY), MI_VENC_DestroyChn(2));
    ASSERT_MI_OK(MI_SYS_UnBindChnPort(&vpe1, &jpegOnDev1));
    ASSERT_MI_OK(MI_VENC_DestroyChn(2));

    // H.264 lives on device 0; ring input needs a channel set up for it.
    MiTest::StartEncoder(0, E_MI_VENC_MODTYPE_H264E, 640, 360, 25, 50);
    MI_SYS_ChnPort_t h264{E_MI_MODULE_ID_VENC, 0, 0, 0}, h264OnDev1{E_MI_MODULE_ID_VENC, 1, 0, 0};
    ASSERT_MI_OK(MI_SYS_UnBindChnPort(&vpe1, &h264));
    EXPECT_MI(MI_DEF_ERR(E_MI_MODULE_ID_SYS, MI_ERR_REASON_INVALID_DEVID),
              MI_SYS_BindChnPort2(&vpe1, &h264OnDev1, 25, 25, E_MI_SYS_BIND_TYPE_FRAME_BASE, 0));
    ASSERT_MI_OK(MI_SYS_BindChnPort2(&vpe1, &h264, 25, 25, E_MI_SYS_BIND_TYPE_HW_RING, 360));
    EXPECT_MI(MI_DEF_ERR(E_MI_MODULE_ID_VENC, MI_ERR_REASON_NOT_CONFIG), MI_VENC_StartRecvPic(0));
    MI_VENC_InputSourceConfig_t ring{E_MI_VENC_INPUT_MODE_RING_ONE_FRM};
    ASSERT_MI_OK(MI_VENC_SetInputSourceConfig(0, &ring));
    ASSERT_MI_OK(MI_VENC_StartRecvPic(0));
    EXPECT_MI(MI_DEF_ERR(E_MI_MODULE_ID_VENC, MI_ERR_REASON_NOT_PERM), MI_VENC_SetInputSourceConfig(0, &ring));

    // Attributes the encoder cannot take.
    MI_VENC_ChnAttr_t bad{};
    bad.stVeAttr.eType = E_MI_VENC_MODTYPE_H264E;
    bad.stVeAttr.stAttrH264e = MI_VENC_AttrH26x_t{640, 360, 0, 0, 1, 640, 360, 1};
    bad.stRcAttr.eRcMode = E_MI_VENC_RC_MODE_H265VBR;  // an H.265 mode on an H.264 channel
    bad.stRcAttr.stAttrH265Vbr = MI_VENC_RcVbr_t{50, 0, 25, 1, 500000, 48, 25};
    EXPECT_MI(MI_DEF_ERR(E_MI_MODULE_ID_VENC, MI_ERR_REASON_ILLEGAL_PARAM), MI_VENC_CreateChn(1, &bad));
    EXPECT_MI(MI_DEF_ERR(E_MI_MODULE_ID_VENC, MI_ERR_REASON_EXIST), MI_VENC_CreateChn(0, &bad));
    ASSERT_MI_OK(MI_SYS_Exit());
}

TEST(MiSystem, ContiguousMemoryAndPools) {
    ASSERT_MI_OK(MI_SYS_Init());
    auto sys = [](int reason) { return MI_DEF_ERR(E_MI_MODULE_ID_SYS, reason); };
    MI_PHY phy = 0;
    ASSERT_MI_OK(MI_SYS_MMA_Alloc("mma_heap_name0", 4096, &phy));
    void* virt = nullptr;
    ASSERT_MI_OK(MI_SYS_Mmap(phy, 4096, &virt, TRUE));
    std::memset(virt, 0x5A, 4096);
    EXPECT_MI(sys(MI_ERR_REASON_BUSY), MI_SYS_MMA_Free(phy));
    ASSERT_MI_OK(MI_SYS_Munmap(virt, 4096));
    ASSERT_MI_OK(MI_SYS_MMA_Free(phy));
    EXPECT_MI(sys(MI_ERR_REASON_ILLEGAL_PARAM), MI_SYS_MMA_Free(phy));
    EXPECT_MI(sys(MI_ERR_REASON_ILLEGAL_PARAM), MI_SYS_MMA_Alloc("no_such_heap", 4096, &phy));
    EXPECT_MI(sys(MI_ERR_REASON_NOMEM), MI_SYS_MMA_Alloc(nullptr, 512u << 20, &phy));

    MI_SYS_PrivPoolConfig_t pool{};
    pool.eKind = E_MI_SYS_PRIVPOOL_DEVICE;
    pool.bCreate = TRUE;
    pool.eModule = E_MI_MODULE_ID_VENC;
    pool.u32Size = 1 << 20;
    std::strcpy(pool.szHeapName, "mma_heap_name0");
    ASSERT_MI_OK(MI_SYS_ConfigPrivateMMAPool(&pool));
    EXPECT_MI(sys(MI_ERR_REASON_EXIST), MI_SYS_ConfigPrivateMMAPool(&pool));
    pool.bCreate = FALSE;
    ASSERT_MI_OK(MI_SYS_ConfigPrivateMMAPool(&pool));
    EXPECT_MI(sys(MI_ERR_REASON_UNEXIST), MI_SYS_ConfigPrivateMMAPool(&pool));
    ASSERT_MI_OK(MI_SYS_Exit());
}

TEST(MiSystem, InjectedFailureHitsTheNamedCallOnly) {
    const MI_S32 code = MI_DEF_ERR(E_MI_MODULE_ID_SYS, MI_ERR_REASON_FAILED);
    SimMi::FailCall("MI_SYS_GetVersion", code, 2);
    ASSERT_MI_OK(MI_SYS_Init());
    MI_SYS_Version_t version;
    EXPECT_MI(code, MI_SYS_GetVersion(&version));
    EXPECT_MI(code, MI_SYS_GetVersion(&version));
    EXPECT_MI(MI_SUCCESS, MI_SYS_GetVersion(&version));
    ASSERT_MI_OK(MI_SYS_Exit());
}

}  // namespace
