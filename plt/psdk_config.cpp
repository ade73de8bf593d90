#include "plt/psdk_config.h"

namespace {

psdk_stream_config PsdkEntry(int32_t w, int32_t h, int32_t fps, int32_t bitrate, const char* codec, int32_t maxQp,
                             int32_t minQp, int32_t gop, int32_t rcMode, int32_t stillPercent,
                             int32_t sensitivity) {
    psdk_stream_config s;
    s.width = w;
    s.height = h;
    s.fps = fps;
    s.bitrate = bitrate;
    s.codec = codec;
    s.max_qp = maxQp;
    s.min_qp = minQp;
    s.gop = gop;
    s.rc_mode = rcMode;
    s.rc_min_still_percent = stillPercent;
    s.rc_motion_sensitivity = sensitivity;
    return s;
}

psdk_config g_psdkConfig;
psdk_analysis_config g_psdkAnalysisConfig;
psdk_device_caps g_psdkDeviceCaps;

}  // namespace

psdk_config::psdk_config() {
    streams[PSDK_ENTRY_MAIN_SUPER_HIGH] = PsdkEntry(1280, 720, 25, 550000, "h265", 48, 25, 4, 1, 25, 100);
    streams[PSDK_ENTRY_MAIN_NORMAL] = PsdkEntry(1280, 720, 25, 550000, "h265", 48, 25, 4, 1, 25, 100);
    streams[PSDK_ENTRY_MAIN_LOW] = PsdkEntry(640, 360, 25, 384000, "h265", 48, 25, 4, 1, 25, 100);
    streams[PSDK_ENTRY_MAIN_SPARE] = PsdkEntry(0, 0, 0, 0, "", 0, 0, 4, 0, 0, 0);
    streams[PSDK_ENTRY_SNAPSHOT] = PsdkEntry(640, 360, 1, 200000, "mjpeg", 0, 0, 4, 0, 0, 0);
    streams[PSDK_ENTRY_SECOND] = PsdkEntry(640, 360, 25, 384000, "h265", 48, 25, 4, 1, 25, 100);
    streams[PSDK_ENTRY_THIRD] = PsdkEntry(0, 0, 0, 0, "", 0, 0, 4, 1, 25, 100);
}

psdk_config* const g_psdk_config = &g_psdkConfig;
psdk_analysis_config* const g_psdk_analysis_config = &g_psdkAnalysisConfig;
psdk_device_caps* const g_psdk_device_caps = &g_psdkDeviceCaps;

void psdk_params_reset() {
    *g_psdk_config = psdk_config();
    *g_psdk_analysis_config = psdk_analysis_config();
    *g_psdk_device_caps = psdk_device_caps();
}
