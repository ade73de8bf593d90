// Reading and expanding the name bitmap files of the overlays.
#include "device/video/NameBitmapFile.h"

#include <cstdio>
#include <new>

#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/common/src/ext_osd_font.h"

namespace Device {
namespace {

constexpr uint8_t kNameBitmapEdge = 15;

// The caller's function name on the line, as its own logs have it.
#define NAME_BITMAP_LOG(level, ...) \
    (::Base::LogWanted(level) ? ::Base::LogPrint((level), __FILE__, __LINE__, func, __VA_ARGS__) : (void)0)

}  // namespace

NameBitmapResult NameBitmapRead(const char* func, int channel, const std::string& path, int font, int width,
                                int height, uint8_t colour, bool edge, NameBitmap* out) {
    FILE* file = std::fopen(Board::Path(path).c_str(), "rb");
    if (!file) {
        NAME_BITMAP_LOG(8, "Stream %d, open [%s] err \n", channel, path.c_str());
        return NameBitmapResult::kNoFile;
    }
    int w = 0, h = 0;
    int64_t n = 0;
    if (!ExtOsd_GetFileOsdContent(file, font, &w, &h, &n) || w <= 0 || h <= 0 ||
        static_cast<int64_t>(w) * h > static_cast<int64_t>(width) * height || w + 2 > UINT16_MAX ||
        h + 2 > UINT16_MAX || n <= 0 || n > static_cast<int64_t>(w) * h) {
        NAME_BITMAP_LOG(8, "get osd content error!\n");
        std::fclose(file);
        return NameBitmapResult::kBad;
    }
    NAME_BITMAP_LOG(3, "Stream %d, Create %d*%d osd for external osd, nbytes %d\n", channel, w, h,
                    static_cast<int>(n));
    w += 2;
    h += 2;
    NAME_BITMAP_LOG(3, "has border %d*%d\n", w, h);
    const size_t size = static_cast<size_t>(w) * static_cast<size_t>(h);
    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[size]());
    std::unique_ptr<uint8_t[]> bits(new (std::nothrow) uint8_t[static_cast<size_t>(n)]);
    if (!pixels || !bits) {
        NAME_BITMAP_LOG(8, "No enough memory for external osd!\n");
        std::fclose(file);
        return NameBitmapResult::kBad;
    }
    size_t got = std::fread(bits.get(), 1, static_cast<size_t>(n), file);
    std::fclose(file);
    if (got != static_cast<size_t>(n)) {
        NAME_BITMAP_LOG(8, "Failed to read osd.data\n");
        return NameBitmapResult::kBad;
    }
    // The bits are kept apart from the pixels: the edge writer reaches a
    // row ahead, where bits read in place would not yet have been used.
    ExtOsdCanvas canvas{};
    canvas.pixels = pixels.get();
    canvas.width = static_cast<uint16_t>(w);
    canvas.height = static_cast<uint16_t>(h);
    canvas.format = 1;  // 8-bit indexes
    canvas.colours.c8[0] = colour;
    canvas.colours.c8[2] = kNameBitmapEdge;
    canvas.outline = edge ? 1 : 0;
    ExtOsd_DrawBitmap(&canvas, bits.get(), 1);
    out->pixels = std::move(pixels);
    out->w = w;
    out->h = h;
    return NameBitmapResult::kDrawn;
}

}  // namespace Device

#undef NAME_BITMAP_LOG
