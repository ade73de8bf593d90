// MI_VIF: the video capture unit: takes the sensor's picture on a device
// and hands it out on channel ports, cropped and at a chosen size.
#pragma once

#include "sim/mi/mi_common.h"
#include "sim/mi/mi_snr.h"

typedef MI_S32 MI_VIF_DEV;
typedef MI_S32 MI_VIF_CHN;
typedef MI_S32 MI_VIF_PORT;

typedef enum {
    E_MI_VIF_WORK_MODE_1MULTIPLEX = 0,
    E_MI_VIF_WORK_MODE_2MULTIPLEX = 1,
    E_MI_VIF_WORK_MODE_4MULTIPLEX = 2,
    E_MI_VIF_WORK_MODE_RGB_REALTIME = 3,
    E_MI_VIF_WORK_MODE_RGB_FRAMEMODE = 4,
} MI_VIF_WorkMode_e;

typedef enum {
    E_MI_VIF_HDR_TYPE_OFF = 0,
    E_MI_VIF_HDR_TYPE_VC = 1,
    E_MI_VIF_HDR_TYPE_DOL = 2,
} MI_VIF_HDRType_e;

typedef struct MI_VIF_DevAttr_s {
    MI_VIF_IntfMode_e eIntfMode;
    MI_VIF_WorkMode_e eWorkMode;
    MI_VIF_HDRType_e eHDRType;
    MI_VIF_ClkEdge_e eClkEdge;
    MI_VIF_DataSeq_e eDataSeq;
    MI_VIF_SyncAttr_t stSyncAttr;
} MI_VIF_DevAttr_t;

typedef struct MI_VIF_ChnPortAttr_s {
    MI_SYS_WindowRect_t stCapRect;   // taken from the sensor picture
    MI_SYS_WindowSize_t stDestSize;  // handed out
    MI_SYS_PixelFormat_e ePixFormat;
    MI_U32 u32FrameRate;             // 0: the sensor's
} MI_VIF_ChnPortAttr_t;

MI_S32 MI_VIF_SetDevAttr(MI_VIF_DEV dev, const MI_VIF_DevAttr_t* attr);
MI_S32 MI_VIF_GetDevAttr(MI_VIF_DEV dev, MI_VIF_DevAttr_t* attr);
MI_S32 MI_VIF_EnableDev(MI_VIF_DEV dev);
MI_S32 MI_VIF_DisableDev(MI_VIF_DEV dev);
MI_S32 MI_VIF_SetChnPortAttr(MI_VIF_CHN chn, MI_VIF_PORT port, const MI_VIF_ChnPortAttr_t* attr);
MI_S32 MI_VIF_GetChnPortAttr(MI_VIF_CHN chn, MI_VIF_PORT port, MI_VIF_ChnPortAttr_t* attr);
MI_S32 MI_VIF_EnableChnPort(MI_VIF_CHN chn, MI_VIF_PORT port);
MI_S32 MI_VIF_DisableChnPort(MI_VIF_CHN chn, MI_VIF_PORT port);
