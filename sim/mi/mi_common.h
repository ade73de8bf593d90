// Common types of the simulated media interface (MI).
//
// The camera chip's media units are reached through plain C functions that
// return 0 (MI_SUCCESS) or a vendor-style error code. This header declares
// the shared scalar types, the unit numbers, the channel-port address and
// the error numbering used by every unit of the simulation.
//
// Error codes: 0xA0000000 | unit << 16 | level << 12 | reason. The level is
// always 2 (error). The reasons are listed below; the codes that the platform
// layer compares against (the output unit's "buffer full" 0xA005200D, the
// image engine's 0xA0002003 and 0xA000200C) fall out of this scheme.
#pragma once

#include <cstdint>

typedef uint8_t MI_U8;
typedef uint16_t MI_U16;
typedef uint32_t MI_U32;
typedef uint64_t MI_U64;
typedef int8_t MI_S8;
typedef int16_t MI_S16;
typedef int32_t MI_S32;
typedef int64_t MI_S64;
typedef unsigned char MI_BOOL;
typedef uint64_t MI_PHY;  // address in the chip's memory map
typedef void MI_VOID;

#define MI_SUCCESS 0
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Unit numbers. Encoder 2, capture 6, video processing 7 and scaler 12 are
// the numbers that appear in channel-port addresses; output unit 5 is part
// of its error codes; the others are this simulation's own.
typedef enum {
    E_MI_MODULE_ID_IVE = 0,
    E_MI_MODULE_ID_VENC = 2,
    E_MI_MODULE_ID_RGN = 3,
    E_MI_MODULE_ID_AI = 4,
    E_MI_MODULE_ID_AO = 5,
    E_MI_MODULE_ID_VIF = 6,
    E_MI_MODULE_ID_VPE = 7,
    E_MI_MODULE_ID_SYS = 9,
    E_MI_MODULE_ID_DIVP = 12,
    E_MI_MODULE_ID_SNR = 27,
    E_MI_MODULE_ID_ISP = 33,
    E_MI_MODULE_ID_SED = 40,
    E_MI_MODULE_ID_IQSERVER = 41,
} MI_ModuleId_e;

// One output or input port of a unit: MCP(module-device:channel:port).
typedef struct MI_SYS_ChnPort_s {
    MI_ModuleId_e eModId;
    MI_U32 u32DevId;
    MI_U32 u32ChnId;
    MI_U32 u32PortId;
} MI_SYS_ChnPort_t;

// Pixel formats of frames. 11 is YUV 4:2:0 semi-planar (NV12: a luma plane
// followed by one plane of interleaved U and V at half resolution). Raw
// Bayer formats start at 19: 19 + Bayer order + 12 x data precision.
typedef enum {
    E_MI_SYS_PIXEL_FRAME_YUV422_YUYV = 0,
    E_MI_SYS_PIXEL_FRAME_ARGB8888 = 1,
    E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420 = 11,
    E_MI_SYS_PIXEL_FRAME_RGB_BAYER_BASE = 19,
    E_MI_SYS_PIXEL_FRAME_RGB_BAYER_NUM = 19 + 4 + 12 * 5,
} MI_SYS_PixelFormat_e;

typedef enum {
    E_MI_SYS_COMPRESS_MODE_NONE = 0,
    E_MI_SYS_COMPRESS_MODE_SEG = 1,
} MI_SYS_CompressMode_e;

typedef enum {
    E_MI_SYS_ROTATE_NONE = 0,
    E_MI_SYS_ROTATE_90 = 1,
    E_MI_SYS_ROTATE_180 = 2,
    E_MI_SYS_ROTATE_270 = 3,
} MI_SYS_Rotate_e;

typedef struct MI_SYS_WindowRect_s {
    MI_U16 u16X;
    MI_U16 u16Y;
    MI_U16 u16Width;
    MI_U16 u16Height;
} MI_SYS_WindowRect_t;

typedef struct MI_SYS_WindowSize_s {
    MI_U16 u16Width;
    MI_U16 u16Height;
} MI_SYS_WindowSize_t;

// --- error codes -----------------------------------------------------------
#define MI_ERR_LEVEL_ERROR 2
#define MI_DEF_ERR(unit, reason) \
    ((MI_S32)(0xA0000000u | ((MI_U32)(unit) << 16) | ((MI_U32)MI_ERR_LEVEL_ERROR << 12) | (MI_U32)(reason)))

enum {
    MI_ERR_REASON_INVALID_DEVID = 0x01,  // no such device
    MI_ERR_REASON_INVALID_CHNID = 0x02,  // channel number out of range
    MI_ERR_REASON_ILLEGAL_PARAM = 0x03,  // a value out of range
    MI_ERR_REASON_EXIST = 0x04,          // already created / already bound
    MI_ERR_REASON_UNEXIST = 0x05,        // not created / not bound
    MI_ERR_REASON_NULL_PTR = 0x06,
    MI_ERR_REASON_NOT_CONFIG = 0x07,     // attributes missing
    MI_ERR_REASON_NOT_SUPPORT = 0x08,
    MI_ERR_REASON_NOT_PERM = 0x09,       // not allowed in this state
    MI_ERR_REASON_NOMEM = 0x0C,
    MI_ERR_REASON_BUF_FULL = 0x0D,
    MI_ERR_REASON_BUF_EMPTY = 0x0E,      // nothing to take (time-out)
    MI_ERR_REASON_SYS_NOTREADY = 0x10,   // the media system is not initialised
    MI_ERR_REASON_BUSY = 0x12,           // still bound or running
    MI_ERR_REASON_FAILED = 0x20,         // the operation itself failed
};
