// The overlay pixel writers, the built-in fonts and their drawers, and the
// overlay picture readers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "src/base/src/Log.h"
#include "src/common/src/ext_osd_font.h"
#include "src/common/src/ext_osd_glyphs.h"

namespace {

const int kOsdSizes[] = {16, 32, 48, 56, 60, 64, 68, 74};

// An 8, 16 or 32-bit canvas over its own pixels.
template <typename T>
struct OsdCanvas {
    OsdCanvas(int w, int h, int format, T fg, T bg, T outline, T fill = 0)
        : pixels(static_cast<size_t>(w) * h, fill) {
        memset(&canvas, 0, sizeof canvas);
        canvas.pixels = pixels.data();
        canvas.width = static_cast<uint16_t>(w);
        canvas.height = static_cast<uint16_t>(h);
        canvas.format = format;
        T colours[3] = {fg, bg, outline};
        memcpy(&canvas.colours, colours, sizeof colours);
    }
    T At(int x, int y) const { return pixels[static_cast<size_t>(y) * canvas.width + x]; }
    std::string Rows() const {
        std::string out;
        for (int y = 0; y < canvas.height; ++y) {
            for (int x = 0; x < canvas.width; ++x) out += static_cast<char>('0' + At(x, y));
            out += '\n';
        }
        return out;
    }
    std::vector<T> pixels;
    ExtOsdCanvas canvas;
};

bool OsdBit(const uint8_t* row, int column) { return (row[column / 8] & (0x80 >> (column % 8))) != 0; }

// One-bit picture of w x h with the given pixels on.
std::vector<uint8_t> OsdBits(int w, int h, const std::vector<std::pair<int, int>>& on) {
    std::vector<uint8_t> bits((w * h + 7) / 8, 0);
    for (auto& p : on) {
        int i = p.second * w + p.first;
        bits[i / 8] |= 0x80 >> (i % 8);
    }
    return bits;
}

class ExtOsdDrawTest : public ::testing::Test {
protected:
    void SetUp() override { Base::LogSetFileOutput(false); }
};

TEST_F(ExtOsdDrawTest, FourBitWriterKeepsTheOtherNibble) {
    uint8_t bytes[2] = {0xA0, 0x0B};
    ExtOsdCanvas c;
    memset(&c, 0, sizeof c);
    c.pixels = bytes;
    c.width = 4;
    c.height = 1;
    c.colours.c8[0] = 0x31;  // low nibble 1
    c.colours.c8[1] = 0x00;
    ExtOsdPixelWriter write = ExtOsd_GetPixelWriter(0);
    write(&c, 0, 0, 1);
    EXPECT_EQ(0xA1, bytes[0]);
    write(&c, 3, 0, 1);
    EXPECT_EQ(0x1B, bytes[1]);
    write(&c, 3, 0, 0);
    EXPECT_EQ(0x0B, bytes[1]);
    // Outside the canvas nothing is written.
    write(&c, 4, 0, 1);
    write(&c, 0, 1, 1);
    EXPECT_EQ(0xA1, bytes[0]);
    EXPECT_EQ(0x0B, bytes[1]);
}

TEST_F(ExtOsdDrawTest, WideWritersAndOverwriteModes) {
    struct Case {
        int mode;
        bool keeps;
    } cases[] = {{1, true}, {2, true}, {-1, true}, {0, false}, {3, false}, {7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        OsdCanvas<uint8_t> c8(3, 2, 1, 5, 6, 7, 9);
        OsdCanvas<uint16_t> c16(3, 2, 2, 0x1234, 0x5678, 0x9ABC, 9);
        OsdCanvas<uint16_t> c16b(3, 2, 3, 0x1234, 0x5678, 0x9ABC, 9);
        OsdCanvas<uint32_t> c32(3, 2, 4, 0x12345678, 0x9ABCDEF0, 0x0F0F0F0F, 9);
        c8.canvas.overwriteMode = c16.canvas.overwriteMode = c.mode;
        c16b.canvas.overwriteMode = c32.canvas.overwriteMode = c.mode;
        ExtOsd_GetPixelWriter(1)(&c8.canvas, 1, 1, 1);
        ExtOsd_GetPixelWriter(2)(&c16.canvas, 1, 1, 0);
        ExtOsd_GetPixelWriter(3)(&c16b.canvas, 2, 0, 1);
        ExtOsd_GetPixelWriter(-5)(&c32.canvas, 0, 1, 1);
        EXPECT_EQ(c.keeps ? 9 : 5, c8.At(1, 1));
        EXPECT_EQ(c.keeps ? 9 : 0x5678, c16.At(1, 1));
        EXPECT_EQ(c.keeps ? 9 : 0x1234, c16b.At(2, 0));
        EXPECT_EQ(c.keeps ? 9u : 0x12345678u, c32.At(0, 1));
        EXPECT_EQ(9, c8.At(0, 0));  // the neighbours untouched
    }
}

TEST_F(ExtOsdDrawTest, OutlineAroundADotAndABar) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> on;
        const char* rows;  // foreground 1, background 2, outline 3
    } cases[] = {
        {"dot", {{2, 2}}, "22222\n23322\n23132\n22332\n22222\n"},
        {"bar", {{1, 2}, {2, 2}, {3, 2}}, "22222\n33332\n31113\n23333\n22222\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int format : {1, 2, 4}) {
            SCOPED_TRACE(format);
            std::vector<uint8_t> bits = OsdBits(5, 5, c.on);
            std::string rows;
            if (format == 1) {
                OsdCanvas<uint8_t> k(5, 5, 1, 1, 2, 3);
                k.canvas.outline = 1;
                ExtOsd_DrawBitmap(&k.canvas, bits.data(), 0);
                rows = k.Rows();
            } else if (format == 2) {
                OsdCanvas<uint16_t> k(5, 5, 2, 1, 2, 3);
                k.canvas.outline = 1;
                ExtOsd_DrawBitmap(&k.canvas, bits.data(), 0);
                rows = k.Rows();
            } else {
                OsdCanvas<uint32_t> k(5, 5, 4, 1, 2, 3);
                k.canvas.outline = 1;
                ExtOsd_DrawBitmap(&k.canvas, bits.data(), 0);
                rows = k.Rows();
            }
            EXPECT_EQ(c.rows, rows);
        }
        // 16-bit bare buffers: foreground 0xFFFF, background 0.
        std::vector<uint16_t> bare(25, 0x4444);
        ExtOsd_DrawBitmap16(bare.data(), OsdBits(5, 5, c.on).data(), 5, 5, 1, 3, 0);
        std::string rows;
        for (int i = 0; i < 25; ++i) {
            rows += bare[i] == 0xFFFF ? '1' : bare[i] == 0 ? '2' : static_cast<char>('0' + bare[i]);
            if (i % 5 == 4) rows += '\n';
        }
        EXPECT_EQ(c.rows, rows);
    }
}

TEST_F(ExtOsdDrawTest, KeepModeHoldsAPixelTheOutlineWouldChange) {
    OsdCanvas<uint8_t> k(5, 5, 1, 1, 2, 3);
    k.canvas.outline = 1;
    k.canvas.overwriteMode = 1;
    k.pixels[2 * 5 + 3] = 9;
    ExtOsd_DrawBitmap(&k.canvas, OsdBits(5, 5, {{2, 2}}).data(), 0);
    EXPECT_EQ(9, k.At(3, 2));
    EXPECT_EQ(3, k.At(2, 3));
}

TEST_F(ExtOsdDrawTest, BitmapBorderTakesNoBits) {
    // 4 x 3 with a border: the two inner pixels take the first two bits.
    OsdCanvas<uint8_t> k(4, 3, 1, 1, 2, 3, 0);
    uint8_t bits[2] = {0x80, 0x00};
    ExtOsd_DrawBitmap(&k.canvas, bits, 1);
    EXPECT_EQ("2222\n2122\n2222\n", k.Rows());
    OsdCanvas<uint8_t> plain(4, 3, 1, 1, 2, 3, 0);
    ExtOsd_DrawBitmap(&plain.canvas, bits, 0);
    EXPECT_EQ("1222\n2222\n2222\n", plain.Rows());
}

TEST_F(ExtOsdDrawTest, LookupsGiveTheTablesOfTheSizeAsked) {
    using namespace ExtOsdGlyphs;
    struct Case {
        int size;
        const uint8_t *digits, *strip, *weekday;
        int rowBytes;
    } cases[] = {
        {16, kExtOsdDigits16, kExtOsdStrip16, kExtOsdWeekday16, 2},
        {32, kExtOsdDigits32, kExtOsdStrip32, kExtOsdWeekday32, 3},
        {48, kExtOsdDigits48, kExtOsdStrip48, kExtOsdWeekday48, 4},
        {56, kExtOsdDigits56, kExtOsdStrip56, kExtOsdWeekday56, 5},
        {60, kExtOsdDigits60, kExtOsdStrip60, kExtOsdWeekday60, 5},
        {64, kExtOsdDigits64, kExtOsdStrip64, kExtOsdWeekday64, 5},
        {68, kExtOsdDigits68, kExtOsdStrip68, kExtOsdWeekday68, 6},
        {74, kExtOsdDigits74, kExtOsdStrip74, kExtOsdWeekday74, 6},
        {99, kExtOsdDigits74, kExtOsdStrip74, kExtOsdWeekday74, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(c.digits, ExtOsd_GetDigitFont(c.size));
        EXPECT_EQ(c.strip, ExtOsd_GetDigitStripFont(c.size));
        EXPECT_EQ(c.weekday, ExtOsd_GetWeekdayFont(c.size));
        EXPECT_EQ(c.rowBytes, ExtOsd_GetDigitRowBytes(c.size));
    }
}

TEST_F(ExtOsdDrawTest, GlyphTablesAreDistinctAndTheBlankEmpty) {
    for (int size : kOsdSizes) {
        SCOPED_TRACE(size);
        const int advance = ExtOsd_GetCharWidth(size);
        const int rowBytes = ExtOsd_GetDigitRowBytes(size);
        const uint8_t* digits = ExtOsd_GetDigitFont(size);
        std::set<std::string> seen;
        for (int g = 0; g < 13; ++g) {
            std::string pixels;
            for (int r = 0; r < size; ++r) {
                for (int c = 0; c < advance; ++c) pixels += OsdBit(digits + rowBytes * (r + size * g), c) ? '#' : '.';
            }
            bool empty = pixels.find('#') == std::string::npos;
            EXPECT_EQ(g == 0, empty) << "glyph " << g;
            EXPECT_TRUE(seen.insert(pixels).second) << "glyph " << g;
        }
        const int weekdayBytes = (size + 7) / 8;
        const uint8_t* weekday = ExtOsd_GetWeekdayFont(size);
        std::set<std::string> days;
        for (int g = 0; g < 9; ++g) {
            std::string glyph(reinterpret_cast<const char*>(weekday + weekdayBytes * size * g),
                              weekdayBytes * size);
            EXPECT_NE(std::string::npos, glyph.find_first_not_of('\0')) << "weekday " << g;
            EXPECT_TRUE(days.insert(glyph).second) << "weekday " << g;
        }
    }
}

// The canvas cell of character `index` (advance wide) against glyph g.
template <typename T>
void ExpectDigitCell(const OsdCanvas<T>& k, int size, int x0, int glyph) {
    const int advance = ExtOsd_GetCharWidth(size);
    const uint8_t* table = ExtOsd_GetDigitFont(size);
    const int rowBytes = ExtOsd_GetDigitRowBytes(size);
    for (int y = 0; y < size && y < k.canvas.height; ++y) {
        for (int c = 0; c < advance; ++c) {
            ASSERT_EQ(OsdBit(table + rowBytes * (y + size * glyph), c) ? 1 : 0, k.At(x0 + c, y))
                << "x " << x0 + c << " y " << y;
        }
    }
}

TEST_F(ExtOsdDrawTest, TextDigitsAndWeekdaysAndTheRestOff) {
    // "12:30" at 16: 50 columns, the rest of every row off.
    OsdCanvas<uint8_t> k(60, 16, 1, 1, 0, 3, 7);
    ASSERT_EQ(1, ExtOsd_DrawText(&k.canvas, "12:30", 5, 16, 2));
    const int glyphs[] = {2, 3, 11, 4, 1};
    for (int i = 0; i < 5; ++i) ExpectDigitCell(k, 16, 10 * i, glyphs[i]);
    for (int y = 0; y < 16; ++y) {
        for (int x = 50; x < 60; ++x) ASSERT_EQ(0, k.At(x, y));
    }
    // "星期一" at 32: three 32 x 32 glyphs, 96 columns.
    OsdCanvas<uint8_t> w(100, 32, 1, 1, 0, 3, 7);
    const std::string days = "\xE6\x98\x9F\xE6\x9C\x9F\xE4\xB8\x80";
    ASSERT_EQ(1, ExtOsd_DrawText(&w.canvas, days.c_str(), static_cast<int>(days.size()), 32, 2));
    const int dayGlyphs[] = {7, 8, 0};
    const uint8_t* table = ExtOsd_GetWeekdayFont(32);
    for (int i = 0; i < 3; ++i) {
        for (int y = 0; y < 32; ++y) {
            for (int c = 0; c < 32; ++c) {
                ASSERT_EQ(OsdBit(table + 4 * (y + 32 * dayGlyphs[i]), c) ? 1 : 0, w.At(32 * i + c, y));
            }
        }
    }
    for (int y = 0; y < 32; ++y) {
        for (int x = 96; x < 100; ++x) ASSERT_EQ(0, w.At(x, y));
    }
    EXPECT_EQ(0, ExtOsd_DrawText(&w.canvas, "1", 1, 32, 1));
}

TEST_F(ExtOsdDrawTest, TextCutsAt64BytesAndUnknownCharactersTakeGlyphZero) {
    std::string digits(65, '8');
    OsdCanvas<uint8_t> k(660, 16, 1, 1, 0, 3, 7);
    ExtOsd_DrawText(&k.canvas, digits.c_str(), 65, 16, 2);
    ExpectDigitCell(k, 16, 630, 9);
    for (int y = 0; y < 16; ++y) {
        for (int x = 640; x < 660; ++x) ASSERT_EQ(0, k.At(x, y));
    }
    // "é" (two bytes) is no weekday character: glyph 0, "一".
    OsdCanvas<uint8_t> odd(32, 32, 1, 1, 0, 3, 7);
    OsdCanvas<uint8_t> one(32, 32, 1, 1, 0, 3, 7);
    ExtOsd_DrawText(&odd.canvas, "\xC3\xA9", 2, 32, 2);
    ExtOsd_DrawText(&one.canvas, "\xE4\xB8\x80", 3, 32, 2);
    EXPECT_EQ(one.pixels, odd.pixels);
}

TEST_F(ExtOsdDrawTest, CanvasesNarrowerOrTallerThanTheTextStayInside) {
    const std::string text = "2024-03-01 12:30:45\xE6\x98\x9F\xE6\x9C\x9F\xE4\xBA\x94";
    for (int size : kOsdSizes) {
        SCOPED_TRACE(size);
        // A canvas of exactly its pixels: ASan reports any write past it.
        OsdCanvas<uint32_t> narrow(23, size, 4, 1, 0, 3, 7);
        ExtOsd_DrawText(&narrow.canvas, text.c_str(), static_cast<int>(text.size()), size, 2);
        OsdCanvas<uint8_t> tall(3 * size, size + 9, 1, 1, 0, 3, 7);
        ExtOsd_DrawText(&tall.canvas, text.c_str(), static_cast<int>(text.size()), size, 2);
        for (int y = size; y < size + 9; ++y) {
            for (int x = 0; x < 3 * size; ++x) ASSERT_EQ(0, tall.At(x, y));
        }
    }
    // A cut multi-byte character at the end reads nothing past the length.
    std::vector<char> cut = {'1', '\xE6', '\x98'};
    OsdCanvas<uint8_t> k(60, 16, 1, 1, 0, 3, 7);
    EXPECT_EQ(1, ExtOsd_DrawText(&k.canvas, cut.data(), 3, 16, 2));
}

TEST_F(ExtOsdDrawTest, DigitStripsDrawWhatTheTextDrawerDraws) {
    const std::string text = "20:45-1";
    for (int size : {16, 32, 48, 64}) {
        SCOPED_TRACE(size);
        const int n = static_cast<int>(text.size());
        const int width = n * size;
        std::vector<uint16_t> bare(static_cast<size_t>(width) * size, 0x5555);
        ExtOsd_DrawDigits16(text.c_str(), n, size, bare.data(), width, size, 0, 0);
        const int advance = ExtOsd_GetCharWidth(size);
        OsdCanvas<uint16_t> k(n * advance, size, 2, 0xFFFF, 0, 0, 7);
        ExtOsd_DrawText(&k.canvas, text.c_str(), n, size, 2);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < n * advance; ++x) {
                ASSERT_EQ(k.At(x, y), bare[static_cast<size_t>(y) * width + x]) << x << "," << y;
            }
        }
    }
}

TEST_F(ExtOsdDrawTest, Utf8CountsAndWeekdayIndex) {
    EXPECT_EQ(7, strlen_utf8("12:30\xE6\x98\x9F\xE6\x9C\x9F"));
    EXPECT_EQ(0, strlen_utf8(nullptr));
    struct Lead {
        uint8_t lead;
        int length;
    } leads[] = {{'a', 1}, {0xBF, 1}, {0xC0, 2}, {0xDF, 2}, {0xE0, 3}, {0xEF, 3},
                 {0xF0, 4}, {0xF7, 4}, {0xF8, 5}, {0xFB, 5}, {0xFC, 6}, {0xFF, 6}};
    for (const Lead& l : leads) EXPECT_EQ(l.length, ExtOsd_Utf8CharLength(l.lead)) << int(l.lead);
    struct Case {
        const char* bytes;
        int length;
        int result, index;
    } cases[] = {
        {"", 0, 1, 0},
        {"\xE5", 1, 1, 3},
        {"\xE6\x98", 2, 1, 7},
        {"\xE6\x9C\x9F", 3, 1, 8},
        {"\xE4\xBA\x94\0", 4, 1, 4},
        {"\xE6\x97\xA5\0\0", 5, 1, 6},
        {"\xE5\x85\xAD\0\0\0", 6, 1, 5},
        {"\xE5\x85\xAD\x41\0\0", 6, 0, -1},
        {"a", 1, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        int index = -1;
        EXPECT_EQ(c.result, ExtOsd_GetWeekdayIndex(c.bytes, c.length, &index));
        EXPECT_EQ(c.index, index);
    }
}

// A picture file or buffer: 32 bytes, then (width, height, bitmap)...
std::string OsdPicture(int16_t w, int16_t h, uint8_t fill) {
    std::string out;
    out += static_cast<char>(w & 0xFF);
    out += static_cast<char>((w >> 8) & 0xFF);
    out += static_cast<char>(h & 0xFF);
    out += static_cast<char>((h >> 8) & 0xFF);
    if (w > 0 && h > 0) out += std::string((w * h + 7) / 8, static_cast<char>(fill));
    return out;
}

struct OsdFileResult {
    int result, width, height;
    int64_t length;
    long position;
    std::string log;
};

OsdFileResult OsdReadFile(const std::string& content) {
    FILE* f = tmpfile();
    fwrite(content.data(), 1, content.size(), f);
    OsdFileResult r{};
    testing::internal::CaptureStdout();
    r.result = ExtOsd_GetFileOsdContent(f, 32, &r.width, &r.height, &r.length);
    r.log = testing::internal::GetCapturedStdout();
    r.position = ftell(f);
    fclose(f);
    return r;
}

TEST_F(ExtOsdDrawTest, PictureFiles) {
    const std::string head(32, 'h');
    struct Case {
        const char* name;
        std::string content;
        int result;
        const char* log;
    } cases[] = {
        {"33 bytes", head + "\x64", 0, "Get width error!"},
        {"35 bytes", head + std::string("\x64\x00\x20", 3), 0, "Get height error!"},
        {"negative width", head + OsdPicture(-100, 32, 0xFF), 0, "Get width error!"},
        {"negative height", head + OsdPicture(100, -2, 0xFF), 0, "Get height error!"},
        {"100 x 32", head + OsdPicture(100, 32, 0x5A), 1, "width 100, height 32, len 400!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OsdFileResult r = OsdReadFile(c.content);
        EXPECT_EQ(c.result, r.result);
        EXPECT_NE(std::string::npos, r.log.find(c.log)) << r.log;
        if (c.result == 1) {
            EXPECT_EQ(100, r.width);
            EXPECT_EQ(32, r.height);
            EXPECT_EQ(400, r.length);
            EXPECT_EQ(36, r.position);
        }
    }
    EXPECT_EQ(0, ExtOsd_GetFileOsdContent(nullptr, 16, nullptr, nullptr, nullptr));
}

TEST_F(ExtOsdDrawTest, PictureFromAFileDrawnWithAndWithoutBorder) {
    // 100 x 32, bit i on when i % 3 == 0.
    std::string bits(400, '\0');
    for (int i = 0; i < 3200; i += 3) bits[i / 8] |= static_cast<char>(0x80 >> (i % 8));
    FILE* f = tmpfile();
    const std::string file = std::string(32, 'h') + OsdPicture(100, 32, 0).substr(0, 4) + bits;
    fwrite(file.data(), 1, file.size(), f);
    int w = 0, h = 0;
    int64_t length = 0;
    ASSERT_EQ(1, ExtOsd_GetFileOsdContent(f, 32, &w, &h, &length));
    std::vector<uint8_t> read(static_cast<size_t>(length));
    ASSERT_EQ(read.size(), fread(read.data(), 1, read.size(), f));
    fclose(f);
    for (int border : {0, 1}) {
        SCOPED_TRACE(border);
        OsdCanvas<uint8_t> k(w, h, 1, 1, 2, 3, 0);
        ExtOsd_DrawBitmap(&k.canvas, read.data(), border);
        int next = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int want = 2;
                if (border && (x == 0 || y == 0 || x == w - 1 || y == h - 1)) {
                    want = 2;
                } else {
                    want = next % 3 == 0 ? 1 : 2;
                    ++next;
                }
                ASSERT_EQ(want, k.At(x, y)) << x << "," << y;
            }
        }
    }
}

TEST_F(ExtOsdDrawTest, PictureBuffers) {
    const std::string buffer = std::string(32, 'h') + OsdPicture(100, 32, 0x11) + OsdPicture(150, 48, 0x22);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(buffer.data());
    int w = 0, h = 0;
    int64_t length = 0, offset = 0;
    ASSERT_EQ(1, ExtOsd_GetBufferOsdContent(data, buffer.size(), 48, &w, &h, &length, &offset));
    EXPECT_EQ(150, w);
    EXPECT_EQ(48, h);
    EXPECT_EQ(900, length);
    EXPECT_EQ(440, offset);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, ExtOsd_GetBufferOsdContent(data, buffer.size(), 56, &w, &h, &length, &offset));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("current height is 32!"));
    EXPECT_NE(std::string::npos, log.find("current height is 48!"));
    EXPECT_NE(std::string::npos, log.find("Get width and height error!"));

    struct Case {
        const char* name;
        std::string content;
        const char* log;
    } cases[] = {
        {"36 bytes", std::string(32, 'h') + OsdPicture(0, 0, 0), "Get width and height error!"},
        {"picture past the end", std::string(32, 'h') + OsdPicture(100, 48, 0).substr(0, 50),
         "Get osd content error!"},
        {"negative height", std::string(32, 'h') + OsdPicture(100, -32, 0) + std::string(400, 'x'),
         "Get osd content error!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, ExtOsd_GetBufferOsdContent(reinterpret_cast<const uint8_t*>(c.content.data()),
                                                c.content.size(), 48, &w, &h, &length, &offset));
        std::string text = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, text.find(c.log)) << text;
    }
}

}  // namespace
