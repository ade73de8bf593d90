// Privacy covers: solid rectangles the region unit paints in hardware.
#include <pthread.h>

#include "plt/psdk_context.h"
#include "plt/psdk_log.h"
#include "plt/psdk_osd.h"
#include "plt/psdk_osd_source.h"
#include "plt/psdk_pixel.h"
#include "plt/psdk_rgn.h"
#include "sim/mi/mi_rgn.h"

namespace {

constexpr int kCoverBaseHandle = 100;
constexpr int kCoverMax = 4;
constexpr uint64_t kCoverSpace = 8192;  // the unit places covers in 8192 x 8192

// osd_extra: cover enabled, second cover flag, covers attached.
bool CoverUsable(int stream) {
    if (stream < 0 || stream >= PSDK_STREAM_COUNT) return false;
    const psdk_video_stream& e = g_psdk_context->video.streams[stream];
    return e.osd_extra[0] && e.osd_extra[1];
}

uint32_t CoverScale(int32_t v, int32_t full) {
    if (full <= 0 || v <= 0) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(v) * kCoverSpace / static_cast<uint64_t>(full));
}

}  // namespace

uint32_t psdk_cover_yuv(uint32_t rgb) {
    // Products in double, results kept as float: white stays at U = V = 128,
    // where all-float sums fall just below and truncate to 127.
    double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    auto y = static_cast<uint32_t>(static_cast<float>(0.257 * r + 0.504 * g + 0.098 * b + 16));
    auto u = static_cast<uint32_t>(static_cast<float>(-0.148 * r - 0.291 * g + 0.439 * b + 128));
    auto v = static_cast<uint32_t>(static_cast<float>(0.439 * r - 0.368 * g - 0.071 * b + 128));
    return (v & 0xFF) << 16 | (y & 0xFF) << 8 | (u & 0xFF);
}

int _cover_create(int stream, const psdk_cover_attr* attr) {
    if (!attr || !CoverUsable(stream)) return -1;
    psdk_video_stream& e = g_psdk_context->video.streams[stream];
    if (e.osd_extra[2] >= kCoverMax) return -1;
    int W = 0, H = 0, mod = 0;
    MI_S32 rc = psdk_osd_source_size(e, &W, &H, &mod);
    if (rc != MI_SUCCESS) {
        PSDK_SOURCE_SIZE_ERROR(e, rc);
        return -1;
    }
    const psdk_osd_place& p = attr->place;
    uint32_t c = attr->color;
    PSDK_INFO("image(%dx%d), anchor(|%d|%d|%d|%dx%d), sz(|%d|%dx%d), color 0x%08x(%d, %d, %d)\n", W, H, p.halign,
              p.valign, p.pos_mode, p.x, p.y, p.size_mode, p.width, p.height, c, (c >> 16) & 0xFF, (c >> 8) & 0xFF,
              c & 0xFF);
    psdk_placed placed = psdk_place(W, H, psdk_anchor{p.halign, p.valign, p.pos_mode != 0, p.x, p.y},
                                    psdk_size{p.size_mode != 0, p.width, p.height});
    uint32_t x = CoverScale(placed.x, W), y = CoverScale(placed.y, H);
    uint32_t w = CoverScale(placed.width, W), h = CoverScale(placed.height, H);
    pthread_mutex_lock(&e.lock);
    if (e.osd_extra[2] >= kCoverMax) {
        pthread_mutex_unlock(&e.lock);
        return -1;
    }
    int handle = kCoverBaseHandle + stream * kCoverMax + e.osd_extra[2];
    PSDK_INFO("handle(%d): pt(%dx%d), sz(%dx%d)\n", handle, x, y, w, h);
    rgn_create(handle, E_MI_RGN_TYPE_COVER, 0, 0, 0);
    rgn_attach_cover(handle, mod, e.src_dev, e.src_chn, e.src_port, static_cast<int>(x), static_cast<int>(y),
                     static_cast<int>(w), static_cast<int>(h), psdk_cover_yuv(c), handle);
    e.osd_extra[2]++;
    pthread_mutex_unlock(&e.lock);
    return 0;
}

int psdk_cover_create(int stream, const psdk_cover_attr* attr) { return _cover_create(stream, attr); }

int psdk_cover_destroy(int stream) {
    if (!CoverUsable(stream)) return -1;
    psdk_video_stream& e = g_psdk_context->video.streams[stream];
    pthread_mutex_lock(&e.lock);
    for (int n = 0; n < e.osd_extra[2]; ++n) {
        int handle = kCoverBaseHandle + stream * kCoverMax + n;
        rgn_detach(handle, e.src_mod == E_MI_MODULE_ID_DIVP ? E_MI_RGN_MODID_DIVP : E_MI_RGN_MODID_VPE, e.src_dev,
                   e.src_chn, e.src_port);
        rgn_destroy(handle);
    }
    e.osd_extra[2] = 0;
    pthread_mutex_unlock(&e.lock);
    return 0;
}

int psdk_cover_create_all(const psdk_cover_attr* attr) {
    for (int s = 0; s < PSDK_STREAM_COUNT; ++s) {
        if (psdk_cover_create(s, attr) != 0) return -1;
    }
    return 0;
}

int psdk_cover_destroy_all() {
    for (int s = 0; s < PSDK_STREAM_COUNT; ++s) {
        if (psdk_cover_destroy(s) != 0) return -1;
    }
    return 0;
}
