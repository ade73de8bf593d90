// MI_DIVP: the scaler unit: each channel scales (and may crop, mirror or
// rotate) the frames bound into it onto its single output port.
#pragma once

#include "sim/mi/mi_common.h"

typedef MI_S32 MI_DIVP_CHN;

#define MI_DIVP_MAX_CHN 16

typedef struct MI_DIVP_ChnAttr_s {
    MI_U32 u32MaxWidth;   // 0: no limit beyond the unit's own
    MI_U32 u32MaxHeight;
    MI_SYS_Rotate_e eRotateType;
    MI_SYS_WindowRect_t stCropRect;  // all zero: the whole input
    MI_BOOL bHorMirror;
    MI_BOOL bVerMirror;
    MI_U32 u32TnrLevel;
} MI_DIVP_ChnAttr_t;

typedef struct MI_DIVP_OutputPortAttr_s {
    MI_SYS_CompressMode_e eCompMode;
    MI_SYS_PixelFormat_e ePixelFormat;
    MI_U32 u32Width;
    MI_U32 u32Height;
} MI_DIVP_OutputPortAttr_t;

MI_S32 MI_DIVP_CreateChn(MI_DIVP_CHN chn, const MI_DIVP_ChnAttr_t* attr);
MI_S32 MI_DIVP_DestroyChn(MI_DIVP_CHN chn);
MI_S32 MI_DIVP_SetChnAttr(MI_DIVP_CHN chn, const MI_DIVP_ChnAttr_t* attr);
MI_S32 MI_DIVP_GetChnAttr(MI_DIVP_CHN chn, MI_DIVP_ChnAttr_t* attr);
MI_S32 MI_DIVP_StartChn(MI_DIVP_CHN chn);
MI_S32 MI_DIVP_StopChn(MI_DIVP_CHN chn);
MI_S32 MI_DIVP_SetOutputPortAttr(MI_DIVP_CHN chn, const MI_DIVP_OutputPortAttr_t* attr);
MI_S32 MI_DIVP_GetOutputPortAttr(MI_DIVP_CHN chn, MI_DIVP_OutputPortAttr_t* attr);
