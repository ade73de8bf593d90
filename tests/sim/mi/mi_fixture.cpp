#include "tests/sim/mi/mi_fixture.h"

#include <sys/select.h>

#include <cstdio>

#include "tests/support/test_board.h"

namespace MiTest {

void StartCapture(int vpePort, int width, int height) {
    ASSERT_MI_OK(MI_SYS_Init());
    ASSERT_MI_OK(MI_SNR_SetRes(0, 0));
    ASSERT_MI_OK(MI_SNR_SetFps(0, 25));
    ASSERT_MI_OK(MI_SNR_Enable(0));
    MI_VIF_DevAttr_t dev{};
    dev.eIntfMode = E_MI_VIF_MODE_MIPI;
    dev.eWorkMode = E_MI_VIF_WORK_MODE_RGB_REALTIME;
    ASSERT_MI_OK(MI_VIF_SetDevAttr(0, &dev));
    ASSERT_MI_OK(MI_VIF_EnableDev(0));
    MI_VIF_ChnPortAttr_t port{};
    port.stCapRect = MI_SYS_WindowRect_t{0, 0, 1920, 1080};
    port.stDestSize = MI_SYS_WindowSize_t{1920, 1080};
    port.ePixFormat = static_cast<MI_SYS_PixelFormat_e>(31);
    ASSERT_MI_OK(MI_VIF_SetChnPortAttr(0, 0, &port));
    ASSERT_MI_OK(MI_VIF_EnableChnPort(0, 0));
    MI_VPE_ChannelAttr_t vpe{};
    vpe.u16MaxW = 1920;
    vpe.u16MaxH = 1080;
    vpe.ePixFmt = port.ePixFormat;
    vpe.eRunningMode = E_MI_VPE_RUN_REALTIME_MODE;
    ASSERT_MI_OK(MI_VPE_CreateChannel(0, &vpe));
    ASSERT_MI_OK(MI_VPE_StartChannel(0));
    MI_SYS_ChnPort_t vif{E_MI_MODULE_ID_VIF, 0, 0, 0}, vpeIn{E_MI_MODULE_ID_VPE, 0, 0, 0};
    ASSERT_MI_OK(MI_SYS_BindChnPort2(&vif, &vpeIn, 25, 25, E_MI_SYS_BIND_TYPE_REALTIME, 0));
    MI_VPE_PortMode_t mode{};
    mode.u16Width = static_cast<MI_U16>(width);
    mode.u16Height = static_cast<MI_U16>(height);
    mode.ePixelFormat = E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420;
    ASSERT_MI_OK(MI_VPE_SetPortMode(0, vpePort, &mode));
    ASSERT_MI_OK(MI_VPE_EnablePort(0, vpePort));
}

void StartScaler(int chn, int width, int height, int fps, int depth) {
    MI_DIVP_ChnAttr_t attr{};
    ASSERT_MI_OK(MI_DIVP_CreateChn(chn, &attr));
    MI_DIVP_OutputPortAttr_t out{};
    out.ePixelFormat = E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420;
    out.u32Width = static_cast<MI_U32>(width);
    out.u32Height = static_cast<MI_U32>(height);
    ASSERT_MI_OK(MI_DIVP_SetOutputPortAttr(chn, &out));
    ASSERT_MI_OK(MI_DIVP_StartChn(chn));
    MI_SYS_ChnPort_t src{E_MI_MODULE_ID_VPE, 0, 0, 2};
    MI_SYS_ChnPort_t dst{E_MI_MODULE_ID_DIVP, 0, static_cast<MI_U32>(chn), 0};
    ASSERT_MI_OK(MI_SYS_BindChnPort2(&src, &dst, 25, static_cast<MI_U32>(fps), E_MI_SYS_BIND_TYPE_FRAME_BASE, 0));
    ASSERT_MI_OK(MI_SYS_SetChnOutputPortDepth(&dst, static_cast<MI_U32>(depth), static_cast<MI_U32>(depth)));
}

void StartEncoder(int chn, MI_VENC_ModType_e type, int width, int height, int fps, int gop) {
    MI_VENC_ChnAttr_t attr{};
    attr.stVeAttr.eType = type;
    if (type == E_MI_VENC_MODTYPE_JPEGE) {
        attr.stVeAttr.stAttrJpeg = MI_VENC_AttrJpeg_t{static_cast<MI_U32>(width), static_cast<MI_U32>(height), 0, 1,
                                                      static_cast<MI_U32>(width), static_cast<MI_U32>(height)};
        attr.stRcAttr.eRcMode = E_MI_VENC_RC_MODE_MJPEGFIXQP;
        attr.stRcAttr.stAttrMjpegFixQp.u32SrcFrmRateNum = static_cast<MI_U32>(fps);
        attr.stRcAttr.stAttrMjpegFixQp.u32SrcFrmRateDen = 1;
    } else {
        MI_VENC_AttrH26x_t pic{static_cast<MI_U32>(width), static_cast<MI_U32>(height), 0, 0, 1,
                               static_cast<MI_U32>(width), static_cast<MI_U32>(height), 2};
        MI_VENC_RcVbr_t vbr{static_cast<MI_U32>(gop), 0, static_cast<MI_U32>(fps), 1, 300000, 48, 25};
        if (type == E_MI_VENC_MODTYPE_H265E) {
            attr.stVeAttr.stAttrH265e = pic;
            attr.stRcAttr.eRcMode = E_MI_VENC_RC_MODE_H265VBR;
            attr.stRcAttr.stAttrH265Vbr = vbr;
        } else {
            attr.stVeAttr.stAttrH264e = pic;
            attr.stRcAttr.eRcMode = E_MI_VENC_RC_MODE_H264VBR;
            attr.stRcAttr.stAttrH264Vbr = vbr;
        }
    }
    ASSERT_MI_OK(MI_VENC_CreateChn(chn, &attr));
    MI_U32 dev = 99;
    ASSERT_MI_OK(MI_VENC_GetChnDevid(chn, &dev));
    MI_SYS_ChnPort_t src{E_MI_MODULE_ID_VPE, 0, 0, 1};
    MI_SYS_ChnPort_t dst{E_MI_MODULE_ID_VENC, dev, static_cast<MI_U32>(chn), 0};
    ASSERT_MI_OK(MI_SYS_BindChnPort2(&src, &dst, 25, static_cast<MI_U32>(fps), E_MI_SYS_BIND_TYPE_FRAME_BASE, 0));
}

bool Readable(int fd, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
    return select(fd + 1, &set, nullptr, nullptr, &tv) == 1;
}

std::string Hex(MI_S32 code) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(code));
    return text;
}

}  // namespace MiTest
