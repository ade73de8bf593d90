// The MP4 writer beside ffmpeg's mp4 muxer (-c copy) on the same input: the
// 1080p H.264 replay clip repeated to about five minutes, then the same with
// an AAC track of that length. Ours streams the input through CMP4MFPacker
// as the recording manager does (flag 0x02 with the estimate). Both run as
// children: wall and processor time, peak resident size from wait4, file
// sizes; our Close time is printed from the child. ffprobe must read both
// and ours must decode to the source's frames.
//
//   mp4_write_bench [--smoke] [--seconds N]
// Ours is mp4_write_driver beside this program.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/child_timing.h"
#include "bench/support/figure.h"
#include "tests/support/peer_command.h"

namespace {

const int kClipFps = 20;        // the replay clip's rate
const double kClipSeconds = 2;  // and length

// Standard output and error of a peer program.
std::string Peer(const std::vector<std::string>& argv) {
    return TestSupport::RunPeer(argv).output;
}

long long FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string Hashes(const std::string& path, bool videoOnly) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin", "-i", path};
    if (videoOnly) argv.insert(argv.end(), {"-map", "0:v"});
    argv.insert(argv.end(), {"-f", "framemd5", "-"});
    std::string out = Peer(argv);
    std::istringstream in(out);
    std::string line, hashes;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        hashes += line.substr(line.rfind(',') + 1) + "\n";
    }
    return hashes;
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = std::getenv("PELUX_BENCH_SMOKE") != nullptr;
    double seconds = 300;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atof(argv[++i]);
    }
    if (smoke) seconds = 4;
    const int copies = static_cast<int>(seconds / kClipSeconds + 0.5);
    seconds = copies * kClipSeconds;
    const int rounds = smoke ? 1 : 3;

    const char* src = std::getenv("PELUX_SOURCE");
    const char* bld = std::getenv("PELUX_BUILD");
    const std::string source = src ? src : ".";
    const std::string build = bld ? bld : "build/release";
    ::setenv("PELUX_BUILD", build.c_str(), 1);
    std::string clipPath =
        Peer({"python3", source + "/tests/support/media_fixtures.py", "main.h264"});
    clipPath = clipPath.substr(0, clipPath.find('\n'));
    std::ifstream clipIn(clipPath, std::ios::binary);
    std::string clipBytes((std::istreambuf_iterator<char>(clipIn)), {});
    if (clipBytes.empty()) {
        std::fprintf(stderr, "mp4_write_bench: no replay clip (%s)\n", clipPath.c_str());
        return 1;
    }
    const std::string work = build + "/bench-mp4";
    ::mkdir(work.c_str(), 0755);
    const std::string video = work + "/in.h264";
    {
        std::ofstream out(video, std::ios::binary);
        for (int i = 0; i < copies; ++i) out << clipBytes;
    }
    const std::string audio = work + "/in.aac";
    char secondsText[32];
    std::snprintf(secondsText, sizeof secondsText, "%g", seconds);
    Peer({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=16000", "-t", secondsText, "-ac", "1", "-c:a", "aac",
          "-f", "adts", audio});
    char selfPath[4096] = {};
    if (::readlink("/proc/self/exe", selfPath, sizeof selfPath - 1) <= 0) return 1;
    std::string driver = selfPath;
    driver = driver.substr(0, driver.rfind('/') + 1) + "mp4_write_driver";

    bool ok = true;
    for (bool withAudio : {false, true}) {
        const std::string what = withAudio ? "MP4 write, H.264 1080p + AAC" : "MP4 write, H.264 1080p";
        const std::string ours = work + (withAudio ? "/ours-av.mp4" : "/ours.mp4");
        const std::string theirs = work + (withAudio ? "/ffmpeg-av.mp4" : "/ffmpeg.mp4");
        std::vector<std::string> oursArgv = {driver, ours, video, std::to_string(kClipFps),
                                             secondsText};
        if (withAudio) oursArgv.push_back(audio);
        std::vector<std::string> refArgv = {"ffmpeg", "-nostdin", "-v", "error", "-y",
                                            "-f", "h264", "-framerate", std::to_string(kClipFps),
                                            "-i", video};
        if (withAudio) refArgv.insert(refArgv.end(), {"-i", audio});
        refArgv.insert(refArgv.end(), {"-c", "copy", "-f", "mp4", theirs});
        BenchSupport::Timing o = BenchSupport::MeasureChild(oursArgv, work + "/ours.log", rounds);
        BenchSupport::Timing r = BenchSupport::MeasureChild(refArgv, work + "/ffmpeg.log", rounds);
        ok = ok && o.ok && r.ok;
        std::ifstream log(work + "/ours.log");
        std::string summary((std::istreambuf_iterator<char>(log)), {});
        std::printf("%s: %g s of input, ours: %s", what.c_str(), seconds, summary.c_str());
        using BenchSupport::Better;
        BenchSupport::PrintFigure(what + ", wall time", "s", Better::kLower, o.seconds,
                                  "ffmpeg -c copy -f mp4", r.seconds);
        BenchSupport::PrintFigure(what + ", processor time", "s", Better::kLower, o.cpu,
                                  "ffmpeg -c copy -f mp4", r.cpu);
        BenchSupport::PrintFigure(what + ", peak resident size", "KiB", Better::kLower,
                                  static_cast<double>(o.peakRssKb), "ffmpeg -c copy -f mp4",
                                  static_cast<double>(r.peakRssKb));
        BenchSupport::PrintFigure(what + ", file size", "bytes", Better::kLower,
                                  static_cast<double>(FileSize(ours)), "ffmpeg -c copy -f mp4",
                                  static_cast<double>(FileSize(theirs)));
        std::printf("summary: %s: processor time ratio %.3f (goal at most 0.5), peak memory "
                    "ratio %.3f (goal at most 0.125)\n",
                    what.c_str(), r.cpu > 0 ? o.cpu / r.cpu : 0,
                    r.peakRssKb > 0 ? double(o.peakRssKb) / r.peakRssKb : 0);
        // Both must read back; ours must decode to the source's frames.
        for (const std::string& f : {ours, theirs}) {
            if (Peer({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                      "csv=p=0", f})
                    .find_first_of("0123456789") == std::string::npos) {
                std::fprintf(stderr, "mp4_write_bench: ffprobe cannot read %s\n", f.c_str());
                ok = false;
            }
        }
        if (!withAudio && Hashes(ours, true) != Hashes(video, false)) {
            std::fprintf(stderr, "mp4_write_bench: our frames differ from the source\n");
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
