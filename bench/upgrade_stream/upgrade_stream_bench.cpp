// The upgrade callback's download path (op 1: parse, MD5 of the
// ciphertext, AES-128-CBC decryption, then op 2's digest check) over one
// plain package in 64 KiB chunks into an upgrader that discards, beside
// "openssl enc -d" and "md5sum" over the same file, their times added.
//
//   upgrade_stream_bench [--smoke] [--mib N]     (default 32 MiB)
#include <sys/resource.h>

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
#include "device/upgrade/Upgrader.h"
#include "sdk/api/cc_api.h"
#include "src/adaptor/upgrade/UpgradeStream.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/product_settings.h"
#include "src/common/src/crypto_core.h"
#include "tests/bases/httpc/peers/httpc_peers.h"
#include "tests/support/test_board.h"

namespace {

using namespace HttpcPeers;
using BenchSupport::Timing;

constexpr size_t kBenchChunk = 64 * 1024;

class DiscardUpgrader : public Device::IUpgrader {
public:
    bool Prepare(int, int, uint64_t) override { return true; }
    bool Download(const void* data, int length) override {
        if (data) taken += static_cast<uint64_t>(length);
        return true;
    }
    bool Backup() override { return true; }
    bool Execute() override {
        ++executes;
        return true;
    }
    bool ExecuteFactory() override { return true; }
    bool ReadChecksum(std::string& out) override {
        out.clear();
        return true;
    }
    bool WriteChecksum(const std::string&) override { return true; }
    void Discard() override {}
    void SetKeepRunning(bool) override {}
    uint64_t taken = 0;
    int executes = 0;
};

// One download through the callback; its time (op 1 and op 2 only).
Timing BenchOurs(const std::string& package, const std::string& secret, int rounds,
                 uint64_t plainSize, bool* ok) {
    Timing best;
    uint8_t digest[16];
    Crypto::Core::Md5(package.data(), package.size(), digest);
    for (int r = 0; r < rounds; ++r) {
        DiscardUpgrader upgrader;
        CUpgradeStream::Links links;
        links.upgrader = [&upgrader] { return &upgrader; };
        links.devInfo = [](const char*) { return std::string(); };
        links.rebootCause = [](const char*) {};
        links.secret = [&secret] { return secret; };
        CUpgradeStream stream(links);
        cc_product_upgrade_info info{};
        info.size = package.size();
        Crypto::Core::HexLower(digest, sizeof digest, info.md5);
        std::snprintf(info.url, sizeof info.url, "https://fw.example/pkg.bin");
        stream.Call(0, &info);

        const double t0 = BenchSupport::Now();
        const double c0 = BenchSupport::CpuSeconds(RUSAGE_SELF);
        for (size_t at = 0; at < package.size(); at += kBenchChunk) {
            cc_product_upgrade_data chunk{};
            chunk.data = package.data() + at;
            chunk.length = std::min(kBenchChunk, package.size() - at);
            stream.Call(1, &chunk);
        }
        stream.Call(2, nullptr);
        const double seconds = BenchSupport::Now() - t0;
        const double cpu = BenchSupport::CpuSeconds(RUSAGE_SELF) - c0;
        if (upgrader.executes != 1 || upgrader.taken != plainSize) *ok = false;
        if (seconds < best.seconds) {
            best.seconds = seconds;
            best.cpu = cpu;
        }
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = std::getenv("PELUX_BENCH_SMOKE") != nullptr;
    int mib = 32;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
        if (std::strcmp(argv[i], "--mib") == 0 && i + 1 < argc) mib = std::atoi(argv[++i]);
    }
    if (smoke) mib = 1;
    if (mib < 1) mib = 1;
    const int rounds = smoke ? 1 : 5;
    const std::string source = TestSupport::SourceDir();
    const std::string build = TestSupport::BuildDir();
    Base::LogSetLevel(7);

    const std::string work = MakeTempDir("upgrade-stream-bench");
    if (work.empty()) return 1;
    std::string board;
    if (!BenchSupport::MakeBenchBoard(source, build, work, &board)) return 1;

    const std::string secret = Board::ProductSetting("product_secret");
    std::string k;
    std::string v;
    if (secret.empty() || !BenchSupport::PackageKeyHex(secret, &k, &v)) {
        std::fprintf(stderr, "no package key\n");
        return 1;
    }
    const size_t size = static_cast<size_t>(mib) * 1024 * 1024;
    // One entry whose cipher is `size` bytes: the entry's head and the
    // padding block come off the body.
    const std::string head = "PAK\nbig.bin\n";
    size_t body = size - head.size() - 16 - 8;
    std::string entry = head + std::to_string(body) + "\n";
    body = size - 16 - entry.size();
    entry = head + std::to_string(body) + "\n";
    const std::string plain = entry + RandomBytes(body, 11);
    const std::string plainPath = work + "/pkg.plain";
    const std::string pkg = work + "/pkg.bin";
    WriteFile(plainPath, plain);
    if (!BenchSupport::EncipherPackage(plainPath, pkg, k, v, work + "/enc.log")) return 1;
    const std::string package = ReadFile(pkg);
    const double mb = package.size() / 1e6;

    std::printf("upgrade stream over a %.1f MB package in 64 KiB chunks (best of %d)\n", mb, rounds);
    bool failed = false;
    for (BenchSupport::AesForm form : BenchSupport::kAesForms) {
        bool ok = true;
        Timing ours = BenchOurs(package, secret, rounds, plain.size(), &ok);
        Timing dec = BenchSupport::InForm(form, [&] {
            return BenchSupport::Measure({"/usr/bin/openssl", "enc", "-d", "-aes-128-cbc", "-K", k, "-iv", v,
                                          "-in", pkg, "-out", "/dev/null"},
                                         work + "/dec.log", rounds, RunProgram);
        });
        Timing md5 = BenchSupport::Measure({"/usr/bin/md5sum", pkg}, work + "/md5.log", rounds, RunProgram);
        Timing ref;
        ref.seconds = dec.seconds + md5.seconds;
        ref.cpu = dec.cpu + md5.cpu;
        ref.ok = dec.ok && md5.ok;
        std::printf("  op 1 + op 2 %8.1f MB/s cpu %.3f s | openssl enc -d %.3f s + md5sum %.3f s = "
                    "%8.1f MB/s cpu %.3f s | speed ratio %.2f %s\n",
                    mb / ours.seconds, ours.cpu, dec.seconds, md5.seconds, mb / ref.seconds, ref.cpu,
                    ref.seconds / ours.seconds, BenchSupport::AesFormName(form));
        BenchSupport::PrintTransferFigures("upgrade stream (parse, MD5, decrypt)", mb, ours,
                                           "openssl enc -d + md5sum", ref,
                                           BenchSupport::AesFormName(form));
        if (!ok || !ref.ok) failed = true;
    }
    if (failed) {
        std::fprintf(stderr, "the download was not taken whole, or a reference failed; see %s\n",
                     work.c_str());
        return 1;
    }
    RemoveTree(work);
    return 0;
}
