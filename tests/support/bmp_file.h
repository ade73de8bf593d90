// BMP files for tests of the overlay code: 24 or 32 bits per pixel, rows
// bottom-up padded to 4 bytes; pixel (x, y) is blue x + 16 y, green 0x40,
// red 0x80. The header may state another size than the pixels written
// (stored*), for the refusal cases.
#pragma once

#include <cstdint>
#include <string>

namespace TestSupport {

std::string Bmp(int32_t width, int32_t height, int bits, int32_t storedWidth, int32_t storedHeight);
inline std::string Bmp(int32_t width, int32_t height, int bits) { return Bmp(width, height, bits, width, height); }

}  // namespace TestSupport
