#include "plt/psdk_sys.h"

#include <cstring>

#include "plt/psdk_audio.h"
#include "plt/psdk_log.h"
#include "plt/psdk_video.h"
#include "sim/mi/mi_sys.h"

namespace {

constexpr MI_U64 kPsdkPtsBase = 4096;

psdk_context g_psdkContext;

// Copies a text into a fixed field, cut so that it stays terminated, and
// zero-fills the rest of the field.
void PsdkCopyText(char* field, size_t size, const char* text) {
    std::memset(field, 0, size);
    if (text) std::strncpy(field, text, size - 1);
}

}  // namespace

psdk_context* const g_psdk_context = &g_psdkContext;

int psdk_init(const char* app_dir, const char* conf_dir, const char* module_name) {
    std::memset(g_psdk_context, 0, sizeof(*g_psdk_context));
    PsdkCopyText(g_psdk_config->app_dir, sizeof(g_psdk_config->app_dir), app_dir);
    PsdkCopyText(g_psdk_config->conf_dir, sizeof(g_psdk_config->conf_dir), conf_dir);
    PsdkCopyText(g_psdk_config->module_name, sizeof(g_psdk_config->module_name), module_name);

    // The system part of the state: one sensor on pad 0; HDR is requested
    // exactly when the board can do it.
    psdk_video_context& video = g_psdk_context->video;
    video.sensor_pad = 0;
    video.hdr_cap = g_psdk_device_caps->hdr_cap;
    video.hdr_req = g_psdk_device_caps->hdr_cap;
    // The video module's stream table and main quality level; the board
    // module has nothing to initialise.
    psdk_video_init();
    psdk_audio_init();
    return 0;
}

int psdk_exit() { return 0; }

int psdk_sys_start() {
    MI_S32 rc = MI_SYS_Init();
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SYS_Init failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    MI_SYS_Version_t version;
    std::memset(&version, 0, sizeof(version));
    rc = MI_SYS_GetVersion(&version);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SYS_GetVersion failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    version.u8Version[sizeof(version.u8Version) - 1] = 0;  // the unit's text, terminated in any case
    PSDK_INFO("Version: %s\n", reinterpret_cast<const char*>(version.u8Version));
    MI_U64 pts = 0;
    rc = MI_SYS_GetCurPts(&pts);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SYS_GetCurPts failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    PSDK_INFO("Pts: 0x%llx\n", static_cast<unsigned long long>(pts));
    rc = MI_SYS_InitPtsBase(kPsdkPtsBase);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SYS_InitPtsBase failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    rc = MI_SYS_SyncPts(kPsdkPtsBase);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SYS_SyncPts failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    PSDK_INFO("MI_SYS_Init success\n");
    return 0;
}

int psdk_sys_stop() {
    MI_SYS_Exit();
    return 0;
}
