// The encoded-video road from the platform's picture to its consumer, on
// the replay encoder backend so that no encoding is counted, beside a
// thread woken per picture that copies it and signals back.
//
// Three runs per main-stream size:
//  - lock-step, packet path: the encoder releases the next picture only
//    once the consumer has taken the last one from stream source 0 (as a
//    media stream would). Processor time of the channel threads per
//    picture (get, packet, copy, parse, put) and latency from the
//    picture's presentation time to the return of GetFrame;
//  - lock-step, compact path ("CompactBuffer"): the same, the consumer
//    being the stream notice listener;
//  - paced at 25 fps: latency median and p99, and pictures lost anywhere
//    on the way (gaps in the presentation times).
// Each run counts only after a second of pictures (25) has warmed it up.
// The reference beside them is a thread woken per picture that copies it
// into a buffer of its own and signals back (the floor of a road with one
// thread hand-off per picture): its processor time per picture, and the
// latency from its wake to its signal back. A bare memcpy of the same
// pictures is printed beside them.
//
// The channel threads are the threads named like the manager's loop
// thread, whose own share (it sleeps until stopped) is nil; their time is
// read from the scheduler's per-thread account in nanoseconds.
//
//   video_bench [--frames N] [--paced N] [--sizes WxH,WxH...]
//   (default 500 lock-step and 250 paced frames, 640x360,1920x1080; a
//   lock-step run then lasts over a second, and one stall of a busy machine
//   no longer outweighs the road's own cost)
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/child_timing.h"
#include "bench/support/figure.h"
#include "device/DeviceBox.h"
#include "device/conf/DeviceConfig.h"
#include "device/reboot/ExceptionProc.h"
#include "device/video/StreamSource.h"
#include "device/video/VideoManager.h"
#include "plt/psdk_config.h"
#include "plt/psdk_sys.h"
#include "plt/psdk_video.h"
#include "sim/mi/mi_sys.h"
#include "sim/mi/sim_control.h"
#include "src/base/src/Log.h"
#include "bases/bus/StreamNoticeManager.h"
#include "src/stream/MediaPacket.h"
#include "tests/device/device_services.h"
#include "tests/support/test_board.h"

namespace {

namespace fs = std::filesystem;

constexpr int kVbPacedFps = 25;
constexpr int kVbWaitMs = 5000;

bool VbShell(const std::string& command) { return std::system((command + " </dev/null").c_str()) == 0; }

// The user options ("CompactBuffer") as the device configuration reads them.
void VbUserOptions(const std::string& text) {
    TestSupport::ReplaceBoardFile("/etc/conf/userconfig.ini", text);
    Device::CDeviceConfig::Instance().DeviceConfGetUser();
}

int64_t VbThreadCpuUs(clockid_t clock) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

uint64_t VbNowPts() {
    MI_U64 pts = 0;
    MI_SYS_GetCurPts(&pts);
    return pts;
}

// The exact presentation time (µs) of the main channel's newest picture
// whose time, cut to the record's unit by `shift` (>> 10) or `divide`
// (/ 1000), is `stamp`; -1 when none is.
int64_t VbExactPts(uint64_t stamp, bool shift) {
    std::vector<int64_t> recent = SimMi::RecentPicturePts(0);
    for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
        uint64_t cut = shift ? static_cast<uint64_t>(*it) >> 10 : static_cast<uint64_t>(*it) / 1000;
        if (cut == stamp) return *it;
    }
    return -1;
}

double VbPercentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    size_t at = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

struct VbRun {
    double threadUs = -1;  // channel threads' processor time per picture
    std::vector<double> latencyUs;
    int lost = 0;
    bool ok = false;
};

// The platform brought up for main-stream pictures of w x h at `fps`.
bool VbPlatformUp(int w, int h, int fps) {
    psdk_params_reset();
    g_psdk_config->sensor_name = "gc2063";
    for (int e : {PSDK_ENTRY_MAIN_SUPER_HIGH, PSDK_ENTRY_MAIN_NORMAL, PSDK_ENTRY_MAIN_LOW}) {
        g_psdk_config->streams[e].width = w;
        g_psdk_config->streams[e].height = h;
        g_psdk_config->streams[e].codec = "h264";
        g_psdk_config->streams[e].fps = fps;
    }
    g_psdk_config->streams[PSDK_ENTRY_SNAPSHOT].width = 320;
    g_psdk_config->streams[PSDK_ENTRY_SNAPSHOT].height = 180;
    return psdk_sys_start() == 0 && psdk_init("/opt/pelux", "/etc/conf", "QN-C21") == 0;
}

void VbPlatformDown() {
    psdk_video_stop();
    psdk_sys_stop();
    while (!Device::CStreamSource::Instance(0)->GetFrame(0).Empty()) {
    }
}

// ---- packet path -------------------------------------------------------------

// Pulls `frames` main-stream pictures from stream source 0; lock-step
// releases each one only after the last has arrived. The pictures are kept
// for the memcpy side.
VbRun VbPacketRun(int w, int h, int frames, bool lockStep, std::vector<std::string>* pictures) {
    VbRun r;
    VbUserOptions("");
    SimMi::PicturesOnDemand(lockStep);
    if (!VbPlatformUp(w, h, kVbPacedFps)) return r;
    Device::CStreamSource* source = Device::CStreamSource::Instance(0);
    source->Open();
    {
        Device::CVideoManager vm;
        if (vm.Start()) {
            // The first picture opens the road, and paced pictures queue up
            // while it opens; new channel threads warm up (their heap, the
            // pool's cells) on the first ones: a second of pictures is not
            // part of the steady run.
            Base::CPacket first;
            for (int i = 0; i < kVbPacedFps; ++i) {
                if (lockStep) SimMi::ReleasePictures(0);
                first = source->GetFrame(kVbWaitMs);
                if (first.Empty()) break;
            }
            int64_t lastPts = -1;
            int64_t cpu = BenchSupport::NamedThreadsCpuNs("VideoManager");
            for (int i = 0; !first.Empty() && i < frames; ++i) {
                if (lockStep) SimMi::ReleasePictures(0);
                Base::CPacket f = source->GetFrame(kVbWaitMs);
                uint64_t now = VbNowPts();
                if (f.Empty()) break;
                int64_t pts = VbExactPts(Stream::GetStreamInfo(f)->pts, false);
                if (pts < 0) break;
                r.latencyUs.push_back(static_cast<double>(static_cast<int64_t>(now) - pts));
                if (!lockStep && lastPts >= 0) {
                    const int64_t interval = 1000000 / kVbPacedFps;
                    r.lost += static_cast<int>((pts - lastPts + interval / 2) / interval) - 1;
                }
                lastPts = pts;
                if (pictures)
                    pictures->emplace_back(reinterpret_cast<const char*>(f.Data()), static_cast<size_t>(f.Size()));
            }
            cpu = BenchSupport::NamedThreadsCpuNs("VideoManager") - cpu;
            r.ok = static_cast<int>(r.latencyUs.size()) == frames;
            r.threadUs = static_cast<double>(cpu) / 1000.0 / frames;
            vm.Stop();
        }
    }
    VbPlatformDown();
    SimMi::PicturesOnDemand(false);
    return r;
}

// ---- compact path ------------------------------------------------------------

struct VbListener {
    std::mutex lock;
    std::condition_variable arrived;
    int count = 0;
    std::vector<double> latencyUs;
} g_vbListener;

int VbListen(const Stream::StreamInfo* header, const void*, int) {
    uint64_t now = VbNowPts();
    if (header->streamId != 0) return 0;
    int64_t pts = VbExactPts(header->pts, true);
    std::lock_guard<std::mutex> guard(g_vbListener.lock);
    if (pts >= 0) g_vbListener.latencyUs.push_back(static_cast<double>(static_cast<int64_t>(now) - pts));
    ++g_vbListener.count;
    g_vbListener.arrived.notify_all();
    return 0;
}

bool VbAwait(int count) {
    std::unique_lock<std::mutex> guard(g_vbListener.lock);
    return g_vbListener.arrived.wait_for(guard, std::chrono::milliseconds(kVbWaitMs),
                                         [count] { return g_vbListener.count >= count; });
}

VbRun VbCompactRun(int w, int h, int frames) {
    VbRun r;
    VbUserOptions("[USERINFO]\nCompactBuffer=On\n");
    SimMi::PicturesOnDemand(true);
    {
        std::lock_guard<std::mutex> guard(g_vbListener.lock);
        g_vbListener.count = 0;
        g_vbListener.latencyUs.clear();
    }
    Manager::IStreamNoticeManager::Instance()->SetStreamCallback(&VbListen);
    if (VbPlatformUp(w, h, kVbPacedFps)) {
        Device::CVideoManager vm;
        if (vm.Start()) {
            // A second of pictures to warm up, as on the packet path.
            bool flowing = true;
            for (int i = 1; flowing && i <= kVbPacedFps; ++i) {
                SimMi::ReleasePictures(0);
                flowing = VbAwait(i);
            }
            int64_t cpu = BenchSupport::NamedThreadsCpuNs("VideoManager");
            int got = 0;
            while (flowing && got < frames) {
                SimMi::ReleasePictures(0);
                if (!VbAwait(kVbPacedFps + 1 + got)) break;
                ++got;
            }
            cpu = BenchSupport::NamedThreadsCpuNs("VideoManager") - cpu;
            vm.Stop();
            std::lock_guard<std::mutex> guard(g_vbListener.lock);
            if (got == frames && g_vbListener.latencyUs.size() == static_cast<size_t>(frames + kVbPacedFps)) {
                r.latencyUs.assign(g_vbListener.latencyUs.begin() + kVbPacedFps, g_vbListener.latencyUs.end());
                r.threadUs = static_cast<double>(cpu) / 1000.0 / frames;
                r.ok = true;
            }
        }
    }
    Manager::IStreamNoticeManager::Instance()->SetStreamCallback(nullptr);
    VbPlatformDown();
    SimMi::PicturesOnDemand(false);
    VbUserOptions("");
    return r;
}

// ---- the peer ------------------------------------------------------------------

double VbMemcpyUs(const std::vector<std::string>& pictures) {
    size_t largest = 0;
    for (const std::string& p : pictures) largest = std::max(largest, p.size());
    std::vector<char> target(largest);
    // Enough passes for the thread clock to resolve a copy of small frames.
    const int passes = 200;
    unsigned sink = 0;
    int64_t start = VbThreadCpuUs(CLOCK_THREAD_CPUTIME_ID);
    for (int pass = 0; pass < passes; ++pass) {
        for (const std::string& p : pictures) {
            std::memcpy(target.data(), p.data(), p.size());
            sink += static_cast<unsigned char>(target[static_cast<size_t>(pass) % p.size()]);
        }
    }
    int64_t end = VbThreadCpuUs(CLOCK_THREAD_CPUTIME_ID);
    asm volatile("" : : "r"(sink) : "memory");
    return static_cast<double>(end - start) / (static_cast<double>(passes) * static_cast<double>(pictures.size()));
}

// The fair reference of a channel thread: a thread that sleeps until it is
// woken for each picture (through an eventfd, as the encoder wakes a
// channel), copies it into a buffer of its own and signals back. Its
// processor time per picture, and the latency from the wake to the signal
// back. The next picture is handed only once the last was signalled back,
// as in the lock-step runs.
struct VbWoken {
    double threadUs = -1;
    std::vector<double> latencyUs;
};

VbWoken VbWokenCopy(const std::vector<std::string>& pictures, int rounds) {
    VbWoken r;
    size_t largest = 0;
    for (const std::string& p : pictures) largest = std::max(largest, p.size());
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0 || pictures.empty()) {
        if (wake >= 0) ::close(wake);
        return r;
    }
    std::mutex lock;
    std::condition_variable done;
    const std::string* next = nullptr;  // under lock: the picture handed, null once copied
    bool stop = false;
    int64_t cpuUs = 0;
    std::thread copier([&] {
        std::vector<char> target(largest);
        const int64_t start = VbThreadCpuUs(CLOCK_THREAD_CPUTIME_ID);
        for (;;) {
            pollfd p{wake, POLLIN, 0};
            if (::poll(&p, 1, kVbWaitMs) <= 0) break;
            uint64_t count = 0;
            if (::read(wake, &count, sizeof count) != sizeof count) break;
            std::unique_lock<std::mutex> held(lock);
            if (stop) break;
            if (next) std::memcpy(target.data(), next->data(), next->size());
            next = nullptr;
            held.unlock();
            done.notify_one();
        }
        cpuUs = VbThreadCpuUs(CLOCK_THREAD_CPUTIME_ID) - start;
    });
    int handed = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& picture : pictures) {
            const auto begin = std::chrono::steady_clock::now();
            std::unique_lock<std::mutex> held(lock);
            next = &picture;
            const uint64_t one = 1;
            if (::write(wake, &one, sizeof one) != sizeof one) break;
            if (!done.wait_for(held, std::chrono::milliseconds(kVbWaitMs), [&] { return next == nullptr; })) break;
            r.latencyUs.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
            ++handed;
        }
    }
    {
        std::lock_guard<std::mutex> held(lock);
        stop = true;
    }
    const uint64_t one = 1;
    if (::write(wake, &one, sizeof one) != sizeof one) {
        // The copier's poll ends at its time-out all the same.
    }
    copier.join();
    ::close(wake);
    if (handed == rounds * static_cast<int>(pictures.size())) r.threadUs = static_cast<double>(cpuUs) / handed;
    return r;
}

bool VbMakeClips(int w, int h) {
    std::string size = std::to_string(w) + "x" + std::to_string(h);
    fs::create_directories(TestSupport::BoardFile("/sim/media"));
    // Noise keeps the pictures near a camera's sizes (a plain test card
    // compresses to almost nothing).
    std::string src = " -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=25,noise=alls=8:allf=t -t 4 ";
    if (!VbShell("ffmpeg" + src + "-c:v libx264 -preset ultrafast -g 50 -bf 0 -f h264 " +
               TestSupport::BoardFile("/sim/media/bench.h264")) ||
        !VbShell("ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=1 -t 2 -c:v mjpeg -f mjpeg " +
               TestSupport::BoardFile("/sim/media/bench.mjpeg")))
        return false;
    TestSupport::ReplaceBoardFile("/sim/ctl/encoder",
                 "backend = replay\nreplay.h264 = /sim/media/bench.h264\nreplay.jpeg = /sim/media/bench.mjpeg\n");
    return true;
}

bool VbMeasureSize(const std::string& size, int w, int h, int frames, int paced) {
    if (!VbMakeClips(w, h)) {
        std::fprintf(stderr, "%s: could not make the replay clips\n", size.c_str());
        return false;
    }
    std::vector<std::string> pictures;
    VbRun packet = VbPacketRun(w, h, frames, true, &pictures);
    VbRun compact = VbCompactRun(w, h, frames);
    VbRun paced25 = VbPacketRun(w, h, paced, false, nullptr);
    if (!packet.ok || !compact.ok || !paced25.ok || pictures.empty()) {
        std::fprintf(stderr, "%s: the video road did not deliver (packet %d, compact %d, paced %d)\n", size.c_str(),
                     packet.ok, compact.ok, paced25.ok);
        return false;
    }
    size_t total = 0;
    for (const std::string& p : pictures) total += p.size();
    double copy = VbMemcpyUs(pictures);
    const VbWoken woken = VbWokenCopy(pictures, 1);
    if (woken.threadUs < 0) {
        std::fprintf(stderr, "%s: the woken copier did not run\n", size.c_str());
        return false;
    }
    const double wokenLatency = VbPercentile(woken.latencyUs, 0.5);
    std::printf("%s H.264 replay, %d lock-step pictures of %zu bytes mean; memcpy %.3f us/picture; a thread woken "
                "per picture that copies it: %.1f us/picture, wake to signal back median %.0f us\n",
                size.c_str(), frames, total / pictures.size(), copy, woken.threadUs, wokenLatency);
    for (const auto& row : {std::make_pair("packet path", &packet), std::make_pair("compact path", &compact)}) {
        double median = VbPercentile(row.second->latencyUs, 0.5);
        std::printf("  %-12s: channel thread %.1f us/picture (x%.1f the woken copier, x%.0f memcpy), latency "
                    "PTS->consumer median %.0f us p99 %.0f us (x%.1f the woken copier's)\n",
                    row.first, row.second->threadUs, row.second->threadUs / woken.threadUs,
                    row.second->threadUs / (copy > 0 ? copy : 1e-3), median,
                    VbPercentile(row.second->latencyUs, 0.99), median / wokenLatency);
        const std::string what = size + " " + row.first;
        const char* reference = "a thread woken per picture that copies it and signals back";
        BenchSupport::PrintFigure(what + ", channel thread", "us/picture", BenchSupport::Better::kLower,
                                  row.second->threadUs, reference, woken.threadUs);
        BenchSupport::PrintFigure(what + ", latency median", "us", BenchSupport::Better::kLower, median,
                                  reference, wokenLatency);
    }
    std::printf("  paced %d fps, %d pictures: channel thread %.1f us/picture, latency median %.0f us p99 %.0f us, "
                "%d lost\n",
                kVbPacedFps, paced, paced25.threadUs, VbPercentile(paced25.latencyUs, 0.5),
                VbPercentile(paced25.latencyUs, 0.99), paced25.lost);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 500;
    int paced = 250;
    std::string sizes = "640x360,1920x1080";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--paced") == 0) paced = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--sizes") == 0) sizes = argv[i + 1];
    }
    TestSupport::MakeFreshBoard();
    if (!DeviceTest::StartServices("device.log", 7)) return 1;

    int status = 0;
    size_t pos = 0;
    while (pos < sizes.size()) {
        size_t comma = sizes.find(',', pos);
        std::string size = sizes.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? sizes.size() : comma + 1;
        int w = 0, h = 0;
        if (std::sscanf(size.c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) {
            std::fprintf(stderr, "bad size %s\n", size.c_str());
            status = 1;
            continue;
        }
        if (!VbMeasureSize(size, w, h, frames, paced)) status = 1;
    }
    return status;
}
