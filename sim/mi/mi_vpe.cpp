// The video processing unit: channels with three output ports each.
#include "sim/mi/sim_core.h"

using namespace SimMi;

namespace {

MI_S32 VpeCheck(Core& c, MI_VPE_CHANNEL chn, bool mustExist) {
    if (!c.inited) return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_SYS_NOTREADY);
    if (chn < 0 || chn >= MI_VPE_MAX_CHANNEL) return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_INVALID_CHNID);
    if (mustExist && !c.vpe[chn].created) return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_UNEXIST);
    return MI_SUCCESS;
}

MI_S32 VpeCheckPort(Core& c, MI_VPE_CHANNEL chn, MI_VPE_PORT port) {
    if (MI_S32 rc = VpeCheck(c, chn, true)) return rc;
    if (port < 0 || port >= MI_VPE_MAX_PORT) return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_INVALID_CHNID);
    return MI_SUCCESS;
}

MI_S32 VpeCheckAttr(const MI_VPE_ChannelAttr_t& a) {
    bool frameMode = a.eRunningMode == E_MI_VPE_RUN_CAM_MODE || a.eRunningMode == E_MI_VPE_RUN_REALTIME_TOP_MODE;
    if (a.u16MaxW == 0 || a.u16MaxH == 0 || a.eRunningMode == E_MI_VPE_RUN_INVALID ||
        a.eHDRType > E_MI_VPE_HDR_TYPE_DOL) {
        return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_ILLEGAL_PARAM);
    }
    // Rotation needs whole frames in memory.
    if (a.bRotation && !frameMode) return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_NOT_SUPPORT);
    return MI_SUCCESS;
}

}  // namespace

MI_S32 MI_VPE_SetChannelParam(MI_VPE_CHANNEL chn, const MI_VPE_ChannelPara_t* param) {
    SIM_MI_INJECT();
    if (!param) return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VpeCheck(c, chn, false)) return rc;
    if (param->u32NrLevel > 7 || param->eHDRType > E_MI_VPE_HDR_TYPE_DOL)
        return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_ILLEGAL_PARAM);
    c.vpe[chn].param = *param;
    c.vpe[chn].paramSet = true;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_VPE_GetChannelParam(MI_VPE_CHANNEL chn, MI_VPE_ChannelPara_t* param) {
    SIM_MI_INJECT();
    if (!param) return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VpeCheck(c, chn, false)) return rc;
    *param = c.vpe[chn].param;
    return MI_SUCCESS;
}

MI_S32 MI_VPE_CreateChannel(MI_VPE_CHANNEL chn, const MI_VPE_ChannelAttr_t* attr) {
    SIM_MI_INJECT();
    if (!attr) return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VpeCheck(c, chn, false)) return rc;
    if (c.vpe[chn].created) return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_EXIST);
    if (MI_S32 rc = VpeCheckAttr(*attr)) return rc;
    VpeChnState& v = c.vpe[chn];
    MI_VPE_ChannelPara_t param = v.param;
    bool paramSet = v.paramSet;
    v = VpeChnState{};
    v.param = param;
    v.paramSet = paramSet;
    v.created = true;
    v.attr = *attr;
    v.crop = MI_SYS_WindowRect_t{0, 0, attr->u16MaxW, attr->u16MaxH};
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_VPE_DestroyChannel(MI_VPE_CHANNEL chn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VpeCheck(c, chn, true)) return rc;
    VpeChnState& v = c.vpe[chn];
    if (v.started || ChannelBound(c, E_MI_MODULE_ID_VPE, 0, chn)) return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_BUSY);
    for (const auto& p : v.ports) {
        if (p.enabled) return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_BUSY);
    }
    ResetRawPortsOf(c, E_MI_MODULE_ID_VPE, 0, chn);
    v = VpeChnState{};
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_VPE_GetChannelAttr(MI_VPE_CHANNEL chn, MI_VPE_ChannelAttr_t* attr) {
    SIM_MI_INJECT();
    if (!attr) return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VpeCheck(c, chn, true)) return rc;
    *attr = c.vpe[chn].attr;
    return MI_SUCCESS;
}

MI_S32 MI_VPE_SetChannelAttr(MI_VPE_CHANNEL chn, const MI_VPE_ChannelAttr_t* attr) {
    SIM_MI_INJECT();
    if (!attr) return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VpeCheck(c, chn, true)) return rc;
    if (MI_S32 rc = VpeCheckAttr(*attr)) return rc;
    c.vpe[chn].attr = *attr;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_VPE_GetChannelCrop(MI_VPE_CHANNEL chn, MI_SYS_WindowRect_t* crop) {
    SIM_MI_INJECT();
    if (!crop) return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VpeCheck(c, chn, true)) return rc;
    *crop = c.vpe[chn].crop;
    return MI_SUCCESS;
}

MI_S32 MI_VPE_SetChannelCrop(MI_VPE_CHANNEL chn, const MI_SYS_WindowRect_t* crop) {
    SIM_MI_INJECT();
    if (!crop) return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VpeCheck(c, chn, true)) return rc;
    const MI_VPE_ChannelAttr_t& a = c.vpe[chn].attr;
    if (crop->u16X + crop->u16Width > a.u16MaxW || crop->u16Y + crop->u16Height > a.u16MaxH)
        return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_ILLEGAL_PARAM);
    c.vpe[chn].crop = *crop;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_VPE_StartChannel(MI_VPE_CHANNEL chn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VpeCheck(c, chn, true)) return rc;
    c.vpe[chn].started = true;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_VPE_StopChannel(MI_VPE_CHANNEL chn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VpeCheck(c, chn, true)) return rc;
    c.vpe[chn].started = false;
    ResetRawPortsOf(c, E_MI_MODULE_ID_VPE, 0, chn);
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_VPE_SetChannelRotation(MI_VPE_CHANNEL chn, MI_SYS_Rotate_e rotate) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VpeCheck(c, chn, true)) return rc;
    if (rotate > E_MI_SYS_ROTATE_270) return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_ILLEGAL_PARAM);
    if (rotate != E_MI_SYS_ROTATE_NONE && !c.vpe[chn].attr.bRotation)
        return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_NOT_SUPPORT);
    c.vpe[chn].rotate = rotate;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_VPE_GetChannelRotation(MI_VPE_CHANNEL chn, MI_SYS_Rotate_e* rotate) {
    SIM_MI_INJECT();
    if (!rotate) return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VpeCheck(c, chn, true)) return rc;
    *rotate = c.vpe[chn].rotate;
    return MI_SUCCESS;
}

MI_S32 MI_VPE_GetPortMode(MI_VPE_CHANNEL chn, MI_VPE_PORT port, MI_VPE_PortMode_t* mode) {
    SIM_MI_INJECT();
    if (!mode) return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VpeCheckPort(c, chn, port)) return rc;
    *mode = c.vpe[chn].ports[port].mode;
    return MI_SUCCESS;
}

MI_S32 MI_VPE_SetPortMode(MI_VPE_CHANNEL chn, MI_VPE_PORT port, const MI_VPE_PortMode_t* mode) {
    SIM_MI_INJECT();
    if (!mode) return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VpeCheckPort(c, chn, port)) return rc;
    if (mode->u16Width == 0 || mode->u16Height == 0 || (mode->u16Width & 1) || (mode->u16Height & 1) ||
        mode->u16Width > 4096 || mode->u16Height > 4096) {
        return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_ILLEGAL_PARAM);
    }
    if (mode->ePixelFormat != E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420 &&
        mode->ePixelFormat != E_MI_SYS_PIXEL_FRAME_YUV422_YUYV) {
        return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_NOT_SUPPORT);
    }
    VpePortState& p = c.vpe[chn].ports[port];
    p.mode = *mode;
    p.modeSet = true;
    ResetRawPort(c, PortKey{E_MI_MODULE_ID_VPE, 0, chn, port});
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_VPE_EnablePort(MI_VPE_CHANNEL chn, MI_VPE_PORT port) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VpeCheckPort(c, chn, port)) return rc;
    if (!c.vpe[chn].ports[port].modeSet) return Err(E_MI_MODULE_ID_VPE, MI_ERR_REASON_NOT_CONFIG);
    c.vpe[chn].ports[port].enabled = true;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_VPE_DisablePort(MI_VPE_CHANNEL chn, MI_VPE_PORT port) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VpeCheckPort(c, chn, port)) return rc;
    c.vpe[chn].ports[port].enabled = false;
    ResetRawPort(c, PortKey{E_MI_MODULE_ID_VPE, 0, chn, port});
    Changed(c);
    return MI_SUCCESS;
}
