// The image sensor: one simulated sensor on pad 0.
#include <cstring>

#include "sim/mi/sim_core.h"
#include "src/cg/board/clock.h"

using namespace SimMi;

namespace {

constexpr const char* kSnrName = "SIMGC2063";

// Checks the pad and the media system; 0 when the call may go on.
MI_S32 SnrCheck(Core& c, MI_SNR_PAD_ID_e pad) {
    if (!c.inited) return Err(E_MI_MODULE_ID_SNR, MI_ERR_REASON_SYS_NOTREADY);
    if (pad >= 4) return Err(E_MI_MODULE_ID_SNR, MI_ERR_REASON_ILLEGAL_PARAM);
    if (pad != 0) return Err(E_MI_MODULE_ID_SNR, MI_ERR_REASON_INVALID_DEVID);  // nothing fitted there
    // A sensor that is off reports what the board's sensor settings say.
    if (!c.snr[pad].enabled) SensorRefresh(c);
    return MI_SUCCESS;
}

void SnrFillRes(const Core& c, int index, MI_SNR_Res_t* res) {
    const SensorRes& r = SensorResolution(c, index);
    std::memset(res, 0, sizeof(*res));
    res->stCropRect = MI_SYS_WindowRect_t{0, 0, static_cast<MI_U16>(r.cropW), static_cast<MI_U16>(r.cropH)};
    res->stOutputSize = MI_SYS_WindowSize_t{static_cast<MI_U16>(r.outW), static_cast<MI_U16>(r.outH)};
    res->u32MaxFps = r.maxFps;
    res->u32MinFps = r.minFps;
    std::strncpy(res->strResDesc, r.desc.c_str(), sizeof(res->strResDesc) - 1);
}

}  // namespace

MI_S32 MI_SNR_SetOrien(MI_SNR_PAD_ID_e pad, MI_BOOL mirror, MI_BOOL flip) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = SnrCheck(c, pad)) return rc;
    c.snr[pad].mirror = mirror != 0;
    c.snr[pad].flip = flip != 0;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_SNR_GetOrien(MI_SNR_PAD_ID_e pad, MI_BOOL* mirror, MI_BOOL* flip) {
    SIM_MI_INJECT();
    if (!mirror || !flip) return Err(E_MI_MODULE_ID_SNR, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = SnrCheck(c, pad)) return rc;
    *mirror = c.snr[pad].mirror;
    *flip = c.snr[pad].flip;
    return MI_SUCCESS;
}

MI_S32 MI_SNR_SetPlaneMode(MI_SNR_PAD_ID_e pad, MI_BOOL hdr) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = SnrCheck(c, pad)) return rc;
    if (c.snr[pad].enabled) return Err(E_MI_MODULE_ID_SNR, MI_ERR_REASON_NOT_PERM);
    c.snr[pad].hdr = hdr != 0;
    return MI_SUCCESS;
}

MI_S32 MI_SNR_QueryResCount(MI_SNR_PAD_ID_e pad, MI_U32* count) {
    SIM_MI_INJECT();
    if (!count) return Err(E_MI_MODULE_ID_SNR, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = SnrCheck(c, pad)) return rc;
    *count = static_cast<MI_U32>(SensorResolutionCount(c));
    return MI_SUCCESS;
}

MI_S32 MI_SNR_GetRes(MI_SNR_PAD_ID_e pad, MI_U8 index, MI_SNR_Res_t* res) {
    SIM_MI_INJECT();
    if (!res) return Err(E_MI_MODULE_ID_SNR, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = SnrCheck(c, pad)) return rc;
    if (index >= SensorResolutionCount(c)) return Err(E_MI_MODULE_ID_SNR, MI_ERR_REASON_ILLEGAL_PARAM);
    SnrFillRes(c, index, res);
    return MI_SUCCESS;
}

MI_S32 MI_SNR_SetRes(MI_SNR_PAD_ID_e pad, MI_U8 index) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = SnrCheck(c, pad)) return rc;
    if (index >= SensorResolutionCount(c)) return Err(E_MI_MODULE_ID_SNR, MI_ERR_REASON_ILLEGAL_PARAM);
    if (c.snr[pad].enabled) return Err(E_MI_MODULE_ID_SNR, MI_ERR_REASON_NOT_PERM);
    c.snr[pad].resIndex = index;
    c.snr[pad].fps = 0;
    return MI_SUCCESS;
}

MI_S32 MI_SNR_GetCurRes(MI_SNR_PAD_ID_e pad, MI_U8* index, MI_SNR_Res_t* res) {
    SIM_MI_INJECT();
    if (!index || !res) return Err(E_MI_MODULE_ID_SNR, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = SnrCheck(c, pad)) return rc;
    *index = static_cast<MI_U8>(c.snr[pad].resIndex);
    SnrFillRes(c, c.snr[pad].resIndex, res);
    return MI_SUCCESS;
}

MI_S32 MI_SNR_Enable(MI_SNR_PAD_ID_e pad) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = SnrCheck(c, pad)) return rc;
    if (!c.snr[pad].enabled) {
        c.snr[pad].enabled = true;
        c.snr[pad].enabledAtUs = Board::Clock::MonotonicUs();
        Changed(c);
    }
    return MI_SUCCESS;
}

MI_S32 MI_SNR_Disable(MI_SNR_PAD_ID_e pad) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = SnrCheck(c, pad)) return rc;
    c.snr[pad].enabled = false;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_SNR_GetPadInfo(MI_SNR_PAD_ID_e pad, MI_SNR_PADInfo_t* info) {
    SIM_MI_INJECT();
    if (!info) return Err(E_MI_MODULE_ID_SNR, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = SnrCheck(c, pad)) return rc;
    std::memset(info, 0, sizeof(*info));
    info->u32PlaneCount = c.snr[pad].hdr ? 2 : 1;
    info->eIntfMode = E_MI_VIF_MODE_MIPI;
    info->eHDRMode = c.snr[pad].hdr ? E_MI_VIF_HDR_TYPE_DOL : E_MI_VIF_HDR_TYPE_OFF;
    info->unIntfAttr.stMipiAttr.u32LaneNum = 2;
    info->unIntfAttr.stMipiAttr.u32DataFormat = 10;
    info->unIntfAttr.stMipiAttr.eDataYUVOrder = E_MI_VIF_DATA_SEQ_UYVY;
    return MI_SUCCESS;
}

MI_S32 MI_SNR_GetPlaneInfo(MI_SNR_PAD_ID_e pad, MI_U32 plane, MI_SNR_PlaneInfo_t* info) {
    SIM_MI_INJECT();
    if (!info) return Err(E_MI_MODULE_ID_SNR, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = SnrCheck(c, pad)) return rc;
    if (plane >= (c.snr[pad].hdr ? 2u : 1u)) return Err(E_MI_MODULE_ID_SNR, MI_ERR_REASON_ILLEGAL_PARAM);
    const SensorRes& r = SensorResolution(c, c.snr[pad].resIndex);
    std::memset(info, 0, sizeof(*info));
    info->u32PlaneID = plane;
    std::strncpy(info->s8SensorName, kSnrName, sizeof(info->s8SensorName) - 1);
    int capW = c.snrCaptureW ? c.snrCaptureW : r.outW;
    int capH = c.snrCaptureH ? c.snrCaptureH : r.outH;
    info->stCapRect = MI_SYS_WindowRect_t{0, 0, static_cast<MI_U16>(capW), static_cast<MI_U16>(capH)};
    info->eBayerId = 0;
    info->ePixPrecision = 1;  // 10 bits
    info->ePixel = static_cast<MI_SYS_PixelFormat_e>(E_MI_SYS_PIXEL_FRAME_RGB_BAYER_BASE + 0 + 12 * 1);
    info->u32ShutterUs = 10000;
    info->u32SensorGainX1024 = 1024;
    info->u32CompGain = 1024;
    return MI_SUCCESS;
}

MI_S32 MI_SNR_SetFps(MI_SNR_PAD_ID_e pad, MI_U32 fps) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = SnrCheck(c, pad)) return rc;
    const SensorRes& r = SensorResolution(c, c.snr[pad].resIndex);
    if (fps < r.minFps || fps > r.maxFps) return Err(E_MI_MODULE_ID_SNR, MI_ERR_REASON_ILLEGAL_PARAM);
    c.snr[pad].fps = fps;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_SNR_GetFps(MI_SNR_PAD_ID_e pad, MI_U32* fps) {
    SIM_MI_INJECT();
    if (!fps) return Err(E_MI_MODULE_ID_SNR, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = SnrCheck(c, pad)) return rc;
    *fps = SensorFps(c);
    return MI_SUCCESS;
}
