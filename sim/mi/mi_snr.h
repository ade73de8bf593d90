// MI_SNR: the image sensor on a sensor pad: resolutions, frame rate,
// orientation, HDR plane mode, and its interface and plane information.
#pragma once

#include "sim/mi/mi_common.h"

typedef MI_U32 MI_SNR_PAD_ID_e;  // pad 0 to 3

typedef struct MI_SNR_Res_s {
    MI_SYS_WindowRect_t stCropRect;
    MI_SYS_WindowSize_t stOutputSize;
    MI_U32 u32MaxFps;
    MI_U32 u32MinFps;
    char strResDesc[32];
} MI_SNR_Res_t;

// Interface modes of a pad. Parallel carries clock edge and sync settings,
// MIPI carries the lane count and the order of the data components.
typedef enum {
    E_MI_VIF_MODE_PARALLEL = 0,
    E_MI_VIF_MODE_BT656 = 1,
    E_MI_VIF_MODE_DIGITAL_CAMERA = 2,
    E_MI_VIF_MODE_BT1120 = 3,
    E_MI_VIF_MODE_MIPI = 4,
} MI_VIF_IntfMode_e;

typedef enum {
    E_MI_VIF_CLK_EDGE_SINGLE_UP = 0,
    E_MI_VIF_CLK_EDGE_SINGLE_DOWN = 1,
    E_MI_VIF_CLK_EDGE_DOUBLE = 2,
} MI_VIF_ClkEdge_e;

typedef enum {
    E_MI_VIF_DATA_SEQ_VUVU = 0,
    E_MI_VIF_DATA_SEQ_UVUV = 1,
    E_MI_VIF_DATA_SEQ_UYVY = 2,
    E_MI_VIF_DATA_SEQ_VYUY = 3,
    E_MI_VIF_DATA_SEQ_YUYV = 4,
    E_MI_VIF_DATA_SEQ_YVYU = 5,
} MI_VIF_DataSeq_e;

typedef struct MI_VIF_SyncAttr_s {
    MI_U8 u8VsyncPolarityHigh;
    MI_U8 u8HsyncPolarityHigh;
    MI_U8 u8PclkPolarityHigh;
    MI_U32 u32VsyncDelay;
} MI_VIF_SyncAttr_t;

typedef struct MI_SNR_ParallelAttr_s {
    MI_VIF_ClkEdge_e eClkEdge;
    MI_VIF_SyncAttr_t stSyncAttr;
} MI_SNR_ParallelAttr_t;

typedef struct MI_SNR_MipiAttr_s {
    MI_U32 u32LaneNum;
    MI_U32 u32DataFormat;  // bits per component
    MI_VIF_DataSeq_e eDataYUVOrder;
} MI_SNR_MipiAttr_t;

typedef struct MI_SNR_PADInfo_s {
    MI_U32 u32PlaneCount;
    MI_VIF_IntfMode_e eIntfMode;
    MI_U32 eHDRMode;  // 0 none
    union {
        MI_SNR_ParallelAttr_t stParallelAttr;
        MI_SNR_MipiAttr_t stMipiAttr;
    } unIntfAttr;
    MI_BOOL bEarlyInit;
} MI_SNR_PADInfo_t;

// Bayer orders 0 to 3 (RG, GR, BG, GB); data precision 0 to 4 (8, 10, 12,
// 14, 16 bits).
typedef struct MI_SNR_PlaneInfo_s {
    MI_U32 u32PlaneID;
    char s8SensorName[32];
    MI_SYS_WindowRect_t stCapRect;
    MI_U32 eBayerId;
    MI_U32 ePixPrecision;
    MI_U32 eHdrSrc;
    MI_U32 u32ShutterUs;
    MI_U32 u32SensorGainX1024;
    MI_U32 u32CompGain;
    MI_SYS_PixelFormat_e ePixel;
} MI_SNR_PlaneInfo_t;

MI_S32 MI_SNR_SetOrien(MI_SNR_PAD_ID_e pad, MI_BOOL mirror, MI_BOOL flip);
MI_S32 MI_SNR_GetOrien(MI_SNR_PAD_ID_e pad, MI_BOOL* mirror, MI_BOOL* flip);
MI_S32 MI_SNR_SetPlaneMode(MI_SNR_PAD_ID_e pad, MI_BOOL hdr);
MI_S32 MI_SNR_QueryResCount(MI_SNR_PAD_ID_e pad, MI_U32* count);
MI_S32 MI_SNR_GetRes(MI_SNR_PAD_ID_e pad, MI_U8 index, MI_SNR_Res_t* res);
MI_S32 MI_SNR_SetRes(MI_SNR_PAD_ID_e pad, MI_U8 index);
MI_S32 MI_SNR_GetCurRes(MI_SNR_PAD_ID_e pad, MI_U8* index, MI_SNR_Res_t* res);
MI_S32 MI_SNR_Enable(MI_SNR_PAD_ID_e pad);
MI_S32 MI_SNR_Disable(MI_SNR_PAD_ID_e pad);
MI_S32 MI_SNR_GetPadInfo(MI_SNR_PAD_ID_e pad, MI_SNR_PADInfo_t* info);
MI_S32 MI_SNR_GetPlaneInfo(MI_SNR_PAD_ID_e pad, MI_U32 plane, MI_SNR_PlaneInfo_t* info);
MI_S32 MI_SNR_SetFps(MI_SNR_PAD_ID_e pad, MI_U32 fps);
MI_S32 MI_SNR_GetFps(MI_SNR_PAD_ID_e pad, MI_U32* fps);
