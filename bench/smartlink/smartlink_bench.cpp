// Cost of one length-channel analysis (`AirData::QueryState` after new
// lengths): one valid transmission mixed with 0, 100 and 500 noise lengths
// from the same sender, each beside the noise-free case in the same run, as
// a ratio; and the capped worst case (every length of a span present, so
// that every base and every tag offers all its alternatives) beside the
// 20 ms period of the capture's analysis thread. Then the capture's frame
// path: `ParsePcapFile` over a saved radiotap capture of --frames data
// frames (one million by default), beside a bare `pcap_dispatch` loop over
// the same file, as frames per second and their ratio.
//
//   smartlink_bench [--passes N] [--frames N]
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
#include "private/mainprocess/slink/Capture.h"

#include <pcap/pcap.h>
#include <unistd.h>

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

// A radiotap capture of `frames` data frames: multicast frames of a few
// senders and broadcast frames of varying length, as a busy phone sends.
bool BenchWriteCapture(const char* path, int frames) {
    pcap_t* dead = pcap_open_dead(DLT_IEEE802_11_RADIO, 2048);
    if (dead == nullptr) return false;
    pcap_dumper_t* dump = pcap_dump_open(dead, path);
    if (dump == nullptr) {
        pcap_close(dead);
        return false;
    }
    std::mt19937 rng(169);
    std::vector<uint8_t> packet;
    for (int n = 0; n < frames; ++n) {
        const int body = 40 + static_cast<int>(rng() % 600);
        packet.assign(8 + 24 + body, 0xAA);
        const uint8_t radiotap[8] = {0, 0, 8, 0, 0, 0, 0, 0};
        std::memcpy(packet.data(), radiotap, 8);
        uint8_t* f = packet.data() + 8;
        f[0] = 0x08;
        f[1] = (n % 2) ? 0x02 : 0x00;
        const uint8_t multicast[6] = {0x01, 0x00, 0x5E, static_cast<uint8_t>(rng() % 0x40),
                                      static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
        const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        const uint8_t source[6] = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(n % 8)};
        const uint8_t ap[6] = {0x10, 0x22, 0x33, 0x44, 0x55, 0x6A};
        std::memcpy(f + 4, (n % 3) ? multicast : broadcast, 6);
        std::memcpy(f + 10, (n % 2) ? ap : source, 6);
        std::memcpy(f + 16, (n % 2) ? source : ap, 6);
        pcap_pkthdr header{};
        header.caplen = header.len = static_cast<bpf_u_int32>(packet.size());
        pcap_dump(reinterpret_cast<u_char*>(dump), &header, packet.data());
    }
    pcap_dump_close(dump);
    pcap_close(dead);
    return true;
}

void BenchNothing(u_char*, const pcap_pkthdr*, const u_char*) {}

// Seconds of a bare read of the file, best of the passes.
double BenchBareRead(const char* path, int passes) {
    double best = 1e30;
    for (int pass = 0; pass < passes; ++pass) {
        char error[PCAP_ERRBUF_SIZE];
        pcap_t* handle = pcap_open_offline(path, error);
        if (handle == nullptr) return -1;
        const double start = BenchSupport::Now();
        while (pcap_dispatch(handle, -1, BenchNothing, nullptr) > 0) {
        }
        best = std::min(best, BenchSupport::Now() - start);
        pcap_close(handle);
    }
    return best;
}

int BenchRoute(void*, const char*, int, const char*, int) { return -1; }
void BenchInfo(void*, const char*, int) {}

double BenchFramePath(const char* path, int passes) {
    double best = 1e30;
    for (int pass = 0; pass < passes; ++pass) {
        SmartLink::Capture capture;
        SmartLink::CaptureStart start{};
        start.info = BenchInfo;
        start.route = BenchRoute;
        capture.Attach(start);
        const double begin = BenchSupport::Now();
        if (capture.ParsePcapFile(path) != 1) return -1;
        best = std::min(best, BenchSupport::Now() - begin);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int passes = 20;
    int frames = 1000000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--passes") == 0) passes = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--frames") == 0) frames = std::atoi(argv[i + 1]);
    }
    if (passes < 1 || frames < 1) {
        std::fprintf(stderr, "usage: smartlink_bench [--passes N] [--frames N]\n");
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
    // A relative name: the capture reads it where the bench runs.
    const std::string capture = "smartlink_bench_" + std::to_string(getpid()) + ".pcap";
    if (!BenchWriteCapture(capture.c_str(), frames)) {
        std::fprintf(stderr, "smartlink: cannot write %s\n", capture.c_str());
        return 1;
    }
    const int readPasses = std::max(1, passes / 10);
    const double bare = BenchBareRead(capture.c_str(), readPasses);
    const double ours = BenchFramePath(capture.c_str(), readPasses);
    std::remove(capture.c_str());
    if (bare <= 0 || ours <= 0) {
        std::fprintf(stderr, "smartlink: the capture could not be read\n");
        return 1;
    }
    std::printf("frame path: %.0f frames/s, bare read %.0f frames/s\n", frames / ours, frames / bare);
    BenchSupport::PrintFigure("capture frame path over " + std::to_string(frames) + " radiotap frames",
                              "frames/s", BenchSupport::Better::kHigher, frames / ours,
                              "bare pcap_dispatch over the same file", frames / bare);
    return 0;
}
