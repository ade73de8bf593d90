#include "plt/psdk_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "plt/psdk_board.h"
#include "plt/psdk_context.h"
#include "plt/psdk_log.h"
#include "sim/mi/mi_isp.h"
#include "sim/mi/mi_snr.h"
#include "src/cg/board/board_root.h"

namespace {

constexpr size_t kImagePathMax = 256;  // characters of an IQ file path, terminator included

psdk_video_context& ImageCtx() { return g_psdk_context->video; }
MI_SNR_PAD_ID_e ImagePad() { return static_cast<MI_SNR_PAD_ID_e>(ImageCtx().sensor_pad); }

bool ImageNight(int mode) { return mode == PSDK_DAYNIGHT_COLOR_NIGHT || mode == PSDK_DAYNIGHT_IR_NIGHT; }

int ImageModeIndex(int mode) { return mode >= 0 && mode < PSDK_DAYNIGHT_MODES ? mode : PSDK_DAYNIGHT_DAY; }

// The IQ file of a mode: the night file only in infrared night.
const char* ImageIqFile(int mode, bool hdr) {
    if (mode == PSDK_DAYNIGHT_IR_NIGHT) return hdr ? "hdr_night.bin" : "night.bin";
    return hdr ? "hdr_day.bin" : "day.bin";
}

int ImageLoad(int mode) {
    const psdk_video_context& v = ImageCtx();
    return mstar_loadbinfile(g_psdk_config->module_name, v.scene_cur[ImageModeIndex(mode)],
                             ImageIqFile(mode, v.hdr_eff != 0), g_psdk_config->sensor_name.c_str());
}

void ImageSetSensorFps(int fps) {
    PSDK_INFO("set image fps to %d\n", fps);
    psdk_image_set_fps(fps);
}

bool ImageReadableDir(const std::string& devicePath) {
    std::string host = Board::Path(devicePath);
    struct stat st;
    return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(host.c_str(), R_OK | X_OK) == 0;
}

void ImageCopyScene(char* field, const char* name) {
    std::memset(field, 0, PSDK_SCENE_TEXT);
    if (name) std::strncpy(field, name, PSDK_SCENE_TEXT - 1);
}

}  // namespace

int mstar_loadbinfile(const char* module, const char* scene, const char* file, const char* sensor) {
    const char* env = std::getenv("PSDK_IQFILE_PATH");
    std::string path;
    if (env && *env) {
        path = env;
    } else if (sensor && *sensor) {
        path = std::string("/config/iqfile/") + sensor;
    } else {
        path = "/config/iqfile/current";
    }
    for (const char* part : {module, scene}) {
        if (!part || !*part) continue;
        std::string next = path + "/" + part;
        if (ImageReadableDir(next)) path = next;
    }
    path += "/";
    path += file ? file : "";
    PSDK_INFO("load iq file: %s\n", path.c_str());
    // A cut path would name some other file: refuse it instead.
    if (path.size() >= kImagePathMax) {
        PSDK_ERROR("MI_ISP_API_CmdLoadBinFile(%d, %s) failed: %d\n", 0, path.c_str(), -1);
        return -1;
    }
    MI_S32 rc = MI_ISP_API_CmdLoadBinFile(0, path.c_str(), PSDK_IQFILE_KEY);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_ISP_API_CmdLoadBinFile(%d, %s) failed: %d\n", 0, path.c_str(), rc);
        return -1;
    }
    return 0;
}

int psdk_image_sensor_orien(int rotation) {
    MI_BOOL turn = rotation == 180 ? 1 : 0;
    MI_BOOL mirror = static_cast<MI_BOOL>((g_psdk_device_caps->mirror ? 1 : 0) ^ turn);
    MI_BOOL flip = static_cast<MI_BOOL>((g_psdk_device_caps->flip ? 1 : 0) ^ turn);
    MI_S32 rc = MI_SNR_SetOrien(ImagePad(), mirror, flip);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SNR_SetOrien failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int psdk_image_daynight(int mode) {
    psdk_video_context& v = ImageCtx();
    PSDK_INFO("set daynight to %d\n", mode);
    if (v.daynight_req == mode) {
        PSDK_INFO("same daynight setting.\n");
        return 0;
    }
    bool effective = v.hdr_cur && !ImageNight(mode);
    if (v.hdr_cur && effective != (v.hdr_eff != 0)) {
        v.daynight_req = mode;
        return PSDK_IMAGE_RESTART;
    }
    v.daynight_req = mode;
    v.daynight_cur = mode;
    return psdk_image_daynight_act(mode);
}

int psdk_image_daynight_act(int mode) {
    const psdk_video_context& v = ImageCtx();
    const psdk_config& cfg = *g_psdk_config;
    PSDK_INFO("module :%s, name: %s\n", cfg.module_name, v.scene_cur[ImageModeIndex(mode)]);
    if (mode == PSDK_DAYNIGHT_COLOR_NIGHT) {
        ImageSetSensorFps(cfg.low_light_fps);
        ImageLoad(mode);
        psdk_board_set_ircut(0);
    } else if (mode == PSDK_DAYNIGHT_IR_NIGHT) {
        ImageSetSensorFps(cfg.low_light_fps);
        ImageLoad(mode);
        psdk_board_set_ircut(1);
    } else {
        ImageSetSensorFps(cfg.normal_fps);
        psdk_board_set_ircut(0);
        ImageLoad(mode);
    }
    return 0;
}

int psdk_image_antiflicker(int value) {
    MI_ISP_AE_Flicker_e wanted;
    switch (value) {
        case 0: wanted = E_MI_ISP_AE_FLICKER_OFF; break;
        case 50: wanted = E_MI_ISP_AE_FLICKER_50HZ; break;
        case 60: wanted = E_MI_ISP_AE_FLICKER_60HZ; break;
        default:
            PSDK_ERROR("unsupport antiflicker value: %d\n", value);
            return -1;
    }
    MI_ISP_AE_Flicker_e current = E_MI_ISP_AE_FLICKER_OFF;
    MI_S32 rc = MI_ISP_AE_GetFlicker(0, &current);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_ISP_AE_GetFlicker failed: %d\n", rc);
        return -1;
    }
    psdk_video_context& v = ImageCtx();
    v.antiflicker_req = value;
    if (current == wanted) {
        PSDK_INFO("same antiflicker value: %d\n", value);
    } else {
        rc = MI_ISP_AE_SetFlicker(0, &wanted);
        if (rc != MI_SUCCESS) {
            PSDK_ERROR("MI_ISP_AE_SetFlicker(%dhz) failed: %d\n", value, rc);
            return -1;
        }
    }
    v.antiflicker_cur = value;
    return 0;
}

int psdk_image_set_scene(int mode, const char* name) {
    if (mode < 0 || mode >= PSDK_DAYNIGHT_MODES) return -1;
    psdk_video_context& v = ImageCtx();
    pthread_mutex_lock(&v.lock);
    PSDK_INFO("set scene, daynight: %d, scene: %s\n", mode, name ? name : "");
    char wanted[PSDK_SCENE_TEXT];
    ImageCopyScene(wanted, name);
    if (std::strcmp(v.scene_req[mode], wanted) != 0) {
        std::memcpy(v.scene_req[mode], wanted, PSDK_SCENE_TEXT);
        if (v.running && mode == v.daynight_cur) {
            std::memcpy(v.scene_cur[mode], wanted, PSDK_SCENE_TEXT);
            ImageLoad(mode);
        }
    }
    pthread_mutex_unlock(&v.lock);
    return 0;
}

int psdk_image_get_scene(int mode, char* out) {
    if (mode < 0 || mode >= PSDK_DAYNIGHT_MODES || !out) return -1;
    psdk_video_context& v = ImageCtx();
    pthread_mutex_lock(&v.lock);
    int rc = -1;
    if (v.running) {
        std::memcpy(out, v.scene_req[mode], PSDK_SCENE_TEXT);
        rc = 0;
    }
    pthread_mutex_unlock(&v.lock);
    return rc;
}

int psdk_image_rotate(int rotation) {
    psdk_image_sensor_orien(rotation);
    ImageCtx().rotate_cur = rotation;
    ImageCtx().rotate_req = rotation;
    return 0;
}

int psdk_image_mirror_flip(int rotation) {
    psdk_image_sensor_orien(rotation);
    return 0;
}

int psdk_image_hdr_set(int on) {
    psdk_video_context& v = ImageCtx();
    if (!v.hdr_cap) {
        PSDK_ERROR("do NOT have the HDR cap\n");
        return -1;
    }
    uint8_t wanted = on ? 1 : 0;
    v.hdr_req = wanted;
    bool effective = wanted && !ImageNight(v.daynight_cur);
    if (effective != (v.hdr_eff != 0)) return PSDK_IMAGE_RESTART;
    v.hdr_cur = wanted;
    return 0;
}

int psdk_image_hdr_get(int* on) {
    if (on) *on = ImageCtx().hdr_cur;
    return 0;
}

int psdk_image_hdr_cap(int* cap) {
    if (cap) *cap = ImageCtx().hdr_cap;
    return 0;
}

int psdk_image_is_day(int ask) {
    if (!ask) return 0;
    return ImageNight(ImageCtx().daynight_cur) ? 0 : 1;
}

int psdk_image_get_fps(int* fps) {
    MI_U32 value = 0;
    MI_S32 rc = MI_SNR_GetFps(ImagePad(), &value);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SNR_GetFps failed: %d\n", rc);
        return -1;
    }
    if (fps) *fps = static_cast<int>(value);
    return 0;
}

int psdk_image_set_fps(int fps) {
    MI_S32 rc = MI_SNR_SetFps(ImagePad(), static_cast<MI_U32>(fps));
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SNR_SetFps(%u) failed: %d\n", static_cast<unsigned>(fps), rc);
        return -1;
    }
    ImageCtx().sensor_fps = static_cast<uint32_t>(fps);
    return 0;
}

int psdk_image_set_day_fps(int fps) {
    psdk_config& cfg = *g_psdk_config;
    cfg.normal_fps = fps < cfg.sensor_fps ? fps : cfg.sensor_fps;
    return psdk_image_set_fps(cfg.normal_fps);
}
