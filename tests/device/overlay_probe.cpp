// The encoder's overlays on live encoded pictures, for the Python peer test:
// the device box of the board, a 640 x 360 main stream, the time on, a
// camera-name bitmap and privacy regions; the main stream's first picture is
// taken with the regions set and again after they are cleared.
//
//   overlay_probe DIR    (DIR/covered.h265, DIR/cleared.h265, DIR/time.idx,
//                         DIR/name.idx: the shown canvases, one byte a pixel)
// Prints one JSON object: the time font and character width, and per canvas
// its size and the place the chip shows it at.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/video/VideoEncoder.h"
#include "plt/psdk_config.h"
#include "plt/psdk_context.h"
#include "plt/psdk_osd.h"
#include "plt/psdk_venc.h"
#include "plt/psdk_video.h"
#include "sim/mi/sim_control.h"
#include "src/cg/board/board_root.h"
#include "src/common/src/ext_osd_font.h"
#include "tests/device/device_services.h"

namespace {

constexpr int kTimeLayer = 4;
constexpr int kNameLayer = 3;

[[noreturn]] void OverlayProbeFail(const std::string& what) {
    std::fprintf(stderr, "overlay_probe: %s\n", what.c_str());
    std::exit(2);
}

// The first IDR picture of the main stream after a fresh receive start,
// written to `file`; pictures coded before it (still in flight when the
// receive started) are passed over.
void OverlayProbeGrab(const std::string& file) {
    if (psdk_stream_recv_start(0) != 0) OverlayProbeFail("recv_start failed");
    for (int taken = 0;; ++taken) {
        struct pollfd p = {g_psdk_context->video.streams[0].venc_fd, POLLIN, 0};
        if (taken == 50 || ::poll(&p, 1, 20000) != 1) OverlayProbeFail("no IDR picture");
        psdk_video_stream_data f;
        if (psdk_stream_get(0, &f, 0) != 0) continue;
        const bool idr = f.stream.stH264Info.eRefType == E_MI_VENC_REF_IDR;
        if (idr) {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            const MI_VENC_Pack_t& pack = f.pack;
            out.write(reinterpret_cast<const char*>(pack.pu8Addr + pack.u32Offset), pack.u32Len - pack.u32Offset);
            if (!out) OverlayProbeFail("cannot write " + file);
        }
        psdk_stream_release(0, &f);
        if (idr) break;
    }
    if (psdk_stream_recv_stop(0) != 0) OverlayProbeFail("recv_stop failed");
}

// The canvas of a layer of the main stream as the chip shows it, written one
// byte a pixel; its JSON description.
std::string OverlayProbeCanvas(int layer, const std::string& file) {
    const std::string key = "rgn." + std::to_string(layer) + ".";
    std::istringstream in(SimMi::StateDump());
    std::string line;
    int w = 0, h = 0, x = -1, y = -1;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0 || line.find("= osd") == std::string::npos) continue;
        std::sscanf(line.c_str() + line.find("size="), "size=%dx%d point=%d,%d", &w, &h, &x, &y);
    }
    std::vector<uint8_t> px;
    MI_U32 stride = 0;
    if (w <= 0 || !SimMi::ShownCanvas(static_cast<MI_U32>(layer), &px, &stride)) {
        OverlayProbeFail("layer " + std::to_string(layer) + " not shown");
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (int row = 0; row < h; ++row) out.write(reinterpret_cast<const char*>(&px[row * stride]), w);
    return "{\"width\": " + std::to_string(w) + ", \"height\": " + std::to_string(h) + ", \"x\": " + std::to_string(x) +
           ", \"y\": " + std::to_string(y) + "}";
}

// A camera-name bitmap file of w x h pixels, all lit.
std::string OverlayProbeNameFile(int w, int h) {
    std::string f(32, '\0');
    for (int v : {w, h}) {
        f += static_cast<char>(v & 0xFF);
        f += static_cast<char>((v >> 8) & 0xFF);
    }
    return f + std::string(static_cast<size_t>(w) * h / 8, '\xFF');
}

}  // namespace

int main(int argc, char** argv) {
    alarm(120);  // a stuck pipeline ends the probe, not the test run
    if (argc != 2) OverlayProbeFail("usage: overlay_probe DIR");
    const std::string dir = argv[1];
    if (!DeviceTest::StartServices("overlay_probe.log", 3)) OverlayProbeFail("services failed");
    std::ofstream(Board::Path("/etc/conf/ext_640"), std::ios::binary | std::ios::trunc) << OverlayProbeNameFile(40, 16);
    if (!DeviceTest::StartSmallPlatform(640, 360)) OverlayProbeFail("platform failed");
    g_psdk_device_caps->privacy_region = 1;
    g_psdk_device_caps->watermark = 0x5F;
    if (psdk_video_start() != 0) OverlayProbeFail("video start failed");

    Device::CVideoEncoder encoder;
    encoder.StartOverlays();  // the time on
    Device::OsdLocation centre{};
    centre.imageAnchorX = centre.imageAnchorY = centre.locationX = centre.locationY = 5000;
    if (!encoder.SetDynamicOsd(centre)) OverlayProbeFail("camera name refused");
    encoder.AttachOsd(0);
    encoder.RefreshTimeOsd(0);
    // A black region on the left, a red one lower right.
    const Device::PrivacyRegion regions[] = {{0, 500, 2500, 2500, 5000, 0, 0, 0, 0},
                                             {0, 7000, 7000, 2000, 2000, 0, 255, 0, 0}};
    if (!encoder.SetPrivacyRegions(regions, 2)) OverlayProbeFail("regions refused");
    OverlayProbeGrab(dir + "/covered.h265");
    const int font = ExtOsd_GetFontSize(640);
    std::printf("{\"font\": %d, \"char_width\": %d, \"time\": %s, \"name\": %s}\n", font, ExtOsd_GetCharWidth(font),
                OverlayProbeCanvas(kTimeLayer, dir + "/time.idx").c_str(),
                OverlayProbeCanvas(kNameLayer, dir + "/name.idx").c_str());
    if (!encoder.SetPrivacyRegions(nullptr, 0)) OverlayProbeFail("clearing refused");
    OverlayProbeGrab(dir + "/cleared.h265");

    encoder.DetachOsd(0);
    for (int s = 0; s < PSDK_STREAM_COUNT; ++s) psdk_cover_destroy(s);
    psdk_video_stop();
    psdk_sys_stop();
    return 0;
}
