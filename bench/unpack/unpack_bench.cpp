// "pelux unpack" beside "openssl enc -d" on the same package, as ratios of
// wall time and CPU time, openssl as it is and with its AES paths masked.
// The two run in turns on one processor, the package in the page cache and
// no earlier output left; each time is the best of its runs.
//
//   unpack_bench [--smoke] [--mib N]
//
// Runs the built pelux ($PELUX_BUILD/bin) on a board of its own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/bench_board.h"
#include "bench/support/child_timing.h"
#include "bench/support/figure.h"
#include "bench/support/package_key.h"
#include "bench/support/reference_aes.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/product_settings.h"
#include "tests/bases/httpc/peers/httpc_peers.h"
#include "tests/support/test_board.h"

namespace {

using namespace HttpcPeers;
using BenchSupport::Timing;

}  // namespace

int main(int argc, char** argv) {
    bool smoke = std::getenv("PELUX_BENCH_SMOKE") != nullptr;
    int mib = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
        if (std::strcmp(argv[i], "--mib") == 0 && i + 1 < argc) mib = std::atoi(argv[++i]);
    }
    if (smoke) mib = 1;
    if (mib < 1) mib = 1;
    const int passes = smoke ? 1 : 11;
    const std::string source = TestSupport::SourceDir();
    const std::string build = TestSupport::BuildDir();

    const std::string work = MakeTempDir("unpack-bench");
    if (work.empty()) return 1;
    std::string board;
    if (!BenchSupport::MakeBenchBoard(source, build, work, &board)) return 1;

    // The package key, as the package tools derive it.
    const std::string secret = Board::ProductSetting("product_secret");
    std::string k;
    std::string v;
    if (secret.empty() || !BenchSupport::PackageKeyHex(secret, &k, &v)) {
        std::fprintf(stderr, "no package key\n");
        return 1;
    }
    const size_t size = static_cast<size_t>(mib) * 1024 * 1024;
    const std::string body = RandomBytes(size, 7);
    const std::string plainPath = work + "/pkg.plain";
    const std::string pkg = board + "/tmp/pkg.bin";
    WriteFile(plainPath, "PAK\nbig.bin\n" + std::to_string(size) + "\n" + body);
    if (!BenchSupport::EncipherPackage(plainPath, pkg, k, v, work + "/enc.log")) return 1;
    const std::string out = board + "/tmp/out";
    RunProgram({"/bin/mkdir", "-p", out}, work + "/mkdir.log");

    std::printf("unpack of a %d MiB package (best of %d runs each, in turns)\n", mib, passes);
    const double mb = size / 1e6;
    bool failed = false;
    // Twice: openssl as it is and with its AES paths masked.
    for (BenchSupport::AesForm form : BenchSupport::kAesForms) {
        const BenchSupport::TimingPair t = BenchSupport::MeasureUnpackInTurns(
            {board + "/opt/pelux/pelux", "unpack", pkg, out}, out + "/big.bin", work + "/pelux.log", pkg, k, v, form,
            work, passes);
        const Timing& ours = t.ours;
        const Timing& ref = t.ref;
        const bool equal = ReadFile(out + "/big.bin") == body;
        std::printf("  pelux unpack %8.1f MB/s cpu %.3f s | openssl enc -d %8.1f MB/s cpu %.3f s | "
                    "speed ratio %.2f cpu ratio %.2f %s\n",
                    mb / ours.seconds, ours.cpu, mb / ref.seconds, ref.cpu, ref.seconds / ours.seconds,
                    ref.cpu > 0 ? ours.cpu / ref.cpu : 0.0, BenchSupport::AesFormName(form));
        BenchSupport::PrintTransferFigures("pelux unpack", mb, ours, "openssl enc -d", ref,
                                           BenchSupport::AesFormName(form));
        if (!ours.ok || !ref.ok || !equal) failed = true;
    }
    if (failed) {
        std::fprintf(stderr, "unpack failed or differs; logs in %s\n", work.c_str());
        return 1;
    }
    RemoveTree(work);
    return 0;
}
