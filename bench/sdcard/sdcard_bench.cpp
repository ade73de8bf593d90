// The raw recording writer beside dd: two minutes of the looped 1080p H.264
// replay clip with AAC audio, unpaced, recorded into a card folder with
// scrambling off and on; the reference copies the same bytes with
// "dd bs=64K conv=fsync". Both end with a flush of the file system. Figures:
// speed and processor time of each pair, and the share of the recording's
// time spent flushing before key frames and syncing index lines beside the
// share of dd's time its final fsync takes (dd with and without conv=fsync);
// the file system is printed.
//
//   sdcard_bench [--smoke] [--seconds N]
// Ours is sdcard_write_driver beside this program. The clip's files are made
// and the recording's size is taken outside the timing, as the reference's
// source is.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/child_timing.h"
#include "bench/support/figure.h"
#include "tests/support/media_fixtures.h"

int main(int argc, char** argv) {
    bool smoke = std::getenv("PELUX_BENCH_SMOKE") != nullptr;
    int seconds = 120;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atoi(argv[++i]);
    }
    if (smoke) seconds = 4;
    const int rounds = smoke ? 1 : 3;
    const char* bld = std::getenv("PELUX_BUILD");
    const std::string build = bld ? bld : "build/release";
    ::setenv("PELUX_BUILD", build.c_str(), 1);
    char selfPath[4096] = {0};
    if (::readlink("/proc/self/exe", selfPath, sizeof selfPath - 1) <= 0) return 1;
    std::string driver = selfPath;
    driver = driver.substr(0, driver.rfind('/') + 1) + "sdcard_write_driver";

    const std::string video = TestSupport::MediaFixture("main.h264");
    const std::string audio = TestSupport::MediaFixture("audio_16k.aac");
    if (video.empty() || audio.empty()) return 1;

    char work[] = "/tmp/sdcard-bench-XXXXXX";
    if (!::mkdtemp(work)) return 1;
    const std::string dir = work;
    bool ok = true;
    for (int scramble = 0; scramble < 2; ++scramble) {
        const std::string card = dir + "/card" + std::to_string(scramble);
        ::mkdir(card.c_str(), 0775);
        const std::string log = dir + "/ours" + std::to_string(scramble) + ".log";
        BenchSupport::Timing ours =
            BenchSupport::MeasureChild({driver, card, std::to_string(seconds), std::to_string(scramble), video, audio},
                                       log, rounds);
        std::ifstream in(log);
        std::string word, fs;
        long long bytes = 0, totalUs = 0, syncUs = 0;
        const std::string du = "du -sb '" + card + "/rawdata'";
        if (FILE* p = ::popen(du.c_str(), "r")) {
            if (std::fscanf(p, "%lld", &bytes) != 1) bytes = 0;
            ::pclose(p);
        }
        while (in >> word) {
            if (word == "fs") in >> fs;
            if (word == "total_us") in >> totalUs;
            if (word == "sync_us") in >> syncUs;
        }
        // The same bytes, gathered outside the timing, copied by dd.
        const std::string source = dir + "/source" + std::to_string(scramble);
        const std::string gather = "find '" + card + "/rawdata' -type f -print0 | xargs -0 cat > '" + source + "'";
        if (std::system(gather.c_str()) != 0 || bytes <= 0) ok = false;
        BenchSupport::Timing ref = BenchSupport::MeasureChild(
            {"sh", "-c", "dd if='" + source + "' of='" + card + "/copy' bs=64K conv=fsync status=none && sync -f '" +
                             card + "'"},
            dir + "/dd.log", rounds);
        BenchSupport::Timing unsynced = BenchSupport::MeasureChild(
            {"sh", "-c", "dd if='" + source + "' of='" + card + "/copy' bs=64K status=none"}, dir + "/dd.log", rounds);
        std::printf("scrambling %s: %lld bytes, file system %s\n", scramble ? "on" : "off", bytes, fs.c_str());
        if (!ours.ok || !ref.ok || !unsynced.ok || totalUs <= 0) ok = false;
        if (syncUs < 0 || syncUs > totalUs) {
            std::fprintf(stderr, "flush time %lld us beyond the recording's %lld us\n", syncUs, totalUs);
            ok = false;
        }
        const std::string what = std::string("raw recording, scrambling ") + (scramble ? "on" : "off");
        BenchSupport::PrintTransferFigures(what, bytes / 1e6, ours, "dd bs=64K conv=fsync", ref);
        const double ddShare = ref.seconds > 0 ? std::max(0.0, ref.seconds - unsynced.seconds) / ref.seconds : 0;
        BenchSupport::PrintFigure(what + ", index sync and flush share", "%", BenchSupport::Better::kLower,
                                  totalUs > 0 ? 100.0 * syncUs / totalUs : 0, "dd bs=64K, conv=fsync share",
                                  100.0 * ddShare);
    }
    const std::string clean = "rm -rf '" + dir + "'";
    if (std::system(clean.c_str()) != 0) ok = false;
    return ok ? 0 : 1;
}
