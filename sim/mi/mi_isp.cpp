// The image signal processor: flicker setting, IQ files and the exposure
// and white balance statistics, which follow the light on the lens.
#include <sys/stat.h>

#include <cstddef>
#include <cstring>

#include "sim/mi/sim_controls.h"
#include "sim/mi/sim_core.h"
#include "src/cg/board/board_root.h"

using namespace SimMi;

static_assert(offsetof(MI_ISP_AE_ExpoInfo_t, u32SensorGain) == 12, "exposure record layout");
static_assert(offsetof(MI_ISP_AE_ExpoInfo_t, u32IspGain) == 16, "exposure record layout");
static_assert(offsetof(MI_ISP_AE_ExpoInfo_t, u32ShutterUs) == 20, "exposure record layout");
static_assert(offsetof(MI_ISP_AE_ExpoInfo_t, u32SceneTarget) == 40, "exposure record layout");
static_assert(offsetof(MI_ISP_AE_ExpoInfo_t, u32SceneEV) == 560, "exposure record layout");

namespace {

MI_S32 IspCheck(Core& c, MI_U32 channel) {
    if (!c.inited) return Err(E_MI_MODULE_ID_ISP, MI_ERR_REASON_SYS_NOTREADY);
    if (channel != 0) return Err(E_MI_MODULE_ID_ISP, MI_ERR_REASON_INVALID_CHNID);
    return MI_SUCCESS;
}

}  // namespace

MI_S32 MI_ISP_IQ_GetVersionInfo(MI_U32 channel, MI_ISP_IQ_VersionInfo_t* info) {
    SIM_MI_INJECT();
    if (!info) return Err(E_MI_MODULE_ID_ISP, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = IspCheck(c, channel)) return rc;
    info->u32Vendor = 1;
    info->u32Major = 2;
    info->u32Minor = 0;
    return MI_SUCCESS;
}

MI_S32 MI_ISP_AE_GetFlicker(MI_U32 channel, MI_ISP_AE_Flicker_e* flicker) {
    SIM_MI_INJECT();
    if (!flicker) return Err(E_MI_MODULE_ID_ISP, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = IspCheck(c, channel)) return rc;
    *flicker = c.flicker;
    return MI_SUCCESS;
}

MI_S32 MI_ISP_AE_SetFlicker(MI_U32 channel, const MI_ISP_AE_Flicker_e* flicker) {
    SIM_MI_INJECT();
    if (!flicker) return Err(E_MI_MODULE_ID_ISP, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = IspCheck(c, channel)) return rc;
    if (*flicker > E_MI_ISP_AE_FLICKER_50HZ) return Err(E_MI_MODULE_ID_ISP, MI_ERR_REASON_ILLEGAL_PARAM);
    c.flicker = *flicker;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_ISP_AE_QueryExposureInfo(MI_U32 channel, MI_ISP_AE_ExpoInfo_t* info) {
    SIM_MI_INJECT();
    if (!info) return Err(E_MI_MODULE_ID_ISP, MI_ERR_REASON_NULL_PTR);
    int light = CurrentScene()->light;
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = IspCheck(c, channel)) return rc;
    std::memset(info, 0, sizeof(*info));
    // Less light: longer shutter and more gain until both run out.
    info->bIsStable = 1;
    info->bIsReachBoundary = light < 10;
    info->u32LVx10 = static_cast<MI_U32>(light * 10);
    info->u32ShutterUs = static_cast<MI_U32>(40000 - 390 * light);
    info->u32SensorGain = static_cast<MI_U32>(1024 + (100 - light) * 150);
    info->u32IspGain = 1024;
    info->u32SceneTarget = 50;
    info->u32AvgY = static_cast<MI_U32>(16 + 200 * light / 100);
    info->u32SceneEV = static_cast<MI_U32>(light * 10);
    return MI_SUCCESS;
}

MI_S32 MI_ISP_AWB_GetAwbHwAvgStats(MI_U32 channel, MI_ISP_AWB_HwAvgStats_t* stats) {
    SIM_MI_INJECT();
    if (!stats) return Err(E_MI_MODULE_ID_ISP, MI_ERR_REASON_NULL_PTR);
    int light = CurrentScene()->light;
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = IspCheck(c, channel)) return rc;
    std::memset(stats, 0, sizeof(*stats));
    stats->u32Cols = 32;
    stats->u32Rows = 18;
    // Daylight is warm and colourful; under infrared everything turns grey.
    MI_U8 g = static_cast<MI_U8>(40 + light);
    MI_U8 r = light >= 30 ? static_cast<MI_U8>(g + g / 8) : g;
    MI_U8 b = light >= 30 ? static_cast<MI_U8>(g - g / 10) : g;
    for (MI_U32 row = 0; row < stats->u32Rows; ++row) {
        for (MI_U32 col = 0; col < stats->u32Cols; ++col) {
            stats->au8Rgb[row][col * 3] = r;
            stats->au8Rgb[row][col * 3 + 1] = g;
            stats->au8Rgb[row][col * 3 + 2] = b;
        }
    }
    return MI_SUCCESS;
}

MI_S32 MI_ISP_API_CmdLoadBinFile(MI_U32 channel, const char* path, MI_U32 key) {
    SIM_MI_INJECT();
    (void)key;
    if (!path) return Err(E_MI_MODULE_ID_ISP, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = IspCheck(c, channel)) return rc;
    struct stat st;
    if (::stat(Board::Path(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return Err(E_MI_MODULE_ID_ISP, MI_ERR_REASON_UNEXIST);
    c.lastIqFile = path;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_IQSERVER_Open(MI_U16 width, MI_U16 height, MI_S32 vpeChannel) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.inited) return Err(E_MI_MODULE_ID_IQSERVER, MI_ERR_REASON_SYS_NOTREADY);
    if (width == 0 || height == 0 || vpeChannel < 0 || vpeChannel >= MI_VPE_MAX_CHANNEL)
        return Err(E_MI_MODULE_ID_IQSERVER, MI_ERR_REASON_ILLEGAL_PARAM);
    if (c.iqServerOpen) return Err(E_MI_MODULE_ID_IQSERVER, MI_ERR_REASON_EXIST);
    c.iqServerOpen = true;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_IQSERVER_Close(void) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.iqServerOpen) return Err(E_MI_MODULE_ID_IQSERVER, MI_ERR_REASON_UNEXIST);
    c.iqServerOpen = false;
    Changed(c);
    return MI_SUCCESS;
}
