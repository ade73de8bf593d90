// MI_RGN: the region unit: on-screen display bitmaps and solid covers
// attached to output ports of the video processing or scaler unit, drawn
// onto the picture before it is encoded.
#pragma once

#include "sim/mi/mi_common.h"

typedef MI_U32 MI_RGN_HANDLE;

#define MI_RGN_MAX_HANDLE 1024

typedef enum {
    E_MI_RGN_TYPE_OSD = 0,
    E_MI_RGN_TYPE_COVER = 1,
} MI_RGN_Type_e;

typedef enum {
    E_MI_RGN_PIXEL_FORMAT_ARGB1555 = 0,
    E_MI_RGN_PIXEL_FORMAT_ARGB4444 = 1,
    E_MI_RGN_PIXEL_FORMAT_I2 = 2,
    E_MI_RGN_PIXEL_FORMAT_I4 = 3,
    E_MI_RGN_PIXEL_FORMAT_I8 = 4,
    E_MI_RGN_PIXEL_FORMAT_RGB565 = 5,
    E_MI_RGN_PIXEL_FORMAT_ARGB8888 = 6,
    E_MI_RGN_PIXEL_FORMAT_MAX = 7,
} MI_RGN_PixelFormat_e;

// Which unit a region is attached to (its own numbering, not the unit ids).
typedef enum {
    E_MI_RGN_MODID_VPE = 0,
    E_MI_RGN_MODID_DIVP = 1,
} MI_RGN_ModId_e;

typedef struct MI_RGN_PaletteElement_s {
    MI_U8 u8Alpha;
    MI_U8 u8Red;
    MI_U8 u8Green;
    MI_U8 u8Blue;
} MI_RGN_PaletteElement_t;

typedef struct MI_RGN_PaletteTable_s {
    MI_RGN_PaletteElement_t astElement[256];
} MI_RGN_PaletteTable_t;

typedef struct MI_RGN_Size_s {
    MI_U32 u32Width;
    MI_U32 u32Height;
} MI_RGN_Size_t;

typedef struct MI_RGN_Point_s {
    MI_U32 u32X;
    MI_U32 u32Y;
} MI_RGN_Point_t;

typedef struct MI_RGN_OsdInitParam_s {
    MI_RGN_PixelFormat_e ePixelFmt;
    MI_RGN_Size_t stSize;
} MI_RGN_OsdInitParam_t;

typedef struct MI_RGN_Attr_s {
    MI_RGN_Type_e eType;
    MI_RGN_OsdInitParam_t stOsdInitParam;  // OSD regions only
} MI_RGN_Attr_t;

typedef struct MI_RGN_ChnPort_s {
    MI_RGN_ModId_e eModId;
    MI_S32 s32DevId;
    MI_S32 s32ChnId;
    MI_S32 s32OutputPortId;
} MI_RGN_ChnPort_t;

typedef enum {
    E_MI_RGN_PIXEL_ALPHA = 0,
    E_MI_RGN_CONSTANT_ALPHA = 1,
} MI_RGN_AlphaMode_e;

typedef struct MI_RGN_OsdAlphaAttr_s {
    MI_RGN_AlphaMode_e eAlphaMode;
    MI_U8 u8BgAlpha;
    MI_U8 u8FgAlpha;
    MI_U8 u8ConstantAlpha;
} MI_RGN_OsdAlphaAttr_t;

typedef struct MI_RGN_OsdChnPortParam_s {
    MI_U32 u32Layer;
    MI_RGN_OsdAlphaAttr_t stOsdAlphaAttr;
} MI_RGN_OsdChnPortParam_t;

// Covers are placed and sized in a space of 8192 x 8192 over the picture;
// their colour is (V << 16) | (Y << 8) | U.
typedef struct MI_RGN_CoverChnPortParam_s {
    MI_U32 u32Layer;
    MI_RGN_Size_t stSize;
    MI_U32 u32Color;
} MI_RGN_CoverChnPortParam_t;

// Where and how a region shows on one port. The point is in pixels for OSD
// regions, in the 8192 space for covers. Palette index 0 is see-through.
typedef struct MI_RGN_ChnPortParam_s {
    MI_BOOL bShow;
    MI_RGN_Point_t stPoint;
    MI_RGN_OsdChnPortParam_t stOsdChnPort;
    MI_RGN_CoverChnPortParam_t stCoverPara;
} MI_RGN_ChnPortParam_t;

typedef struct MI_RGN_CanvasInfo_s {
    MI_PHY phyAddr;
    void* virtAddr;
    MI_RGN_Size_t stSize;
    MI_U32 u32Stride;  // bytes per row
    MI_RGN_PixelFormat_e ePixelFmt;
} MI_RGN_CanvasInfo_t;

MI_S32 MI_RGN_Init(const MI_RGN_PaletteTable_t* palette);
MI_S32 MI_RGN_DeInit(void);
MI_S32 MI_RGN_Create(MI_RGN_HANDLE handle, const MI_RGN_Attr_t* attr);
MI_S32 MI_RGN_Destroy(MI_RGN_HANDLE handle);
MI_S32 MI_RGN_AttachToChn(MI_RGN_HANDLE handle, const MI_RGN_ChnPort_t* port,
                          const MI_RGN_ChnPortParam_t* param);
MI_S32 MI_RGN_DetachFromChn(MI_RGN_HANDLE handle, const MI_RGN_ChnPort_t* port);
MI_S32 MI_RGN_GetDisplayAttr(MI_RGN_HANDLE handle, const MI_RGN_ChnPort_t* port,
                             MI_RGN_ChnPortParam_t* param);
MI_S32 MI_RGN_SetDisplayAttr(MI_RGN_HANDLE handle, const MI_RGN_ChnPort_t* port,
                             const MI_RGN_ChnPortParam_t* param);
// The canvas may be written until MI_RGN_UpdateCanvas shows it.
MI_S32 MI_RGN_GetCanvasInfo(MI_RGN_HANDLE handle, MI_RGN_CanvasInfo_t* info);
MI_S32 MI_RGN_UpdateCanvas(MI_RGN_HANDLE handle);
