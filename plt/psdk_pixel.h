// Per-pixel writers that glyph and bitmap walks call to fill a region
// canvas, the translation of platform pixel formats to region-unit
// formats, and the placement of a rectangle on a picture from an anchor.
#pragma once

#include <cstdint>

// Platform pixel formats of every overlay record.
enum {
    PSDK_PIXEL_FORMAT_ARGB8888 = 0,
    PSDK_PIXEL_FORMAT_ARGB4444 = 2,
    PSDK_PIXEL_FORMAT_ARGB1555 = 3,
    PSDK_PIXEL_FORMAT_RGB888 = 4,  // bitmaps only
    PSDK_PIXEL_FORMAT_RGB565 = 5,
    PSDK_PIXEL_FORMAT_I8 = 6,
    PSDK_PIXEL_FORMAT_I4 = 7,
};

// Where the next pixel goes. The caller points row and cursor at the first
// pixel, sets the stride and the size of the area that may be written.
struct psdk_pixel_writer {
    uint8_t* row;
    uint8_t* cursor;
    uint32_t stride;
    uint32_t width;
    uint32_t height;
    uint8_t color[3];  // blue, green, red
    uint8_t alpha;
};

// Each returns 0. x = 0 with y != 0 starts the next row; a pixel outside
// width x height writes nothing and leaves the cursor.
// Colour writer: the three low bytes of value, lowest first, then alpha.
int psdk_write_color(psdk_pixel_writer* w, int x, int y, uint32_t value);
// Text writer: the colour, then alpha x coverage / 255.
int psdk_write_text(psdk_pixel_writer* w, int x, int y, uint32_t value);
// 4-bit writer: one palette index byte, 0 for an upper nibble of 0, else
// 0x80 + nibble x alpha / 255.
int psdk_write_4bit(psdk_pixel_writer* w, int x, int y, uint32_t value);

// Region-unit format of a platform format; 7 (none) for unknown codes.
int psdk_rgn_format(int platformFormat);

// Alignment 0 left/top, 1 right/bottom, 2 centre; relative: 1/10000 of
// the picture.
struct psdk_anchor {
    int halign;
    int valign;
    bool relative;
    int32_t x;
    int32_t y;
};

struct psdk_size {
    bool relative;
    int32_t width;
    int32_t height;
};

struct psdk_placed {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// Places a box on a width x height picture and clamps it inside.
psdk_placed psdk_place(int32_t width, int32_t height, const psdk_anchor& anchor, const psdk_size& size);
