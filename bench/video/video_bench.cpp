// Processor cost per picture of the encoded-video road (the platform's
// picture taken by the main channel thread, wrapped in a packet, copied,
// parsed for parameter sets and put into the stream source), on the replay
// encoder backend so that no encoding is counted, beside a bare memcpy of
// the same pictures into a preallocated buffer. The consumer takes the
// pictures in lock-step from stream source 0 as a media stream would.
//
// The road's figure is the whole process's processor time per main-stream
// picture: it also holds the replaying encoders, the snapshot channel and
// the consumer, so it is an upper bound of the channel thread's own cost.
//
//   video_bench [--frames N] [--sizes WxH,WxH...]   (default 200 frames,
//                                                  640x360,1920x1080)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/DeviceBox.h"
#include "device/ExceptionProc.h"
#include "device/StreamSource.h"
#include "device/VideoManager.h"
#include "plt/psdk_config.h"
#include "plt/psdk_sys.h"
#include "plt/psdk_video.h"
#include "src/base/Log.h"
#include "tests/support/test_board.h"

namespace {

namespace fs = std::filesystem;

int64_t VbCpuUs(clockid_t clock) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

bool VbRun(const std::string& command) { return std::system((command + " </dev/null").c_str()) == 0; }

void VbWriteBoard(const std::string& devicePath, const std::string& text) {
    std::string path = TestSupport::BoardFile(devicePath);
    fs::create_directories(fs::path(path).parent_path());
    { std::ofstream(path + ".new", std::ios::trunc) << text; }
    fs::rename(path + ".new", path);
}

struct VbResult {
    double roadUs = -1;
    double copyUs = -1;
    size_t meanBytes = 0;
};

// Pulls `frames` main-stream pictures of w x h through a running manager;
// the pictures are kept for the memcpy side.
VbResult VbMeasure(int w, int h, int frames) {
    VbResult r;
    std::string size = std::to_string(w) + "x" + std::to_string(h);
    fs::create_directories(TestSupport::BoardFile("/sim/media"));
    // Noise keeps the pictures near a camera's sizes (a plain test card
    // compresses to almost nothing).
    std::string src = " -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=25,noise=alls=8:allf=t -t 4 ";
    if (!VbRun("ffmpeg" + src + "-c:v libx264 -preset ultrafast -g 50 -bf 0 -f h264 " +
               TestSupport::BoardFile("/sim/media/bench.h264")) ||
        !VbRun("ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=1 -t 2 -c:v mjpeg -f mjpeg " +
               TestSupport::BoardFile("/sim/media/bench.mjpeg")))
        return r;
    VbWriteBoard("/sim/ctl/encoder",
                 "backend = replay\nreplay.h264 = /sim/media/bench.h264\nreplay.jpeg = /sim/media/bench.mjpeg\n");

    psdk_params_reset();
    g_psdk_config->sensor_name = "gc2063";
    for (int e : {PSDK_ENTRY_MAIN_SUPER_HIGH, PSDK_ENTRY_MAIN_NORMAL, PSDK_ENTRY_MAIN_LOW}) {
        g_psdk_config->streams[e].width = w;
        g_psdk_config->streams[e].height = h;
        g_psdk_config->streams[e].codec = "h264";
    }
    g_psdk_config->streams[PSDK_ENTRY_SNAPSHOT].width = 320;
    g_psdk_config->streams[PSDK_ENTRY_SNAPSHOT].height = 180;
    if (psdk_sys_start() != 0 || psdk_init("/opt/pelux", "/etc/conf", "QN-C21") != 0) return r;
    Device::CStreamSource* source = Device::CStreamSource::Instance(0);
    source->Open();

    std::vector<std::string> pictures;
    {
        Device::CVideoManager vm;
        if (vm.Start()) {
            // The first picture opens the road: not part of the steady cost.
            Base::CPacket first = source->GetFrame(5000);
            int64_t start = VbCpuUs(CLOCK_PROCESS_CPUTIME_ID);
            for (int i = 0; !first.Empty() && i < frames; ++i) {
                Base::CPacket f = source->GetFrame(5000);
                if (f.Empty()) break;
                pictures.emplace_back(reinterpret_cast<const char*>(f.Data()), static_cast<size_t>(f.Size()));
            }
            int64_t end = VbCpuUs(CLOCK_PROCESS_CPUTIME_ID);
            if (static_cast<int>(pictures.size()) == frames) r.roadUs = static_cast<double>(end - start) / frames;
            vm.Stop();
        }
    }
    psdk_video_stop();
    psdk_sys_stop();
    while (!source->GetFrame(0).Empty()) {
    }
    if (r.roadUs < 0) return r;

    size_t largest = 0, total = 0;
    for (const std::string& p : pictures) {
        largest = std::max(largest, p.size());
        total += p.size();
    }
    r.meanBytes = total / pictures.size();
    std::vector<char> target(largest);
    // Enough passes for the thread clock to resolve a copy of small frames.
    const int passes = 200;
    unsigned sink = 0;
    int64_t start = VbCpuUs(CLOCK_THREAD_CPUTIME_ID);
    for (int pass = 0; pass < passes; ++pass) {
        for (const std::string& p : pictures) {
            std::memcpy(target.data(), p.data(), p.size());
            sink += static_cast<unsigned char>(target[static_cast<size_t>(pass) % p.size()]);
        }
    }
    int64_t end = VbCpuUs(CLOCK_THREAD_CPUTIME_ID);
    asm volatile("" : : "r"(sink) : "memory");
    r.copyUs = static_cast<double>(end - start) / (static_cast<double>(passes) * frames);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 200;
    std::string sizes = "640x360,1920x1080";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--sizes") == 0) sizes = argv[i + 1];
    }
    TestSupport::MakeFreshBoard();
    Base::LogInit("/tmp", "device.log");
    Base::LogSetLevel(7);
    Device::CDeviceBox::SetExecutablePathHook(TestSupport::BoardFile("/opt/pelux/pelux"));
    if (!Device::CExceptionProc::Instance()->Start()) return 1;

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
        VbResult r = VbMeasure(w, h, frames);
        if (r.roadUs < 0 || r.copyUs < 0) {
            std::fprintf(stderr, "%s: the video road did not deliver %d frames\n", size.c_str(), frames);
            status = 1;
            continue;
        }
        std::printf("%s H.264 replay, %d frames of %zu bytes mean: road %.1f us/frame (process), "
                    "memcpy %.3f us/frame, road/memcpy %.0f\n",
                    size.c_str(), frames, r.meanBytes, r.roadUs, r.copyUs, r.copyUs > 0 ? r.roadUs / r.copyUs : 0.0);
    }
    return status;
}
