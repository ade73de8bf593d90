// Text from a font library file: glyphs located by the caller, loaded once
// per text position, optionally enlarged, drawn through the canvas's pixel
// writer.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/common/src/ext_osd_font.h"

namespace {

// Wider glyphs are no overlay text; the bound keeps the bitmap size sane.
constexpr int kExtOsdMaxGlyphWidth = 1024;
constexpr int kExtOsdMaxRecords = 128;

int ExtOsdDigitIndex(char c) {
    if (c >= '0' && c <= '9') return c - '0' + 1;
    if (c == ':') return 11;
    if (c == '-') return 12;
    if (c == ' ') return 0;
    return -1;
}

// Each source pixel becomes a zoom x zoom block: `bytes` source bytes per
// row, 16 rows.
void ExtOsdEnlarge(const uint8_t* source, int bytes, int zoom, uint8_t* out) {
    const int outRow = bytes * zoom;
    for (int r = 0; r < 16; ++r) {
        uint8_t* row = out + static_cast<size_t>(r) * zoom * outRow;
        memset(row, 0, outRow);
        for (int b = 0; b < bytes * 8; ++b) {
            if ((source[r * bytes + b / 8] & (0x80 >> (b % 8))) == 0) continue;
            for (int k = 0; k < zoom; ++k) {
                int bit = b * zoom + k;
                row[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
            }
        }
        for (int k = 1; k < zoom; ++k) memcpy(row + static_cast<size_t>(k) * outRow, row, outRow);
    }
}

int ExtOsdFontxToFonty(FILE* file, FontGlyphInfo* info, int fontSize, int width, int zoom) {
    const int scaled = fontSize / zoom;
    const int sourceLength = scaled * width / 8;
    if (sourceLength < 1) {
        BASE_LOG(8, "param err\n");
        return 0;
    }
    std::vector<uint8_t> source(static_cast<size_t>(sourceLength), 0);
    get_font_data(file, source.data(), sourceLength, info->offset);
    if (scaled != 16) {
        BASE_LOG(8, "%d*%d can not enlarge!\n", scaled, scaled);
        return 0;
    }
    if (zoom < 2 || zoom > 8) {
        BASE_LOG(8, "zoom = %d error\n", zoom);
        return 0;
    }
    const int sourceBytes = width == 16 ? 2 : 1;
    if (info->bytes < zoom * zoom * 16 * sourceBytes || sourceLength < 16 * sourceBytes) {
        BASE_LOG(8, "fontyLen = %d too small\n", info->bytes);
        return 0;
    }
    ExtOsdEnlarge(source.data(), sourceBytes, zoom, info->data);
    return 1;
}

}  // namespace

int get_font_data(FILE* file, uint8_t* buffer, int length, long offset) {
    if (file == nullptr || buffer == nullptr || length < 1) {
        BASE_LOG(8, "param err\n");
        return 0;
    }
    if (fseek(file, offset, SEEK_SET) == 0) {
        size_t got = fread(buffer, 1, static_cast<size_t>(length), file);
        (void)got;  // a short read leaves the rest cleared
    }
    return 1;
}

int GetFontLibraryAndInfo(int fontSize, const char* character, int length, const uint8_t** glyph,
                          int* glyphIndex, int* glyphWidth, FILE* file, FontGlyphInfo* info,
                          ExtOsdGlyphLocator locator, int zoom) {
    if (character == nullptr || glyph == nullptr || glyphIndex == nullptr || glyphWidth == nullptr) {
        return 0;
    }
    if (locator == nullptr || info == nullptr || file == nullptr) {
        int digit = length == 1 ? ExtOsdDigitIndex(character[0]) : -1;
        if (digit >= 0) {
            *glyph = ExtOsd_GetDigitFont(fontSize);
            *glyphIndex = digit;
            *glyphWidth = ExtOsd_GetCharWidth(fontSize);
        } else {
            ExtOsd_GetWeekdayIndex(character, length, glyphIndex);
            *glyph = ExtOsd_GetWeekdayFont(fontSize);
            // The table's own cell: a size without a table uses the 74 one.
            *glyphWidth = ExtOsd_GetTableSize(fontSize);
        }
        return 1;
    }
    if (info->loaded) {
        if (info->data == nullptr) return 0;
        *glyph = info->data;
        *glyphIndex = 0;
        *glyphWidth = info->width;
        return 1;
    }
    if (zoom <= 1) zoom = 1;
    int offset = 0;
    int width = fontSize;
    locator(character, length, fontSize / zoom, &offset, &width);
    info->loaded = 1;
    info->offset = offset;
    info->width = width * zoom;
    if (width <= 0 || width % 8 != 0 || width > kExtOsdMaxGlyphWidth || fontSize <= 0 ||
        fontSize > 4096 || zoom > 64) {
        BASE_LOG(7, "glyph width %d at size %d zoom %d not drawn\n", width, fontSize, zoom);
        return 0;
    }
    const int64_t bytes = static_cast<int64_t>(fontSize) * width * zoom / 8;
    info->data = static_cast<uint8_t*>(calloc(static_cast<size_t>(bytes), 1));
    if (info->data == nullptr) {
        BASE_LOG(8, "malloc info->data failed\n");
        return 0;
    }
    info->bytes = static_cast<int32_t>(bytes);
    int result = zoom == 1 ? get_font_data(file, info->data, fontSize * width / 8, offset)
                           : ExtOsdFontxToFonty(file, info, fontSize, width, zoom);
    *glyphIndex = 0;
    *glyphWidth = info->width;
    *glyph = info->data;
    return result;
}

int StrOsd_Create(ExtOsdCanvas* canvas, const char* text, int length, int fontSize,
                  const char* path, ExtOsdGlyphLocator locator) {
    if (canvas == nullptr || text == nullptr) return 0;
    ExtOsdPixelWriter write = ExtOsd_GetPixelWriter(canvas->format);
    if (length > kExtOsdMaxRecords) length = kExtOsdMaxRecords;
    if (length < 0) length = 0;
    BASE_LOG(3, "zoom = %d\n", canvas->zoom);
    FontGlyphInfo records[kExtOsdMaxRecords];
    memset(records, 0, sizeof records);
    FILE* file = nullptr;
    if (path != nullptr && locator != nullptr) {
        file = fopen(Board::Path(path).c_str(), "rb");
        if (file == nullptr) {
            BASE_LOG(8, "open fontlib[%s] failed\n", path);
            return 0;
        }
        BASE_LOG(3, "fontlib_path is %s\n", path);
    }
    const int cell = ExtOsd_GetTableSize(fontSize);
    const int first = canvas->firstColumn;
    const int visibleEnd = first + canvas->width;
    for (int y = 0; y < canvas->height; ++y) {
        int t = 0;
        int x = 0;
        for (int k = 0; k < length;) {
            int n = ExtOsd_Utf8CharLength(static_cast<uint8_t>(text[k]));
            if (n > length - k) n = length - k;
            const uint8_t* glyph = nullptr;
            int index = 0;
            int width = 0;
            if (GetFontLibraryAndInfo(fontSize, text + k, n, &glyph, &index, &width, file, &records[k],
                                      locator, canvas->zoom) == 1 &&
                glyph != nullptr && width > 0) {
                const int rowBytes = (width + 7) / 8;
                // Rows below the glyph draw off: the library glyph's own rows,
                // the built-in table's cell.
                const int rows = file != nullptr ? records[k].bytes / rowBytes : cell;
                const uint8_t* row =
                    y < rows ? glyph + static_cast<size_t>(rowBytes) * (y + rows * index) : nullptr;
                for (int c = 0; c < width; ++c) {
                    const int column = static_cast<uint16_t>(t + c);
                    if (column < first || column >= visibleEnd) continue;
                    const bool on = row != nullptr && (row[c / 8] & (0x80 >> (c % 8))) != 0;
                    write(canvas, x, y, on);
                    ++x;
                }
                t += width;
            }
            k += n;
        }
        for (; x < canvas->width; ++x) write(canvas, x, y, 0);
    }
    for (FontGlyphInfo& r : records) free(r.data);
    if (file != nullptr) fclose(file);
    return 1;
}
