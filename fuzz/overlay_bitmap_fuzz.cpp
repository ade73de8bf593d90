// Logo files as the overlay layers read them (dynamic logos come from the
// cloud): the input is a BMP file opened with psdk_bitmap_open; a file that
// opens is read pixel by pixel and drawn into small canvases as a colour
// picture and as a mask.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "plt/psdk_rgn.h"
#include "sim/mi/mi_rgn.h"
#include "src/base/src/Log.h"

namespace {

void BitmapFuzzDraw(const psdk_bitmap* b, int format, uint32_t bytesPerPixel, bool mask) {
    const uint32_t w = 24, h = 16;
    // Exactly the canvas, so a write outside it is caught.
    std::vector<uint8_t> pixels(w * h * bytesPerPixel, 0);
    psdk_canvas canvas{pixels.data(), w, h, w * bytesPerPixel, format};
    for (uint32_t origin : {0u, 20u, 30u}) {
        psdk_rect rect{origin, origin / 2, static_cast<uint32_t>(b->info.width),
                       static_cast<uint32_t>(b->info.height)};
        int rc = mask ? _rgn_draw_bitmap_alpha(&canvas, b, &rect, 0x123456, 200)
                      : _rgn_draw_bitmap(&canvas, b, &rect, 0, 200);
        // A drawn rectangle has been clipped to the canvas.
        if (rc == 0 && rect.x < w && (rect.width > w - rect.x || rect.height > h - rect.y)) FuzzSupport::Fail("clip");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (Base::LogSetLevel(9), true);
    (void)quiet;
    FuzzSupport::WriteBoardFile("/tmp/logo.bmp", std::string(reinterpret_cast<const char*>(data), size));
    psdk_bitmap* b = nullptr;
    if (psdk_bitmap_open(&b, "/tmp/logo.bmp") != 0) return 0;
    if (b->info.width <= 0 || b->info.height <= 0) FuzzSupport::Fail("size");
    uint64_t sum = 0;
    psdk_bitmap_foreach(
        b,
        [](void* ctx, int, int, uint32_t v) {
            *static_cast<uint64_t*>(ctx) += v;
            return 0;
        },
        &sum);
    BitmapFuzzDraw(b, E_MI_RGN_PIXEL_FORMAT_ARGB8888, 4, false);
    BitmapFuzzDraw(b, E_MI_RGN_PIXEL_FORMAT_ARGB8888, 4, true);
    BitmapFuzzDraw(b, E_MI_RGN_PIXEL_FORMAT_I8, 1, true);
    psdk_bitmap_close(b);
    return 0;
}
