// A name bitmap file (camera name "ext_<width>", name-list "ext_<width>_<n>":
// 32 reserved bytes, 16-bit width and height, then one bit per pixel) read
// and expanded into palette indexes with a one-pixel frame, ready for an
// 8-bit overlay layer. The camera-name files come from the cloud: sizes
// that are not positive or larger than the picture are refused before
// anything is allocated.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Device {

struct NameBitmap {
    std::unique_ptr<uint8_t[]> pixels;  // w x h palette indexes
    int w = 0;                          // with the frame
    int h = 0;
};

enum class NameBitmapResult { kDrawn, kNoFile, kBad };

// Reads device path `path` for a picture of width x height; `font` goes to
// the header reader; set bits take `colour`, their edge (when `edge`) index
// 15, the rest 0. Logs carry `func` and `channel` as the overlay code's do.
NameBitmapResult NameBitmapRead(const char* func, int channel, const std::string& path, int font, int width,
                                int height, uint8_t colour, bool edge, NameBitmap* out);

}  // namespace Device
