#include "src/common/src/ext_osd_font.h"

#include <cstring>

#include "src/base/src/Log.h"
#include "src/common/src/ext_osd_glyphs.h"

namespace {

struct ExtOsdFont {
    int size;
    int advance;
    const uint8_t* strip;
    const uint8_t* digits;
    int digitRowBytes;
    const uint8_t* weekday;
};

#define EXT_OSD_FONT(size, advance, rowBytes)                                                \
    {                                                                                        \
        size, advance, ExtOsdGlyphs::kExtOsdStrip##size, ExtOsdGlyphs::kExtOsdDigits##size, \
            rowBytes, ExtOsdGlyphs::kExtOsdWeekday##size                                     \
    }

const ExtOsdFont kExtOsdFonts[] = {
    EXT_OSD_FONT(16, 10, 2), EXT_OSD_FONT(32, 20, 3), EXT_OSD_FONT(48, 30, 4),
    EXT_OSD_FONT(56, 36, 5), EXT_OSD_FONT(60, 38, 5), EXT_OSD_FONT(64, 40, 5),
    EXT_OSD_FONT(68, 42, 6), EXT_OSD_FONT(74, 48, 6),
};

#undef EXT_OSD_FONT

// A size without a font gets the largest, as its advance does.
const ExtOsdFont& ExtOsdFontOf(int fontSize) {
    for (const ExtOsdFont& f : kExtOsdFonts) {
        if (f.size == fontSize) return f;
    }
    return kExtOsdFonts[sizeof kExtOsdFonts / sizeof kExtOsdFonts[0] - 1];
}

// The nine weekday characters in UTF-8, each in a six-byte slot.
const uint8_t kExtOsdWeekdayBytes[9][6] = {
    {0xE4, 0xB8, 0x80}, {0xE4, 0xBA, 0x8C}, {0xE4, 0xB8, 0x89},
    {0xE5, 0x9B, 0x9B}, {0xE4, 0xBA, 0x94}, {0xE5, 0x85, 0xAD},
    {0xE6, 0x97, 0xA5}, {0xE6, 0x98, 0x9F}, {0xE6, 0x9C, 0x9F},
};

int ExtOsdLittle16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

int64_t ExtOsdBitmapLength(int width, int height) {
    return (static_cast<int64_t>(width) * height + 7) / 8;
}

}  // namespace

int ExtOsd_GetFontSize(int width) {
    if (width <= 800) return 16;
    if (width <= 1440) return 32;
    if (width <= 1920) return 48;
    if (width <= 2048) return 56;
    if (width <= 2304) return 60;
    if (width <= 2560) return 64;
    return 74;
}

int ExtOsd_GetCharWidth(int fontSize) { return ExtOsdFontOf(fontSize).advance; }

int ExtOsd_GetTableSize(int fontSize) { return ExtOsdFontOf(fontSize).size; }

const uint8_t* ExtOsd_GetDigitFont(int fontSize) { return ExtOsdFontOf(fontSize).digits; }

const uint8_t* ExtOsd_GetDigitStripFont(int fontSize) { return ExtOsdFontOf(fontSize).strip; }

const uint8_t* ExtOsd_GetWeekdayFont(int fontSize) { return ExtOsdFontOf(fontSize).weekday; }

int ExtOsd_GetDigitRowBytes(int fontSize) { return ExtOsdFontOf(fontSize).digitRowBytes; }

int strlen_utf8(const char* text) {
    if (text == nullptr) {
        BASE_LOG(8, "str is null\n");
        return 0;
    }
    int count = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p < 0x80 || *p > 0xBF) ++count;
    }
    return count;
}

int ExtOsd_Utf8CharLength(uint8_t lead) {
    if (lead < 0xC0) return 1;
    if (lead <= 0xDF) return 2;
    if (lead <= 0xEF) return 3;
    if (lead <= 0xF7) return 4;
    if (lead <= 0xFB) return 5;
    return 6;
}

int ExtOsd_GetWeekdayIndex(const char* character, int length, int* index) {
    if (length < 1) {
        if (index != nullptr) *index = 0;
        return 1;
    }
    if (character == nullptr) return 0;
    size_t n = length > 6 ? 6 : static_cast<size_t>(length);
    for (int k = 0; k < 9; ++k) {
        if (memcmp(kExtOsdWeekdayBytes[k], character, n) == 0) {
            if (index != nullptr) *index = k;
            return 1;
        }
    }
    return 0;
}

int ExtOsd_GetFileOsdContent(FILE* file, int fontSize, int* width, int* height, int64_t* length) {
    if (file == nullptr || width == nullptr || height == nullptr) {
        BASE_LOG(8, "Invalid param!\n");
        return 0;
    }
    if (fseek(file, 32, SEEK_SET) != 0) {
        BASE_LOG(8, "Seek to osd content error!\n");
        return 0;
    }
    uint8_t field[2];
    // A picture file comes from the cloud: a negative size is refused.
    if (fread(field, 1, 2, file) != 2 || ExtOsdLittle16(field) < 0) {
        BASE_LOG(8, "Get width error!\n");
        return 0;
    }
    int w = ExtOsdLittle16(field);
    if (fread(field, 1, 2, file) != 2 || ExtOsdLittle16(field) < 0) {
        BASE_LOG(8, "Get height error!\n");
        return 0;
    }
    int h = ExtOsdLittle16(field);
    int64_t bytes = ExtOsdBitmapLength(w, h);
    *width = w;
    *height = h;
    if (length != nullptr) *length = bytes;
    BASE_LOG(3, "get file osd with font size %d, width %d, height %d, len %d!\n", fontSize, w, h,
             static_cast<int>(bytes));
    return 1;
}

int ExtOsd_GetBufferOsdContent(const uint8_t* buffer, size_t bufferLength, int fontSize,
                               int* width, int* height, int64_t* length, int64_t* offset) {
    if (buffer == nullptr || bufferLength == 0 || width == nullptr || height == nullptr) {
        BASE_LOG(8, "Invalid param!\n");
        return 0;
    }
    const uint64_t total = bufferLength;
    uint64_t header = 32;
    while (header + 4 < total) {
        int w = ExtOsdLittle16(buffer + header);
        int h = ExtOsdLittle16(buffer + header + 2);
        uint64_t start = header + 4;
        // A negative size would walk the buffer backwards.
        if (w < 0 || h < 0) {
            BASE_LOG(8, "Get osd content error!\n");
            return 0;
        }
        uint64_t bytes = static_cast<uint64_t>(ExtOsdBitmapLength(w, h));
        if (start + bytes > total) {
            BASE_LOG(8, "Get osd content error!\n");
            return 0;
        }
        if (h == fontSize) {
            *width = w;
            *height = h;
            if (length != nullptr) *length = static_cast<int64_t>(bytes);
            if (offset != nullptr) *offset = static_cast<int64_t>(start);
            BASE_LOG(3, "get buffer osd with font size %d, width %d, height %d, len %d, offset %d!\n",
                     h, w, h, static_cast<int>(bytes), static_cast<int>(start));
            return 1;
        }
        BASE_LOG(3, "current height is %d!\n", h);
        header = start + bytes;
    }
    BASE_LOG(8, "Get width and height error!\n");
    return 0;
}
