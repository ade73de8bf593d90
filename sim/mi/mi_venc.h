// MI_VENC: the video encoders. A channel encodes the frames bound into its
// input port as H.264, H.265 or JPEG and queues the results; the caller
// waits on the channel's descriptor, takes one encoded picture at a time
// with MI_VENC_GetStream and gives it back with MI_VENC_ReleaseStream.
// A picture taken holds its room in the channel's output until it is given
// back, from any thread; its memory stays the taker's until then, also when
// the channel is destroyed or the system shut down in between.
//
// Every picture is one pack holding one whole access unit in Annex B form
// (start codes before every NAL unit). Key pictures are IDR pictures that
// carry their parameter sets (VPS, SPS, PPS) in band; there are no
// B pictures.
#pragma once

#include "sim/mi/mi_common.h"

typedef MI_S32 MI_VENC_CHN;

#define MI_VENC_MAX_CHN 16
#define MI_VENC_MAX_PACK_NALS 8

typedef enum {
    E_MI_VENC_MODTYPE_H264E = 2,
    E_MI_VENC_MODTYPE_H265E = 3,
    E_MI_VENC_MODTYPE_JPEGE = 4,
} MI_VENC_ModType_e;

// Rate control modes (the numbers are part of the interface).
typedef enum {
    E_MI_VENC_RC_MODE_H264CBR = 1,
    E_MI_VENC_RC_MODE_H264VBR = 2,
    E_MI_VENC_RC_MODE_H264FIXQP = 3,
    E_MI_VENC_RC_MODE_H264AVBR = 5,
    E_MI_VENC_RC_MODE_MJPEGCBR = 6,
    E_MI_VENC_RC_MODE_MJPEGFIXQP = 7,
    E_MI_VENC_RC_MODE_H265CBR = 8,
    E_MI_VENC_RC_MODE_H265VBR = 9,
    E_MI_VENC_RC_MODE_H265FIXQP = 10,
    E_MI_VENC_RC_MODE_H265AVBR = 11,
} MI_VENC_RcMode_e;

// --- channel attributes ----------------------------------------------------
// Picture geometry of one codec. For H.264 and H.265 the field after the
// picture size is the number of reference frames.
typedef struct MI_VENC_AttrH26x_s {
    MI_U32 u32MaxPicWidth;
    MI_U32 u32MaxPicHeight;
    MI_U32 u32BufSize;  // 0: chosen by the unit
    MI_U32 u32Profile;
    MI_BOOL bByFrame;   // one pack per picture
    MI_U32 u32PicWidth;
    MI_U32 u32PicHeight;
    MI_U32 u32RefNum;
} MI_VENC_AttrH26x_t;

typedef struct MI_VENC_AttrJpeg_s {
    MI_U32 u32MaxPicWidth;
    MI_U32 u32MaxPicHeight;
    MI_U32 u32BufSize;
    MI_BOOL bByFrame;
    MI_U32 u32PicWidth;
    MI_U32 u32PicHeight;
} MI_VENC_AttrJpeg_t;

typedef struct MI_VENC_Attr_s {
    MI_VENC_ModType_e eType;
    union {
        MI_VENC_AttrH26x_t stAttrH264e;
        MI_VENC_AttrH26x_t stAttrH265e;
        MI_VENC_AttrJpeg_t stAttrJpeg;
    };
} MI_VENC_Attr_t;

// Rate control settings per mode. The GOP is in frames; the source rate is
// the fraction num / den frames per second.
typedef struct MI_VENC_RcCbr_s {
    MI_U32 u32Gop;
    MI_U32 u32StatTime;
    MI_U32 u32SrcFrmRateNum;
    MI_U32 u32SrcFrmRateDen;
    MI_U32 u32BitRate;
    MI_U32 u32FluctuateLevel;
} MI_VENC_RcCbr_t;

typedef struct MI_VENC_RcVbr_s {
    MI_U32 u32Gop;
    MI_U32 u32StatTime;
    MI_U32 u32SrcFrmRateNum;
    MI_U32 u32SrcFrmRateDen;
    MI_U32 u32MaxBitRate;
    MI_U32 u32MaxQp;
    MI_U32 u32MinQp;
} MI_VENC_RcVbr_t;

typedef struct MI_VENC_RcAvbr_s {
    MI_U32 u32Gop;
    MI_U32 u32StatTime;
    MI_U32 u32SrcFrmRateNum;
    MI_U32 u32SrcFrmRateDen;
    MI_U32 u32MaxBitRate;
    MI_U32 u32MaxQp;
    MI_U32 u32MinQp;
} MI_VENC_RcAvbr_t;

typedef struct MI_VENC_RcFixQp_s {
    MI_U32 u32Gop;
    MI_U32 u32SrcFrmRateNum;
    MI_U32 u32SrcFrmRateDen;
    MI_U32 u32IQp;
    MI_U32 u32PQp;
} MI_VENC_RcFixQp_t;

typedef struct MI_VENC_RcMjpegFixQp_s {
    MI_U32 u32SrcFrmRateNum;
    MI_U32 u32SrcFrmRateDen;
    MI_U32 u32Qfactor;  // 1 to 100; 0 keeps the unit's default
} MI_VENC_RcMjpegFixQp_t;

typedef struct MI_VENC_RcAttr_s {
    MI_VENC_RcMode_e eRcMode;
    union {
        MI_VENC_RcCbr_t stAttrH264Cbr;
        MI_VENC_RcVbr_t stAttrH264Vbr;
        MI_VENC_RcFixQp_t stAttrH264FixQp;
        MI_VENC_RcAvbr_t stAttrH264Avbr;
        MI_VENC_RcMjpegFixQp_t stAttrMjpegFixQp;
        MI_VENC_RcCbr_t stAttrH265Cbr;
        MI_VENC_RcVbr_t stAttrH265Vbr;
        MI_VENC_RcFixQp_t stAttrH265FixQp;
        MI_VENC_RcAvbr_t stAttrH265Avbr;
    };
} MI_VENC_RcAttr_t;

typedef struct MI_VENC_ChnAttr_s {
    MI_VENC_Attr_t stVeAttr;
    MI_VENC_RcAttr_t stRcAttr;
} MI_VENC_ChnAttr_t;

// Fine rate control of a running H.264 or H.265 channel, whatever its mode.
typedef struct MI_VENC_RcParam_s {
    MI_U32 u32MaxQp;
    MI_U32 u32MinQp;
    MI_U32 u32MaxIQp;
    MI_U32 u32MinIQp;
    MI_S32 s32IPQPDelta;
    MI_U32 u32MinStillPercent;    // lowest bit rate share of a still scene
    MI_U32 u32MotionSensitivity;  // how quickly motion raises the rate
    MI_U32 u32MaxIPProp;
} MI_VENC_RcParam_t;

typedef struct MI_VENC_ParamJpeg_s {
    MI_U32 u32Qfactor;  // 1 (smallest) to 100 (best)
    MI_U32 u32McuPerEcs;
} MI_VENC_ParamJpeg_t;

// Where the channel's input comes from: whole frames, or the line ring
// shared with the video processing unit.
typedef enum {
    E_MI_VENC_INPUT_MODE_NORMAL_FRAME = 0,
    E_MI_VENC_INPUT_MODE_RING_ONE_FRM = 1,
    E_MI_VENC_INPUT_MODE_RING_HALF_FRM = 2,
} MI_VENC_InputSrcBufferMode_e;

typedef struct MI_VENC_InputSourceConfig_s {
    MI_VENC_InputSrcBufferMode_e eInputSrcBufferMode;
} MI_VENC_InputSourceConfig_t;

// --- encoded pictures ------------------------------------------------------
// NAL unit types as the standards number them.
typedef enum {
    E_MI_VENC_H264E_NALU_PSLICE = 1,
    E_MI_VENC_H264E_NALU_ISLICE = 5,  // IDR slice
    E_MI_VENC_H264E_NALU_SEI = 6,
    E_MI_VENC_H264E_NALU_SPS = 7,
    E_MI_VENC_H264E_NALU_PPS = 8,
} MI_VENC_H264eNaluType_e;

typedef enum {
    E_MI_VENC_H265E_NALU_PSLICE = 1,
    E_MI_VENC_H265E_NALU_ISLICE = 19,  // IDR_W_RADL
    E_MI_VENC_H265E_NALU_VPS = 32,
    E_MI_VENC_H265E_NALU_SPS = 33,
    E_MI_VENC_H265E_NALU_PPS = 34,
    E_MI_VENC_H265E_NALU_SEI = 39,
} MI_VENC_H265eNaluType_e;

typedef enum {
    E_MI_VENC_JPEGE_PACK_ECS = 5,
    E_MI_VENC_JPEGE_PACK_APP = 6,
    E_MI_VENC_JPEGE_PACK_VDO = 7,
    E_MI_VENC_JPEGE_PACK_PIC = 8,  // a whole picture
} MI_VENC_JpegePackType_e;

typedef union MI_VENC_DataType_u {
    MI_VENC_H264eNaluType_e eH264EType;
    MI_VENC_H265eNaluType_e eH265EType;
    MI_VENC_JpegePackType_e eJPEGEType;
} MI_VENC_DataType_t;

// One NAL unit inside a pack: its type, and where it lies relative to the
// pack's data address plus offset (start code included).
typedef struct MI_VENC_PackInfo_s {
    MI_VENC_DataType_t stPackType;
    MI_U32 u32PackOffset;
    MI_U32 u32PackLength;
    MI_U32 u32SliceId;
} MI_VENC_PackInfo_t;

typedef struct MI_VENC_Pack_s {
    MI_PHY phyAddr;
    MI_U8* pu8Addr;      // the data starts at pu8Addr + u32Offset
    MI_U32 u32Len;       // bytes from pu8Addr, offset included
    MI_U64 u64PTS;       // presentation time stamp, microseconds
    MI_BOOL bFrameEnd;   // the pack ends a picture
    MI_VENC_DataType_t stDataType;  // type of the picture's slices
    MI_U32 u32Offset;
    MI_U32 u32DataNum;   // NAL units described in asackInfo
    MI_VENC_PackInfo_t asackInfo[MI_VENC_MAX_PACK_NALS];
} MI_VENC_Pack_t;

// Reference type of an encoded H.264 or H.265 picture.
typedef enum {
    E_MI_VENC_REF_IDR = 0,        // key picture
    E_MI_VENC_REF_NON_REF = 1,    // never produced here
    E_MI_VENC_REF_P_TO_BASE = 2,  // P picture
} MI_VENC_RefType_e;

typedef struct MI_VENC_StreamInfoH26x_s {
    MI_U32 u32PicBytesNum;
    MI_U32 u32Psnr;
    MI_U32 u32StartQp;
    MI_U32 u32UpdateAttrCnt;
    MI_VENC_RefType_e eRefType;
} MI_VENC_StreamInfoH26x_t;

typedef struct MI_VENC_StreamInfoJpeg_s {
    MI_U32 u32PicBytesNum;
    MI_U32 u32UpdateAttrCnt;
    MI_U32 u32Qfactor;
} MI_VENC_StreamInfoJpeg_t;

// The caller points pstPack at room for u32PackCount packs (one is enough:
// every picture is a single pack).
typedef struct MI_VENC_Stream_s {
    MI_VENC_Pack_t* pstPack;
    MI_U32 u32PackCount;
    MI_U32 u32Seq;  // picture number of the channel, from 0
    union {
        MI_VENC_StreamInfoH26x_t stH264Info;
        MI_VENC_StreamInfoH26x_t stH265Info;
        MI_VENC_StreamInfoJpeg_t stJpegInfo;
    };
} MI_VENC_Stream_t;

typedef struct MI_VENC_ChnStat_s {
    MI_U32 u32LeftPics;         // pictures received, not yet encoded
    MI_U32 u32LeftStreamBytes;  // bytes waiting to be taken
    MI_U32 u32LeftStreamFrames; // pictures waiting to be taken
    MI_U32 u32CurPacks;
    MI_U32 u32FrmRateNum;
    MI_U32 u32FrmRateDen;
} MI_VENC_ChnStat_t;

MI_S32 MI_VENC_CreateChn(MI_VENC_CHN chn, const MI_VENC_ChnAttr_t* attr);
MI_S32 MI_VENC_DestroyChn(MI_VENC_CHN chn);
MI_S32 MI_VENC_GetChnAttr(MI_VENC_CHN chn, MI_VENC_ChnAttr_t* attr);
MI_S32 MI_VENC_GetChnDevid(MI_VENC_CHN chn, MI_U32* devId);
MI_S32 MI_VENC_SetInputSourceConfig(MI_VENC_CHN chn, const MI_VENC_InputSourceConfig_t* config);
MI_S32 MI_VENC_GetRcParam(MI_VENC_CHN chn, MI_VENC_RcParam_t* param);
MI_S32 MI_VENC_SetRcParam(MI_VENC_CHN chn, const MI_VENC_RcParam_t* param);
MI_S32 MI_VENC_GetJpegParam(MI_VENC_CHN chn, MI_VENC_ParamJpeg_t* param);
MI_S32 MI_VENC_SetJpegParam(MI_VENC_CHN chn, const MI_VENC_ParamJpeg_t* param);
// The channel's descriptor (a negative error code on failure); readable
// while an encoded picture is waiting. Closed with MI_VENC_CloseFd.
MI_S32 MI_VENC_GetFd(MI_VENC_CHN chn);
MI_S32 MI_VENC_CloseFd(MI_VENC_CHN chn);
MI_S32 MI_VENC_StartRecvPic(MI_VENC_CHN chn);
MI_S32 MI_VENC_StopRecvPic(MI_VENC_CHN chn);
// The next picture is an IDR picture (instant: at once, else at the next
// GOP start that the encoder would choose anyway).
MI_S32 MI_VENC_RequestIdr(MI_VENC_CHN chn, MI_BOOL instant);
// Takes one picture. timeoutMs: -1 waits without limit, 0 does not wait.
MI_S32 MI_VENC_GetStream(MI_VENC_CHN chn, MI_VENC_Stream_t* stream, MI_S32 timeoutMs);
MI_S32 MI_VENC_ReleaseStream(MI_VENC_CHN chn, MI_VENC_Stream_t* stream);
MI_S32 MI_VENC_Query(MI_VENC_CHN chn, MI_VENC_ChnStat_t* stat);
