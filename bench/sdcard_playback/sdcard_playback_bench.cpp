// Paced card playback: one reader (the cloud library's playback reader over
// the camera core's media callbacks and the recorder) plays a recorded card
// on the real clock at speeds 1, 2 and 4, SECONDS each once its lead is
// built. Figures per speed: media time delivered / (speed x wall time),
// beside the ideal pace of 1; the processor time per frame (audio and
// video) of each speed is printed beside unpaced reads of the same frames
// through the core's media callbacks, not judged: it is the reader's work
// and its pacing wake-ups together, and a wake-up costs what the machine
// charges for waking a thread whose memory went cold.
//
// The figures to judge split that cost: the reader's own work per frame
// with its pacing sleeps skipped (the sleeper seam does nothing), beside
// the same unpaced reads; and the processor time each pacing wake-up adds
// beyond that work (one run at speed 1 whose sleeper counts its sleeps),
// beside a bare sleep of the same length on this machine, and once more
// beside such a sleep followed by one burst's bytes read from the card
// into a frame and copied on into a packet, less the same reads warm: what
// a wake-up costs on this machine with no reader code at all. A part that
// cannot be measured fails the run.
//
//   sdcard_playback_bench [--smoke] [--seconds N]
// The card is recorded by sdcard_write_driver beside this program.
#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/child_timing.h"
#include "bench/support/figure.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/sdcard/SDCardP2PBuffer.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/StreamCallbacks.h"
#include "private/mainprocess/StreamProcess.h"
#include "private/mainprocess/sdcard/sdcard_recorder_face.h"
#include "private/mainprocess/sdcard/sdcard_recorder.h"
#include "src/cg/board/clock.h"
#include "tests/support/filterless_core.h"

namespace {

// Where sdcard_write_driver starts its recording.
constexpr int64_t kPlaybackBenchStart = 1709335800000LL;
// Past the 5 s of media the reader may run ahead of the wall before it
// paces: the measured stretch starts here.
constexpr int64_t kPlaybackBenchMarkMs = 6000;
constexpr int kPlaybackBenchBuffer = 2 << 20;

int PlaybackBenchClose(void* handle) { return SDCardStopRead(static_cast<SDCardReadHandle*>(handle)); }

struct PlaybackBenchRun {
    double ratio = 0;       // media time / (speed x wall time) after the lead
    double cpuPerFrameUs = 0;
    bool ok = false;
};

PlaybackBenchRun PlaybackBenchPaced(ConfigData& config, int speed, double seconds) {
    PlaybackBenchRun run;
    SDCardP2PBuffer reader(config);
    if (reader.ResetPlaybackTime(kPlaybackBenchStart, 0, 0) != 1) return run;  // 1: opened
    reader.SetSpeed(speed);
    std::vector<uint8_t> buffer(kPlaybackBenchBuffer);
    int64_t first = 0, mark = 0, last = 0;
    double markWall = 0;
    long frames = 0;
    const double cpu0 = BenchSupport::CpuSeconds(RUSAGE_SELF);
    for (;;) {
        int withConfig = 0;
        int64_t utc = 0;
        const int n = reader.GetP2PData(buffer.data(), static_cast<int>(buffer.size()), &withConfig, &utc);
        if (n < 0) break;
        if (n == 0) continue;
        // Audio packets count as frames too, as the unpaced reads count
        // every frame they read.
        ++frames;
        if (utc <= 0) continue;
        if (first == 0) first = utc;
        last = utc;
        if (mark == 0 && utc - first >= kPlaybackBenchMarkMs) {
            mark = utc;
            markWall = BenchSupport::Now();
        }
        if (mark != 0 && BenchSupport::Now() - markWall >= seconds) break;
    }
    const double wall = BenchSupport::Now() - markWall;
    if (mark == 0 || frames == 0 || wall <= 0) return run;
    run.ratio = (last - mark) / 1000.0 / (speed * wall);
    run.cpuPerFrameUs = (BenchSupport::CpuSeconds(RUSAGE_SELF) - cpu0) * 1e6 / frames;
    run.ok = true;
    return run;
}

// Processor time per frame of plain reads through the core's callbacks, up
// to `endMs` (before the recording's end, where the reader looks for a next
// file hour by hour up to now).
double PlaybackBenchUnpacedUs(int64_t endMs) {
    void* handle = MediaOpen(0, 0, kPlaybackBenchStart, 0);
    if (!handle) return 0;
    long frames = 0;
    const double cpu0 = BenchSupport::CpuSeconds(RUSAGE_SELF);
    MediaFrameHeader f{};
    while (MediaReadFrame(handle, &f) == 0 && static_cast<int64_t>(f.timeMs) < endMs) ++frames;
    const double cpu = BenchSupport::CpuSeconds(RUSAGE_SELF) - cpu0;
    PlaybackBenchClose(handle);
    return frames ? cpu * 1e6 / frames : 0;
}

// Processor time per frame of the reader with its pacing sleeps skipped,
// over the stretch the unpaced reads cover: the copy into the packet, the
// packet headers and the codec configuration on top of the same reads.
double PlaybackBenchUnsleptUs(ConfigData& config, int64_t endMs) {
    SDCardP2PBuffer reader(config);
    if (reader.ResetPlaybackTime(kPlaybackBenchStart, 0, 0) != 1) return 0;
    reader.SetSleeper([](int64_t) {});
    std::vector<uint8_t> buffer(kPlaybackBenchBuffer);
    long frames = 0;
    const double cpu0 = BenchSupport::CpuSeconds(RUSAGE_SELF);
    for (;;) {
        int withConfig = 0;
        int64_t utc = 0;
        const int n = reader.GetP2PData(buffer.data(), static_cast<int>(buffer.size()), &withConfig, &utc);
        if (n < 0) break;
        if (n == 0) continue;
        ++frames;
        if (utc >= endMs) break;
    }
    const double cpu = BenchSupport::CpuSeconds(RUSAGE_SELF) - cpu0;
    return frames ? cpu * 1e6 / frames : 0;
}

struct PlaybackBenchWakes {
    double perWakeUs = 0;  // processor time per sleep beyond the frames' own work
    double bareUs = 0;     // processor time of a bare sleep of the mean length
    int64_t meanUs = 0;    // the mean sleep
    long burstBytes = 0;   // packet bytes handed out between two sleeps, mean
    long burstFrames = 0;  // and their frames
    bool ok = false;
};

// nftw hands its callback no context: the walk's largest file so far.
std::string g_playbackBenchLargest;
off_t g_playbackBenchLargestSize = 0;

int PlaybackBenchVisit(const char* path, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_F && st->st_size > g_playbackBenchLargestSize) {
        g_playbackBenchLargestSize = st->st_size;
        g_playbackBenchLargest = path;
    }
    return 0;
}

// The largest file under `folder` (the longest raw recording of the card).
std::string PlaybackBenchLargestFile(const std::string& folder) {
    g_playbackBenchLargest.clear();
    g_playbackBenchLargestSize = 0;
    ::nftw(folder.c_str(), PlaybackBenchVisit, 16, FTW_PHYS);
    return g_playbackBenchLargest;
}

// What a wake-up costs this machine with no reader code at all: a sleep of
// `meanUs`, then the traffic of one burst of `burstFrames` frames of
// `burstBytes` in all, each read from the recording at the offset where
// the last one ended (page-cache pages no run has touched for a while)
// into the front of a frame buffer and copied on into the front of a
// packet. Processor time of the sleep and of that burst, beyond the same
// burst (of the next bytes) again right after it; false when the
// recording cannot be read.
bool PlaybackBenchColdBurstUs(const std::string& card, int64_t meanUs, long burstBytes, long burstFrames,
                              double* us) {
    constexpr int kRounds = 3;
    const size_t frame = static_cast<size_t>(std::max(1L, burstBytes / std::max(1L, burstFrames)));
    const size_t burst = frame * static_cast<size_t>(std::max(1L, burstFrames));
    const std::string path = PlaybackBenchLargestFile(card);
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool big = ::fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= burst * 2 * kRounds;
    std::vector<uint8_t> frameBuffer(std::max<size_t>(frame, static_cast<size_t>(info_get_max_frame_len())));
    std::vector<uint8_t> packet(kPlaybackBenchBuffer);
    // From the end of the recording back: the part the paced runs read
    // least recently.
    off_t at = big ? st.st_size - static_cast<off_t>(burst * 2 * kRounds) : 0;
    bool ok = big;
    auto traffic = [&] {
        for (size_t done = 0; done < burst && ok; done += frame, at += static_cast<off_t>(frame)) {
            ok = ::pread(fd, frameBuffer.data(), frame, at) == static_cast<ssize_t>(frame);
            std::memcpy(packet.data(), frameBuffer.data(), frame);
        }
    };
    double total = 0;
    for (int i = 0; i < kRounds && ok; ++i) {
        const double c0 = BenchSupport::CpuSeconds(RUSAGE_SELF);
        Board::Clock::SleepUs(meanUs);
        traffic();
        const double c1 = BenchSupport::CpuSeconds(RUSAGE_SELF);
        traffic();
        const double c2 = BenchSupport::CpuSeconds(RUSAGE_SELF);
        total += (c1 - c0) - (c2 - c1);
    }
    ::close(fd);
    *us = total * 1e6 / kRounds;
    return ok;
}

// A paced run at speed 1 for `seconds` whose sleeper counts the sleeps
// (and sleeps as the reader's own does); each frame's own work is
// `frameUs`, from the run with the sleeps skipped.
PlaybackBenchWakes PlaybackBenchWakeCost(ConfigData& config, double seconds, double frameUs) {
    PlaybackBenchWakes wakes;
    SDCardP2PBuffer reader(config);
    if (reader.ResetPlaybackTime(kPlaybackBenchStart, 0, 0) != 1) return wakes;
    long sleeps = 0;
    int64_t sleptMs = 0;
    reader.SetSleeper([&sleeps, &sleptMs](int64_t ms) {
        ++sleeps;
        sleptMs += ms;
        Board::Clock::SleepUs(ms * 1000);
    });
    std::vector<uint8_t> buffer(kPlaybackBenchBuffer);
    long frames = 0;
    long burstFrames = 0;
    long bytes = 0;
    const double start = BenchSupport::Now();
    const double cpu0 = BenchSupport::CpuSeconds(RUSAGE_SELF);
    while (BenchSupport::Now() - start < seconds) {
        int withConfig = 0;
        int64_t utc = 0;
        const int n = reader.GetP2PData(buffer.data(), static_cast<int>(buffer.size()), &withConfig, &utc);
        if (n < 0) break;
        if (n > 0) ++frames;
        // A burst: what is handed out between two sleeps (not the lead
        // read before the first one).
        if (n > 0 && sleeps > 0) {
            ++burstFrames;
            bytes += n;
        }
    }
    const double cpu = BenchSupport::CpuSeconds(RUSAGE_SELF) - cpu0;
    if (sleeps == 0) return wakes;
    wakes.perWakeUs = (cpu * 1e6 - frames * frameUs) / sleeps;
    wakes.burstBytes = bytes / sleeps;
    wakes.burstFrames = burstFrames / sleeps;
    // A few bare sleeps of the mean length, nothing touched in between.
    const int64_t meanUs = sleptMs * 1000 / sleeps;
    wakes.meanUs = meanUs;
    constexpr int kBareSleeps = 3;
    const double bare0 = BenchSupport::CpuSeconds(RUSAGE_SELF);
    for (int i = 0; i < kBareSleeps; ++i) Board::Clock::SleepUs(meanUs);
    wakes.bareUs = (BenchSupport::CpuSeconds(RUSAGE_SELF) - bare0) * 1e6 / kBareSleeps;
    wakes.ok = true;
    return wakes;
}

}  // namespace

int main(int argc, char** argv) {
    CSDCardRecorder recorder;
    // The playback callbacks read the recorder through the Core's bridge,
    // handed a face over the one above (no cloud session, no event filter);
    // its device record is the one the modules read.
    const Core core{TestSupport::FilterlessCoreLinks(CloudSessionFace(), SDCardRecorderFaceOf(&recorder))};
    bool smoke = std::getenv("PELUX_BENCH_SMOKE") != nullptr;
    double seconds = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atof(argv[++i]);
    }
    if (smoke) seconds = 0.5;
    const int speeds[] = {1, 2, 4};
    char selfPath[4096] = {0};
    if (::readlink("/proc/self/exe", selfPath, sizeof selfPath - 1) <= 0) return 1;
    std::string driver = selfPath;
    driver = driver.substr(0, driver.rfind('/') + 1) + "sdcard_write_driver";
    char work[] = "/tmp/sdcard-playback-bench-XXXXXX";
    if (!::mkdtemp(work)) return 1;
    const std::string card = work;
    // Enough media for the fastest speed, its lead and a margin.
    const int recordSeconds = static_cast<int>(4 * seconds) + 10;
    BenchSupport::Timing record =
        BenchSupport::MeasureChild({driver, card, std::to_string(recordSeconds), "0"}, card + "/driver.log", 1);
    bool ok = record.ok;

    info_set_device_id("aabbcc0deeff");
    SDCardSetRecordPath(&recorder, card.c_str());
    SDCardStart(&recorder, 0, 2);
    RelayIpMgr cache;
    ConfigData config(cache, nullptr);
    StreamCallbackParam callbacks{};
    callbacks.pfMediaOpenCB = &MediaOpen;
    callbacks.pfMediaReadCB = &MediaReadFrame;
    callbacks.pfMediaCloseCB = &PlaybackBenchClose;
    config.SetConfig(kCfgCallbacks, &callbacks);
    config.CreateStreamConfigList(1, 1);
    int speedSupport = 1;
    config.SetConfig(kCfgPbSpeed, &speedSupport);

    const int64_t unpacedEnd = kPlaybackBenchStart + (recordSeconds - 2) * 1000LL;
    const double unpaced = PlaybackBenchUnpacedUs(unpacedEnd);
    if (unpaced <= 0) ok = false;
    for (int speed : speeds) {
        const PlaybackBenchRun run = PlaybackBenchPaced(config, speed, seconds);
        std::printf("speed %d: %s\n", speed, run.ok ? "read" : "failed");
        if (!run.ok) {
            ok = false;
            continue;
        }
        const std::string what = "card playback at speed " + std::to_string(speed);
        BenchSupport::PrintFigure(what + ", media time / (speed x wall time)", "ratio",
                                  BenchSupport::Better::kHigher, run.ratio, "ideal pace", 1.0);
        std::printf("%s: processor time per frame %.2f us (own work and pacing wake-ups), unpaced reads %.2f us\n",
                    what.c_str(), run.cpuPerFrameUs, unpaced);
    }
    const double unslept = PlaybackBenchUnsleptUs(config, unpacedEnd);
    if (unslept <= 0) {
        ok = false;
    } else {
        BenchSupport::PrintFigure("card playback, processor time per frame with the pacing sleeps skipped", "us",
                                  BenchSupport::Better::kLower, unslept, "unpaced reads through the media callbacks",
                                  unpaced);
        // A run too short for the reader to get ahead has no wake-up to
        // measure (the smoke run may be one).
        const PlaybackBenchWakes wakes = PlaybackBenchWakeCost(config, seconds / 2, unslept);
        if (wakes.ok) {
            BenchSupport::PrintFigure("card playback at speed 1, processor time per pacing wake-up beyond the "
                                      "frames' own work",
                                      "us", BenchSupport::Better::kLower, wakes.perWakeUs,
                                      "a bare sleep of the same length", wakes.bareUs);
            // What the machine charges for memory gone cold over such a
            // sleep, with no reader at all.
            double machine = 0;
            if (PlaybackBenchColdBurstUs(card, wakes.meanUs, wakes.burstBytes, wakes.burstFrames, &machine)) {
                BenchSupport::PrintFigure("card playback at speed 1, processor time per pacing wake-up beyond the "
                                          "frames' own work",
                                          "us", BenchSupport::Better::kLower, wakes.perWakeUs,
                                          "a bare sleep of the same length, then a burst's bytes read from the "
                                          "card and copied on, beyond the same reads warm",
                                          machine);
            } else if (!smoke) {
                std::fprintf(stderr, "sdcard_playback_bench: the recording could not be read for the cold burst\n");
                ok = false;
            }
        } else if (!smoke) {
            std::fprintf(stderr, "sdcard_playback_bench: the paced run at speed 1 never slept\n");
            ok = false;
        }
    }
    SDCardStop(&recorder);
    const std::string clean = "rm -rf '" + card + "'";
    if (std::system(clean.c_str()) != 0) ok = false;
    return ok ? 0 : 1;
}
