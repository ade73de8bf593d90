#include "tests/support/bmp_file.h"

namespace TestSupport {

std::string Bmp(int32_t width, int32_t height, int bits, int32_t storedWidth, int32_t storedHeight) {
    uint32_t stride = (static_cast<uint32_t>(width) * bits / 8 + 3) / 4 * 4;
    std::string px;
    for (int fy = 0; fy < height; ++fy) {
        int y = height - 1 - fy;
        std::string row(stride, '\0');
        for (int x = 0; x < width; ++x) {
            row[x * bits / 8] = static_cast<char>(x + 16 * y);
            row[x * bits / 8 + 1] = 0x40;
            row[x * bits / 8 + 2] = static_cast<char>(0x80);
            if (bits == 32) row[x * 4 + 3] = static_cast<char>(0xFF);
        }
        px += row;
    }
    std::string h(54, '\0');
    auto le32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + i] = static_cast<char>(v >> (8 * i));
    };
    h[0] = 'B';
    h[1] = 'M';
    le32(2, static_cast<uint32_t>(54 + px.size()));
    le32(10, 54);
    le32(14, 40);
    le32(18, static_cast<uint32_t>(storedWidth));
    le32(22, static_cast<uint32_t>(storedHeight));
    h[26] = 1;
    h[28] = static_cast<char>(bits);
    return h + px;
}

}  // namespace TestSupport
