// The chip's image analysis engine: engine contexts by handle number,
// images whose planes live in the chip's contiguous memory (owning) or in
// memory of the caller or of a captured frame (non-owning), colour
// conversion between images and loading a raw analysis frame into an
// image. Results: 0 on success, negative values on failure (see each).
#pragma once

#include <cstdint>

#include "plt/psdk_divp.h"
#include "sim/mi/mi_ive.h"

// Error values of the image functions.
constexpr MI_S32 kPsdkIveBadType = static_cast<MI_S32>(0xA0002003u);
constexpr MI_S32 kPsdkIveNoMemory = static_cast<MI_S32>(0xA000200Cu);

// The contiguous-memory heap every analysis plane comes from.
constexpr const char* kPsdkIveHeap = "mma_heap_name0";

struct psdk_ive {
    int32_t handle;
};

// The vendor descriptor first, so an image can be handed to vendor calls.
struct psdk_ive_image {
    MI_IVE_Image_t desc;
    int32_t type;
    int32_t width;
    int32_t height;
    uint8_t owns;
};

// Memory of the MMA heap, mapped cached. The vendor result; the outputs
// are written only on success.
MI_S32 MI_SYS_AllocateMemory(MI_U32 size, MI_PHY* phys, void** virt);
MI_S32 MI_SYS_FreeMemory(MI_PHY phys, void* virt, MI_U32 size);

// Fills a descriptor for `type`: with `allocate`, planes from the heap
// (stride x rows each); else the given addresses as virtual and physical
// addresses. 0, kPsdkIveBadType or kPsdkIveNoMemory (nothing left taken).
MI_S32 _IVE_AllocateImage(MI_IVE_Image_t* desc, int type, int stride, int width, int height, bool allocate,
                          void* plane0, void* plane1, void* plane2);
MI_S32 _IVE_FreeImage(MI_IVE_Image_t* desc);

// 0 and a context, or -1 (engine refused or no memory).
int psdk_ive_create(psdk_ive** out, int handle);
int psdk_ive_destroy(psdk_ive* ctx);
// -1 for a null argument, -2 for mode 2, -3 when the engine fails.
int psdk_ive_csc(psdk_ive* ctx, psdk_ive_image* src, psdk_ive_image* dst, int mode);

// 0 and an image, or -1 with *out untouched.
int psdk_ive_image_create(psdk_ive_image** out, int type, int width, int height);
int psdk_ive_image_create_ptr(psdk_ive_image** out, int type, int width, int height, void* plane0, void* plane1,
                              void* plane2);
int psdk_ive_image_destroy(psdk_ive_image* image);
void* psdk_ive_image_get_addr(const psdk_ive_image* image, int plane);
int psdk_ive_image_get_stride(const psdk_ive_image* image, int plane);
int psdk_ive_image_get_type(const psdk_ive_image* image);  // 16 for null
// Non-owning images only: -1 null, -2 owning, else 0.
int psdk_ive_image_set_addr(psdk_ive_image* image, void* plane0, void* plane1, void* plane2);
MI_IVE_Image_t* psdk_ive_image_get_data(psdk_ive_image* image);
// Loads a raw analysis frame: -1 null or a frame smaller than the image,
// -3 not a frame buffer, -5 not YUV 4:2:0 semi-planar, -4 an image type
// other than 0 and 2.
int psdk_ive_image_set_frame(psdk_ive_image* image, const psdk_video_frame_data* frame);
