// "pelux unpack" beside "openssl enc -d" on the same package, as ratios of
// wall time and CPU time.
//
//   unpack_bench [--smoke] [--mib N]
//
// Runs the built pelux ($PELUX_BUILD/bin) on a board of its own.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/child_timing.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/product_settings.h"
#include "src/common/crypto_evp.h"

namespace {

// Runs argv with its output in log; the exit status, or -1.
int Run(const std::vector<std::string>& argv, const std::string& log) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using BenchSupport::Now;
using BenchSupport::Timing;

Timing Measure(const std::vector<std::string>& argv, const std::string& log, int rounds) {
    return BenchSupport::Measure(argv, log, rounds, Run);
}

bool WriteFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string Hex(const uint8_t* data, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 15]);
    }
    return out;
}

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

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
    const int rounds = smoke ? 1 : 3;
    const std::string source = EnvOr("PELUX_SOURCE", UNPACK_BENCH_SOURCE);
    const std::string build = EnvOr("PELUX_BUILD", UNPACK_BENCH_BUILD);

    char dirTemplate[] = "/tmp/unpack-bench-XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    const std::string work = dirTemplate;
    const std::string board = work + "/board";
    if (Run({source + "/scripts/make-board", board, build + "/bin"}, work + "/make-board.log") != 0) {
        std::fprintf(stderr, "make-board failed\n");
        return 1;
    }
    setenv("PELUX_ROOT", board.c_str(), 1);
    Board::ReloadRoot();
    Board::ReloadProductSettings();

    // The package key, as the package tools derive it.
    const std::string secret = Board::ProductSetting("product_secret");
    uint8_t salt[8];
    uint8_t key[16];
    uint8_t iv[16];
    if (secret.empty() || !Crypto::PackageSalt(salt) ||
        Crypto::EVP_BytesToKey_ex("AES-128-CBC", "SHA", salt,
                                  reinterpret_cast<const uint8_t*>(secret.data()),
                                  static_cast<int>(secret.size()), 3, key, iv) != 16) {
        std::fprintf(stderr, "no package key\n");
        return 1;
    }
    const size_t size = static_cast<size_t>(mib) * 1024 * 1024;
    std::string body(size, '\0');
    std::mt19937_64 random(7);
    for (size_t i = 0; i + 8 <= size; i += 8) {
        uint64_t v = random();
        std::memcpy(&body[i], &v, 8);
    }
    const std::string plainPath = work + "/pkg.plain";
    const std::string pkg = board + "/tmp/pkg.bin";
    WriteFile(plainPath, "PAK\nbig.bin\n" + std::to_string(size) + "\n" + body);
    const std::string k = Hex(key, 16);
    const std::string v = Hex(iv, 16);
    if (Run({"/usr/bin/openssl", "enc", "-aes-128-cbc", "-K", k, "-iv", v, "-in", plainPath,
             "-out", pkg},
            work + "/enc.log") != 0) {
        std::fprintf(stderr, "openssl enc failed\n");
        return 1;
    }
    const std::string out = board + "/tmp/out";
    Run({"/bin/mkdir", "-p", out}, work + "/mkdir.log");

    std::printf("unpack of a %d MiB package (best of %d)\n", mib, rounds);
    Timing ours = Measure({board + "/opt/pelux/pelux", "unpack", pkg, out}, work + "/pelux.log",
                          rounds);
    Timing ref = Measure({"/usr/bin/openssl", "enc", "-d", "-aes-128-cbc", "-K", k, "-iv", v,
                          "-in", pkg, "-out", work + "/ref.plain"},
                         work + "/dec.log", rounds);
    const bool equal = ReadFile(out + "/big.bin") == body;
    const double mb = size / 1e6;
    std::printf("  pelux unpack %8.1f MB/s cpu %.3f s | openssl enc -d %8.1f MB/s cpu %.3f s | "
                "speed ratio %.2f cpu ratio %.2f\n",
                mb / ours.seconds, ours.cpu, mb / ref.seconds, ref.cpu, ref.seconds / ours.seconds,
                ref.cpu > 0 ? ours.cpu / ref.cpu : 0.0);
    if (!ours.ok || !ref.ok || !equal) {
        std::fprintf(stderr, "unpack failed or differs; logs in %s\n", work.c_str());
        return 1;
    }
    Run({"/bin/rm", "-rf", work}, "/dev/null");
    return 0;
}
