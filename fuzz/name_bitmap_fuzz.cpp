// Camera-name bitmap files as the overlay code reads them (the cloud puts
// them in place): the input is the file "/etc/conf/ext_640", read for a
// 640 x 360 and a 1920 x 1080 picture. A file drawn fits the picture, has
// its one-pixel frame, and holds only the three indexes of the drawing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "device/video/NameBitmapFile.h"
#include "fuzz/support/fuzz_support.h"
#include "src/base/src/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Base::LogSetLevel(9);
    FuzzSupport::WriteBoardFile("/etc/conf/ext_640", std::string(reinterpret_cast<const char*>(data), size));
    const struct {
        int width, height, font;
    } pictures[] = {{640, 360, 16}, {1920, 1080, 48}};
    for (const auto& p : pictures) {
        Device::NameBitmap bitmap;
        Device::NameBitmapResult r =
            Device::NameBitmapRead("ExtOSDUpdate", 0, "/etc/conf/ext_640", p.font, p.width, p.height, 5, true, &bitmap);
        if (r == Device::NameBitmapResult::kNoFile) FuzzSupport::Fail("file written but not found");
        if (r != Device::NameBitmapResult::kDrawn) continue;
        if (bitmap.w < 3 || bitmap.h < 3) FuzzSupport::Fail("no room inside the frame");
        if (static_cast<int64_t>(bitmap.w - 2) * (bitmap.h - 2) > static_cast<int64_t>(p.width) * p.height) {
            FuzzSupport::Fail("larger than the picture");
        }
        for (int y = 0; y < bitmap.h; ++y) {
            for (int x = 0; x < bitmap.w; ++x) {
                uint8_t v = bitmap.pixels[static_cast<size_t>(y) * bitmap.w + x];
                if (v != 0 && v != 5 && v != 15) FuzzSupport::Fail("stray index");
                bool frame = x == 0 || y == 0 || x == bitmap.w - 1 || y == bitmap.h - 1;
                if (frame && v == 5) FuzzSupport::Fail("lit frame");
            }
        }
    }
    return 0;
}
