#include "plt/psdk_ive.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "plt/psdk_log.h"
#include "sim/mi/mi_sys.h"

namespace {

// Planes of an image type and each plane's rows per image row (halves for
// the chroma of 4:2:0), bytes per pixel; 0 planes for a refused type.
struct IveLayout {
    int planes;
    int bytesPerPixel;
    bool halfSecond;  // plane 1 has half the rows
};

IveLayout IveLayoutOf(int type) {
    switch (type) {
        case 0: case 1: return {1, 1, false};
        case 2: return {2, 1, true};
        case 3: case 7: return {2, 1, false};
        case 6: case 8: case 9: return {1, 2, false};
        case 10: return {1, 3, false};
        case 11: return {3, 1, false};
        case 12: case 13: return {1, 4, false};
        case 14: case 15: return {1, 8, false};
        default: return {0, 0, false};
    }
}

uint64_t IvePlaneBytes(const IveLayout& l, int plane, int stride, int height) {
    uint64_t rows = (plane == 1 && l.halfSecond) ? static_cast<uint64_t>(height) / 2 : static_cast<uint64_t>(height);
    return rows * static_cast<uint64_t>(stride) * static_cast<uint64_t>(l.bytesPerPixel);
}

MI_PHY IveAddrAsPhys(void* p) { return static_cast<MI_PHY>(reinterpret_cast<uintptr_t>(p)); }

void IveFreePlanes(MI_IVE_Image_t* desc, const IveLayout& l) {
    for (int p = 0; p < l.planes; ++p) {
        if (!desc->apu8VirAddr[p]) continue;
        MI_SYS_FreeMemory(desc->aphyPhyAddr[p], desc->apu8VirAddr[p],
                          static_cast<MI_U32>(IvePlaneBytes(l, p, desc->azu16Stride[p], desc->u16Height)));
    }
}

}  // namespace

MI_S32 MI_SYS_AllocateMemory(MI_U32 size, MI_PHY* phys, void** virt) {
    MI_PHY p = 0;
    MI_S32 rc = MI_SYS_MMA_Alloc(kPsdkIveHeap, size, &p);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("can't allocate from MI SYS (size: %d, ret: %d)\n", static_cast<int>(size), rc);
        return rc;
    }
    void* v = nullptr;
    rc = MI_SYS_Mmap(p, size, &v, TRUE);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("can't map memory from MI SYS (phys: 0x%llx, size: %d, ret: %d)\n",
                   static_cast<unsigned long long>(p), static_cast<int>(size), rc);
        MI_SYS_MMA_Free(p);
        return rc;
    }
    PSDK_INFO("allocate memory from MI SYS (phys: 0x%lld, virt: %p, size: %d)\n", static_cast<long long>(p), v,
              static_cast<int>(size));
    if (phys) *phys = p;
    if (virt) *virt = v;
    return MI_SUCCESS;
}

MI_S32 MI_SYS_FreeMemory(MI_PHY phys, void* virt, MI_U32 size) {
    MI_S32 a = MI_SYS_Munmap(virt, size);
    MI_S32 b = MI_SYS_MMA_Free(phys);
    if (a != MI_SUCCESS || b != MI_SUCCESS) {
        PSDK_ERROR("error occurs when free buffer to MI SYS\n");
        return a != MI_SUCCESS ? a : b;
    }
    return MI_SUCCESS;
}

MI_S32 _IVE_AllocateImage(MI_IVE_Image_t* desc, int type, int stride, int width, int height, bool allocate,
                          void* plane0, void* plane1, void* plane2) {
    std::memset(desc, 0, sizeof(*desc));
    const IveLayout l = IveLayoutOf(type);
    if (l.planes == 0) {
        PSDK_ERROR("Format is not support!!\n");
        return kPsdkIveBadType;
    }
    desc->eType = static_cast<MI_IVE_ImageType_e>(type);
    desc->u16Width = static_cast<MI_U16>(width);
    desc->u16Height = static_cast<MI_U16>(height);
    void* given[3] = {plane0, plane1, plane2};
    for (int p = 0; p < l.planes; ++p) {
        desc->azu16Stride[p] = static_cast<MI_U16>(stride);
        if (!allocate) {
            desc->apu8VirAddr[p] = static_cast<MI_U8*>(given[p]);
            desc->aphyPhyAddr[p] = IveAddrAsPhys(given[p]);
            continue;
        }
        const uint64_t bytes = IvePlaneBytes(l, p, desc->azu16Stride[p], desc->u16Height);
        void* v = nullptr;
        MI_PHY phys = 0;
        if (bytes > 0 && bytes <= UINT32_MAX &&
            MI_SYS_AllocateMemory(static_cast<MI_U32>(bytes), &phys, &v) == MI_SUCCESS) {
            desc->apu8VirAddr[p] = static_cast<MI_U8*>(v);
            desc->aphyPhyAddr[p] = phys;
        }
    }
    if (allocate) {
        for (int p = 0; p < l.planes; ++p) {
            if (desc->apu8VirAddr[p]) continue;
            IveFreePlanes(desc, l);
            std::memset(desc, 0, sizeof(*desc));
            return kPsdkIveNoMemory;
        }
    }
    return MI_SUCCESS;
}

MI_S32 _IVE_FreeImage(MI_IVE_Image_t* desc) {
    const IveLayout l = IveLayoutOf(desc->eType);
    if (l.planes == 0) {
        PSDK_ERROR("Format is not support!!\n");
        std::memset(desc, 0, sizeof(*desc));
        return kPsdkIveBadType;
    }
    IveFreePlanes(desc, l);
    std::memset(desc, 0, sizeof(*desc));
    return MI_SUCCESS;
}

int psdk_ive_create(psdk_ive** out, int handle) {
    PSDK_INFO("tracepoint\n");
    if (!out) return -1;
    psdk_ive* ctx = new (std::nothrow) psdk_ive();
    if (!ctx) {
        PSDK_ERROR("malloc _ive_data failed\n");
        return -1;
    }
    ctx->handle = handle;
    MI_S32 rc = MI_IVE_Create(handle);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_IVE_Create failed: 0x%08x\n", rc);
        delete ctx;
        return -1;
    }
    *out = ctx;
    return 0;
}

int psdk_ive_destroy(psdk_ive* ctx) {
    PSDK_INFO("tracepoint\n");
    if (!ctx) return 0;
    MI_IVE_Destroy(ctx->handle);
    delete ctx;
    return 0;
}

int psdk_ive_csc(psdk_ive* ctx, psdk_ive_image* src, psdk_ive_image* dst, int mode) {
    if (!ctx || !src || !dst) return -1;
    if (mode == 2) return -2;
    MI_IVE_CscCtrl_t ctrl = {};
    ctrl.eMode = static_cast<MI_IVE_CscMode_e>(mode);
    MI_S32 rc = MI_IVE_Csc(ctx->handle, &src->desc, &dst->desc, &ctrl, FALSE);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_IVE_Csc failed: 0x%08x\n", rc);
        return -3;
    }
    return 0;
}

namespace {

// An image with planes of its own (allocate) or over the given addresses.
int IveImageMake(psdk_ive_image** out, int type, int width, int height, bool allocate, void* plane0, void* plane1,
                 void* plane2) {
    if (!out) return -1;
    psdk_ive_image* image = new (std::nothrow) psdk_ive_image();
    if (!image) {
        PSDK_ERROR("malloc _ive_image_data failed\n");
        return -1;
    }
    const MI_U16 w = static_cast<MI_U16>(width), h = static_cast<MI_U16>(height);
    MI_S32 rc = _IVE_AllocateImage(&image->desc, type, w, w, h, allocate, plane0, plane1, plane2);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("_IVE_AllocateImage failed: 0x%08x\n", rc);
        delete image;
        return -1;
    }
    image->type = type;
    image->width = w;
    image->height = h;
    image->owns = allocate ? 1 : 0;
    *out = image;
    return 0;
}

}  // namespace

int psdk_ive_image_create(psdk_ive_image** out, int type, int width, int height) {
    return IveImageMake(out, type, width, height, true, nullptr, nullptr, nullptr);
}

int psdk_ive_image_create_ptr(psdk_ive_image** out, int type, int width, int height, void* plane0, void* plane1,
                              void* plane2) {
    return IveImageMake(out, type, width, height, false, plane0, plane1, plane2);
}

int psdk_ive_image_destroy(psdk_ive_image* image) {
    if (!image) return 0;
    if (image->owns) _IVE_FreeImage(&image->desc);
    delete image;
    return 0;
}

void* psdk_ive_image_get_addr(const psdk_ive_image* image, int plane) {
    if (!image || plane < 0 || plane > 2) return nullptr;
    return image->desc.apu8VirAddr[plane];
}

int psdk_ive_image_get_stride(const psdk_ive_image* image, int plane) {
    if (!image || plane < 0 || plane > 2) return 0;
    return image->desc.azu16Stride[plane];
}

int psdk_ive_image_get_type(const psdk_ive_image* image) { return image ? image->type : 16; }

int psdk_ive_image_set_addr(psdk_ive_image* image, void* plane0, void* plane1, void* plane2) {
    if (!image) return -1;
    if (image->owns) return -2;
    void* given[3] = {plane0, plane1, plane2};
    for (int p = 0; p < 3; ++p) {
        image->desc.apu8VirAddr[p] = static_cast<MI_U8*>(given[p]);
        image->desc.aphyPhyAddr[p] = IveAddrAsPhys(given[p]);
    }
    return 0;
}

MI_IVE_Image_t* psdk_ive_image_get_data(psdk_ive_image* image) { return image ? &image->desc : nullptr; }

int psdk_ive_image_set_frame(psdk_ive_image* image, const psdk_video_frame_data* frame) {
    if (!image || !frame) {
        PSDK_ERROR("invalid parameters!\n");
        return -1;
    }
    const MI_SYS_BufInfo_t& info = frame->info;
    if (info.eBufType != E_MI_SYS_BUFDATA_FRAME) {
        PSDK_ERROR("buf.eBufType: %d\n", info.eBufType);
        return -3;
    }
    const MI_SYS_FrameData_t& f = info.stFrameData;
    if (f.ePixelFormat != E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420) {
        PSDK_ERROR("not supported!\n");
        return -5;
    }
    if (image->type != 0 && image->type != 2) {
        PSDK_ERROR("not supported!\n");
        return -4;
    }
    MI_IVE_Image_t& d = image->desc;
    const uint64_t luma = static_cast<uint64_t>(d.u16Height) * d.azu16Stride[0];
    // The copy takes the image's rows at the image's stride: a frame that
    // holds fewer bytes would be read past its end.
    const bool small = f.u16Width < d.u16Width || f.u16Height < d.u16Height || !f.pVirAddr[0] ||
                       static_cast<uint64_t>(f.u32Stride[0]) * f.u16Height < luma ||
                       (image->type == 2 && (!f.pVirAddr[1] || static_cast<uint64_t>(f.u32Stride[1]) *
                                                                       (f.u16Height / 2) < luma / 2));
    if (small) {
        PSDK_ERROR("invalid parameters!\n");
        return -1;
    }
    const int planes = image->type == 2 ? 2 : 1;
    for (int p = 0; p < planes; ++p) {
        void* src = f.pVirAddr[p];
        if (image->owns) {
            std::memcpy(d.apu8VirAddr[p], src, p == 0 ? luma : luma / 2);
        } else {
            d.apu8VirAddr[p] = static_cast<MI_U8*>(src);
            d.aphyPhyAddr[p] = f.phyAddr[p];
        }
    }
    return 0;
}
