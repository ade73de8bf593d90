// MI_SYS: the media system: start and stop, the presentation time clock,
// binds between unit ports, output port depths, raw frame buffers of output
// ports, waitable descriptors and the chip's contiguous memory (MMA).
#pragma once

#include "sim/mi/mi_common.h"

typedef struct MI_SYS_Version_s {
    MI_U8 u8Version[128];  // terminated text
} MI_SYS_Version_t;

// How a bind hands frames over. Frame mode passes whole frames through
// memory, real-time mode is the direct capture-to-processing path, ring mode
// passes lines through a shared ring buffer (the parameter is the picture
// height).
typedef enum {
    E_MI_SYS_BIND_TYPE_FRAME_BASE = 0x01,
    E_MI_SYS_BIND_TYPE_REALTIME = 0x04,
    E_MI_SYS_BIND_TYPE_HW_RING = 0x10,
} MI_SYS_BindType_e;

typedef enum {
    E_MI_SYS_BUFDATA_RAW = 0,
    E_MI_SYS_BUFDATA_FRAME = 1,
    E_MI_SYS_BUFDATA_META = 2,
} MI_SYS_BufDataType_e;

// One raw picture in planes.
typedef struct MI_SYS_FrameData_s {
    MI_SYS_PixelFormat_e ePixelFormat;
    MI_SYS_CompressMode_e eCompressMode;
    MI_U16 u16Width;
    MI_U16 u16Height;
    void* pVirAddr[3];
    MI_PHY phyAddr[3];
    MI_U32 u32Stride[3];  // bytes per row of each plane
    MI_U32 u32BufSize;
} MI_SYS_FrameData_t;

// What MI_SYS_ChnOutputPortGetBuf hands out.
typedef struct MI_SYS_BufInfo_s {
    MI_U64 u64Pts;  // presentation time stamp, microseconds
    MI_SYS_BufDataType_e eBufType;
    MI_BOOL bEndOfStream;
    MI_SYS_FrameData_t stFrameData;
} MI_SYS_BufInfo_t;

typedef MI_S32 MI_SYS_BUF_HANDLE;

// A private memory pool: the ring pool between video processing and the
// encoders, or the working memory of one device channel.
typedef enum {
    E_MI_SYS_PRIVPOOL_RING = 1,
    E_MI_SYS_PRIVPOOL_DEVICE = 2,
} MI_SYS_PrivPoolKind_e;

typedef struct MI_SYS_PrivPoolConfig_s {
    MI_SYS_PrivPoolKind_e eKind;
    MI_BOOL bCreate;  // 1 create, 0 release
    MI_ModuleId_e eModule;
    MI_U32 u32DevId;
    MI_U32 u32ChnId;
    MI_U32 u32Size;
    MI_U16 u16RingLines;  // ring pool: lines held
    char szHeapName[32];
} MI_SYS_PrivPoolConfig_t;

MI_S32 MI_SYS_Init(void);
MI_S32 MI_SYS_Exit(void);
MI_S32 MI_SYS_GetVersion(MI_SYS_Version_t* version);

// Presentation time in microseconds; it runs with the monotonic clock.
MI_S32 MI_SYS_GetCurPts(MI_U64* pts);
// Sets the clock so that it reads `base` now.
MI_S32 MI_SYS_InitPtsBase(MI_U64 base);
// Moves the clock to `pts` now (the units keep their own stamps in step).
MI_S32 MI_SYS_SyncPts(MI_U64 pts);

MI_S32 MI_SYS_BindChnPort2(const MI_SYS_ChnPort_t* src, const MI_SYS_ChnPort_t* dst,
                           MI_U32 srcFrameRate, MI_U32 dstFrameRate,
                           MI_SYS_BindType_e bindType, MI_U32 bindParam);
MI_S32 MI_SYS_UnBindChnPort(const MI_SYS_ChnPort_t* src, const MI_SYS_ChnPort_t* dst);

// User depth: frames the port keeps for MI_SYS_ChnOutputPortGetBuf;
// total depth: frames it keeps at all. User depth may not exceed total.
MI_S32 MI_SYS_SetChnOutputPortDepth(const MI_SYS_ChnPort_t* port, MI_U32 userDepth,
                                    MI_U32 totalDepth);

// A descriptor that select() reports readable while a frame of the output
// port is waiting for MI_SYS_ChnOutputPortGetBuf.
MI_S32 MI_SYS_GetFd(const MI_SYS_ChnPort_t* port, MI_S32* fd);
MI_S32 MI_SYS_CloseFd(MI_S32 fd);

// Takes the oldest waiting frame of an output port (never blocks);
// the buffer stays valid until MI_SYS_ChnOutputPortPutBuf.
MI_S32 MI_SYS_ChnOutputPortGetBuf(const MI_SYS_ChnPort_t* port, MI_SYS_BufInfo_t* info,
                                  MI_SYS_BUF_HANDLE* handle);
MI_S32 MI_SYS_ChnOutputPortPutBuf(MI_SYS_BUF_HANDLE handle);

// Places a channel's buffers in a named MMA heap.
MI_S32 MI_SYS_SetChnMMAConf(MI_ModuleId_e module, MI_U32 devId, MI_U32 chnId,
                            const char* heapName);
MI_S32 MI_SYS_ConfigPrivateMMAPool(const MI_SYS_PrivPoolConfig_t* config);

// Contiguous memory: allocate (heap name or null for the default heap),
// free, map into the process (cached or not) and unmap.
MI_S32 MI_SYS_MMA_Alloc(const char* heapName, MI_U32 size, MI_PHY* phyAddr);
MI_S32 MI_SYS_MMA_Free(MI_PHY phyAddr);
MI_S32 MI_SYS_Mmap(MI_PHY phyAddr, MI_U32 size, void** virtAddr, MI_BOOL cached);
MI_S32 MI_SYS_Munmap(void* virtAddr, MI_U32 size);
