// The MP4 writer beside ffmpeg's mp4 muxer (-c copy) on the same input: the
// 1080p H.264 replay clip repeated to about five minutes, then the same with
// an AAC track of that length. Ours streams the input through CMP4MFPacker
// as the recording manager does (flag 0x02 with the estimate). Both run as
// children: wall and processor time, peak resident size from wait4, file
// sizes; our Close time is printed from the child. ffprobe must read both
// and ours must decode to the source's frames.
//
// Then the recording path: the same input with sound through the card
// recorder (SDCardWriteData into Mp4MuxManager, 60 s files, a durable movie
// box at key frames) beside the same ffmpeg run: wall and processor time,
// peak resident size, and the checkpoints' share of the recording's time
// (both end with a flush of the file system) beside the share of dd's time
// its final fsync takes (dd with and without conv=fsync over the recorded
// bytes), and the recording's times without checkpoints. Every recorded
// file must read back, and their pictures in order must be the source's.
//
//   mp4_write_bench [--smoke] [--seconds N]
// Ours are mp4_write_driver and mp4_record_driver beside this program.
#include <sys/stat.h>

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

// The recorded files below a card folder, in the order they were written.
std::vector<std::string> RecordedFiles(const std::string& card) {
    std::istringstream in(Peer({"sh", "-c", "find '" + card + "/mp4' -name '*.mp4' -type f | LC_ALL=C sort"}));
    std::vector<std::string> files;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) files.push_back(line);
    return files;
}

// The figures the recording driver prints.
struct Recorded {
    long long files = 0, bytes = 0, totalUs = 0, checkpoints = 0, checkpointUs = 0;
    std::string fs;
};

Recorded ReadRecorded(const std::string& log) {
    std::ifstream in(log);
    Recorded r;
    std::string word;
    while (in >> word) {
        if (word == "files") in >> r.files;
        if (word == "bytes") in >> r.bytes;
        if (word == "fs") in >> r.fs;
        if (word == "total_us") in >> r.totalUs;
        if (word == "checkpoints") in >> r.checkpoints;
        if (word == "checkpoint_us") in >> r.checkpointUs;
    }
    return r;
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
        Peer({"/usr/bin/python3", source + "/tests/support/media_fixtures.py", "main.h264"});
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
    const std::string binDir = driver.substr(0, driver.rfind('/') + 1);
    driver = binDir + "mp4_write_driver";
    const std::string sourceHashes = Hashes(video, false);

    bool ok = true;
    BenchSupport::Timing refWithAudio;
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
        if (withAudio) refWithAudio = r;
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
        if (!withAudio && Hashes(ours, true) != sourceHashes) {
            std::fprintf(stderr, "mp4_write_bench: our frames differ from the source\n");
            ok = false;
        }
    }

    // The recording path, each round on an empty card; the best round's
    // figures are kept.
    const std::string what = "MP4 recording through the card recorder, H.264 1080p + AAC, 60 s files";
    const std::string card = work + "/card";
    const std::string recordLog = work + "/record.log";
    const std::vector<std::string> recordArgv = {binDir + "mp4_record_driver", card, video,
                                                 std::to_string(kClipFps), audio, "60"};
    BenchSupport::Timing rec;
    Recorded recorded;
    for (int i = 0; i < rounds; ++i) {
        if (std::system(("rm -rf '" + card + "' && mkdir -p '" + card + "'").c_str()) != 0) ok = false;
        double cpu = 0;
        long rss = 0;
        const double t0 = BenchSupport::Now();
        const int rc = BenchSupport::RunChildRusage(recordArgv, recordLog, &cpu, &rss);
        const double wall = BenchSupport::Now() - t0;
        if (rc != 0) {
            std::fprintf(stderr, "mp4_record_driver failed (%d), see %s\n", rc, recordLog.c_str());
            ok = false;
        }
        rec.peakRssKb = std::max(rec.peakRssKb, rss);
        if (wall < rec.seconds) {
            rec.seconds = wall;
            rec.cpu = cpu;
            recorded = ReadRecorded(recordLog);
        }
    }
    // The same without checkpoints: what they cost in processor time.
    BenchSupport::Timing plain;
    for (int i = 0; i < rounds; ++i) {
        const std::string plainCard = work + "/card-plain";
        if (std::system(("rm -rf '" + plainCard + "' && mkdir -p '" + plainCard + "'").c_str()) != 0) ok = false;
        std::vector<std::string> argvPlain = recordArgv;
        argvPlain[1] = plainCard;
        argvPlain.push_back("0");
        double cpu = 0;
        long rss = 0;
        const double t0 = BenchSupport::Now();
        if (BenchSupport::RunChildRusage(argvPlain, work + "/record-plain.log", &cpu, &rss) != 0) ok = false;
        const double wall = BenchSupport::Now() - t0;
        if (wall < plain.seconds) {
            plain.seconds = wall;
            plain.cpu = cpu;
        }
    }
    // The recorded bytes, gathered outside the timing, copied by dd.
    const std::vector<std::string> files = RecordedFiles(card);
    const std::string gathered = work + "/recorded";
    const std::string copy = work + "/copy";
    std::string gather = "cat";
    for (const std::string& f : files) gather += " '" + f + "'";
    gather += " > '" + gathered + "'";
    if (files.empty() || std::system(gather.c_str()) != 0) ok = false;
    BenchSupport::Timing ddSynced = BenchSupport::MeasureChild(
        {"sh", "-c", "dd if='" + gathered + "' of='" + copy + "' bs=64K conv=fsync status=none && sync -f '" +
                         work + "'"},
        work + "/dd.log", rounds);
    BenchSupport::Timing ddPlain = BenchSupport::MeasureChild(
        {"sh", "-c", "dd if='" + gathered + "' of='" + copy + "' bs=64K status=none"}, work + "/dd.log", rounds);
    ok = ok && ddSynced.ok && ddPlain.ok && recorded.totalUs > 0;
    const double ddShare =
        ddSynced.seconds > 0 ? std::max(0.0, ddSynced.seconds - ddPlain.seconds) / ddSynced.seconds : 0;
    const double checkpointShare =
        recorded.totalUs > 0 ? double(recorded.checkpointUs) / double(recorded.totalUs) : 0;
    std::printf("%s: %g s of input, %lld files, %lld bytes, %lld checkpoints, file system %s\n", what.c_str(),
                seconds, recorded.files, recorded.bytes, recorded.checkpoints, recorded.fs.c_str());
    using BenchSupport::Better;
    BenchSupport::PrintFigure(what + ", wall time", "s", Better::kLower, rec.seconds, "ffmpeg -c copy -f mp4",
                              refWithAudio.seconds);
    BenchSupport::PrintFigure(what + ", processor time", "s", Better::kLower, rec.cpu, "ffmpeg -c copy -f mp4",
                              refWithAudio.cpu);
    BenchSupport::PrintFigure(what + ", peak resident size", "KiB", Better::kLower,
                              static_cast<double>(rec.peakRssKb), "ffmpeg -c copy -f mp4",
                              static_cast<double>(refWithAudio.peakRssKb));
    BenchSupport::PrintFigure(what + ", checkpoint share of the recording time", "%", Better::kLower,
                              100.0 * checkpointShare, "dd bs=64K, conv=fsync share", 100.0 * ddShare);
    std::printf("summary: %s: processor time ratio %.3f (goal at most 0.5), peak memory ratio %.3f (goal at "
                "most 0.125), checkpoints %.1f%% of the time beside dd's fsync %.1f%%\n",
                what.c_str(), refWithAudio.cpu > 0 ? rec.cpu / refWithAudio.cpu : 0,
                refWithAudio.peakRssKb > 0 ? double(rec.peakRssKb) / refWithAudio.peakRssKb : 0,
                100.0 * checkpointShare, 100.0 * ddShare);
    // Unpaced, the run is mostly checkpoints; a camera records in real time.
    std::printf("%s: %.2f ms per checkpoint, %.2f%% of the input's %g s\n", what.c_str(),
                recorded.checkpoints > 0 ? recorded.checkpointUs / 1e3 / recorded.checkpoints : 0,
                recorded.checkpointUs / 1e4 / seconds, seconds);
    std::printf("%s, without checkpoints: wall time %.3f s, processor time %.3f s\n", what.c_str(), plain.seconds,
                plain.cpu);
    // Every file reads back, and their pictures in order are the source's.
    std::string recordedHashes;
    for (const std::string& f : files) {
        if (Peer({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", f})
                .find_first_of("0123456789") == std::string::npos) {
            std::fprintf(stderr, "mp4_write_bench: ffprobe cannot read %s\n", f.c_str());
            ok = false;
        }
        recordedHashes += Hashes(f, true);
    }
    if (sourceHashes.empty() || recordedHashes != sourceHashes) {
        std::fprintf(stderr, "mp4_write_bench: the recorded frames differ from the source\n");
        ok = false;
    }
    return ok ? 0 : 1;
}
