// MI_IVE: the image analysis engine. Engines are numbered handles; images
// are described by an image record whose planes the caller provides.
// Pixel operations run on the CPU over 8-bit single-plane images (type 0)
// of equal size; a pixel outside the image takes no part in a mask
// operation (the minimum or maximum runs over the mask's part inside).
#pragma once

#include "sim/mi/mi_common.h"

typedef MI_S32 MI_IVE_HANDLE;

#define MI_IVE_MAX_HANDLE 64

// Image types with their plane layout (w x h pixels, stride in pixels):
// 0 and 1 one 8-bit plane; 2 YUV 4:2:0 semi-planar; 3 and 7 two full planes;
// 6, 8, 9 one 16-bit plane; 10 packed 3 x 8-bit; 11 three 8-bit planes;
// 12, 13 one 32-bit plane; 14, 15 one 64-bit plane. 4 and 5 have no layout.
typedef enum {
    E_MI_IVE_IMAGE_TYPE_U8C1 = 0,
    E_MI_IVE_IMAGE_TYPE_S8C1 = 1,
    E_MI_IVE_IMAGE_TYPE_YUV420SP = 2,
    E_MI_IVE_IMAGE_TYPE_YUV422SP = 3,
    E_MI_IVE_IMAGE_TYPE_YUV420P = 4,
    E_MI_IVE_IMAGE_TYPE_YUV422P = 5,
    E_MI_IVE_IMAGE_TYPE_S8C2_PACKAGE = 6,
    E_MI_IVE_IMAGE_TYPE_S8C2_PLANAR = 7,
    E_MI_IVE_IMAGE_TYPE_S16C1 = 8,
    E_MI_IVE_IMAGE_TYPE_U16C1 = 9,
    E_MI_IVE_IMAGE_TYPE_U8C3_PACKAGE = 10,
    E_MI_IVE_IMAGE_TYPE_U8C3_PLANAR = 11,
    E_MI_IVE_IMAGE_TYPE_S32C1 = 12,
    E_MI_IVE_IMAGE_TYPE_U32C1 = 13,
    E_MI_IVE_IMAGE_TYPE_S64C1 = 14,
    E_MI_IVE_IMAGE_TYPE_U64C1 = 15,
    E_MI_IVE_IMAGE_TYPE_MAX = 16,
} MI_IVE_ImageType_e;

typedef struct MI_IVE_Image_s {
    MI_IVE_ImageType_e eType;
    MI_PHY aphyPhyAddr[3];
    MI_U8* apu8VirAddr[3];
    MI_U16 azu16Stride[3];
    MI_U16 u16Width;
    MI_U16 u16Height;
} MI_IVE_Image_t;

typedef MI_IVE_Image_t MI_IVE_SrcImage_t;
typedef MI_IVE_Image_t MI_IVE_DstImage_t;

// Subtraction: absolute difference, or (shifted) (a - b) >> 1 + 128.
typedef enum {
    E_MI_IVE_SUB_MODE_ABS = 0,
    E_MI_IVE_SUB_MODE_SHIFT = 1,
} MI_IVE_SubMode_e;

typedef struct MI_IVE_SubCtrl_s {
    MI_IVE_SubMode_e eSubMode;
} MI_IVE_SubCtrl_t;

// Threshold: binary mode, pixel > low threshold -> max value, else min value.
typedef enum {
    E_MI_IVE_THRESH_MODE_BINARY = 0,
} MI_IVE_ThreshMode_e;

typedef struct MI_IVE_ThreshCtrl_s {
    MI_IVE_ThreshMode_e eThreshMode;
    MI_U8 u8LowThr;
    MI_U8 u8HighThr;
    MI_U8 u8MinVal;
    MI_U8 u8MidVal;
    MI_U8 u8MaxVal;
} MI_IVE_ThreshCtrl_t;

// Erosion and dilation with a 5 x 5 mask: positions whose mask byte is not 0
// take part; the result is their minimum (erosion) or maximum (dilation).
typedef struct MI_IVE_ErodeCtrl_s {
    MI_U8 au8Mask[25];
} MI_IVE_ErodeCtrl_t;

typedef struct MI_IVE_DilateCtrl_s {
    MI_U8 au8Mask[25];
} MI_IVE_DilateCtrl_t;

MI_S32 MI_IVE_Create(MI_IVE_HANDLE handle);
MI_S32 MI_IVE_Destroy(MI_IVE_HANDLE handle);

// Each operation needs a created handle and 8-bit single-plane images of
// one size with their planes set; the instant flag is accepted and ignored.
MI_S32 MI_IVE_Sub(MI_IVE_HANDLE handle, MI_IVE_SrcImage_t* src1, MI_IVE_SrcImage_t* src2, MI_IVE_DstImage_t* dst,
                  MI_IVE_SubCtrl_t* ctrl, MI_BOOL instant);
MI_S32 MI_IVE_Thresh(MI_IVE_HANDLE handle, MI_IVE_SrcImage_t* src, MI_IVE_DstImage_t* dst, MI_IVE_ThreshCtrl_t* ctrl,
                     MI_BOOL instant);
MI_S32 MI_IVE_Or(MI_IVE_HANDLE handle, MI_IVE_SrcImage_t* src1, MI_IVE_SrcImage_t* src2, MI_IVE_DstImage_t* dst,
                 MI_BOOL instant);
MI_S32 MI_IVE_Erode(MI_IVE_HANDLE handle, MI_IVE_SrcImage_t* src, MI_IVE_DstImage_t* dst, MI_IVE_ErodeCtrl_t* ctrl,
                    MI_BOOL instant);
MI_S32 MI_IVE_Dilate(MI_IVE_HANDLE handle, MI_IVE_SrcImage_t* src, MI_IVE_DstImage_t* dst, MI_IVE_DilateCtrl_t* ctrl,
                     MI_BOOL instant);

// Block difference: the sum of absolute differences of two equal 8-bit
// images over 8 x 8 blocks. Output control "8-bit both" writes one byte per
// block into the SAD image, min(255, block sum / 64) (the block's mean
// absolute difference), and into the threshold image the maximum value
// where the block sum exceeds the threshold, else the minimum value. Both
// outputs are (w / 8) x (h / 8) 8-bit images; other block sizes and output
// controls are refused.
typedef enum {
    E_MI_IVE_SAD_BLOCK_4X4 = 0,
    E_MI_IVE_SAD_BLOCK_8X8 = 1,
    E_MI_IVE_SAD_BLOCK_16X16 = 2,
} MI_IVE_SadBlock_e;

typedef enum {
    E_MI_IVE_SAD_OUT_16BIT_BOTH = 0,
    E_MI_IVE_SAD_OUT_8BIT_BOTH = 1,
    E_MI_IVE_SAD_OUT_16BIT_SAD = 2,
    E_MI_IVE_SAD_OUT_8BIT_SAD = 3,
    E_MI_IVE_SAD_OUT_THRESH = 4,
} MI_IVE_SadOut_e;

typedef struct MI_IVE_SadCtrl_s {
    MI_IVE_SadBlock_e eMode;
    MI_IVE_SadOut_e eOutCtrl;
    MI_U16 u16Thr;
    MI_U8 u8MinVal;
    MI_U8 u8MaxVal;
} MI_IVE_SadCtrl_t;

// Colour conversion. Mode 0: BT.601 limited-range YUV to RGB, each pixel
// with the chroma sample of its 2 x 2 block, from a YUV 4:2:0
// semi-planar image (U before V) into packed R, G, B (type 10) or three
// planes R, G, B (type 11) of the same size; other modes or types are
// refused. Planes are read and written through their virtual addresses.
typedef enum {
    E_MI_IVE_CSC_YUV2RGB_BT601_LIMITED = 0,
    E_MI_IVE_CSC_YUV2RGB_BT601_FULL = 1,
    E_MI_IVE_CSC_YUV2RGB_BT709_LIMITED = 2,
} MI_IVE_CscMode_e;

typedef struct MI_IVE_CscCtrl_s {
    MI_IVE_CscMode_e eMode;
} MI_IVE_CscCtrl_t;

MI_S32 MI_IVE_Sad(MI_IVE_HANDLE handle, MI_IVE_SrcImage_t* src1, MI_IVE_SrcImage_t* src2, MI_IVE_DstImage_t* sad,
                  MI_IVE_DstImage_t* thresh, MI_IVE_SadCtrl_t* ctrl, MI_BOOL instant);
MI_S32 MI_IVE_Csc(MI_IVE_HANDLE handle, MI_IVE_SrcImage_t* src, MI_IVE_DstImage_t* dst, MI_IVE_CscCtrl_t* ctrl,
                  MI_BOOL instant);
