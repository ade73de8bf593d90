// Overlay drawing on plain buffers: anchor placement, the pixel writers,
// rectangle fills, outlines, clears and copies in each canvas format, BMP
// files accepted and refused, and bitmaps drawn as colour and as masks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plt/psdk_pixel.h"
#include "plt/psdk_rgn.h"
#include "sim/mi/mi_rgn.h"
#include "tests/plt/plt_fixture.h"
#include "tests/support/test_board.h"

namespace {

TEST(OverlayPlace, AnchorsSizesAndClamps) {
    struct Row {
        const char* name;
        int W, H;
        psdk_anchor anchor;
        psdk_size size;
        psdk_placed want;
    };
    const Row rows[] = {
        {"relative right", 1920, 1080, {1, 0, true, 500, 0}, {false, 200, 50}, {1624, 0, 200, 50}},
        {"pixel left top", 640, 360, {0, 0, false, 10, 20}, {false, 100, 30}, {10, 20, 100, 30}},
        {"pixel bottom right", 640, 360, {1, 1, false, 10, 20}, {false, 100, 30}, {530, 310, 100, 30}},
        {"relative size", 640, 360, {0, 0, true, 5000, 5000}, {true, 5000, 5000}, {320, 180, 320, 180}},
        {"centre", 640, 360, {2, 2, false, 0, 0}, {false, 100, 40}, {270, 160, 100, 40}},
        {"relative centre", 1000, 1000, {2, 2, true, 1000, -1000}, {false, 100, 100}, {550, 350, 100, 100}},
        {"centre wider than picture", 640, 360, {2, 0, false, 0, 0}, {false, 800, 10}, {0, 0, 640, 10}},
        {"past the right edge", 640, 360, {0, 0, false, 600, 0}, {false, 100, 10}, {600, 0, 40, 10}},
        {"offset beyond picture", 640, 360, {0, 0, false, 5000, 9000}, {false, 100, 10}, {640, 360, 0, 0}},
        {"negative offset", 640, 360, {0, 0, false, -50, -5}, {false, 100, 10}, {0, 0, 100, 10}},
        {"huge relative offset", 640, 360, {0, 0, true, 2000000000, 0}, {false, 10, 10}, {640, 0, 0, 10}},
        {"negative size", 640, 360, {0, 0, false, 10, 10}, {false, -5, -5}, {10, 10, 0, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        psdk_placed p = psdk_place(r.W, r.H, r.anchor, r.size);
        EXPECT_EQ(r.want.x, p.x);
        EXPECT_EQ(r.want.y, p.y);
        EXPECT_EQ(r.want.width, p.width);
        EXPECT_EQ(r.want.height, p.height);
    }
}

TEST(OverlayPixels, FormatTranslation) {
    const int want[] = {6, 7, 1, 0, 7, 5, 4, 3, 7, 7};
    for (int code = 0; code < 10; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(want[code], psdk_rgn_format(code));
    }
    EXPECT_EQ(7, psdk_rgn_format(-1));
}

psdk_pixel_writer Writer(std::vector<uint8_t>& buf, uint32_t stride, uint32_t w, uint32_t h) {
    psdk_pixel_writer wr{};
    wr.row = wr.cursor = buf.data();
    wr.stride = stride;
    wr.width = w;
    wr.height = h;
    return wr;
}

TEST(OverlayPixels, WritersBytesAndAlpha) {
    struct Row {
        const char* name;
        int (*write)(psdk_pixel_writer*, int, int, uint32_t);
        uint8_t alpha;
        uint32_t value;
        std::vector<uint8_t> want;
    };
    const Row rows[] = {
        {"colour writer", psdk_write_color, 200, 0x00112233, {0x33, 0x22, 0x11, 200}},
        {"text writer half coverage", psdk_write_text, 255, 128, {0xAA, 0xBB, 0xCC, 128}},
        {"text writer full coverage, half alpha", psdk_write_text, 128, 255, {0xAA, 0xBB, 0xCC, 128}},
        {"text writer uses only the low byte", psdk_write_text, 255, 0x1200, {0xAA, 0xBB, 0xCC, 0}},
        {"4-bit writer low nibble only", psdk_write_4bit, 255, 0x0F, {0}},
        {"4-bit writer full", psdk_write_4bit, 255, 0xF0, {143}},
        {"4-bit writer half alpha", psdk_write_4bit, 128, 0xF0, {128 + 7}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> buf(4, 0xEE);
        psdk_pixel_writer wr = Writer(buf, 4, 1, 1);
        wr.color[0] = 0xAA;
        wr.color[1] = 0xBB;
        wr.color[2] = 0xCC;
        wr.alpha = r.alpha;
        EXPECT_EQ(0, r.write(&wr, 0, 0, r.value));
        EXPECT_EQ(r.want, std::vector<uint8_t>(buf.begin(), buf.begin() + r.want.size()));
        EXPECT_EQ(buf.data() + r.want.size(), wr.cursor);
    }
}

TEST(OverlayPixels, RowsAdvanceAndOutsidePixelsAreSkipped) {
    // A 3x3 walk into a 2x2 area of a 4-wide canvas: the third column and
    // row write nothing and nothing lands outside the area.
    std::vector<uint8_t> buf(4 * 3, 0);
    psdk_pixel_writer wr = Writer(buf, 4, 2, 2);
    wr.alpha = 255;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) psdk_write_4bit(&wr, x, y, 0x10 * (1 + x + 3 * y));
    }
    const std::vector<uint8_t> want = {0x81, 0x82, 0, 0, 0x84, 0x85, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(want, buf);
}

// A canvas over a buffer of exactly its size, so a write outside it trips
// the address sanitizer.
struct Canvas {
    Canvas(int format, uint32_t w, uint32_t h, uint32_t stride) : pixels(stride * h, 0) {
        c = psdk_canvas{pixels.data(), w, h, stride, format};
    }
    std::vector<uint8_t> pixels;
    psdk_canvas c;
};

// Renders a canvas as one character per byte ('.' for 0) per row.
std::string Picture(const Canvas& cv) {
    std::string out;
    for (uint32_t y = 0; y < cv.c.height; ++y) {
        for (uint32_t i = 0; i < cv.c.stride; ++i) {
            uint8_t b = cv.pixels[y * cv.c.stride + i];
            out += b == 0 ? '.' : static_cast<char>(b < 10 ? '0' + b : (b == 0x77 ? '#' : '?'));
        }
        out += '\n';
    }
    return out;
}

TEST(OverlayCanvas, FillOutlineClearAndCopyInI8) {
    Canvas cv(E_MI_RGN_PIXEL_FORMAT_I8, 8, 6, 8);
    psdk_rect r{1, 1, 6, 4};
    ASSERT_EQ(0, rgn_draw_rect(&cv.c, &r, 7, 1));
    EXPECT_EQ("........\n"
              ".777777.\n"
              ".7....7.\n"
              ".7....7.\n"
              ".777777.\n"
              "........\n",
              Picture(cv));
    psdk_rect inner{2, 2, 4, 2};
    ASSERT_EQ(0, rgn_fill_rect(&cv.c, &inner, 3));
    psdk_rect edge{6, 4, 10, 10};  // reaches past the corner: clipped to 2x2
    ASSERT_EQ(0, rgn_fill_rect(&cv.c, &edge, 5));
    EXPECT_EQ(2u, edge.width);
    EXPECT_EQ(2u, edge.height);
    EXPECT_EQ("........\n"
              ".777777.\n"
              ".733337.\n"
              ".733337.\n"
              ".7777755\n"
              "......55\n",
              Picture(cv));
    psdk_rect clear{0, 0, 4, 3};
    ASSERT_EQ(0, rgn_clear_rect(&cv.c, &clear));
    const uint8_t src[] = {1, 2, 3, 4, 5, 6};  // two rows of three
    psdk_rect copy{6, 0, 3, 2};                // one column off the edge
    ASSERT_EQ(0, rgn_copy_bitmap(&cv.c, &copy, src, 3));
    EXPECT_EQ("......12\n"
              "....7745\n"
              "....337.\n"
              ".733337.\n"
              ".7777755\n"
              "......55\n",
              Picture(cv));
}

TEST(OverlayCanvas, OutlineThicknessLargerThanTheBox) {
    Canvas cv(E_MI_RGN_PIXEL_FORMAT_I8, 4, 4, 4);
    psdk_rect r{0, 0, 3, 3};
    ASSERT_EQ(0, rgn_draw_rect(&cv.c, &r, 7, 6));
    EXPECT_EQ("777.\n777.\n777.\n....\n", Picture(cv));
}

TEST(OverlayCanvas, PixelSizesOfEachFormat) {
    struct Row {
        const char* name;
        int format;
        uint32_t stride;  // for a 4-wide canvas
        uint32_t value;
        std::vector<uint8_t> row;  // first row after filling pixels 1..2
    };
    const Row rows[] = {
        {"ARGB8888", E_MI_RGN_PIXEL_FORMAT_ARGB8888, 16, 0x11223344,
         {0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0}},
        {"ARGB1555", E_MI_RGN_PIXEL_FORMAT_ARGB1555, 8, 0x8421, {0, 0, 0x21, 0x84, 0x21, 0x84, 0, 0}},
        {"ARGB4444", E_MI_RGN_PIXEL_FORMAT_ARGB4444, 8, 0xF00F, {0, 0, 0x0F, 0xF0, 0x0F, 0xF0, 0, 0}},
        {"I8", E_MI_RGN_PIXEL_FORMAT_I8, 4, 9, {0, 9, 9, 0}},
        // I4 fills whole bytes: pixels 1..2 start at byte 0 and fill one.
        {"I4", E_MI_RGN_PIXEL_FORMAT_I4, 2, 0x3, {0x33, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Canvas cv(r.format, 4, 2, r.stride);
        psdk_rect rect{1, 0, 2, 1};
        ASSERT_EQ(0, rgn_fill_rect(&cv.c, &rect, r.value));
        EXPECT_EQ(r.row, std::vector<uint8_t>(cv.pixels.begin(), cv.pixels.begin() + r.stride));
        psdk_rect all{0, 0, 4, 2};
        ASSERT_EQ(0, rgn_clear_rect(&cv.c, &all));
        EXPECT_EQ(std::vector<uint8_t>(cv.pixels.size(), 0), cv.pixels);
    }
    Canvas rgb565(E_MI_RGN_PIXEL_FORMAT_RGB565, 4, 2, 8);
    psdk_rect rect{0, 0, 1, 1};
    EXPECT_EQ(-1, rgn_fill_rect(&rgb565.c, &rect, 1));
    EXPECT_EQ(-1, rgn_draw_rect(&rgb565.c, &rect, 1, 1));
    EXPECT_EQ(-1, rgn_clear_rect(&rgb565.c, &rect));
    const uint8_t src[4] = {};
    EXPECT_EQ(-2, rgn_copy_bitmap(&rgb565.c, &rect, src, 1));
}

TEST(OverlayCanvas, OriginOutsideTheCanvasWritesNothing) {
    // canvas width - x would wrap for these origins and reach past the
    // buffer; each draws nothing instead.
    const psdk_rect origins[] = {{8, 0, 4, 4}, {0, 6, 4, 4}, {100000, 3, 4, 4}, {3, 0xFFFFFFF0u, 4, 4}};
    for (const psdk_rect& o : origins) {
        SCOPED_TRACE(std::to_string(o.x) + "," + std::to_string(o.y));
        for (int format : {E_MI_RGN_PIXEL_FORMAT_I8, E_MI_RGN_PIXEL_FORMAT_ARGB8888, E_MI_RGN_PIXEL_FORMAT_I4}) {
            uint32_t stride = format == E_MI_RGN_PIXEL_FORMAT_ARGB8888 ? 32 : format == E_MI_RGN_PIXEL_FORMAT_I8 ? 8 : 4;
            Canvas cv(format, 8, 6, stride);
            psdk_rect r = o;
            EXPECT_EQ(0, rgn_fill_rect(&cv.c, &r, 7));
            EXPECT_EQ(0u, r.width);
            r = o;
            EXPECT_EQ(0, rgn_draw_rect(&cv.c, &r, 7, 2));
            r = o;
            EXPECT_EQ(0, rgn_clear_rect(&cv.c, &r));
            r = o;
            const std::vector<uint8_t> src(4 * 4 * 4, 1);
            EXPECT_EQ(-1, rgn_copy_bitmap(&cv.c, &r, src.data(), 4));
            EXPECT_EQ(std::vector<uint8_t>(cv.pixels.size(), 0), cv.pixels);
        }
    }
}

using PltTest::Bmp;

TEST(OverlayBitmap, FilesAcceptedAndRefused) {
    std::string truncated = Bmp(4, 3, 24);
    truncated.resize(truncated.size() - 1);
    std::string offsetPast = Bmp(2, 2, 24);
    offsetPast[10] = static_cast<char>(0xF0);
    std::string notBm = Bmp(2, 2, 24);
    notBm[1] = 'X';
    std::string eightBit = Bmp(4, 2, 24);
    eightBit[28] = 8;
    struct Row {
        const char* name;
        std::string bytes;  // empty name of file: none written
        int want;
        const char* log;
        psdk_bitmap_info info;
    };
    const Row rows[] = {
        {"24-bit", Bmp(3, 2, 24), 0, "res(3x2), bitcount(24)", {3, 2, PSDK_PIXEL_FORMAT_RGB888}},
        {"32-bit", Bmp(3, 2, 32), 0, "res(3x2), bitcount(32)", {3, 2, PSDK_PIXEL_FORMAT_ARGB8888}},
        {"8-bit", eightBit, -1, "only support 24bit and 32bit right now!", {}},
        {"not BM", notBm, -1, "not a valid bitmap file!", {}},
        {"empty", "", -1, "failed to mmap bitmap file: ", {}},
        {"shorter than the headers", Bmp(1, 1, 24).substr(0, 40), -1, "bitmap file too short: 40 bytes", {}},
        {"truncated pixels", truncated, -1, "bitmap pixel data past the end of the file", {}},
        {"pixel offset past the end", offsetPast, -1, "bitmap pixel data past the end of the file", {}},
        {"top-down", Bmp(2, 2, 24, 2, -2), -1, "invalid bitmap size: 2x-2", {}},
        {"zero width", Bmp(2, 2, 24, 0, 2), -1, "invalid bitmap size: 0x2", {}},
        {"huge", Bmp(2, 2, 32, 0x7FFFFFFF, 0x7FFFFFFF), -1, "bitmap pixel data past the end of the file", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TestSupport::WriteBoardFile("/tmp/logo.bmp", r.bytes);
        size_t mark = PltTest::LogMark();
        psdk_bitmap* b = nullptr;
        ASSERT_EQ(r.want, psdk_bitmap_open(&b, "/tmp/logo.bmp"));
        std::string log = PltTest::LogSince(mark);
        EXPECT_TRUE(PltTest::Logged(log, "open bitmap file: /tmp/logo.bmp\n")) << log;
        EXPECT_TRUE(PltTest::Logged(log, r.log)) << log;
        if (r.want != 0) continue;
        psdk_bitmap_info info{};
        psdk_bitmap_get_info(b, &info);
        EXPECT_EQ(r.info.width, info.width);
        EXPECT_EQ(r.info.height, info.height);
        EXPECT_EQ(r.info.format, info.format);
        uint32_t v = 0;
        ASSERT_EQ(0, psdk_bitmap_get_pixel(b, 2, 1, &v));  // top row first
        EXPECT_EQ(r.info.format == PSDK_PIXEL_FORMAT_RGB888 ? 0x804012u : 0xFF804012u, v);
        EXPECT_EQ(-1, psdk_bitmap_get_pixel(b, 3, 0, &v));
        EXPECT_EQ(0, psdk_bitmap_close(b));
    }
    psdk_bitmap* b = nullptr;
    EXPECT_EQ(-1, psdk_bitmap_open(&b, "/tmp/no-such-logo.bmp"));
}

struct OpenBitmap {
    explicit OpenBitmap(const std::string& bytes) {
        TestSupport::WriteBoardFile("/tmp/draw.bmp", bytes);
        EXPECT_EQ(0, psdk_bitmap_open(&b, "/tmp/draw.bmp"));
    }
    ~OpenBitmap() { psdk_bitmap_close(b); }
    psdk_bitmap* b = nullptr;
};

TEST(OverlayBitmap, ColourDrawClipsAtTheCanvasEdge) {
    OpenBitmap bmp(Bmp(3, 2, 24));
    ASSERT_NE(nullptr, bmp.b);
    Canvas cv(E_MI_RGN_PIXEL_FORMAT_ARGB8888, 4, 3, 16);
    psdk_rect r{2, 1, 3, 2};  // one column past the right edge
    ASSERT_EQ(0, _rgn_draw_bitmap(&cv.c, bmp.b, &r, 0, 0x90));
    EXPECT_EQ(2u, r.width);
    auto at = [&](int x, int y) {
        const uint8_t* p = &cv.pixels[y * 16 + x * 4];
        return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
    };
    EXPECT_EQ(0x90804000u, at(2, 1));
    EXPECT_EQ(0x90804001u, at(3, 1));
    EXPECT_EQ(0x90804010u, at(2, 2));
    EXPECT_EQ(0x90804011u, at(3, 2));
    EXPECT_EQ(0u, at(1, 1));
    EXPECT_EQ(0u, at(2, 0));
}

TEST(OverlayBitmap, MaskDrawsPaletteIndexesOrColouredAlpha) {
    // Blue bytes 0x00, 0xF0 / 0x0F, 0x80 (bits 4..7 are the level).
    std::string bytes = Bmp(2, 2, 24);
    const size_t px = 54;
    bytes[px + 0] = 0x0F;                    // picture (0, 1)
    bytes[px + 3] = static_cast<char>(0x80); // picture (1, 1)
    bytes[px + 8] = 0x00;                    // picture (0, 0)
    bytes[px + 11] = static_cast<char>(0xF0);// picture (1, 0)
    OpenBitmap bmp(bytes);
    ASSERT_NE(nullptr, bmp.b);

    Canvas i8(E_MI_RGN_PIXEL_FORMAT_I8, 2, 2, 2);
    psdk_rect r{0, 0, 2, 2};
    ASSERT_EQ(0, _rgn_draw_bitmap_alpha(&i8.c, bmp.b, &r, 0xFFFFFF, 255));
    EXPECT_EQ((std::vector<uint8_t>{0, 143, 0, 136}), i8.pixels);

    Canvas argb(E_MI_RGN_PIXEL_FORMAT_ARGB8888, 2, 2, 8);
    r = psdk_rect{0, 0, 2, 2};
    ASSERT_EQ(0, _rgn_draw_bitmap_alpha(&argb.c, bmp.b, &r, 0x112233, 255));
    EXPECT_EQ((std::vector<uint8_t>{0x33, 0x22, 0x11, 0, 0x33, 0x22, 0x11, 0xF0, 0x33, 0x22, 0x11, 0x0F, 0x33, 0x22,
                                    0x11, 0x80}),
              argb.pixels);
}

TEST(OverlayBitmap, UnsupportedCanvasesAndBitmapsAreRefused) {
    OpenBitmap b24(Bmp(2, 2, 24));
    OpenBitmap b32(Bmp(2, 2, 32));
    ASSERT_NE(nullptr, b24.b);
    ASSERT_NE(nullptr, b32.b);
    struct Row {
        const char* name;
        int format;
        psdk_bitmap* bitmap;
        bool mask;
        const char* log;
    };
    const Row rows[] = {
        {"colour into I8", E_MI_RGN_PIXEL_FORMAT_I8, b24.b, false,
         "only support E_MI_RGN_PIXEL_FORMAT_ARGB8888 for bitmap layer."},
        {"32-bit colour", E_MI_RGN_PIXEL_FORMAT_ARGB8888, b32.b, false,
         "only support PSDK_PIXEL_FORMAT_RGB888 for bitmap."},
        {"mask into RGB565", E_MI_RGN_PIXEL_FORMAT_RGB565, b24.b, true, "format 5 not support for bitmap layer."},
        // 2-byte canvases would be overrun by the 4-byte mask writes.
        {"mask into ARGB1555", E_MI_RGN_PIXEL_FORMAT_ARGB1555, b24.b, true,
         "format 0 not support for bitmap layer."},
        {"mask into I4", E_MI_RGN_PIXEL_FORMAT_I4, b24.b, true, "format 3 not support for bitmap layer."},
        {"32-bit mask", E_MI_RGN_PIXEL_FORMAT_I8, b32.b, true, "only support PSDK_PIXEL_FORMAT_RGB888 for bitmap."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Canvas cv(r.format, 2, 2, 8);
        psdk_rect rect{0, 0, 2, 2};
        size_t mark = PltTest::LogMark();
        int rc = r.mask ? _rgn_draw_bitmap_alpha(&cv.c, r.bitmap, &rect, 0, 255)
                        : _rgn_draw_bitmap(&cv.c, r.bitmap, &rect, 0, 255);
        EXPECT_EQ(-1, rc);
        EXPECT_TRUE(PltTest::Logged(PltTest::LogSince(mark), r.log));
        EXPECT_EQ(std::vector<uint8_t>(cv.pixels.size(), 0), cv.pixels);
    }
}

}  // namespace
