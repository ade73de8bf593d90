// Overlay pictures as the encoder service reads them: the input is the
// picture file (board file "/tmp/osd.bin", read by ExtOsd_GetFileOsdContent)
// and also the buffer of pictures (ExtOsd_GetBufferOsdContent, asked for
// each font size); every picture found is drawn with ExtOsd_DrawBitmap on a
// canvas of its size, with and without the border flag.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/common/src/ext_osd_font.h"

namespace {

// Larger pictures are valid but only slow the search down.
constexpr int64_t kOsdFuzzMaxPixels = 1 << 16;

void OsdFuzzDraw(int width, int height, const uint8_t* bits, int64_t length) {
    if (static_cast<int64_t>(width) * height > kOsdFuzzMaxPixels) return;
    if (length != (static_cast<int64_t>(width) * height + 7) / 8) FuzzSupport::Fail("bitmap length");
    std::vector<uint16_t> pixels(static_cast<size_t>(width) * height + 1, 0);
    ExtOsdCanvas canvas;
    memset(&canvas, 0, sizeof canvas);
    canvas.pixels = pixels.data();
    canvas.width = static_cast<uint16_t>(width);
    canvas.height = static_cast<uint16_t>(height);
    canvas.format = 2;
    canvas.colours.c16[0] = 0xFFFF;
    canvas.outline = 1;
    canvas.colours.c16[2] = 0x8000;
    // The bitmap sits in a buffer of exactly its length.
    std::vector<uint8_t> exact(bits, bits + length);
    ExtOsd_DrawBitmap(&canvas, exact.data(), 0);
    ExtOsd_DrawBitmap(&canvas, exact.data(), 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (Base::LogSetLevel(7), true);
    (void)quiet;
    const std::string content(reinterpret_cast<const char*>(data), size);
    FuzzSupport::WriteBoardFile("/tmp/osd.bin", content);
    FILE* file = fopen(Board::Path("/tmp/osd.bin").c_str(), "rb");
    if (file == nullptr) FuzzSupport::Fail("board file");
    int width = -1, height = -1;
    int64_t length = -1;
    if (ExtOsd_GetFileOsdContent(file, 48, &width, &height, &length) == 1) {
        if (width < 0 || height < 0 || ftell(file) != 36) FuzzSupport::Fail("file picture header");
        std::vector<uint8_t> bits(static_cast<size_t>(length > 0 ? length : 0));
        if (length > 0 && length <= kOsdFuzzMaxPixels &&
            fread(bits.data(), 1, bits.size(), file) == bits.size()) {
            OsdFuzzDraw(width, height, bits.data(), length);
        }
    }
    fclose(file);
    for (int fontSize : {16, 32, 48, 56, 60, 64, 68, 74, 0}) {
        int64_t offset = -1;
        if (ExtOsd_GetBufferOsdContent(data, size, fontSize, &width, &height, &length, &offset) != 1) {
            continue;
        }
        if (height != fontSize || offset < 36 || length < 0 ||
            static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) > size) {
            FuzzSupport::Fail("buffer picture outside the buffer");
        }
        OsdFuzzDraw(width, height, data + offset, length);
    }
    return 0;
}
