// Cost of one tracking pass at 320 x 240 as the target tracker runs it:
// two frames converted to RGB planes on the simulated image engine, then
// the object tracker's change mask (the engine operations), projections
// and choice, beside 14 plain byte passes over the same planes in the same
// run, as a ratio. The share of the 100 ms between two frame pairs is
// printed, not enforced.
//
//   track_bench [--rounds N] [--passes N]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench/support/figure.h"
#include "device/track/ObjectTrack.h"
#include "plt/psdk_ive.h"
#include "sim/mi/mi_sys.h"

namespace {

constexpr int kBenchW = 320, kBenchH = 240;

struct BenchFrame {
    std::vector<std::vector<MI_U8>> planes;
    Device::TrackImageSet set = {};
    // The frame as the analysis channel gives it, and its RGB planes.
    psdk_ive_image* yuv = nullptr;
    psdk_ive_image* rgb = nullptr;
    psdk_ive_image* views[3] = {};
    Device::TrackImageSet converted = {};

    explicit BenchFrame(std::mt19937& rng) : planes(3, std::vector<MI_U8>(kBenchW * kBenchH)) {
        MI_IVE_Image_t* images[] = {&set.r, &set.g, &set.b};
        for (int i = 0; i < 3; ++i) {
            for (MI_U8& b : planes[i]) b = static_cast<MI_U8>(rng() & 0x0F);
            images[i]->eType = E_MI_IVE_IMAGE_TYPE_U8C1;
            images[i]->apu8VirAddr[0] = planes[i].data();
            images[i]->azu16Stride[0] = kBenchW;
            images[i]->u16Width = kBenchW;
            images[i]->u16Height = kBenchH;
        }
    }
    ~BenchFrame() {
        for (psdk_ive_image* v : views) psdk_ive_image_destroy(v);
        psdk_ive_image_destroy(rgb);
        psdk_ive_image_destroy(yuv);
    }
    // Luma from the first plane, flat chroma.
    bool MakeImages() {
        if (psdk_ive_image_create(&yuv, 2, kBenchW, kBenchH) != 0 ||
            psdk_ive_image_create(&rgb, 11, kBenchW, kBenchH) != 0)
            return false;
        std::memcpy(psdk_ive_image_get_addr(yuv, 0), planes[0].data(), planes[0].size());
        std::memset(psdk_ive_image_get_addr(yuv, 1), 128, planes[0].size() / 2);
        MI_IVE_Image_t* out[] = {&converted.r, &converted.g, &converted.b};
        for (int p = 0; p < 3; ++p) {
            if (psdk_ive_image_create_ptr(&views[p], 0, kBenchW, kBenchH, psdk_ive_image_get_addr(rgb, p), nullptr,
                                          nullptr) != 0)
                return false;
            *out[p] = *psdk_ive_image_get_data(views[p]);
        }
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 50;
    int passes = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--passes") == 0) passes = std::atoi(argv[i + 1]);
    }
    if (rounds < 1 || passes < 1) {
        std::fprintf(stderr, "usage: track_bench [--rounds N] [--passes N]\n");
        return 2;
    }
    if (MI_SYS_Init() != MI_SUCCESS) return 1;
    std::mt19937 rng(75);
    BenchFrame before(rng), after(rng);
    // A moving block in the red plane.
    for (int y = 60; y < 180; ++y) std::memset(after.planes[0].data() + y * kBenchW + 100, 200, 80);
    psdk_ive* engine = nullptr;
    if (psdk_ive_create(&engine, 13) != 0 || !before.MakeImages() || !after.MakeImages()) return 1;
    Device::CObjectTrackShared shared;
    Device::CObjectTrack tracker;
    Device::init(&tracker, shared);
    // The tracker's set-up messages stay out of the figure lines.
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    const int set = Device::setParam(&tracker, {40, 40, 40, 40, 40, kBenchW, kBenchH});
    std::fflush(stdout);
    if (saved >= 0) ::dup2(saved, 1);
    if (null >= 0) ::close(null);
    if (saved >= 0) ::close(saved);
    if (set != 0) return 1;
    double ours = 1e30, plain = 1e30;
    volatile long sink = 0;
    Device::TrackRect rect = {};
    std::vector<MI_U8> scratch(kBenchW * kBenchH);
    for (int p = 0; p < passes; ++p) {
        double start = BenchSupport::Now();
        for (int r = 0; r < rounds; ++r) {
            psdk_ive_csc(engine, before.yuv, before.rgb, 0);
            psdk_ive_csc(engine, after.yuv, after.rgb, 0);
            Device::objectTrack(&tracker, &before.converted, &after.converted, &rect);
            sink = sink + rect.x;
        }
        ours = std::min(ours, (BenchSupport::Now() - start) * 1e3 / rounds);
        start = BenchSupport::Now();
        for (int r = 0; r < rounds; ++r) {
            for (int k = 0; k < 14; ++k) {
                const MI_U8* a = before.planes[k % 3].data();
                const MI_U8* b = after.planes[k % 3].data();
                for (int i = 0; i < kBenchW * kBenchH; ++i) scratch[i] = static_cast<MI_U8>(a[i] ^ b[i]);
                sink = sink + scratch[k];
            }
        }
        plain = std::min(plain, (BenchSupport::Now() - start) * 1e3 / rounds);
    }
    Device::release(&tracker);
    psdk_ive_destroy(engine);
    std::fprintf(stderr, "tracking pass %.3f ms (%.1f%% of 100 ms), 14 byte passes %.3f ms\n", ours, ours, plain);
    BenchSupport::PrintFigure("two conversions and an object tracking pass at 320 x 240 on the simulated engine", "ms",
                              BenchSupport::Better::kLower, ours, "14 plain byte passes over the same planes", plain);
    return 0;
}
