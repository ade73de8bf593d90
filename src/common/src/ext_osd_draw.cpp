// The pixel writers and the drawers of ext_osd_font.h.
#include <cstring>

#include "src/base/src/Log.h"
#include "src/common/src/ext_osd_font.h"

namespace {

int ExtOsdStride(const ExtOsdCanvas* c) { return c->stride != 0 ? c->stride : c->width; }

bool ExtOsdInside(const ExtOsdCanvas* c, int x, int y) {
    return c->pixels != nullptr && x >= 0 && y >= 0 && x < c->width && y < c->height;
}

bool ExtOsdKeeps(const ExtOsdCanvas* c) { return c->overwriteMode != 0 && c->overwriteMode < 3; }

// Pixels of 8, 16 and 32 bits.
template <typename T>
T* ExtOsdAt(ExtOsdCanvas* c, int x, int y) {
    return static_cast<T*>(c->pixels) + static_cast<size_t>(y) * ExtOsdStride(c) + x;
}

template <typename T>
const T* ExtOsdColoursOf(const ExtOsdCanvas* c);
template <>
const uint8_t* ExtOsdColoursOf<uint8_t>(const ExtOsdCanvas* c) { return c->colours.c8; }
template <>
const uint16_t* ExtOsdColoursOf<uint16_t>(const ExtOsdCanvas* c) { return c->colours.c16; }
template <>
const uint32_t* ExtOsdColoursOf<uint32_t>(const ExtOsdCanvas* c) { return c->colours.c32; }

// The outline rule, shared by every pixel width: after an on pixel its
// left, upper and upper-left neighbours holding the background become
// outline; after an off pixel next to the foreground the pixel becomes
// outline.
template <typename Get, typename Set>
void ExtOsdOutline(int x, int y, bool on, uint32_t fg, uint32_t bg, uint32_t outline, Get get,
                   Set set) {
    const int near[3][2] = {{x - 1, y}, {x, y - 1}, {x - 1, y - 1}};
    bool touches = false;
    for (const auto& n : near) {
        if (n[0] < 0 || n[1] < 0) continue;
        uint32_t v = get(n[0], n[1]);
        if (on && v == bg) set(n[0], n[1], outline);
        if (!on && v == fg) touches = true;
    }
    if (touches) set(x, y, outline);
}

template <typename T>
int ExtOsdWriteWide(ExtOsdCanvas* c, int x, int y, int on) {
    if (!ExtOsdInside(c, x, y)) return 1;
    T* p = ExtOsdAt<T>(c, x, y);
    if (ExtOsdKeeps(c) && *p != 0) return 1;
    const T* colours = ExtOsdColoursOf<T>(c);
    *p = on ? colours[0] : colours[1];
    if (c->outline) {
        ExtOsdOutline(
            x, y, on != 0, colours[0], colours[1], colours[2],
            [c](int px, int py) { return static_cast<uint32_t>(*ExtOsdAt<T>(c, px, py)); },
            [c](int px, int py, uint32_t v) { *ExtOsdAt<T>(c, px, py) = static_cast<T>(v); });
    }
    return 1;
}

uint8_t* ExtOsdNibbleByte(ExtOsdCanvas* c, int x, int y) {
    return static_cast<uint8_t*>(c->pixels) + static_cast<size_t>(y) * (ExtOsdStride(c) / 2) + x / 2;
}

uint32_t ExtOsdGetNibble(ExtOsdCanvas* c, int x, int y) {
    uint8_t b = *ExtOsdNibbleByte(c, x, y);
    return (x & 1) != 0 ? b >> 4 : b & 0x0F;
}

void ExtOsdSetNibble(ExtOsdCanvas* c, int x, int y, uint32_t v) {
    uint8_t* b = ExtOsdNibbleByte(c, x, y);
    if ((x & 1) != 0) {
        *b = static_cast<uint8_t>((*b & 0x0F) | (v & 0x0F) << 4);
    } else {
        *b = static_cast<uint8_t>((*b & 0xF0) | (v & 0x0F));
    }
}

int ExtOsdWrite4(ExtOsdCanvas* c, int x, int y, int on) {
    if (!ExtOsdInside(c, x, y)) return 1;
    if (ExtOsdKeeps(c) && ExtOsdGetNibble(c, x, y) != 0) return 1;
    uint32_t fg = c->colours.c8[0] & 0x0F;
    uint32_t bg = c->colours.c8[1] & 0x0F;
    uint32_t outline = c->colours.c8[2] & 0x0F;
    ExtOsdSetNibble(c, x, y, on ? fg : bg);
    if (c->outline) {
        ExtOsdOutline(
            x, y, on != 0, fg, bg, outline,
            [c](int px, int py) { return ExtOsdGetNibble(c, px, py); },
            [c](int px, int py, uint32_t v) { ExtOsdSetNibble(c, px, py, v); });
    }
    return 1;
}

const ExtOsdPixelWriter kExtOsdWriters[] = {ExtOsdWrite4, ExtOsdWriteWide<uint8_t>,
                                            ExtOsdWriteWide<uint16_t>, ExtOsdWriteWide<uint16_t>};

bool ExtOsdBit(const uint8_t* row, int column) {
    return (row[column / 8] & (0x80 >> (column % 8))) != 0;
}

bool ExtOsdIsDigitChar(char c) { return (c >= '0' && c <= '9') || c == ':' || c == '-' || c == ' '; }

int ExtOsdDigitGlyph(char c) {
    if (c >= '0' && c <= '9') return c - '0' + 1;
    if (c == ':') return 11;
    if (c == '-') return 12;
    return 0;
}

}  // namespace

ExtOsdPixelWriter ExtOsd_GetPixelWriter(int format) {
    if (format >= 0 && format < 4) return kExtOsdWriters[format];
    return ExtOsdWriteWide<uint32_t>;
}

int ExtOsd_DrawBitmap(ExtOsdCanvas* canvas, const uint8_t* bits, int border) {
    if (canvas == nullptr || bits == nullptr) return 1;
    ExtOsdPixelWriter write = ExtOsd_GetPixelWriter(canvas->format);
    const int w = canvas->width;
    const int h = canvas->height;
    size_t next = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (border && (x == 0 || y == 0 || x == w - 1 || y == h - 1)) {
                write(canvas, x, y, 0);
                continue;
            }
            write(canvas, x, y, (bits[next / 8] & (0x80 >> (next % 8))) != 0);
            ++next;
        }
    }
    return 1;
}

int ExtOsd_DrawText(ExtOsdCanvas* canvas, const char* text, int length, int fontSize, int mode) {
    if (canvas == nullptr || text == nullptr || mode != 2) {
        BASE_LOG(7, "draw text: mode %d not drawn\n", mode);
        return 0;
    }
    if (length > 64) length = 64;
    ExtOsdPixelWriter write = ExtOsd_GetPixelWriter(canvas->format);
    const int cell = ExtOsd_GetTableSize(fontSize);
    const int advance = ExtOsd_GetCharWidth(fontSize);
    const int digitBytes = ExtOsd_GetDigitRowBytes(fontSize);
    const int weekdayBytes = (cell + 7) / 8;
    const uint8_t* digits = ExtOsd_GetDigitFont(fontSize);
    const uint8_t* weekdays = ExtOsd_GetWeekdayFont(fontSize);
    const int width = canvas->width;
    for (int y = 0; y < canvas->height; ++y) {
        // Rows below the glyph cell draw off.
        const bool inCell = y < cell;
        int x = 0;
        for (int k = 0; k < length && x < width;) {
            int n = ExtOsd_Utf8CharLength(static_cast<uint8_t>(text[k]));
            if (n > length - k) n = length - k;
            if (n == 1 && ExtOsdIsDigitChar(text[k])) {
                const uint8_t* row = digits + digitBytes * (y + cell * ExtOsdDigitGlyph(text[k]));
                for (int b = 0; b < advance; ++b) write(canvas, x + b, y, inCell && ExtOsdBit(row, b));
                x += advance;
            } else {
                int glyph = 0;
                ExtOsd_GetWeekdayIndex(text + k, n, &glyph);
                const uint8_t* row = weekdays + weekdayBytes * (y + cell * glyph);
                for (int b = 0; b < cell; ++b) write(canvas, x + b, y, inCell && ExtOsdBit(row, b));
                x += cell;
            }
            k += n;
        }
        for (; x < width; ++x) write(canvas, x, y, 0);
    }
    return 1;
}

int ExtOsd_DrawPixel16(int on, int x, int y, uint16_t* buffer, int width, int outline,
                       uint16_t outlineColour) {
    if (buffer == nullptr || x < 0 || y < 0 || x >= width) return 1;
    auto at = [buffer, width](int px, int py) -> uint16_t& {
        return buffer[static_cast<size_t>(py) * width + px];
    };
    at(x, y) = on ? 0xFFFF : 0;
    if (outline) {
        ExtOsdOutline(
            x, y, on != 0, 0xFFFF, 0, outlineColour, [&](int px, int py) { return static_cast<uint32_t>(at(px, py)); },
            [&](int px, int py, uint32_t v) { at(px, py) = static_cast<uint16_t>(v); });
    }
    return 1;
}

int ExtOsd_DrawBitmap16(uint16_t* buffer, const uint8_t* bits, int width, int height, int outline,
                        uint16_t outlineColour, int border) {
    if (buffer == nullptr || bits == nullptr) return 1;
    size_t next = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bool on = false;
            if (!(border && (x == 0 || y == 0 || x == width - 1 || y == height - 1))) {
                on = (bits[next / 8] & (0x80 >> (next % 8))) != 0;
                ++next;
            }
            ExtOsd_DrawPixel16(on, x, y, buffer, width, outline, outlineColour);
        }
    }
    return 1;
}

int ExtOsd_DrawDigits16(const char* text, int length, int fontSize, uint16_t* buffer, int width,
                        int height, int outline, uint16_t outlineColour) {
    if (text == nullptr || buffer == nullptr || width <= 0 || height <= 0) return 1;
    if (length > 64) length = 64;
    if (length < 0) length = 0;
    int glyphs[64];
    int count = 0;
    for (int k = 0; k < length; ++k) glyphs[count++] = ExtOsdDigitGlyph(text[k]);
    const int size = fontSize;
    const int cell = ExtOsd_GetTableSize(fontSize);
    const int h = cell / 8 < 8 ? cell / 8 : 8;
    const int advance = ExtOsd_GetCharWidth(fontSize);
    const uint8_t* strip = ExtOsd_GetDigitStripFont(fontSize);
    const int packed = width * 10 / 16;
    if (size <= 0 || packed <= 0) return 1;
    const int64_t total = static_cast<int64_t>(width) * height;
    int64_t skip = 0;
    for (int64_t p = 0; p < total; p += 8) {
        const int row = static_cast<int>(p / width);
        const int column = static_cast<int>(p % width);
        const int character = column / size;
        const int cellColumn = column % size;
        // Columns past the text, rows below the cell and strip bytes past
        // the glyph's h bytes draw off.
        uint8_t byte = 0;
        if (character < count && row < cell && cellColumn / 8 < h) {
            byte = strip[h * (glyphs[character] + 13 * row) + cellColumn / 8];
        }
        for (int b = 0; b < 8; ++b) {
            const int64_t q = p + b;
            if (cellColumn + b >= advance) {
                ++skip;
                continue;
            }
            if (q >= total) continue;
            const int x = static_cast<int>((q - skip) % packed);
            ExtOsd_DrawPixel16((byte & (0x80 >> b)) != 0, x, static_cast<int>(q / width), buffer,
                               width, outline, outlineColour);
        }
    }
    return 1;
}
