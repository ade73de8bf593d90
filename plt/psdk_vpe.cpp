#include "plt/psdk_vpe.h"

#include "plt/psdk_log.h"
#include "sim/mi/mi_sys.h"
#include "sim/mi/mi_vpe.h"

int vpe_create(int chn, int mode, int hdr, int width, int height, int format) {
    PSDK_INFO("vpe create (%d), mode: %d, hdr: %d, res: %dx%d, format: %d\n", chn, mode, hdr, width, height, format);
    MI_VPE_ChannelPara_t param{};
    param.eHDRType = hdr ? E_MI_VPE_HDR_TYPE_DOL : E_MI_VPE_HDR_TYPE_OFF;
    param.u32NrLevel = hdr ? 7 : 1;
    MI_S32 rc = MI_VPE_SetChannelParam(chn, &param);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VPE_SetChannelParam failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    MI_VPE_ChannelAttr_t attr{};
    attr.u16MaxW = static_cast<MI_U16>(width);
    attr.u16MaxH = static_cast<MI_U16>(height);
    attr.ePixFmt = static_cast<MI_SYS_PixelFormat_e>(format);
    attr.eHDRType = param.eHDRType;
    attr.eSensorBindId = 1;
    attr.bNrEn = TRUE;
    attr.bContrastEn = TRUE;
    attr.bRotation = (mode == E_MI_VPE_RUN_CAM_MODE || mode == E_MI_VPE_RUN_REALTIME_TOP_MODE) ? TRUE : FALSE;
    attr.eRunningMode = static_cast<MI_VPE_RunningMode_e>(mode);
    rc = MI_VPE_CreateChannel(chn, &attr);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VPE_CreateChannel failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    MI_SYS_WindowRect_t crop{};
    rc = MI_VPE_GetChannelCrop(chn, &crop);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VPE_GetChannelCrop failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    crop.u16X = 0;
    crop.u16Y = 0;
    rc = MI_VPE_SetChannelCrop(chn, &crop);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VPE_SetChannelCrop failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int vpe_destroy(int chn) {
    PSDK_INFO("vpe destroy (%d)\n", chn);
    MI_S32 rc = MI_VPE_DestroyChannel(chn);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VPE_DestroyChannel failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int vpe_start(int chn) {
    PSDK_INFO("vpe start (%d)\n", chn);
    MI_S32 rc = MI_VPE_StartChannel(chn);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VPE_StartChannel failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int vpe_stop(int chn) {
    PSDK_INFO("vpe stop (%d)\n", chn);
    MI_S32 rc = MI_VPE_StopChannel(chn);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VPE_StopChannel failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int vpe_setport(int chn, int port, int width, int height, int format) {
    PSDK_INFO("vpe set port (%d:%d), res: %dx%d, format: %d\n", chn, port, width, height, format);
    MI_VPE_PortMode_t mode{};
    MI_S32 rc = MI_VPE_GetPortMode(chn, port, &mode);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VPE_GetPortMode failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    mode.u16Width = static_cast<MI_U16>(width);
    mode.u16Height = static_cast<MI_U16>(height);
    mode.ePixelFormat = static_cast<MI_SYS_PixelFormat_e>(format);
    rc = MI_VPE_SetPortMode(chn, port, &mode);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VPE_SetPortMode failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int vpe_startport(int chn, int port, int user_depth, int total_depth) {
    PSDK_INFO("vpe start port (%d:%d), usrbuf: %d, sysbuf: %d\n", chn, port, user_depth, total_depth);
    MI_S32 rc = MI_VPE_EnablePort(chn, port);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VPE_EnablePort failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    MI_SYS_ChnPort_t out{E_MI_MODULE_ID_VPE, 0, static_cast<MI_U32>(chn), static_cast<MI_U32>(port)};
    rc = MI_SYS_SetChnOutputPortDepth(&out, static_cast<MI_U32>(user_depth), static_cast<MI_U32>(total_depth));
    if (rc != MI_SUCCESS) PSDK_ERROR("MI_SYS_SetChnOutputPortDepth failed: 0x%08x\n", static_cast<unsigned>(rc));
    return 0;
}

int vpe_stopport(int chn, int port) {
    PSDK_INFO("vpe stop port (%d:%d)\n", chn, port);
    MI_S32 rc = MI_VPE_DisablePort(chn, port);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VPE_DisablePort failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int vpe_rotate(int chn, int angle) {
    // A negative angle counts backwards round the circle.
    int effective = ((angle % 360) + 360) % 360 / 180 * 180;
    PSDK_INFO("vpe rotate channel (%d), angle: %d, effective angle: %d\n", chn, angle, effective);
    MI_S32 rc = MI_VPE_SetChannelRotation(chn, effective == 180 ? E_MI_SYS_ROTATE_180 : E_MI_SYS_ROTATE_NONE);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VPE_SetChannelRotation failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}
