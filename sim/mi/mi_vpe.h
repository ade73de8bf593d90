// MI_VPE: the video processing unit: one channel takes the captured
// picture (noise reduction, contrast, rotation, crop) and scales it onto
// up to three output ports.
#pragma once

#include "sim/mi/mi_common.h"

typedef MI_S32 MI_VPE_CHANNEL;
typedef MI_S32 MI_VPE_PORT;

#define MI_VPE_MAX_CHANNEL 4
#define MI_VPE_MAX_PORT 3

typedef enum {
    E_MI_VPE_HDR_TYPE_OFF = 0,
    E_MI_VPE_HDR_TYPE_VC = 1,
    E_MI_VPE_HDR_TYPE_DOL = 2,
} MI_VPE_HDRType_e;

// Running modes: how the channel is fed. Rotation needs a frame mode
// (8 or 16); 24 is the real-time mode behind a real-time bind.
typedef enum {
    E_MI_VPE_RUN_INVALID = 0,
    E_MI_VPE_RUN_DVR_MODE = 0x01,
    E_MI_VPE_RUN_CAM_TOP_MODE = 0x02,
    E_MI_VPE_RUN_CAM_BOTTOM_MODE = 0x04,
    E_MI_VPE_RUN_CAM_MODE = 0x08,
    E_MI_VPE_RUN_REALTIME_TOP_MODE = 0x10,
    E_MI_VPE_RUN_REALTIME_MODE = 0x18,
} MI_VPE_RunningMode_e;

typedef struct MI_VPE_ChannelPara_s {
    MI_VPE_HDRType_e eHDRType;
    MI_U32 u32NrLevel;  // 3D noise reduction, 0 to 7
    MI_BOOL bMirror;
    MI_BOOL bFlip;
} MI_VPE_ChannelPara_t;

typedef struct MI_VPE_ChannelAttr_s {
    MI_U16 u16MaxW;
    MI_U16 u16MaxH;
    MI_SYS_PixelFormat_e ePixFmt;
    MI_VPE_HDRType_e eHDRType;
    MI_U32 eSensorBindId;
    MI_BOOL bNrEn;
    MI_BOOL bEdgeEn;
    MI_BOOL bContrastEn;
    MI_BOOL bRotation;  // rotation allowed
    MI_VPE_RunningMode_e eRunningMode;
} MI_VPE_ChannelAttr_t;

typedef struct MI_VPE_PortMode_s {
    MI_U16 u16Width;
    MI_U16 u16Height;
    MI_SYS_PixelFormat_e ePixelFormat;
    MI_SYS_CompressMode_e eCompressMode;
    MI_BOOL bMirror;
    MI_BOOL bFlip;
} MI_VPE_PortMode_t;

MI_S32 MI_VPE_SetChannelParam(MI_VPE_CHANNEL chn, const MI_VPE_ChannelPara_t* param);
MI_S32 MI_VPE_GetChannelParam(MI_VPE_CHANNEL chn, MI_VPE_ChannelPara_t* param);
MI_S32 MI_VPE_CreateChannel(MI_VPE_CHANNEL chn, const MI_VPE_ChannelAttr_t* attr);
MI_S32 MI_VPE_DestroyChannel(MI_VPE_CHANNEL chn);
MI_S32 MI_VPE_GetChannelAttr(MI_VPE_CHANNEL chn, MI_VPE_ChannelAttr_t* attr);
MI_S32 MI_VPE_SetChannelAttr(MI_VPE_CHANNEL chn, const MI_VPE_ChannelAttr_t* attr);
MI_S32 MI_VPE_GetChannelCrop(MI_VPE_CHANNEL chn, MI_SYS_WindowRect_t* crop);
MI_S32 MI_VPE_SetChannelCrop(MI_VPE_CHANNEL chn, const MI_SYS_WindowRect_t* crop);
MI_S32 MI_VPE_StartChannel(MI_VPE_CHANNEL chn);
MI_S32 MI_VPE_StopChannel(MI_VPE_CHANNEL chn);
MI_S32 MI_VPE_SetChannelRotation(MI_VPE_CHANNEL chn, MI_SYS_Rotate_e rotate);
MI_S32 MI_VPE_GetChannelRotation(MI_VPE_CHANNEL chn, MI_SYS_Rotate_e* rotate);
MI_S32 MI_VPE_GetPortMode(MI_VPE_CHANNEL chn, MI_VPE_PORT port, MI_VPE_PortMode_t* mode);
MI_S32 MI_VPE_SetPortMode(MI_VPE_CHANNEL chn, MI_VPE_PORT port, const MI_VPE_PortMode_t* mode);
MI_S32 MI_VPE_EnablePort(MI_VPE_CHANNEL chn, MI_VPE_PORT port);
MI_S32 MI_VPE_DisablePort(MI_VPE_CHANNEL chn, MI_VPE_PORT port);
