// Cost of one refresh of the time overlay (text formatted, drawn into the
// channel's buffer, the layer erased and the buffer copied onto it) on the
// simulated chip's main stream at widths 640, 1280 and 1920, beside a
// memcpy of the same canvas bytes in the same run, as a ratio. The channel
// threads run it several times a second on every stream.
//
//   encoder_osd_bench [--rounds N] [--passes N] [--widths 640,1280,1920]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/figure.h"
#include "device/video/VideoEncoder.h"
#include "plt/psdk_config.h"
#include "plt/psdk_osd.h"
#include "plt/psdk_sys.h"
#include "plt/psdk_video.h"
#include "src/common/src/ext_osd_font.h"
#include "tests/device/device_services.h"
#include "tests/support/test_board.h"

namespace {


bool EoBenchWidth(int width, int rounds, int passes) {
    const int height = width * 9 / 16;
    psdk_params_reset();
    g_psdk_config->sensor_name = "gc2063";
    for (int e : {PSDK_ENTRY_MAIN_SUPER_HIGH, PSDK_ENTRY_MAIN_NORMAL, PSDK_ENTRY_MAIN_LOW}) {
        g_psdk_config->streams[e].width = width;
        g_psdk_config->streams[e].height = height;
    }
    g_psdk_config->streams[PSDK_ENTRY_SNAPSHOT].width = 320;
    g_psdk_config->streams[PSDK_ENTRY_SNAPSHOT].height = 180;
    if (psdk_sys_start() != 0 || psdk_init("/opt/pelux", "/etc/conf", "QN-C21") != 0 || psdk_video_start() != 0) {
        std::fprintf(stderr, "pipeline at %d x %d did not start\n", width, height);
        return false;
    }
    g_psdk_device_caps->watermark = 0x04;
    bool ok = true;
    {
        auto encoder = std::make_unique<Device::CVideoEncoder>();
        encoder->StartOverlays();
        encoder->AttachOsd(0);
        const int font = ExtOsd_GetFontSize(width);
        const size_t bytes = static_cast<size_t>((19 * ExtOsd_GetCharWidth(font) + 7) / 8 * 8) * font;
        std::vector<uint8_t> from(bytes, 7), to(bytes);
        const double ours = BenchSupport::BestMicrosPerCall(rounds, passes, [&] { ok = encoder->UpdateTimeOsd(0) && ok; });
        const double copy = BenchSupport::BestMicrosPerCall(rounds, passes, [&] {
            from[0] = static_cast<uint8_t>(from[0] + 1);
            std::memcpy(to.data(), from.data(), bytes);
        });
        std::printf("width %d: refresh %.1f us, memcpy of %zu bytes %.3f us\n", width, ours, bytes, copy);
        BenchSupport::PrintFigure("time overlay refresh on a " + std::to_string(width) + "-wide stream (" +
                                      std::to_string(bytes) + " canvas bytes)",
                                  "us", BenchSupport::Better::kLower, ours, "memcpy of the canvas bytes", copy);
        encoder->DetachOsd(0);
    }
    psdk_video_stop();
    psdk_sys_stop();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 200;
    int passes = 5;
    std::string widths = "640,1280,1920";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--passes") == 0) passes = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--widths") == 0) widths = argv[i + 1];
    }
    if (rounds < 1 || passes < 1) {
        std::fprintf(stderr, "usage: encoder_osd_bench [--rounds N] [--passes N] [--widths W,...]\n");
        return 2;
    }
    TestSupport::MakeFreshBoard();
    if (!DeviceTest::StartServices("device.log", 7)) return 1;
    int status = 0;
    size_t pos = 0;
    while (pos < widths.size()) {
        size_t comma = widths.find(',', pos);
        const int width = std::atoi(widths.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos).c_str());
        pos = comma == std::string::npos ? widths.size() : comma + 1;
        if (width < 320 || width > 3840) {
            std::fprintf(stderr, "bad width %d\n", width);
            status = 1;
            continue;
        }
        if (!EoBenchWidth(width, rounds, passes)) status = 1;
    }
    return status;
}
