// The image analysis engine: numbered engine handles and the pixel
// operations of the change mask, on the CPU.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "sim/mi/sim_core.h"

using namespace SimMi;

namespace {

bool IvePlane(const MI_IVE_Image_t* image) {
    return image && image->eType == E_MI_IVE_IMAGE_TYPE_U8C1 && image->apu8VirAddr[0] &&
           image->azu16Stride[0] >= image->u16Width && image->u16Width > 0 && image->u16Height > 0;
}

bool IveSameSize(const MI_IVE_Image_t* a, const MI_IVE_Image_t* b) {
    return a->u16Width == b->u16Width && a->u16Height == b->u16Height;
}

// The checks every operation shares: engine up, handle created, images of
// one size. 0 when the operation may run.
MI_S32 IveEngine(MI_IVE_HANDLE handle) {
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.inited) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_SYS_NOTREADY);
    if (!c.ive.count(handle)) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_UNEXIST);
    return MI_SUCCESS;
}

MI_S32 IveCheck(MI_IVE_HANDLE handle, std::initializer_list<const MI_IVE_Image_t*> images) {
    if (MI_S32 rc = IveEngine(handle)) return rc;
    const MI_IVE_Image_t* first = *images.begin();
    for (const MI_IVE_Image_t* image : images) {
        if (!image) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_NULL_PTR);
        if (!IvePlane(image)) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_NOT_SUPPORT);
        if (!IveSameSize(first, image)) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_ILLEGAL_PARAM);
    }
    return MI_SUCCESS;
}

// The source is copied first, so a destination may be one of the sources.
std::vector<MI_U8> IveCopy(const MI_IVE_Image_t* image) {
    const int w = image->u16Width, h = image->u16Height, stride = image->azu16Stride[0];
    std::vector<MI_U8> out;
    out.reserve(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const MI_U8* row = image->apu8VirAddr[0] + static_cast<size_t>(y) * stride;
        out.insert(out.end(), row, row + w);
    }
    return out;
}

template <class Fn>
void IveEachPixel(MI_IVE_Image_t* dst, Fn fn) {
    const int w = dst->u16Width, h = dst->u16Height, stride = dst->azu16Stride[0];
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) dst->apu8VirAddr[0][y * stride + x] = fn(y * w + x, x, y);
    }
}

MI_S32 IveMorph(MI_IVE_HANDLE handle, MI_IVE_Image_t* src, MI_IVE_Image_t* dst, const MI_U8* mask, bool dilate) {
    if (!mask) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_NULL_PTR);
    if (MI_S32 rc = IveCheck(handle, {src, dst})) return rc;
    const std::vector<MI_U8> in = IveCopy(src);
    const int w = src->u16Width, h = src->u16Height;
    IveEachPixel(dst, [&](int, int x, int y) {
        int best = dilate ? 0 : 255;
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const int sx = x + dx, sy = y + dy;
                if (!mask[(dy + 2) * 5 + dx + 2] || sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                const int v = in[sy * w + sx];
                best = dilate ? std::max(best, v) : std::min(best, v);
            }
        }
        return static_cast<MI_U8>(best);
    });
    return MI_SUCCESS;
}

}  // namespace

MI_S32 MI_IVE_Create(MI_IVE_HANDLE handle) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.inited) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_SYS_NOTREADY);
    if (handle < 0 || handle >= MI_IVE_MAX_HANDLE) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_INVALID_CHNID);
    if (!c.ive.insert(handle).second) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_EXIST);
    return MI_SUCCESS;
}

MI_S32 MI_IVE_Destroy(MI_IVE_HANDLE handle) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.inited) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_SYS_NOTREADY);
    if (!c.ive.erase(handle)) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_UNEXIST);
    return MI_SUCCESS;
}

MI_S32 MI_IVE_Sub(MI_IVE_HANDLE handle, MI_IVE_SrcImage_t* src1, MI_IVE_SrcImage_t* src2, MI_IVE_DstImage_t* dst,
                  MI_IVE_SubCtrl_t* ctrl, MI_BOOL) {
    SIM_MI_INJECT();
    if (!ctrl) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_NULL_PTR);
    if (MI_S32 rc = IveCheck(handle, {src1, src2, dst})) return rc;
    const std::vector<MI_U8> a = IveCopy(src1), b = IveCopy(src2);
    const bool shift = ctrl->eSubMode == E_MI_IVE_SUB_MODE_SHIFT;
    IveEachPixel(dst, [&](int i, int, int) {
        const int d = a[i] - b[i];
        return static_cast<MI_U8>(shift ? (d >> 1) + 128 : std::abs(d));
    });
    return MI_SUCCESS;
}

MI_S32 MI_IVE_Thresh(MI_IVE_HANDLE handle, MI_IVE_SrcImage_t* src, MI_IVE_DstImage_t* dst, MI_IVE_ThreshCtrl_t* ctrl,
                     MI_BOOL) {
    SIM_MI_INJECT();
    if (!ctrl) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_NULL_PTR);
    if (ctrl->eThreshMode != E_MI_IVE_THRESH_MODE_BINARY) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_NOT_SUPPORT);
    if (MI_S32 rc = IveCheck(handle, {src, dst})) return rc;
    const std::vector<MI_U8> in = IveCopy(src);
    IveEachPixel(dst, [&](int i, int, int) { return in[i] > ctrl->u8LowThr ? ctrl->u8MaxVal : ctrl->u8MinVal; });
    return MI_SUCCESS;
}

MI_S32 MI_IVE_Or(MI_IVE_HANDLE handle, MI_IVE_SrcImage_t* src1, MI_IVE_SrcImage_t* src2, MI_IVE_DstImage_t* dst,
                 MI_BOOL) {
    SIM_MI_INJECT();
    if (MI_S32 rc = IveCheck(handle, {src1, src2, dst})) return rc;
    const std::vector<MI_U8> a = IveCopy(src1), b = IveCopy(src2);
    IveEachPixel(dst, [&](int i, int, int) { return static_cast<MI_U8>(a[i] | b[i]); });
    return MI_SUCCESS;
}

MI_S32 MI_IVE_Erode(MI_IVE_HANDLE handle, MI_IVE_SrcImage_t* src, MI_IVE_DstImage_t* dst, MI_IVE_ErodeCtrl_t* ctrl,
                    MI_BOOL) {
    SIM_MI_INJECT();
    return IveMorph(handle, src, dst, ctrl ? ctrl->au8Mask : nullptr, false);
}

MI_S32 MI_IVE_Dilate(MI_IVE_HANDLE handle, MI_IVE_SrcImage_t* src, MI_IVE_DstImage_t* dst, MI_IVE_DilateCtrl_t* ctrl,
                     MI_BOOL) {
    SIM_MI_INJECT();
    return IveMorph(handle, src, dst, ctrl ? ctrl->au8Mask : nullptr, true);
}

MI_S32 MI_IVE_Sad(MI_IVE_HANDLE handle, MI_IVE_SrcImage_t* src1, MI_IVE_SrcImage_t* src2, MI_IVE_DstImage_t* sad,
                  MI_IVE_DstImage_t* thresh, MI_IVE_SadCtrl_t* ctrl, MI_BOOL) {
    SIM_MI_INJECT();
    if (!ctrl || !sad || !thresh) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_NULL_PTR);
    if (ctrl->eMode != E_MI_IVE_SAD_BLOCK_8X8 || ctrl->eOutCtrl != E_MI_IVE_SAD_OUT_8BIT_BOTH)
        return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_NOT_SUPPORT);
    if (MI_S32 rc = IveCheck(handle, {src1, src2})) return rc;
    const int bw = src1->u16Width / 8, bh = src1->u16Height / 8;
    if (bw == 0 || bh == 0) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_ILLEGAL_PARAM);
    for (const MI_IVE_Image_t* out : {sad, thresh}) {
        if (!IvePlane(out)) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_NOT_SUPPORT);
        if (out->u16Width < bw || out->u16Height < bh) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_ILLEGAL_PARAM);
    }
    const std::vector<MI_U8> a = IveCopy(src1), b = IveCopy(src2);
    const int w = src1->u16Width;
    for (int by = 0; by < bh; ++by) {
        for (int bx = 0; bx < bw; ++bx) {
            int sum = 0;
            for (int y = by * 8; y < by * 8 + 8; ++y) {
                for (int x = bx * 8; x < bx * 8 + 8; ++x) sum += std::abs(a[y * w + x] - b[y * w + x]);
            }
            sad->apu8VirAddr[0][by * sad->azu16Stride[0] + bx] = static_cast<MI_U8>(std::min(255, sum / 64));
            thresh->apu8VirAddr[0][by * thresh->azu16Stride[0] + bx] = sum > ctrl->u16Thr ? ctrl->u8MaxVal : ctrl->u8MinVal;
        }
    }
    return MI_SUCCESS;
}

namespace {

MI_U8 IveClip(int v) { return static_cast<MI_U8>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

MI_S32 MI_IVE_Csc(MI_IVE_HANDLE handle, MI_IVE_SrcImage_t* src, MI_IVE_DstImage_t* dst, MI_IVE_CscCtrl_t* ctrl,
                  MI_BOOL) {
    SIM_MI_INJECT();
    if (!ctrl || !src || !dst) return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_NULL_PTR);
    if (MI_S32 rc = IveEngine(handle)) return rc;
    const bool packed = dst->eType == E_MI_IVE_IMAGE_TYPE_U8C3_PACKAGE;
    if (ctrl->eMode != E_MI_IVE_CSC_YUV2RGB_BT601_LIMITED || src->eType != E_MI_IVE_IMAGE_TYPE_YUV420SP ||
        (!packed && dst->eType != E_MI_IVE_IMAGE_TYPE_U8C3_PLANAR))
        return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_NOT_SUPPORT);
    const int w = src->u16Width, h = src->u16Height;
    if (w == 0 || h == 0 || (w & 1) || (h & 1) || dst->u16Width != w || dst->u16Height != h)
        return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_ILLEGAL_PARAM);
    if (!src->apu8VirAddr[0] || !src->apu8VirAddr[1] || src->azu16Stride[0] < w || src->azu16Stride[1] < w)
        return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_ILLEGAL_PARAM);
    const int planes = packed ? 1 : 3;
    for (int p = 0; p < planes; ++p) {
        if (!dst->apu8VirAddr[p] || dst->azu16Stride[p] == 0)
            return Err(E_MI_MODULE_ID_IVE, MI_ERR_REASON_ILLEGAL_PARAM);
    }
    // Rows go out in order at the destination stride: a stride below the
    // width lets the next row overwrite the previous row's tail.
    for (int y = 0; y < h; ++y) {
        const MI_U8* luma = src->apu8VirAddr[0] + static_cast<size_t>(y) * src->azu16Stride[0];
        const MI_U8* chroma = src->apu8VirAddr[1] + static_cast<size_t>(y / 2) * src->azu16Stride[1];
        for (int x = 0; x < w; ++x) {
            const int c = 298 * (luma[x] - 16), d = chroma[x & ~1] - 128, e = chroma[(x & ~1) + 1] - 128;
            const MI_U8 rgb[3] = {IveClip((c + 409 * e + 128) >> 8), IveClip((c - 100 * d - 208 * e + 128) >> 8),
                                  IveClip((c + 516 * d + 128) >> 8)};
            if (packed) {
                MI_U8* out = dst->apu8VirAddr[0] + static_cast<size_t>(y) * dst->azu16Stride[0] * 3 + x * 3;
                out[0] = rgb[0];
                out[1] = rgb[1];
                out[2] = rgb[2];
            } else {
                for (int p = 0; p < 3; ++p) dst->apu8VirAddr[p][static_cast<size_t>(y) * dst->azu16Stride[p] + x] = rgb[p];
            }
        }
    }
    return MI_SUCCESS;
}
