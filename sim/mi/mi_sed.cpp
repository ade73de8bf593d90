// The smart-encode detector: bookkeeping of detectors, their scaler input
// and the encoder channel they steer.
#include "sim/mi/sim_core.h"

using namespace SimMi;

namespace {

MI_S32 SedCheck(Core& c, MI_SED_CHN chn, bool mustExist) {
    if (!c.inited) return Err(E_MI_MODULE_ID_SED, MI_ERR_REASON_SYS_NOTREADY);
    if (chn < 0 || chn >= MI_SED_MAX_CHN) return Err(E_MI_MODULE_ID_SED, MI_ERR_REASON_INVALID_CHNID);
    if (mustExist && !c.sed[chn].created) return Err(E_MI_MODULE_ID_SED, MI_ERR_REASON_UNEXIST);
    return MI_SUCCESS;
}

}  // namespace

MI_S32 MI_SED_CreateChn(MI_SED_CHN chn, const MI_SED_DetectorAttr_t* attr) {
    SIM_MI_INJECT();
    if (!attr) return Err(E_MI_MODULE_ID_SED, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = SedCheck(c, chn, false)) return rc;
    if (c.sed[chn].created) return Err(E_MI_MODULE_ID_SED, MI_ERR_REASON_EXIST);
    const MI_SYS_ChnPort_t& in = attr->stInputPort;
    // The detector reads a scaler output that must exist.
    if (in.eModId != E_MI_MODULE_ID_DIVP || in.u32ChnId >= MI_DIVP_MAX_CHN || !c.divp[in.u32ChnId].created)
        return Err(E_MI_MODULE_ID_SED, MI_ERR_REASON_ILLEGAL_PARAM);
    if (attr->stInputAttr.u32Width == 0 || attr->stInputAttr.u32Height == 0 || attr->stInputAttr.u32FrameRate == 0 ||
        attr->u8Sensitivity > 100) {
        return Err(E_MI_MODULE_ID_SED, MI_ERR_REASON_ILLEGAL_PARAM);
    }
    c.sed[chn] = SedChn{};
    c.sed[chn].created = true;
    c.sed[chn].attr = *attr;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_SED_DestroyChn(MI_SED_CHN chn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = SedCheck(c, chn, true)) return rc;
    if (c.sed[chn].started || c.sed[chn].vencChn >= 0) return Err(E_MI_MODULE_ID_SED, MI_ERR_REASON_BUSY);
    c.sed[chn] = SedChn{};
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_SED_AttachToVencChn(MI_SED_CHN chn, MI_S32 vencChn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = SedCheck(c, chn, true)) return rc;
    if (!c.venc.count(vencChn)) return Err(E_MI_MODULE_ID_SED, MI_ERR_REASON_ILLEGAL_PARAM);
    if (c.sed[chn].vencChn >= 0) return Err(E_MI_MODULE_ID_SED, MI_ERR_REASON_EXIST);
    c.sed[chn].vencChn = vencChn;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_SED_DetachFromVencChn(MI_SED_CHN chn, MI_S32 vencChn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = SedCheck(c, chn, true)) return rc;
    if (c.sed[chn].vencChn != vencChn) return Err(E_MI_MODULE_ID_SED, MI_ERR_REASON_UNEXIST);
    c.sed[chn].vencChn = -1;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_SED_StartDetector(MI_SED_CHN chn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = SedCheck(c, chn, true)) return rc;
    c.sed[chn].started = true;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_SED_StopDetector(MI_SED_CHN chn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = SedCheck(c, chn, true)) return rc;
    c.sed[chn].started = false;
    Changed(c);
    return MI_SUCCESS;
}
