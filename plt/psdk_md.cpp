#include "plt/psdk_md.h"

#include <cstdlib>
#include <cstring>

#include "plt/psdk_config.h"
#include "plt/psdk_ive.h"
#include "plt/psdk_log.h"
#include "plt/psdk_raw.h"

namespace {

constexpr int kMdEngine = 10;
constexpr int kMdFrameWaitMs = 1000;

struct MdState {
    bool ready;
    int width, height;
    int handle;
    MI_IVE_Image_t src[2];
    MI_IVE_Image_t dst[2];  // block difference map, threshold map
    MI_IVE_SadCtrl_t ctrl;
    int index;              // -1: the next frame primes
    psdk_md_result result;
};

MdState g_md;

// A plain 8-bit plane from the process heap (the engine reads it through
// its address), zeroed so that a map nobody wrote shows no motion.
MI_S32 MD_AllocateImage(MI_IVE_Image_t* desc, int stride, int width, int height) {
    std::memset(desc, 0, sizeof(*desc));
    desc->eType = E_MI_IVE_IMAGE_TYPE_U8C1;
    desc->u16Width = static_cast<MI_U16>(width);
    desc->u16Height = static_cast<MI_U16>(height);
    desc->azu16Stride[0] = static_cast<MI_U16>(stride);
    void* plane = std::calloc(static_cast<size_t>(stride) * height > 0 ? static_cast<size_t>(stride) * height : 1, 1);
    if (!plane) return kPsdkIveNoMemory;
    desc->apu8VirAddr[0] = static_cast<MI_U8*>(plane);
    desc->aphyPhyAddr[0] = static_cast<MI_PHY>(reinterpret_cast<uintptr_t>(plane));
    return MI_SUCCESS;
}

MI_S32 MD_FreeImage(MI_IVE_Image_t* desc) {
    int planes = 1;
    switch (desc->eType) {
        case 2: case 3: case 7: planes = 2; break;
        case 11: planes = 3; break;
        case 4: case 5: planes = 0; break;
        default: planes = desc->eType >= 16 ? 0 : 1; break;
    }
    if (planes == 0) {
        PSDK_ERROR("Format is not support!!\n");
        return kPsdkIveBadType;
    }
    for (int p = 0; p < planes; ++p) std::free(desc->apu8VirAddr[p]);
    std::memset(desc, 0, sizeof(*desc));
    return MI_SUCCESS;
}

// Gives back a frame whose size is not the expected one.
int MdSizeCheck(int mode, psdk_video_frame_data* frame, int w, int h) {
    const MI_SYS_FrameData_t& f = frame->info.stFrameData;
    if (f.u16Width == w && f.u16Height == h) return 0;
    PSDK_ERROR("width or height not match: (%dx%d) vs (%dx%d).\n", w, h, f.u16Width, f.u16Height);
    psdk_raw_release(mode, frame);
    return -1;
}

// The frame's luma rows into an 8-bit source image.
void MdLoad(MI_IVE_Image_t* src, const psdk_video_frame_data& frame) {
    if (src->eType != E_MI_IVE_IMAGE_TYPE_U8C1) {
        PSDK_ERROR("Unimplemented format %X\n", src->eType);
        return;
    }
    const MI_SYS_FrameData_t& f = frame.info.stFrameData;
    const auto* luma = static_cast<const uint8_t*>(f.pVirAddr[0]);
    for (int y = 0; y < src->u16Height; ++y) {
        std::memcpy(src->apu8VirAddr[0] + static_cast<size_t>(y) * src->azu16Stride[0],
                    luma + static_cast<size_t>(y) * f.u32Stride[0], src->u16Width);
    }
}

}  // namespace

int psdk_md_init(int width, int height) {
    PSDK_INFO("tracepoint\n");
    if (g_md.ready) psdk_md_uninit();
    std::memset(&g_md, 0, sizeof(g_md));
    if (width < 8 || height < 8 || width > 0xFFFF || height > 0xFFFF) {
        PSDK_ERROR("invalid parameters!\n");
        return -1;
    }
    g_md.width = width;
    g_md.height = height;
    g_md.handle = kMdEngine;
    g_md.ctrl.eMode = E_MI_IVE_SAD_BLOCK_8X8;
    g_md.ctrl.eOutCtrl = E_MI_IVE_SAD_OUT_8BIT_BOTH;
    g_md.ctrl.u16Thr = 8160;
    g_md.ctrl.u8MinVal = 0;
    g_md.ctrl.u8MaxVal = 255;
    MI_S32 rc = MI_IVE_Create(kMdEngine);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_IVE_Create failed: 0x%08x\n", rc);
        return -1;
    }
    MI_IVE_Image_t* images[4] = {&g_md.src[0], &g_md.src[1], &g_md.dst[0], &g_md.dst[1]};
    const char* names[4] = {"src[0]", "src[1]", "dst[0]", "dst[1]"};
    for (int i = 0; i < 4; ++i) {
        const bool map = i >= 2;
        const int w = map ? width / 8 : width, h = map ? height / 8 : height;
        rc = MD_AllocateImage(images[i], w, w, h);
        if (rc != MI_SUCCESS) {
            PSDK_ERROR("MD_AllocateImage(%s) failed: 0x%08x\n", names[i], rc);
            for (int j = 0; j <= i; ++j) {
                if (images[j]->apu8VirAddr[0]) MD_FreeImage(images[j]);
            }
            MI_IVE_Destroy(kMdEngine);
            return -1;
        }
    }
    g_md.index = -1;
    g_md.result.sad = g_md.dst[0].apu8VirAddr[0];
    g_md.result.blocks = (height / 8) * (width / 8);
    g_md.ready = true;
    PSDK_INFO("tracepoint\n");
    return 0;
}

int psdk_md_uninit() {
    PSDK_INFO("tracepoint\n");
    if (g_md.ready) {
        for (MI_IVE_Image_t& img : g_md.src) MD_FreeImage(&img);
        for (MI_IVE_Image_t& img : g_md.dst) MD_FreeImage(&img);
        MI_IVE_Destroy(g_md.handle);
        g_md.ready = false;
    }
    PSDK_INFO("tracepoint\n");
    return 0;
}

int psdk_md_recv_start() { return psdk_raw_recv_start(PSDK_RAW_MODE_MD); }

int psdk_md_recv_stop() { return psdk_raw_recv_stop(PSDK_RAW_MODE_MD); }

int psdk_md_get(psdk_video_frame_data* frame, int timeout_ms) {
    if (!frame) return -1;
    int rc = psdk_raw_get(PSDK_RAW_MODE_MD, frame, timeout_ms);
    if (rc != 0) return rc;
    return MdSizeCheck(PSDK_RAW_MODE_MD, frame, g_md.width, g_md.height);
}

int psdk_md_release(psdk_video_frame_data* frame) { return psdk_raw_release(PSDK_RAW_MODE_MD, frame); }

int psdk_md_get_v2(psdk_md_result** out) {
    if (!g_md.ready) {
        PSDK_ERROR("psdk_raw_get failed: 0x%08x\n", -1);
        return -100;
    }
    psdk_video_frame_data frame;
    int rc = psdk_md_get(&frame, kMdFrameWaitMs);
    if (rc != 0) {
        PSDK_ERROR("psdk_raw_get failed: 0x%08x\n", rc);
        g_md.index = -1;
        return -100;
    }
    if (g_md.index == -1) {
        MdLoad(&g_md.src[0], frame);
        g_md.index = 1;
    } else {
        MdLoad(&g_md.src[g_md.index], frame);
        MI_S32 sad = MI_IVE_Sad(g_md.handle, &g_md.src[0], &g_md.src[1], &g_md.dst[0], &g_md.dst[1], &g_md.ctrl, FALSE);
        if (sad != MI_SUCCESS) PSDK_ERROR("MI_IVE_Sad() failed: 0x%08x\n", sad);
        g_md.index = 1 - g_md.index;
    }
    if (out) *out = &g_md.result;
    psdk_md_release(&frame);
    return 0;
}

int psdk_md_release_v2(psdk_md_result*) { return 0; }

int psdk_md_set_attr(void*) { return 0; }

int psdk_qrcode_recv_start() { return psdk_raw_recv_start(PSDK_RAW_MODE_QR); }

int psdk_qrcode_recv_stop() { return psdk_raw_recv_stop(PSDK_RAW_MODE_QR); }

void psdk_qrcode_get_size(int* width, int* height) {
    if (!width || !height) return;
    const psdk_stream_config& snap = g_psdk_config->streams[PSDK_ENTRY_SNAPSHOT];
    *width = snap.width;
    *height = snap.height;
}

int psdk_qrcode_get(psdk_video_frame_data* frame, int timeout_ms) {
    if (!frame) return -1;
    int rc = psdk_raw_get(PSDK_RAW_MODE_QR, frame, timeout_ms);
    if (rc != 0) return rc;
    return MdSizeCheck(PSDK_RAW_MODE_QR, frame, g_psdk_analysis_config->qr_width, g_psdk_analysis_config->qr_height);
}

int psdk_qrcode_release(psdk_video_frame_data* frame) { return psdk_raw_release(PSDK_RAW_MODE_QR, frame); }
