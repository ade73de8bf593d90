#include "plt/psdk_pd.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "plt/psdk_ive.h"
#include "plt/psdk_log.h"
#include "sim/mi/hd_kit.h"

namespace {

constexpr int kPdEngine = 11;
constexpr int kPdMaxDetection = 5;
constexpr float kPdNmsThresh = 0.5f;
constexpr int kPdThreads = 1;

struct PdState {
    bool ready;
    int width, height;
    psdk_pd_param param;
    int handle;
    MI_IVE_CscCtrl_t csc;
    MI_IVE_Image_t src;
    MI_IVE_Image_t dst;
    void* dstPlane;
    HdNetworkConfig_t config;
    HdNetwork network;
    psdk_pd_result result;
};

PdState g_pd;
pthread_mutex_t g_pd_mu = PTHREAD_MUTEX_INITIALIZER;

MI_S32 PD_AllocateImage(MI_IVE_Image_t* desc, int width, int height) {
    std::memset(desc, 0, sizeof(*desc));
    desc->eType = E_MI_IVE_IMAGE_TYPE_U8C3_PACKAGE;
    desc->u16Width = static_cast<MI_U16>(width);
    desc->u16Height = static_cast<MI_U16>(height);
    desc->azu16Stride[0] = static_cast<MI_U16>(width);
    void* plane = std::calloc(static_cast<size_t>(width) * height * 3, 1);
    if (!plane) return kPsdkIveNoMemory;
    desc->apu8VirAddr[0] = static_cast<MI_U8*>(plane);
    desc->aphyPhyAddr[0] = static_cast<MI_PHY>(reinterpret_cast<uintptr_t>(plane));
    return MI_SUCCESS;
}

void PD_FreeImage(void* plane) { std::free(plane); }

// Sets the network up for w x h with the stored threshold; the kit's own
// messages tell of a failure.
void _mstar_hd_nwk_init() {
    HdNetworkConfig_t& c = g_pd.config;
    c.width = g_pd.width;
    c.height = g_pd.height;
    c.prob_thresh = static_cast<float>(g_pd.param.threshold) / 100.0f;
    c.nms_thresh = kPdNmsThresh;
    c.num_threads = kPdThreads;
    c.max_detection = kPdMaxDetection;
    PSDK_INFO("(%dx%d), max_detection: %d, nms_thresh: %.2f, prob_thresh: %.2f, num_threads: %d\n", c.width, c.height,
              c.max_detection, c.nms_thresh, c.prob_thresh, c.num_threads);
    Init_Network(&g_pd.network, &c);
}

// The rectangle to convert: the crop (or the whole frame) within the frame
// and the region, its left and top on even pixels so that the chroma of
// the 4:2:0 planes lines up. False when nothing is left.
bool PdRectangle(int frameW, int frameH, const psdk_pd_rect* crop, const psdk_pd_param& param, int64_t* left,
                 int64_t* top, int64_t* width, int64_t* height) {
    int64_t l = 0, t = 0, r = frameW, b = frameH;
    if (crop && crop->width != 0 && crop->height != 0) {
        l = crop->left;
        t = crop->top;
        r = l + crop->width;
        b = t + crop->height;
    }
    l = std::max<int64_t>(l, 0);
    t = std::max<int64_t>(t, 0);
    r = std::min<int64_t>(r, frameW);
    b = std::min<int64_t>(b, frameH);
    if (param.width != 0 && param.height != 0) {
        const uint64_t W = static_cast<uint32_t>(frameW), H = static_cast<uint32_t>(frameH);
        const int64_t rl = static_cast<int64_t>(W * static_cast<uint32_t>(param.left) / 10000);
        const int64_t rr = rl + static_cast<int64_t>(W * static_cast<uint32_t>(param.width) / 10000);
        const int64_t rt = static_cast<int64_t>(H * static_cast<uint32_t>(param.top) / 10000);
        const int64_t rb = rt + static_cast<int64_t>(H * static_cast<uint32_t>(param.height) / 10000);
        l = std::max(l, rl);
        t = std::max(t, rt);
        r = std::min(r, rr);
        b = std::min(b, rb);
    }
    if (r <= l || b <= t) return false;
    l &= ~int64_t{1};
    t &= ~int64_t{1};
    *left = l;
    *top = t;
    *width = r - l;
    *height = b - t;
    return true;
}

}  // namespace

int psdk_pd_init(int width, int height) {
    PSDK_INFO("tracepoint\n");
    if (g_pd.ready) psdk_pd_uninit();
    std::memset(&g_pd, 0, sizeof(g_pd));
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) {
        PSDK_ERROR("invalid parameters!\n");
        return -1;
    }
    g_pd.width = width;
    g_pd.height = height;
    g_pd.handle = kPdEngine;
    g_pd.param.threshold = 60;
    g_pd.csc.eMode = E_MI_IVE_CSC_YUV2RGB_BT601_LIMITED;
    MI_S32 rc = MI_IVE_Create(kPdEngine);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_IVE_Create failed: 0x%08x\n", rc);
        return -1;
    }
    rc = PD_AllocateImage(&g_pd.dst, width, height);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("PD_AllocateImage(dst[0]) failed: 0x%08x\n", rc);
        MI_IVE_Destroy(kPdEngine);
        return -1;
    }
    g_pd.dstPlane = g_pd.dst.apu8VirAddr[0];
    _mstar_hd_nwk_init();
    g_pd.result.count = 0;
    g_pd.ready = true;
    PSDK_INFO("tracepoint\n");
    return 0;
}

int psdk_pd_uninit() {
    PSDK_INFO("tracepoint\n");
    if (g_pd.ready) {
        pthread_mutex_lock(&g_pd_mu);
        Release_Network(&g_pd.network);
        PD_FreeImage(g_pd.dstPlane);
        g_pd.dstPlane = nullptr;
        std::memset(&g_pd.dst, 0, sizeof(g_pd.dst));
        MI_IVE_Destroy(g_pd.handle);
        g_pd.ready = false;
        pthread_mutex_unlock(&g_pd_mu);
    }
    PSDK_INFO("tracepoint\n");
    return 0;
}

int psdk_pd_get_param(psdk_pd_param* param) {
    if (!param) return -1;
    pthread_mutex_lock(&g_pd_mu);
    *param = g_pd.param;
    pthread_mutex_unlock(&g_pd_mu);
    return 0;
}

int psdk_pd_set_param(const psdk_pd_param* param) {
    if (!param) return -1;
    pthread_mutex_lock(&g_pd_mu);
    g_pd.param = *param;
    if (g_pd.ready) {
        Release_Network(&g_pd.network);
        _mstar_hd_nwk_init();
    }
    pthread_mutex_unlock(&g_pd_mu);
    return 0;
}

int psdk_pd_get(const psdk_video_frame_data* frame, const psdk_pd_rect* crop, psdk_pd_result** out) {
    if (!frame || !g_pd.ready) {
        PSDK_ERROR("invalid parameters!\n");
        return -1;
    }
    const MI_SYS_FrameData_t& f = frame->info.stFrameData;
    int64_t left = 0, top = 0, width = 0, height = 0;
    pthread_mutex_lock(&g_pd_mu);
    const bool some = PdRectangle(f.u16Width, f.u16Height, crop, g_pd.param, &left, &top, &width, &height);
    pthread_mutex_unlock(&g_pd_mu);
    if (!some) {
        PSDK_ERROR("empty detection area!\n");
        return -1;
    }
    const int64_t evenW = (width + 1) & ~int64_t{1}, evenH = (height + 1) & ~int64_t{1};
    // The converted rectangle must fit the buffer sized at init.
    if (evenW > g_pd.width || evenH > g_pd.height || !f.pVirAddr[0] || !f.pVirAddr[1]) {
        PSDK_ERROR("detection area (%lldx%lld) larger than (%dx%d)!\n", static_cast<long long>(width),
                   static_cast<long long>(height), g_pd.width, g_pd.height);
        return -1;
    }
    MI_IVE_Image_t& src = g_pd.src;
    std::memset(&src, 0, sizeof(src));
    src.eType = E_MI_IVE_IMAGE_TYPE_YUV420SP;
    const size_t lumaStride = f.u32Stride[0], chromaStride = f.u32Stride[1];
    src.apu8VirAddr[0] = static_cast<MI_U8*>(f.pVirAddr[0]) + top * lumaStride + left;
    src.apu8VirAddr[1] = static_cast<MI_U8*>(f.pVirAddr[1]) + left + (top / 2) * chromaStride;
    src.aphyPhyAddr[0] = f.phyAddr[0];
    src.aphyPhyAddr[1] = f.phyAddr[1];
    src.azu16Stride[0] = static_cast<MI_U16>(lumaStride);
    src.azu16Stride[1] = static_cast<MI_U16>(chromaStride);
    src.u16Width = static_cast<MI_U16>(evenW);
    src.u16Height = static_cast<MI_U16>(evenH);
    g_pd.dst.u16Width = src.u16Width;
    g_pd.dst.u16Height = src.u16Height;
    g_pd.dst.azu16Stride[0] = static_cast<MI_U16>(width);
    MI_S32 rc = MI_IVE_Csc(g_pd.handle, &src, &g_pd.dst, &g_pd.csc, TRUE);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_IVE_Csc() failed: 0x%08x\n", rc);
        return -1;
    }
    int fwd = Forward_Network(g_pd.network, static_cast<const uint8_t*>(g_pd.dstPlane), static_cast<int32_t>(height),
                              static_cast<int32_t>(width), 3);
    if (fwd != 0) {
        PSDK_ERROR("Forward_Network failed %d \n", fwd);
        return -1;
    }
    const uint16_t count =
        static_cast<uint16_t>(Get_Detection(g_pd.network, static_cast<int32_t>(height), static_cast<int32_t>(width)) &
                              0xFFFF);
    g_pd.result.count = count;
    if (count > 0) {
        // The kit's result array hangs off the third word of its handle.
        const int16_t* boxes = reinterpret_cast<int16_t* const*>(g_pd.network)[2];
        for (int i = 0; i < std::min<int>(count, 2); ++i) {
            const int16_t* b = boxes + i * 4;
            int32_t* box = g_pd.result.boxes[i];
            box[0] = b[0];
            box[1] = b[1];
            box[2] = b[2] - b[0];
            box[3] = b[3] - b[1];
        }
    }
    if (out) *out = &g_pd.result;
    return 0;
}
