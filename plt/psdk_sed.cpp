#include "plt/psdk_sed.h"

#include <cstring>

#include "plt/psdk_log.h"
#include "sim/mi/mi_sed.h"

int psdk_sed_create(int chn, int width, int height, int fps, int divp_chn) {
    PSDK_INFO("sed create (%d), res: %dx%d, fps: %d, divp: %d\n", chn, width, height, fps, divp_chn);
    MI_SED_DetectorAttr_t attr;
    std::memset(&attr, 0, sizeof(attr));
    attr.stInputAttr = MI_SED_InputAttr_t{static_cast<MI_U32>(width), static_cast<MI_U32>(height),
                                          static_cast<MI_U32>(fps), 1};
    attr.stInputPort = MI_SYS_ChnPort_t{E_MI_MODULE_ID_DIVP, 0, static_cast<MI_U32>(divp_chn), 0};
    attr.u32DetectType = 2;
    attr.u32MaxObjects = 4;
    attr.u8Sensitivity = 80;
    attr.s32RoiQpDelta = -7;
    MI_S32 rc = MI_SED_CreateChn(chn, &attr);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SED_CreateChn failed: 0x%08x\n", static_cast<unsigned>(rc));
        return 0;
    }
    return 1;
}

int psdk_sed_destroy(int chn) {
    MI_S32 rc = MI_SED_DestroyChn(chn);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SED_DestroyChn failed: 0x%08x\n", static_cast<unsigned>(rc));
        return 0;
    }
    return 1;
}

int psdk_sed_attch_venc(int chn, int venc_chn) {
    MI_S32 rc = MI_SED_AttachToVencChn(chn, venc_chn);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SED_AttachToVencChn failed: 0x%08x\n", static_cast<unsigned>(rc));
        return 0;
    }
    return 1;
}

int psdk_sed_detach_venc(int chn, int venc_chn) {
    MI_S32 rc = MI_SED_DetachFromVencChn(chn, venc_chn);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SED_DetachFromVencChn failed: 0x%08x\n", static_cast<unsigned>(rc));
        return 0;
    }
    return 1;
}

int psdk_sed_start(int chn) {
    MI_S32 rc = MI_SED_StartDetector(chn);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SED_StartDetector failed: 0x%08x\n", static_cast<unsigned>(rc));
        return 0;
    }
    return 1;
}

int psdk_sed_stop(int chn, int venc_chn) {
    (void)venc_chn;
    MI_S32 rc = MI_SED_StopDetector(chn);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SED_StopDetector failed: 0x%08x\n", static_cast<unsigned>(rc));
        return 0;
    }
    return 1;
}
