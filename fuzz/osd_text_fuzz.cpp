// Overlay text over random bytes: ExtOsd_DrawText (mode 2) and
// StrOsd_Create with the built-in fonts. The first four bytes choose the
// font size (one of the eight, or any byte), the pixel format, the outline
// and overwrite mode, and the canvas size (narrower, wider, shorter or
// taller than the text); the rest is the text. Canvases hold exactly their
// pixels, so any write or glyph read outside them is reported.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "src/base/src/Log.h"
#include "src/common/src/ext_osd_font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (Base::LogSetLevel(7), true);
    (void)quiet;
    if (size < 4) return 0;
    static const int kSizes[] = {16, 32, 48, 56, 60, 64, 68, 74};
    const int fontSize = (data[0] & 0x80) != 0 ? data[0] & 0x7F : kSizes[data[0] & 7];
    const int format = data[1] & 7;
    const int width = 1 + (data[2] & 0x7F) * 4;
    const int height = 1 + (data[3] & 0x7F);
    const char* text = reinterpret_cast<const char*>(data + 4);
    const int length = static_cast<int>(size - 4);
    const size_t pixelBytes = format == 0 ? 1 : format == 1 ? 1 : format <= 3 ? 2 : 4;
    // The 4-bit format keeps stride / 2 bytes a row: an even stride.
    const int stride = format == 0 ? width + (width & 1) : width;
    std::vector<uint8_t> pixels(format == 0 ? static_cast<size_t>(stride / 2) * height
                                            : pixelBytes * stride * height);
    ExtOsdCanvas canvas;
    memset(&canvas, 0, sizeof canvas);
    canvas.pixels = pixels.data();
    canvas.width = static_cast<uint16_t>(width);
    canvas.height = static_cast<uint16_t>(height);
    canvas.stride = static_cast<uint16_t>(stride);
    canvas.format = format;
    canvas.outline = (data[1] & 8) != 0;
    canvas.overwriteMode = (data[1] >> 4) & 3;
    canvas.colours.c32[0] = 0xFFFFFFFF;
    canvas.colours.c32[2] = 0x11111111;
    canvas.firstColumn = static_cast<uint16_t>(data[2] & 0x80 ? data[3] : 0);
    if (ExtOsd_DrawText(&canvas, text, length, fontSize, 2) != 1) FuzzSupport::Fail("text refused");
    canvas.zoom = data[3] & 7;
    if (StrOsd_Create(&canvas, text, length, fontSize, nullptr, nullptr) != 1) {
        FuzzSupport::Fail("built-in text refused");
    }
    std::vector<uint16_t> bare(static_cast<size_t>(width) * height);
    ExtOsd_DrawDigits16(text, length, fontSize, bare.data(), width, height, canvas.outline, 0x1111);
    (void)strlen_utf8(std::string(text, length).c_str());
    return 0;
}
