// MI_ISP: the image signal processor behind the capture unit: its IQ
// version, anti-flicker, IQ (image quality) files, exposure and white
// balance statistics. MI_IQSERVER: the tuning server of the IQ tools.
#pragma once

#include "sim/mi/mi_common.h"

typedef struct MI_ISP_IQ_VersionInfo_s {
    MI_U32 u32Vendor;
    MI_U32 u32Major;
    MI_U32 u32Minor;
} MI_ISP_IQ_VersionInfo_t;

typedef enum {
    E_MI_ISP_AE_FLICKER_OFF = 0,
    E_MI_ISP_AE_FLICKER_60HZ = 1,
    E_MI_ISP_AE_FLICKER_50HZ = 2,
} MI_ISP_AE_Flicker_e;

// Exposure report of an ISP channel. The scene EV rises with the light on
// the lens (0 in the dark); gains are in 1/1024.
typedef struct MI_ISP_AE_ExpoInfo_s {
    MI_U32 bIsStable;
    MI_U32 bIsReachBoundary;
    MI_U32 u32LVx10;          // light value x 10
    MI_U32 u32SensorGain;     // byte offset 12
    MI_U32 u32IspGain;        // byte offset 16
    MI_U32 u32ShutterUs;      // byte offset 20
    MI_U32 au32Reserved0[4];
    MI_U32 u32SceneTarget;    // byte offset 40
    MI_U32 au32Histogram[128];
    MI_U32 u32AvgY;           // byte offset 556
    MI_U32 u32SceneEV;        // byte offset 560
    MI_U32 au32Reserved1[8];
} MI_ISP_AE_ExpoInfo_t;

// White balance statistics: u32Cols x u32Rows cells, each row a line of
// 384 bytes holding R, G, B of up to 128 cells.
#define MI_ISP_AWB_STAT_ROW_BYTES 384
#define MI_ISP_AWB_STAT_MAX_ROWS 90
typedef struct MI_ISP_AWB_HwAvgStats_s {
    MI_U32 u32Cols;
    MI_U32 u32Rows;
    MI_U8 au8Rgb[MI_ISP_AWB_STAT_MAX_ROWS][MI_ISP_AWB_STAT_ROW_BYTES];
} MI_ISP_AWB_HwAvgStats_t;

MI_S32 MI_ISP_IQ_GetVersionInfo(MI_U32 channel, MI_ISP_IQ_VersionInfo_t* info);
MI_S32 MI_ISP_AE_GetFlicker(MI_U32 channel, MI_ISP_AE_Flicker_e* flicker);
MI_S32 MI_ISP_AE_SetFlicker(MI_U32 channel, const MI_ISP_AE_Flicker_e* flicker);
MI_S32 MI_ISP_AE_QueryExposureInfo(MI_U32 channel, MI_ISP_AE_ExpoInfo_t* info);
MI_S32 MI_ISP_AWB_GetAwbHwAvgStats(MI_U32 channel, MI_ISP_AWB_HwAvgStats_t* stats);
// Loads an IQ file (a device path) made with the given key.
MI_S32 MI_ISP_API_CmdLoadBinFile(MI_U32 channel, const char* path, MI_U32 key);

MI_S32 MI_IQSERVER_Open(MI_U16 width, MI_U16 height, MI_S32 vpeChannel);
MI_S32 MI_IQSERVER_Close(void);
