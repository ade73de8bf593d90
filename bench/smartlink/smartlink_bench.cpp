// Cost of one length-channel analysis (`AirData::QueryState` after new
// lengths): one valid transmission mixed with 0, 100 and 500 noise lengths
// from the same sender, each beside the noise-free case in the same run, as
// a ratio; and the capped worst case (every length of a span present, so
// that every base and every tag offers all its alternatives) beside the
// 20 ms period of the capture's analysis thread.
//
//   smartlink_bench [--passes N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "bench/support/figure.h"
#include "private/mainprocess/slink/AirData.h"

namespace {

constexpr int kBenchBase = 120;

std::vector<int> BenchTransmission(const std::string& text) {
    std::vector<int> nibbles;
    uint16_t crc = SmartLink::Crc16Gsm(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    for (int k = 0; k < 4; ++k) nibbles.push_back((crc >> (4 * k)) & 0xF);
    nibbles.push_back(static_cast<int>(text.size()) & 0xF);
    nibbles.push_back(static_cast<int>(text.size()) >> 4);
    for (unsigned char b : text) {
        nibbles.push_back(b & 0xF);
        nibbles.push_back(b >> 4);
    }
    std::vector<int> lengths = {kBenchBase, kBenchBase + 1, kBenchBase + 4, kBenchBase + 6};
    for (size_t k = 0; k < nibbles.size(); ++k) {
        lengths.push_back(kBenchBase - 21 + 16 * (static_cast<int>(k) + 2) + nibbles[k]);
    }
    return lengths;
}

// Microseconds of one analysis over the lengths, best of the passes; the
// state of the last pass.
double BenchAnalysis(const std::vector<int>& lengths, int passes, int* state) {
    double best = 1e30;
    for (int pass = 0; pass < passes; ++pass) {
        SmartLink::AirData air;
        for (int l : lengths) air.AddLength(l, nullptr);
        const double start = BenchSupport::Now();
        *state = air.QueryState();
        best = std::min(best, (BenchSupport::Now() - start) * 1e6);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int passes = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--passes") == 0) passes = std::atoi(argv[i + 1]);
    }
    if (passes < 1) {
        std::fprintf(stderr, "usage: smartlink_bench [--passes N]\n");
        return 2;
    }
    sdk_log_set_level(9);
    const std::vector<int> clean = BenchTransmission("HomeNet-5\nPa55w0rd!x");
    int state = 0;
    const double reference = BenchAnalysis(clean, passes, &state);
    if (state != 2) {
        std::fprintf(stderr, "smartlink: the noise-free transmission does not decode\n");
        return 1;
    }
    std::mt19937 rng(170);
    for (int noise : {0, 100, 500}) {
        std::vector<int> lengths = clean;
        std::uniform_int_distribution<int> pick(kBenchBase, kBenchBase + 16 * 50);
        for (int k = 0; k < noise; ++k) lengths.push_back(pick(rng));
        const double ours = BenchAnalysis(lengths, passes, &state);
        std::printf("%d noise lengths: %.1f us, %s\n", noise, ours,
                    state == 2 ? "decoded" : "not decoded");
        BenchSupport::PrintFigure(
            "length-channel analysis, valid transmission with " + std::to_string(noise) +
                " same-sender noise lengths (" + (state == 2 ? "decoded" : "not decoded") + ")",
            "us", BenchSupport::Better::kLower, ours, "the same analysis without noise", reference);
    }
    // Every length of a span: 21 bases, every run at 16 alternatives.
    std::vector<int> span;
    for (int l = kBenchBase; l < kBenchBase + static_cast<int>(SmartLink::AirData::kMaxLengths); ++l) {
        span.push_back(l);
    }
    const double worst = BenchAnalysis(span, std::max(1, passes / 10), &state);
    std::printf("capped worst case: %.2f ms\n", worst / 1000);
    BenchSupport::PrintFigure("length-channel analysis, capped worst case", "ms",
                              BenchSupport::Better::kLower, worst / 1000,
                              "analysis period of the capture", 20.0);
    return 0;
}
