// The direct uploader's body reader: a raw-data file of 1.44 MB read the
// way the HTTP client asks for it (8 KiB requests), with scrambling off and
// on, beside plain fread of the same file in the same requests. The PUT
// itself (TLS to the storage, beside curl -T) is not measured here.
//
//   direct_upload_bench [--mb N] [--passes P]    (default 1.44 MB, best of 5)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/support/figure.h"
#include "cloudstream/directstorage/upload/ObsOssS3Upload.h"
#include "src/cg/board/clock.h"

namespace {

// Best time of `passes` runs, in microseconds; -1 when a run failed.
template <class Run>
int64_t DirectBenchBest(int passes, Run run) {
    int64_t best = -1;
    for (int i = 0; i < passes; ++i) {
        const int64_t start = Board::Clock::MonotonicUs();
        if (!run()) return -1;
        const int64_t us = Board::Clock::MonotonicUs() - start;
        if (best < 0 || us < best) best = us;
    }
    return best < 1 ? 1 : best;
}

bool DirectBenchReader(const std::string& path, const std::string& key, size_t expect) {
    DirectUploadTransfer t;
    t.file = std::fopen(path.c_str(), "rb");
    if (!t.file) return false;
    t.scrambleKey = key;
    char buffer[8192];
    size_t total = 0;
    for (int n; (n = DirectUploadRead(t, buffer, sizeof buffer)) > 0;) total += static_cast<size_t>(n);
    std::fclose(t.file);
    return total == expect;
}

bool DirectBenchFread(const std::string& path, size_t expect) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[8192];
    size_t total = 0;
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) total += n;
    std::fclose(f);
    return total == expect;
}

}  // namespace

int main(int argc, char** argv) {
    double mb = 1.44;
    int passes = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mb") == 0) mb = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--passes") == 0) passes = std::atoi(argv[i + 1]);
    }
    if (mb <= 0 || passes < 1) {
        std::fprintf(stderr, "usage: direct_upload_bench [--mb N] [--passes P]\n");
        return 2;
    }
    const size_t size = static_cast<size_t>(mb * 1e6);
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/direct_upload_bench.tmp";
    {
        std::vector<char> data(size);
        std::mt19937 rng(7);
        for (char& c : data) c = static_cast<char>(rng());
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(data.data(), 1, size, f) != size) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::fclose(f);
    }
    const int64_t plain = DirectBenchBest(passes, [&] { return DirectBenchFread(path, size); });
    const int64_t off = DirectBenchBest(passes, [&] { return DirectBenchReader(path, "", size); });
    const int64_t on = DirectBenchBest(passes, [&] { return DirectBenchReader(path, DirectScrambleKey(16), size); });
    std::remove(path.c_str());
    if (plain < 0 || off < 0 || on < 0) {
        std::fprintf(stderr, "a read failed\n");
        return 1;
    }
    const double mbs = static_cast<double>(size) / 1e6;
    std::printf("body reader over %.2f MB in 8 KiB requests\n", mbs);
    std::printf("  %-24s %8.1f us/MB\n", "fread", plain / mbs);
    std::printf("  %-24s %8.1f us/MB  ratio %.2f of fread\n", "scrambling off", off / mbs,
                static_cast<double>(off) / plain);
    std::printf("  %-24s %8.1f us/MB  ratio %.2f of fread\n", "scrambling on", on / mbs,
                static_cast<double>(on) / plain);
    BenchSupport::PrintFigure("direct upload body, scrambling off", "us/MB", BenchSupport::Better::kLower,
                              off / mbs, "fread in 8 KiB requests", plain / mbs);
    BenchSupport::PrintFigure("direct upload body, scrambling on", "us/MB", BenchSupport::Better::kLower,
                              on / mbs, "fread in 8 KiB requests", plain / mbs);
    return 0;
}
