// The scaler unit: sixteen channels with one output port each.
#include "sim/mi/sim_core.h"

using namespace SimMi;

namespace {

MI_S32 DivpCheck(Core& c, MI_DIVP_CHN chn, bool mustExist) {
    if (!c.inited) return Err(E_MI_MODULE_ID_DIVP, MI_ERR_REASON_SYS_NOTREADY);
    if (chn < 0 || chn >= MI_DIVP_MAX_CHN) return Err(E_MI_MODULE_ID_DIVP, MI_ERR_REASON_INVALID_CHNID);
    if (mustExist && !c.divp[chn].created) return Err(E_MI_MODULE_ID_DIVP, MI_ERR_REASON_UNEXIST);
    return MI_SUCCESS;
}

}  // namespace

MI_S32 MI_DIVP_CreateChn(MI_DIVP_CHN chn, const MI_DIVP_ChnAttr_t* attr) {
    SIM_MI_INJECT();
    if (!attr) return Err(E_MI_MODULE_ID_DIVP, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = DivpCheck(c, chn, false)) return rc;
    if (c.divp[chn].created) return Err(E_MI_MODULE_ID_DIVP, MI_ERR_REASON_EXIST);
    if (attr->eRotateType > E_MI_SYS_ROTATE_270) return Err(E_MI_MODULE_ID_DIVP, MI_ERR_REASON_ILLEGAL_PARAM);
    c.divp[chn] = DivpChnState{};
    c.divp[chn].created = true;
    c.divp[chn].attr = *attr;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_DIVP_DestroyChn(MI_DIVP_CHN chn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = DivpCheck(c, chn, true)) return rc;
    if (c.divp[chn].started || ChannelBound(c, E_MI_MODULE_ID_DIVP, 0, chn))
        return Err(E_MI_MODULE_ID_DIVP, MI_ERR_REASON_BUSY);
    ResetRawPortsOf(c, E_MI_MODULE_ID_DIVP, 0, chn);
    c.divp[chn] = DivpChnState{};
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_DIVP_SetChnAttr(MI_DIVP_CHN chn, const MI_DIVP_ChnAttr_t* attr) {
    SIM_MI_INJECT();
    if (!attr) return Err(E_MI_MODULE_ID_DIVP, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = DivpCheck(c, chn, true)) return rc;
    if (attr->eRotateType > E_MI_SYS_ROTATE_270) return Err(E_MI_MODULE_ID_DIVP, MI_ERR_REASON_ILLEGAL_PARAM);
    c.divp[chn].attr = *attr;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_DIVP_GetChnAttr(MI_DIVP_CHN chn, MI_DIVP_ChnAttr_t* attr) {
    SIM_MI_INJECT();
    if (!attr) return Err(E_MI_MODULE_ID_DIVP, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = DivpCheck(c, chn, true)) return rc;
    *attr = c.divp[chn].attr;
    return MI_SUCCESS;
}

MI_S32 MI_DIVP_StartChn(MI_DIVP_CHN chn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = DivpCheck(c, chn, true)) return rc;
    c.divp[chn].started = true;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_DIVP_StopChn(MI_DIVP_CHN chn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = DivpCheck(c, chn, true)) return rc;
    c.divp[chn].started = false;
    ResetRawPortsOf(c, E_MI_MODULE_ID_DIVP, 0, chn);
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_DIVP_SetOutputPortAttr(MI_DIVP_CHN chn, const MI_DIVP_OutputPortAttr_t* attr) {
    SIM_MI_INJECT();
    if (!attr) return Err(E_MI_MODULE_ID_DIVP, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = DivpCheck(c, chn, true)) return rc;
    if (attr->u32Width == 0 || attr->u32Height == 0 || (attr->u32Width & 1) || (attr->u32Height & 1) ||
        attr->u32Width > 4096 || attr->u32Height > 4096) {
        return Err(E_MI_MODULE_ID_DIVP, MI_ERR_REASON_ILLEGAL_PARAM);
    }
    // The simulated scaler writes NV12 only, uncompressed.
    if (attr->ePixelFormat != E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420 ||
        attr->eCompMode != E_MI_SYS_COMPRESS_MODE_NONE) {
        return Err(E_MI_MODULE_ID_DIVP, MI_ERR_REASON_NOT_SUPPORT);
    }
    c.divp[chn].out = *attr;
    c.divp[chn].outSet = true;
    ResetRawPort(c, PortKey{E_MI_MODULE_ID_DIVP, 0, chn, 0});
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_DIVP_GetOutputPortAttr(MI_DIVP_CHN chn, MI_DIVP_OutputPortAttr_t* attr) {
    SIM_MI_INJECT();
    if (!attr) return Err(E_MI_MODULE_ID_DIVP, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = DivpCheck(c, chn, true)) return rc;
    *attr = c.divp[chn].out;
    return MI_SUCCESS;
}
