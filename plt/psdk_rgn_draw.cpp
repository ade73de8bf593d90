// Drawing into region canvases: rectangles, memory bitmaps and BMP files.
#include <algorithm>
#include <cstring>

#include "plt/psdk_log.h"
#include "plt/psdk_rgn.h"
#include "sim/mi/mi_rgn.h"

namespace {

// Bytes per pixel of a canvas format the drawing handles; 0 for I4 (half
// a byte), -1 for the others.
int DrawPixelBytes(int format) {
    switch (format) {
        case E_MI_RGN_PIXEL_FORMAT_ARGB8888: return 4;
        case E_MI_RGN_PIXEL_FORMAT_ARGB1555:
        case E_MI_RGN_PIXEL_FORMAT_ARGB4444: return 2;
        case E_MI_RGN_PIXEL_FORMAT_I8: return 1;
        case E_MI_RGN_PIXEL_FORMAT_I4: return 0;
        default: return -1;
    }
}

// Clips to the canvas; an origin outside leaves nothing to draw, since
// canvas width - x would wrap and reach past the canvas.
bool DrawClip(const psdk_canvas* canvas, psdk_rect* rect) {
    if (rect->x >= canvas->width || rect->y >= canvas->height) {
        rect->width = 0;
        rect->height = 0;
        return false;
    }
    rect->width = std::min(rect->width, canvas->width - rect->x);
    rect->height = std::min(rect->height, canvas->height - rect->y);
    return true;
}

// Writes value into n pixels of row y from column x.
void DrawSpan(const psdk_canvas* canvas, uint32_t x, uint32_t y, uint32_t n, uint32_t value) {
    uint8_t* row = canvas->addr + static_cast<size_t>(y) * canvas->stride;
    switch (DrawPixelBytes(canvas->format)) {
        case 4: {
            uint32_t* p = reinterpret_cast<uint32_t*>(row) + x;
            std::fill(p, p + n, value);
            break;
        }
        case 2: {
            uint16_t* p = reinterpret_cast<uint16_t*>(row) + x;
            std::fill(p, p + n, static_cast<uint16_t>(value));
            break;
        }
        case 1: std::memset(row + x, static_cast<int>(value & 0xFF), n); break;
        case 0: std::memset(row + x / 2, static_cast<int>((value & 0x0F) * 17), n / 2); break;
        default: break;
    }
}

struct DrawWalk {
    psdk_pixel_writer writer;
    int (*write)(psdk_pixel_writer*, int, int, uint32_t);
};

int DrawWalkPixel(void* context, int x, int y, uint32_t value) {
    auto* walk = static_cast<DrawWalk*>(context);
    return walk->write(&walk->writer, x, y, value);
}

// Walks the bitmap into the clipped rectangle with one writer.
int DrawBitmapWith(const psdk_canvas* canvas, const psdk_bitmap* bitmap, psdk_rect* rect, uint32_t color,
                   uint8_t alpha, uint32_t pixelBytes, int (*write)(psdk_pixel_writer*, int, int, uint32_t)) {
    if (!DrawClip(canvas, rect)) return 0;
    DrawWalk walk{};
    walk.writer.row = canvas->addr + static_cast<size_t>(rect->y) * canvas->stride + rect->x * pixelBytes;
    walk.writer.cursor = walk.writer.row;
    walk.writer.stride = canvas->stride;
    walk.writer.width = rect->width;
    walk.writer.height = rect->height;
    walk.writer.color[0] = static_cast<uint8_t>(color);
    walk.writer.color[1] = static_cast<uint8_t>(color >> 8);
    walk.writer.color[2] = static_cast<uint8_t>(color >> 16);
    walk.writer.alpha = alpha;
    walk.write = write;
    return psdk_bitmap_foreach(bitmap, DrawWalkPixel, &walk);
}

}  // namespace

int rgn_fill_rect(const psdk_canvas* canvas, psdk_rect* rect, uint32_t value) {
    if (DrawPixelBytes(canvas->format) < 0) return -1;
    if (!DrawClip(canvas, rect)) return 0;
    for (uint32_t r = 0; r < rect->height; ++r) DrawSpan(canvas, rect->x, rect->y + r, rect->width, value);
    return 0;
}

int rgn_draw_rect(const psdk_canvas* canvas, psdk_rect* rect, uint32_t value, uint32_t thickness) {
    if (DrawPixelBytes(canvas->format) < 0) return -1;
    if (!DrawClip(canvas, rect)) return 0;
    uint32_t side = std::min(thickness, rect->width);
    for (uint32_t r = 0; r < rect->height; ++r) {
        uint32_t y = rect->y + r;
        if (r < thickness || r + thickness >= rect->height) {
            DrawSpan(canvas, rect->x, y, rect->width, value);
        } else {
            DrawSpan(canvas, rect->x, y, side, value);
            DrawSpan(canvas, rect->x + rect->width - side, y, side, value);
        }
    }
    return 0;
}

int rgn_clear_rect(const psdk_canvas* canvas, psdk_rect* rect) { return rgn_fill_rect(canvas, rect, 0); }

int rgn_copy_bitmap(const psdk_canvas* canvas, psdk_rect* rect, const uint8_t* source, uint32_t source_width) {
    if (rect->x >= canvas->width || rect->y >= canvas->height) return -1;
    int bytes = DrawPixelBytes(canvas->format);
    if (bytes < 0) return -2;
    uint32_t rows = std::min(rect->height, canvas->height - rect->y);
    uint32_t cols = std::min(canvas->width - rect->x, rect->width);
    for (uint32_t i = 0; i < rows; ++i) {
        uint8_t* row = canvas->addr + static_cast<size_t>(rect->y + i) * canvas->stride;
        if (bytes == 0) {
            std::memcpy(row + rect->x / 2, source + static_cast<size_t>(i) * (source_width / 2), cols / 2);
        } else {
            std::memcpy(row + static_cast<size_t>(rect->x) * bytes,
                        source + static_cast<size_t>(i) * source_width * bytes, static_cast<size_t>(cols) * bytes);
        }
    }
    return 0;
}

int rgn_set_pixel(const psdk_canvas* canvas, uint32_t x, uint32_t y, uint32_t value) {
    int bytes = DrawPixelBytes(canvas->format);
    if (bytes < 0) return -1;
    if (x >= canvas->width || y >= canvas->height) return 0;
    if (bytes == 0) {
        // Even columns in the high nibble, as the unit reads them.
        uint8_t& b = canvas->addr[static_cast<size_t>(y) * canvas->stride + x / 2];
        b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | (value & 0x0F))
                    : static_cast<uint8_t>((b & 0x0F) | (value & 0x0F) << 4);
        return 0;
    }
    DrawSpan(canvas, x, y, 1, value);
    return 0;
}

int _rgn_draw_bitmap(const psdk_canvas* canvas, const psdk_bitmap* bitmap, psdk_rect* rect, uint32_t color,
                     uint8_t alpha) {
    (void)color;
    if (canvas->format != E_MI_RGN_PIXEL_FORMAT_ARGB8888) {
        PSDK_ERROR("only support E_MI_RGN_PIXEL_FORMAT_ARGB8888 for bitmap layer.\n");
        return -1;
    }
    if (bitmap->info.format != PSDK_PIXEL_FORMAT_RGB888) {
        PSDK_ERROR("only support PSDK_PIXEL_FORMAT_RGB888 for bitmap.\n");
        return -1;
    }
    return DrawBitmapWith(canvas, bitmap, rect, color, alpha, 4, psdk_write_color);
}

int _rgn_draw_bitmap_alpha(const psdk_canvas* canvas, const psdk_bitmap* bitmap, psdk_rect* rect, uint32_t color,
                           uint8_t alpha) {
    // Only I8 and ARGB8888 canvases: the mask writers write one or four
    // bytes per pixel and would overrun a 2-byte or packed canvas.
    if (canvas->format != E_MI_RGN_PIXEL_FORMAT_I8 && canvas->format != E_MI_RGN_PIXEL_FORMAT_ARGB8888) {
        PSDK_ERROR("format %d not support for bitmap layer.\n", canvas->format);
        return -1;
    }
    if (bitmap->info.format != PSDK_PIXEL_FORMAT_RGB888) {
        PSDK_ERROR("only support PSDK_PIXEL_FORMAT_RGB888 for bitmap.\n");
        return -1;
    }
    if (canvas->format == E_MI_RGN_PIXEL_FORMAT_I8) {
        return DrawBitmapWith(canvas, bitmap, rect, color, alpha, 1, psdk_write_4bit);
    }
    return DrawBitmapWith(canvas, bitmap, rect, color, alpha, 4, psdk_write_text);
}
