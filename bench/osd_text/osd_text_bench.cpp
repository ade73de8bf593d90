// Cost of drawing the time line overlay: ExtOsd_DrawText of
// "2024-03-01 12:30:45 星期五" at sizes 48 and 74 in each pixel format,
// beside a plain fill of the same canvas in the same run, as a ratio. The
// encoder service redraws it every second per stream.
//
//   osd_text_bench [--rounds N] [--passes N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/figure.h"
#include "src/base/src/Log.h"
#include "src/common/src/ext_osd_font.h"

namespace {

const char kOsdBenchText[] = "2024-03-01 12:30:45 \xE6\x98\x9F\xE6\x9C\x9F\xE4\xBA\x94";


}  // namespace

int main(int argc, char** argv) {
    int rounds = 200;
    int passes = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--passes") == 0) passes = std::atoi(argv[i + 1]);
    }
    if (rounds < 1 || passes < 1) {
        std::fprintf(stderr, "usage: osd_text_bench [--rounds N] [--passes N]\n");
        return 2;
    }
    Base::LogSetLevel(7);
    const int length = static_cast<int>(std::strlen(kOsdBenchText));
    struct Format {
        int index;
        const char* name;
        int bytes;
    } formats[] = {{0, "4-bit", 0}, {1, "8-bit", 1}, {2, "16-bit", 2}, {4, "32-bit", 4}};
    for (int size : {48, 74}) {
        const int width = 19 * ExtOsd_GetCharWidth(size) + 3 * size;
        for (const Format& f : formats) {
            const size_t bytes = f.bytes == 0 ? static_cast<size_t>(width) / 2 * size
                                              : static_cast<size_t>(width) * size * f.bytes;
            std::vector<uint8_t> pixels(bytes);
            ExtOsdCanvas canvas;
            std::memset(&canvas, 0, sizeof canvas);
            canvas.pixels = pixels.data();
            canvas.width = static_cast<uint16_t>(width);
            canvas.height = static_cast<uint16_t>(size);
            canvas.format = f.index;
            canvas.colours.c32[0] = 0xFFFFFFFF;
            canvas.outline = 1;
            canvas.colours.c32[2] = 0x80808080;
            const double ours = BenchSupport::BestMicrosPerCall(rounds, passes, [&] {
                ExtOsd_DrawText(&canvas, kOsdBenchText, length, size, 2);
            });
            const double fill = BenchSupport::BestMicrosPerCall(rounds, passes, [&] {
                std::memset(pixels.data(), static_cast<int>(pixels[0] + 1), pixels.size());
            });
            std::printf("size %d %s: %.1f us, fill %.2f us\n", size, f.name, ours, fill);
            BenchSupport::PrintFigure("time line overlay at size " + std::to_string(size) + ", " +
                                          f.name + " canvas " + std::to_string(width) + " x " +
                                          std::to_string(size),
                                      "us", BenchSupport::Better::kLower, ours,
                                      "plain fill of the same canvas", fill);
        }
    }
    return 0;
}
