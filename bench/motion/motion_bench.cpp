// Cost of one motion test: Utils::CMotionRegion::Detect on the 40 x 30
// block map of a 320 x 240 analysis frame (one bit per 8 x 8 block) over a
// 6 x 8 region grid with every cell a region, beside a plain popcount pass
// over the same bits in the same run, as a ratio. It runs on every
// analysis frame.
//
//   motion_bench [--rounds N] [--passes N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "bench/support/figure.h"
#include "src/base/src/Log.h"
#include "src/common/src/motion/MotionBitmap.h"
#include "src/common/src/motion/MotionRegion.h"

int main(int argc, char** argv) {
    int rounds = 20000;
    int passes = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--passes") == 0) passes = std::atoi(argv[i + 1]);
    }
    if (rounds < 1 || passes < 1) {
        std::fprintf(stderr, "usage: motion_bench [--rounds N] [--passes N]\n");
        return 2;
    }
    Base::LogSetLevel(7);
    Utils::CMotionBitmap map(40, 30);
    std::mt19937 rng(4102);
    for (int k = 0; k < 60; ++k) map.SetCell(static_cast<int>(rng() % 40), static_cast<int>(rng() % 30), 1);
    Utils::CMotionRegion regions(6, 8);
    // A threshold no cell reaches, so every region is tested.
    regions.SetDetectParam(nullptr, 0, 1, 1000);
    double ours = 1e30, plain = 1e30;
    volatile long sink = 0;
    for (int p = 0; p < passes; ++p) {
        double start = BenchSupport::Now();
        for (int r = 0; r < rounds; ++r) {
            int share = 0;
            sink = sink + (regions.Detect(map, &share) ? 1 : 0) + share;
        }
        ours = std::min(ours, (BenchSupport::Now() - start) * 1e9 / rounds);
        start = BenchSupport::Now();
        for (int r = 0; r < rounds; ++r) {
            long bitsSet = 0;
            const uint8_t* bits = map.GetBits();
            for (int k = 0; k < map.GetBytesPerRow() * map.GetHeight(); ++k) bitsSet += __builtin_popcount(bits[k]);
            sink = sink + bitsSet;
        }
        plain = std::min(plain, (BenchSupport::Now() - start) * 1e9 / rounds);
    }
    std::printf("detect %.0f ns, popcount %.0f ns\n", ours, plain);
    BenchSupport::PrintFigure("motion test of a 40 x 30 block map over 6 x 8 regions", "ns",
                              BenchSupport::Better::kLower, ours,
                              "plain popcount pass over the same bits", plain);
    return 0;
}
