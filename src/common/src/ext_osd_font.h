// Overlay text and pictures as pixels of an on-screen-display canvas: the
// font size for a picture width and a size's advance, the pixel writers of
// the four pixel widths (with an optional one-pixel outline), the built-in
// fonts (digits, ':', '-', space and the nine weekday characters in eight
// cell sizes), one-bit overlay pictures from files and buffers, and the
// drawers of a time line. Writes outside the canvas are skipped and glyph
// rows or columns outside a glyph's cell draw off, so no text or canvas
// size reaches past a buffer or a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The font size for a picture `width` pixels wide: 16 up to 800, 32 up to
// 1440, 48 up to 1920, 56 up to 2048, 60 up to 2304, 64 up to 2560, else
// 74. Size 68 exists in the tables but no width selects it.
int ExtOsd_GetFontSize(int width);

// The character advance in pixels of a font size; a size without a font
// gets the advance of the largest font (48), the widest cell there is.
int ExtOsd_GetCharWidth(int fontSize);

// Colours at the canvas's pixel width: index 0 foreground, 1 background,
// 2 outline (the 4-bit format uses the low nibbles of c8).
union ExtOsdColours {
    uint8_t c8[3];
    uint16_t c16[3];
    uint32_t c32[3];
};

struct ExtOsdCanvas {
    void* pixels;           // the first row
    uint16_t width;         // pixels
    uint16_t height;        // pixels
    uint16_t firstColumn;   // first visible text column (font-library renderer)
    uint16_t stride;        // pixels per row; 0: the width
    int32_t overwriteMode;  // 1, 2 or negative: non-zero pixels are kept
    int32_t format;         // 0 four bits, 1 eight, 2 and 3 sixteen, else 32
    ExtOsdColours colours;
    uint8_t outline;        // draw a one-pixel outline around the foreground
    int32_t zoom;           // enlargement of library glyphs
};

// A pixel writer: pixel (x, y) on (foreground) or off (background), with
// the overwrite mode and the outline rule. Returns 1; outside the canvas
// nothing is written.
typedef int (*ExtOsdPixelWriter)(ExtOsdCanvas* canvas, int x, int y, int on);
// The writer of a pixel format index.
ExtOsdPixelWriter ExtOsd_GetPixelWriter(int format);

// Built-in glyph tables, one bit per pixel, most significant bit leftmost:
// digit glyphs (13 glyphs of `size` rows of ExtOsd_GetDigitRowBytes bytes,
// glyph-major: blank, '0'-'9', ':', '-'), digit strips (row r of glyph g at
// h * (g + 13 * r), h = min(size / 8, 8)) and weekday glyphs (9 glyphs of
// size x size pixels, ceil(size / 8) bytes per row: 一 二 三 四 五 六 日 星 期).
// Every size of the eight gets its own tables; any other size those of 74.
const uint8_t* ExtOsd_GetDigitFont(int fontSize);
const uint8_t* ExtOsd_GetDigitStripFont(int fontSize);
const uint8_t* ExtOsd_GetWeekdayFont(int fontSize);
int ExtOsd_GetDigitRowBytes(int fontSize);
// The cell size of the tables a font size uses (the size, or 74).
int ExtOsd_GetTableSize(int fontSize);

// Reads an overlay picture file: 32 bytes skipped, signed 16-bit
// little-endian width and height, then ceil(width * height / 8) bytes of
// pixels. 1 with the size and the bitmap length, the file at the first
// bitmap byte; 0 after "Invalid param!", "Seek to osd content error!",
// "Get width error!" or "Get height error!" (also for a negative size).
int ExtOsd_GetFileOsdContent(FILE* file, int fontSize, int* width, int* height, int64_t* length);

// Finds the picture whose height is the font size in a buffer of pictures
// (32 bytes skipped, then width, height, bitmap, one after the other). 1
// with its size, bitmap length and the offset of its bitmap; 0 after
// "Invalid param!", "Get osd content error!" (a picture past the end or of
// negative size) or "Get width and height error!" (none of that height).
int ExtOsd_GetBufferOsdContent(const uint8_t* buffer, size_t bufferLength, int fontSize,
                               int* width, int* height, int64_t* length, int64_t* offset);

// Draws a one-bit picture of the canvas's size in raster order; with the
// border flag the outermost pixels are off and take no bit. Returns 1.
int ExtOsd_DrawBitmap(ExtOsdCanvas* canvas, const uint8_t* bits, int border);

// Mode 2: one line of at most 64 bytes of text over every canvas row, the
// rest of each row off. 1, or 0 for another mode or a missing argument.
int ExtOsd_DrawText(ExtOsdCanvas* canvas, const char* text, int length, int fontSize, int mode);

// Bare 16-bit buffers of `width` pixels per row: foreground 0xFFFF,
// background 0, always overwriting, outline as the writers.
int ExtOsd_DrawPixel16(int on, int x, int y, uint16_t* buffer, int width, int outline,
                       uint16_t outlineColour);
int ExtOsd_DrawBitmap16(uint16_t* buffer, const uint8_t* bits, int width, int height, int outline,
                        uint16_t outlineColour, int border);
// A time text with the digit strips, packed into the first width * 10 / 16
// columns of each row.
int ExtOsd_DrawDigits16(const char* text, int length, int fontSize, uint16_t* buffer, int width,
                        int height, int outline, uint16_t outlineColour);

// UTF-8 characters (bytes outside 0x80-0xBF); 0 for null.
int strlen_utf8(const char* text);
// Byte length by the lead byte: below 0xC0 1, to 0xDF 2, 0xEF 3, 0xF7 4,
// 0xFB 5, else 6.
int ExtOsd_Utf8CharLength(uint8_t lead);
// The index 0 to 8 of a weekday character; 1, or 0 when it is none of them
// (index untouched). A length below 1 gives index 0.
int ExtOsd_GetWeekdayIndex(const char* character, int length, int* index);

// --- font-library rendering -------------------------------------------------

// One glyph of the text being drawn, per byte position; `data` is owned by
// the record while StrOsd_Create runs.
struct FontGlyphInfo {
    uint8_t loaded;
    int32_t offset;   // of the glyph in the font library file
    uint8_t* data;    // the glyph bitmap
    int32_t width;    // pixels, after enlargement
    int32_t bytes;    // size of `data`
};

// The caller's index of its font library: sets the glyph's offset in the
// file and its width in pixels (preset to the font size) for a character
// at font size `size` (the size divided by the zoom). Its result is unused.
typedef int (*ExtOsdGlyphLocator)(const char* character, int length, int size, int* offset,
                                  int* width);

// Reads `length` bytes at `offset` of the file into the buffer: 1, or 0
// after "param err" for a null file or buffer or a length below 1.
int get_font_data(FILE* file, uint8_t* buffer, int length, long offset);

// The bitmap of one character: from the built-in fonts when the locator,
// the record or the file is missing, else from the font library (loaded
// once into the record, enlarged by `zoom` from 16-row glyphs). 1 on
// success, 0 on failure. A library glyph whose width is not whole bytes
// is refused (its rows would be read past its bitmap).
int GetFontLibraryAndInfo(int fontSize, const char* character, int length, const uint8_t** glyph,
                          int* glyphIndex, int* glyphWidth, FILE* file, FontGlyphInfo* info,
                          ExtOsdGlyphLocator locator, int zoom);

// Draws one line of at most 128 bytes of text into the canvas from text
// column canvas->firstColumn on, from the font library at `path` (a device
// path) when both it and a locator are given, else from the built-in fonts.
// 1, or 0 after "open fontlib[%s] failed".
int StrOsd_Create(ExtOsdCanvas* canvas, const char* text, int length, int fontSize,
                  const char* path, ExtOsdGlyphLocator locator);
