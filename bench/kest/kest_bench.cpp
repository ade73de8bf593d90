// kest beside its references, as ratios: "kest download" against
// "curl -o" from the same loopback nginx (http and https), and "kest unpack"
// against "openssl enc -d" on the same package. The https and unpack figures
// come twice: the references as they are and with their AES paths masked.
// Downloads are best of 3; the unpack runs in turns with openssl on one
// processor, best of 11 each (bench/support/bench_board.h).
//
//   kest_bench [--smoke] [--download-mib N] [--unpack-mib N]
//
// Runs the built kest ($PELUX_BUILD/bin) on a board of its own.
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
#include "src/main/secret/ProductSecret.h"
#include "tests/bases/httpc/peers/httpc_peers.h"
#include "tests/support/test_board.h"

namespace {

using namespace HttpcPeers;
using Run = BenchSupport::Timing;

Run Measure(const std::vector<std::string>& argv, const std::string& log, int rounds) {
    return BenchSupport::Measure(argv, log, rounds, RunProgram);
}

// The text line and the figures of one comparison; `form` (AesFormName)
// is empty for a figure measured once.
void Report(const std::string& what, double megabytes, const Run& ours, const char* refName, const Run& ref,
            const std::string& form) {
    std::printf("  %-16s kest %8.1f MB/s cpu %.3f s | %-7s %8.1f MB/s cpu %.3f s | "
                "speed ratio %.2f cpu ratio %.2f %s\n",
                what.c_str(), megabytes / ours.seconds, ours.cpu, refName, megabytes / ref.seconds, ref.cpu,
                ref.seconds / ours.seconds, ref.cpu > 0 ? ours.cpu / ref.cpu : 0.0, form.c_str());
    BenchSupport::PrintTransferFigures("kest " + what, megabytes, ours, refName, ref, form);
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = std::getenv("PELUX_BENCH_SMOKE") != nullptr;
    int downloadMib = 50;
    int unpackMib = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
        if (std::strcmp(argv[i], "--download-mib") == 0 && i + 1 < argc) downloadMib = std::atoi(argv[++i]);
        if (std::strcmp(argv[i], "--unpack-mib") == 0 && i + 1 < argc) unpackMib = std::atoi(argv[++i]);
    }
    if (smoke) downloadMib = unpackMib = 1;
    const int rounds = smoke ? 1 : 3;
    const int unpackPasses = smoke ? 1 : 11;
    const std::string source = TestSupport::SourceDir();
    const std::string build = TestSupport::BuildDir();

    // A board of our own with kest in its product directory.
    std::string work = MakeTempDir("kest-bench");
    std::string board;
    if (!BenchSupport::MakeBenchBoard(source, build, work, &board)) return 1;
    const std::string kest = board + "/opt/pelux/kest";
    int failures = 0;

    // --- unpack ------------------------------------------------------------
    {
        std::string secret = Board::ProductSetting("product_secret");
        std::string k;
        std::string v;
        if (secret_file_reconcile(secret.c_str()) < 0 || !BenchSupport::PackageKeyHex(secret, &k, &v)) {
            std::fprintf(stderr, "no package key\n");
            return 1;
        }
        const size_t size = static_cast<size_t>(unpackMib) * 1024 * 1024;
        std::string plain = "PAK\nbig.bin\n" + std::to_string(size) + "\n" + RandomBytes(size, 7);
        const std::string plainPath = board + "/tmp/pkg.plain";
        const std::string pkg = board + "/tmp/pkg.bin";
        WriteFile(plainPath, plain);
        if (!BenchSupport::EncipherPackage(plainPath, pkg, k, v, work + "/enc.log")) return 1;
        RunProgram({"/bin/mkdir", "-p", board + "/tmp/out"}, work + "/mkdir.log");
        std::printf("unpack of a %d MiB package (best of %d runs each, in turns)\n", unpackMib, unpackPasses);
        for (BenchSupport::AesForm form : BenchSupport::kAesForms) {
            const BenchSupport::TimingPair t = BenchSupport::MeasureUnpackInTurns(
                {kest, "unpack", pkg, board + "/tmp/out"}, board + "/tmp/out/big.bin", work + "/kest-unpack.log", pkg,
                k, v, form, work, unpackPasses);
            const Run& ours = t.ours;
            const Run& ref = t.ref;
            if (!ours.ok || !ref.ok || ReadFile(board + "/tmp/out/big.bin") != plain.substr(plain.size() - size)) {
                ++failures;
            }
            Report("unpack", size / 1e6, ours, "openssl", ref, BenchSupport::AesFormName(form));
        }
    }

    // --- download ----------------------------------------------------------
    {
        const TestCa& ca = Ca();
        if (!ca.ok) {
            std::fprintf(stderr, "test CA could not be made\n");
            return 1;
        }
        WriteFile(board + "/opt/pelux/ca-bundle-add.crt", ReadFile(ca.caPem));
        const size_t size = static_cast<size_t>(downloadMib) * 1024 * 1024;
        std::string body = RandomBytes(size, 1);
        std::printf("download of %d MiB from nginx on loopback\n", downloadMib);
        // https twice, the nginx peer and curl as they are and with their
        // AES paths masked; http once.
        for (BenchSupport::AesForm form : BenchSupport::kAesForms) {
            Nginx nginx;
            if (!BenchSupport::InForm(form, [&] { return nginx.Start(); })) {
                std::fprintf(stderr, "nginx did not start\n");
                return 1;
            }
            WriteFile(nginx.wwwDir() + "/files/big.bin", body);
            for (bool tls : {false, true}) {
                if (!tls && form == BenchSupport::AesForm::kMasked) continue;
                std::string url = nginx.Url("/files/big.bin", tls);
                std::string out = board + "/tmp/dl.bin";
                Run ours = Measure({kest, "download", url, out}, work + "/kest-dl.log", rounds);
                if (ReadFile(out) != body) ours.ok = false;
                std::string refOut = work + "/curl.bin";
                Run ref = BenchSupport::InForm(form, [&] {
                    return Measure({"/usr/bin/curl", "-s", "-f", "--cacert", ca.caPem, "-o", refOut, url},
                                   work + "/curl.log", rounds);
                });
                if (!ours.ok || !ref.ok) ++failures;
                if (tls) {
                    Report("download https", size / 1e6, ours, "curl", ref, BenchSupport::AesFormName(form));
                } else {
                    Report("download http", size / 1e6, ours, "curl", ref, "");
                }
            }
            nginx.Stop();
        }
    }

    if (failures) {
        std::fprintf(stderr, "%d measurement(s) failed; logs in %s\n", failures, work.c_str());
        return 1;
    }
    RemoveTree(work);
    return 0;
}
