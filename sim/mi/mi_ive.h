// MI_IVE: the image analysis engine. Engines are numbered handles; images
// are described by an image record whose planes the caller provides.
// The image operations themselves are added with the image analysis work.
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

MI_S32 MI_IVE_Create(MI_IVE_HANDLE handle);
MI_S32 MI_IVE_Destroy(MI_IVE_HANDLE handle);
