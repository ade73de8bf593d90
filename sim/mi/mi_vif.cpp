// The video capture unit: device 0 with four channels of two ports each.
#include "sim/mi/sim_core.h"

using namespace SimMi;

namespace {

MI_S32 VifCheckDev(Core& c, MI_VIF_DEV dev) {
    if (!c.inited) return Err(E_MI_MODULE_ID_VIF, MI_ERR_REASON_SYS_NOTREADY);
    if (dev != 0) return Err(E_MI_MODULE_ID_VIF, MI_ERR_REASON_INVALID_DEVID);
    return MI_SUCCESS;
}

MI_S32 VifCheckPort(Core& c, MI_VIF_CHN chn, MI_VIF_PORT port) {
    if (!c.inited) return Err(E_MI_MODULE_ID_VIF, MI_ERR_REASON_SYS_NOTREADY);
    if (chn < 0 || chn >= 4 || port < 0 || port >= 2) return Err(E_MI_MODULE_ID_VIF, MI_ERR_REASON_INVALID_CHNID);
    return MI_SUCCESS;
}

}  // namespace

MI_S32 MI_VIF_SetDevAttr(MI_VIF_DEV dev, const MI_VIF_DevAttr_t* attr) {
    SIM_MI_INJECT();
    if (!attr) return Err(E_MI_MODULE_ID_VIF, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VifCheckDev(c, dev)) return rc;
    if (c.vifDev[dev].enabled) return Err(E_MI_MODULE_ID_VIF, MI_ERR_REASON_NOT_PERM);
    if (attr->eIntfMode > E_MI_VIF_MODE_MIPI || attr->eWorkMode > E_MI_VIF_WORK_MODE_RGB_FRAMEMODE ||
        attr->eHDRType > E_MI_VIF_HDR_TYPE_DOL) {
        return Err(E_MI_MODULE_ID_VIF, MI_ERR_REASON_ILLEGAL_PARAM);
    }
    c.vifDev[dev].attr = *attr;
    c.vifDev[dev].attrSet = true;
    return MI_SUCCESS;
}

MI_S32 MI_VIF_GetDevAttr(MI_VIF_DEV dev, MI_VIF_DevAttr_t* attr) {
    SIM_MI_INJECT();
    if (!attr) return Err(E_MI_MODULE_ID_VIF, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VifCheckDev(c, dev)) return rc;
    if (!c.vifDev[dev].attrSet) return Err(E_MI_MODULE_ID_VIF, MI_ERR_REASON_NOT_CONFIG);
    *attr = c.vifDev[dev].attr;
    return MI_SUCCESS;
}

MI_S32 MI_VIF_EnableDev(MI_VIF_DEV dev) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VifCheckDev(c, dev)) return rc;
    if (!c.vifDev[dev].attrSet) return Err(E_MI_MODULE_ID_VIF, MI_ERR_REASON_NOT_CONFIG);
    c.vifDev[dev].enabled = true;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_VIF_DisableDev(MI_VIF_DEV dev) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VifCheckDev(c, dev)) return rc;
    for (auto& row : c.vifPort) {
        for (auto& p : row) {
            if (p.enabled) return Err(E_MI_MODULE_ID_VIF, MI_ERR_REASON_BUSY);
        }
    }
    c.vifDev[dev].enabled = false;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_VIF_SetChnPortAttr(MI_VIF_CHN chn, MI_VIF_PORT port, const MI_VIF_ChnPortAttr_t* attr) {
    SIM_MI_INJECT();
    if (!attr) return Err(E_MI_MODULE_ID_VIF, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VifCheckPort(c, chn, port)) return rc;
    VifPortState& p = c.vifPort[chn][port];
    if (p.enabled) return Err(E_MI_MODULE_ID_VIF, MI_ERR_REASON_NOT_PERM);
    const SensorRes& r = SensorResolution(c, c.snr[0].resIndex);
    const MI_SYS_WindowRect_t& cap = attr->stCapRect;
    // The capture window lies inside the sensor picture; capture never scales up.
    if (cap.u16Width == 0 || cap.u16Height == 0 || cap.u16X + cap.u16Width > r.outW ||
        cap.u16Y + cap.u16Height > r.outH || attr->stDestSize.u16Width == 0 ||
        attr->stDestSize.u16Height == 0 || attr->stDestSize.u16Width > cap.u16Width ||
        attr->stDestSize.u16Height > cap.u16Height) {
        return Err(E_MI_MODULE_ID_VIF, MI_ERR_REASON_ILLEGAL_PARAM);
    }
    p.attr = *attr;
    p.attrSet = true;
    return MI_SUCCESS;
}

MI_S32 MI_VIF_GetChnPortAttr(MI_VIF_CHN chn, MI_VIF_PORT port, MI_VIF_ChnPortAttr_t* attr) {
    SIM_MI_INJECT();
    if (!attr) return Err(E_MI_MODULE_ID_VIF, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VifCheckPort(c, chn, port)) return rc;
    if (!c.vifPort[chn][port].attrSet) return Err(E_MI_MODULE_ID_VIF, MI_ERR_REASON_NOT_CONFIG);
    *attr = c.vifPort[chn][port].attr;
    return MI_SUCCESS;
}

MI_S32 MI_VIF_EnableChnPort(MI_VIF_CHN chn, MI_VIF_PORT port) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VifCheckPort(c, chn, port)) return rc;
    if (!c.vifPort[chn][port].attrSet) return Err(E_MI_MODULE_ID_VIF, MI_ERR_REASON_NOT_CONFIG);
    if (!c.vifDev[0].enabled) return Err(E_MI_MODULE_ID_VIF, MI_ERR_REASON_NOT_PERM);
    c.vifPort[chn][port].enabled = true;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_VIF_DisableChnPort(MI_VIF_CHN chn, MI_VIF_PORT port) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = VifCheckPort(c, chn, port)) return rc;
    c.vifPort[chn][port].enabled = false;
    Changed(c);
    return MI_SUCCESS;
}
