// MI_SED: the smart-encode detector: watches a scaler output for moving
// objects and steers an attached encoder channel's quality towards them.
#pragma once

#include "sim/mi/mi_common.h"
#include "sim/mi/mi_sys.h"

typedef MI_S32 MI_SED_CHN;

#define MI_SED_MAX_CHN 4

typedef struct MI_SED_InputAttr_s {
    MI_U32 u32Width;
    MI_U32 u32Height;
    MI_U32 u32FrameRate;
    MI_U32 u32InputMode;  // 1: frames from a scaler output
} MI_SED_InputAttr_t;

typedef struct MI_SED_DetectorAttr_s {
    MI_SED_InputAttr_t stInputAttr;
    MI_SYS_ChnPort_t stInputPort;
    MI_U32 u32DetectType;   // 2: moving objects
    MI_U32 u32MaxObjects;
    MI_U8 u8Sensitivity;    // 0 to 100
    MI_S32 s32RoiQpDelta;   // QP change inside detected objects
} MI_SED_DetectorAttr_t;

MI_S32 MI_SED_CreateChn(MI_SED_CHN chn, const MI_SED_DetectorAttr_t* attr);
MI_S32 MI_SED_DestroyChn(MI_SED_CHN chn);
MI_S32 MI_SED_AttachToVencChn(MI_SED_CHN chn, MI_S32 vencChn);
MI_S32 MI_SED_DetachFromVencChn(MI_SED_CHN chn, MI_S32 vencChn);
MI_S32 MI_SED_StartDetector(MI_SED_CHN chn);
MI_S32 MI_SED_StopDetector(MI_SED_CHN chn);
