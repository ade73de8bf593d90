// HTTP client beside curl on loopback nginx: download throughput and CPU,
// https session set-up, and cached against uncached name lookups. The https
// figures come twice: curl and nginx as they are and with their AES paths
// masked.
//
//   httpc_bench [--smoke] [--mib N]
//
// Prints one line per measurement with the ratio to the reference.
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bases/httpc/include/Httpc.h"
#include "bases/httpc/include/HttpcApi.h"
#include "bases/httpc/include/HttpcDomain.h"
#include "bench/support/child_timing.h"
#include "bench/support/figure.h"
#include "bench/support/reference_aes.h"
#include "src/base/src/TestSeam.h"
#include "src/cg/board/board_root.h"
#include "tests/bases/httpc/peers/httpc_peers.h"

namespace {

using namespace HttpcPeers;
using BenchSupport::CpuSeconds;
using BenchSupport::Now;
using Run = BenchSupport::Timing;

int Discard(void*, const char*, int) { return 0; }

int LoopbackOnly(const char* name, const struct addrinfo* hints, struct addrinfo** result) {
    if (std::strcmp(name, "peer.test") != 0) return EAI_NONAME;
    struct addrinfo h = *hints;
    h.ai_flags |= AI_NUMERICHOST;
    h.ai_family = AF_INET;
    return getaddrinfo("127.0.0.1", nullptr, &h, result);
}

Run CurlRun(const std::vector<std::string>& args, const std::string& log) {
    Run r;
    double t0 = Now();
    double c0 = CpuSeconds(RUSAGE_CHILDREN);
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-f"};
    argv.insert(argv.end(), args.begin(), args.end());
    r.ok = RunProgram(argv, log) == 0;
    r.seconds = Now() - t0;
    r.cpu = CpuSeconds(RUSAGE_CHILDREN) - c0;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = std::getenv("PELUX_BENCH_SMOKE") != nullptr;
    int mib = 64;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
        if (std::strcmp(argv[i], "--mib") == 0 && i + 1 < argc) mib = std::atoi(argv[++i]);
    }
    if (smoke) mib = 1;
    const int rounds = smoke ? 2 : 20;

    // A board of our own: the default CA file lives in its product directory.
    std::string board = MakeTempDir("httpc-bench-board");
    setenv("PELUX_ROOT", board.c_str(), 1);
    Board::ReloadRoot();
    const TestCa& ca = Ca();
    if (!ca.ok) {
        std::fprintf(stderr, "test CA could not be made\n");
        return 1;
    }
    WriteFile(Board::Path("/opt/pelux/ca-bundle-add.crt"), ReadFile(ca.caPem));
    HttpcHostCache cache(LoopbackOnly);
    Base::TestSeam<HttpcHostCache> cacheSeam(cache);

    const uint32_t total = static_cast<uint32_t>(mib) * 1024 * 1024;
    const double mb = total / 1e6;
    std::string dir = MakeTempDir("httpc-bench");
    int failures = 0;

    // https figures twice, against the references (curl and the nginx peer)
    // as they are and with their AES paths masked; http once.
    for (BenchSupport::AesForm form : BenchSupport::kAesForms) {
        const bool asIs = form == BenchSupport::AesForm::kAsIs;
        Nginx nginx;
        if (!BenchSupport::InForm(form, [&] { return nginx.Start(); })) {
            std::fprintf(stderr, "nginx did not start\n");
            return 1;
        }
        WriteFile(nginx.wwwDir() + "/files/big.bin", RandomBytes(total, 1));
        const std::string resolve = "peer.test:" + std::to_string(nginx.tlsPort()) + ":127.0.0.1";
        const char* formText = asIs ? "" : ", references' AES paths masked";

        std::printf("download of %d MiB from nginx on loopback%s\n", mib, formText);
        for (bool tls : {false, true}) {
            if (!tls && !asIs) continue;
            std::string url = tls ? "https://peer.test:" + std::to_string(nginx.tlsPort()) + "/files/big.bin"
                                  : nginx.Url("/files/big.bin");
            Run ours;
            double t0 = Now();
            double c0 = CpuSeconds(RUSAGE_SELF);
            ours.ok = GetPackageDataByHttpc(url.c_str(), nullptr, Discard, nullptr, total, nullptr) == 0;
            ours.seconds = Now() - t0;
            ours.cpu = CpuSeconds(RUSAGE_SELF) - c0;
            Run ref = BenchSupport::InForm(form, [&] {
                return CurlRun({"--tlsv1.2", "--tls-max", "1.2", "--ciphers", "ECDHE-RSA-AES128-GCM-SHA256",
                                "--cacert", ca.caPem, "--resolve", resolve, "-o", "/dev/null", url},
                               dir + "/curl.log");
            });
            if (!ours.ok || !ref.ok) ++failures;
            std::printf("  %-5s httpc %8.1f MB/s cpu %.3f s | curl %8.1f MB/s cpu %.3f s | "
                        "speed ratio %.2f cpu ratio %.2f\n",
                        tls ? "https" : "http", mb / ours.seconds, ours.cpu, mb / ref.seconds, ref.cpu,
                        ref.seconds / ours.seconds, ref.cpu > 0 ? ours.cpu / ref.cpu : 0.0);
            if (tls) {
                BenchSupport::PrintTransferFigures("download https", mb, ours, "curl", ref,
                                                   BenchSupport::AesFormName(form));
            } else {
                BenchSupport::PrintTransferFigures("download http", mb, ours, "curl", ref);
            }
        }

        // https session set-up: open and close, beside curl's time_appconnect;
        // the mean of the best of three batches each, as the first sessions
        // of a run are slower by turns.
        std::string url = "https://peer.test:" + std::to_string(nginx.tlsPort()) + "/";
        double ours = 1e9;
        double ref = 1e9;
        for (int batch = 0; batch < 3; ++batch) {
            double t0 = Now();
            for (int i = 0; i < rounds; ++i) {
                HttpcSession* s = nullptr;
                if (http_open_session(&s, url.c_str(), nullptr, 0, nullptr) != 0) {
                    ++failures;
                    break;
                }
                http_close_session(&s);
            }
            ours = std::min(ours, (Now() - t0) / rounds);
            double curlSum = 0;
            for (int i = 0; i < rounds; ++i) {
                std::string out = dir + "/appconnect";
                BenchSupport::InForm(form, [&] {
                    return CurlRun({"--tlsv1.2", "--tls-max", "1.2", "--cacert", ca.caPem, "--resolve", resolve, "-I",
                                    "-o", "/dev/null", "-w", "%{time_appconnect}", url},
                                   out);
                });
                curlSum += std::atof(ReadFile(out).c_str());
            }
            ref = std::min(ref, curlSum / rounds);
        }
        std::printf("https open+close%s: httpc %.2f ms | curl time_appconnect %.2f ms | ratio %.2f\n", formText,
                    ours * 1e3, ref * 1e3, ref > 0 ? ours / ref : 0.0);
        BenchSupport::PrintFigure("https open+close", "ms", BenchSupport::Better::kLower, ours * 1e3,
                                  "curl time_appconnect", ref * 1e3, BenchSupport::AesFormName(form));
        nginx.Stop();
    }

    // Name lookups: a cached name against the resolver every time.
    {
        const int n = smoke ? 100 : 20000;
        HttpcHostCache real;
        HttpcHostAddress a;
        if (real.Lookup("localhost", &a) != 0) ++failures;
        double t0 = Now();
        for (int i = 0; i < n; ++i) real.Lookup("localhost", &a);
        double cached = (Now() - t0) / n;
        const int m = smoke ? 20 : 2000;
        t0 = Now();
        for (int i = 0; i < m; ++i) {
            struct addrinfo hints = {};
            hints.ai_socktype = SOCK_STREAM;
            struct addrinfo* res = nullptr;
            if (getaddrinfo("localhost", nullptr, &hints, &res) == 0) freeaddrinfo(res);
        }
        double uncached = (Now() - t0) / m;
        std::printf("lookup of localhost: cached %.2f us | getaddrinfo %.2f us | ratio %.1f\n",
                    cached * 1e6, uncached * 1e6, cached > 0 ? uncached / cached : 0.0);
        BenchSupport::PrintFigure("lookup of localhost, cached", "us", BenchSupport::Better::kLower,
                                  cached * 1e6, "getaddrinfo", uncached * 1e6);
    }

    RemoveTree(dir);
    RemoveTree(board);
    if (failures) std::fprintf(stderr, "%d measurement(s) failed\n", failures);
    return failures ? 1 : 0;
}
