#include "plt/psdk_pixel.h"

#include <algorithm>

namespace {

// The cursor for pixel (x, y), or null when the pixel lies outside.
uint8_t* PixelTarget(psdk_pixel_writer* w, int x, int y) {
    if (x == 0 && y != 0 && static_cast<uint32_t>(y) < w->height) {
        w->row += w->stride;
        w->cursor = w->row;
    }
    if (x < 0 || y < 0 || static_cast<uint32_t>(x) >= w->width || static_cast<uint32_t>(y) >= w->height) {
        return nullptr;
    }
    return w->cursor;
}

int64_t PixelAxis(int align, bool relative, int64_t full, int64_t offset, int64_t size) {
    int64_t off = relative ? full * offset / 10000 : offset;
    switch (align) {
        case 1: return full - off - size;
        case 2: return full / 2 + off - size / 2;
        default: return off;
    }
}

}  // namespace

int psdk_write_color(psdk_pixel_writer* w, int x, int y, uint32_t value) {
    uint8_t* p = PixelTarget(w, x, y);
    if (!p) return 0;
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = w->alpha;
    w->cursor += 4;
    return 0;
}

int psdk_write_text(psdk_pixel_writer* w, int x, int y, uint32_t value) {
    uint8_t* p = PixelTarget(w, x, y);
    if (!p) return 0;
    p[0] = w->color[0];
    p[1] = w->color[1];
    p[2] = w->color[2];
    p[3] = static_cast<uint8_t>(w->alpha * (value & 0xFF) / 255);
    w->cursor += 4;
    return 0;
}

int psdk_write_4bit(psdk_pixel_writer* w, int x, int y, uint32_t value) {
    uint8_t* p = PixelTarget(w, x, y);
    if (!p) return 0;
    uint32_t nibble = (value >> 4) & 0x0F;
    p[0] = nibble == 0 ? 0 : static_cast<uint8_t>(0x80 + nibble * w->alpha / 255);
    w->cursor += 1;
    return 0;
}

int psdk_rgn_format(int platformFormat) {
    static const int kPixelRgnFormats[8] = {6, 7, 1, 0, 7, 5, 4, 3};
    if (platformFormat < 0 || platformFormat > 7) return 7;
    return kPixelRgnFormats[platformFormat];
}

psdk_placed psdk_place(int32_t width, int32_t height, const psdk_anchor& anchor, const psdk_size& size) {
    // 64-bit arithmetic: offsets and sizes come from stored or cloud records.
    int64_t W = std::max<int32_t>(width, 0);
    int64_t H = std::max<int32_t>(height, 0);
    int64_t w = size.relative ? W * size.width / 10000 : size.width;
    int64_t h = size.relative ? H * size.height / 10000 : size.height;
    w = std::max<int64_t>(w, 0);
    h = std::max<int64_t>(h, 0);
    int64_t x = std::clamp<int64_t>(PixelAxis(anchor.halign, anchor.relative, W, anchor.x, w), 0, W);
    int64_t y = std::clamp<int64_t>(PixelAxis(anchor.valign, anchor.relative, H, anchor.y, h), 0, H);
    if (x + w > W) w = W - x;
    if (y + h > H) h = H - y;
    return psdk_placed{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                       static_cast<int32_t>(h)};
}
