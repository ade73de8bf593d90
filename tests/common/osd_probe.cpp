// Draws overlay text on a canvas and writes it as a PGM picture (on 255,
// off 0), for the pytest peers (tesseract, unifont, python3-pil):
//
//   osd_probe text SIZE FORMAT TEXT OUT        ExtOsd_DrawText, canvas as wide
//                                              as the text, SIZE rows
//   osd_probe library LIB INDEX SIZE ZOOM TEXT OUT
//                                              StrOsd_Create over the font
//                                              library LIB (a device path);
//                                              INDEX lines: UTF8HEX OFFSET WIDTH
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "src/base/src/Log.h"
#include "src/common/src/ext_osd_font.h"

namespace {

std::map<std::string, std::pair<int, int>> gOsdIndex;

int OsdProbeLocator(const char* character, int length, int /*size*/, int* offset, int* width) {
    auto it = gOsdIndex.find(std::string(character, length));
    if (it == gOsdIndex.end()) return -1;
    *offset = it->second.first;
    *width = it->second.second;
    return 0;
}

std::string OsdUnhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Text columns: advances for digits, the cell for the rest.
int OsdTextWidth(const std::string& text, int size) {
    int width = 0;
    for (size_t k = 0; k < text.size();) {
        int n = ExtOsd_Utf8CharLength(static_cast<uint8_t>(text[k]));
        char c = text[k];
        bool digit = n == 1 && ((c >= '0' && c <= '9') || c == ':' || c == '-' || c == ' ');
        width += digit ? ExtOsd_GetCharWidth(size) : ExtOsd_GetTableSize(size);
        k += n;
    }
    return width;
}

bool OsdWritePgm(const std::string& path, const ExtOsdCanvas& canvas, const std::vector<uint32_t>& pixels) {
    FILE* out = fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    fprintf(out, "P5\n%d %d\n255\n", canvas.width, canvas.height);
    for (uint32_t p : pixels) fputc(p == 1 ? 255 : 0, out);
    return fclose(out) == 0;
}

ExtOsdCanvas OsdCanvasOver(std::vector<uint32_t>* pixels, int width, int height) {
    pixels->assign(static_cast<size_t>(width) * height, 0);
    ExtOsdCanvas canvas;
    memset(&canvas, 0, sizeof canvas);
    canvas.pixels = pixels->data();
    canvas.width = static_cast<uint16_t>(width);
    canvas.height = static_cast<uint16_t>(height);
    canvas.format = 4;
    canvas.colours.c32[0] = 1;
    return canvas;
}

}  // namespace

int main(int argc, char** argv) {
    Base::LogSetLevel(7);
    std::vector<uint32_t> pixels;
    if (argc == 6 && strcmp(argv[1], "text") == 0) {
        int size = atoi(argv[2]);
        std::string text = argv[4];
        ExtOsdCanvas canvas = OsdCanvasOver(&pixels, OsdTextWidth(text, size), ExtOsd_GetTableSize(size));
        canvas.format = atoi(argv[3]);
        if (canvas.format != 4) {
            fprintf(stderr, "the probe writes 32-bit canvases (format 4)\n");
            return 2;
        }
        ExtOsd_DrawText(&canvas, text.data(), static_cast<int>(text.size()), size, 2);
        return OsdWritePgm(argv[5], canvas, pixels) ? 0 : 1;
    }
    if (argc == 8 && strcmp(argv[1], "library") == 0) {
        std::ifstream index(argv[3]);
        std::string hex;
        int offset = 0, width = 0;
        while (index >> hex >> offset >> width) gOsdIndex[OsdUnhex(hex)] = {offset, width};
        int size = atoi(argv[4]);
        int zoom = atoi(argv[5]);
        std::string text = argv[6];
        int total = 0;
        for (size_t k = 0; k < text.size();) {
            int n = ExtOsd_Utf8CharLength(static_cast<uint8_t>(text[k]));
            auto it = gOsdIndex.find(text.substr(k, n));
            total += (it == gOsdIndex.end() ? 16 : it->second.second) * zoom;
            k += n;
        }
        ExtOsdCanvas canvas = OsdCanvasOver(&pixels, total, size);
        canvas.zoom = zoom;
        // A device path: it resolves under the board root.
        std::string lib = argv[2];
        if (StrOsd_Create(&canvas, text.data(), static_cast<int>(text.size()), size, lib.c_str(),
                          OsdProbeLocator) != 1) {
            return 1;
        }
        return OsdWritePgm(argv[7], canvas, pixels) ? 0 : 1;
    }
    fprintf(stderr, "usage: osd_probe text SIZE 4 TEXT OUT | library LIB INDEX SIZE ZOOM TEXT OUT\n");
    return 2;
}
