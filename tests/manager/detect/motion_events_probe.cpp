// Motion end to end for the Python tests: the simulated chip's analysis
// frames through the motion detector, the detection hub, the detection
// manager and its event filter onto a notice bus, under a manual clock that
// the probe moves on. Prints one JSON line per "Detect" notice, per board
// trigger and per change of the still/moving verdict.
//
//   motion_events_probe [--sensitivity S] [--region L,T,R,B]... SECONDS
//   (regions in cells of the detector's grid)
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/detect/MotionDetect.h"
#include "device/detect/VideoDetect.h"
#include "plt/psdk_config.h"
#include "plt/psdk_image.h"
#include "plt/psdk_sys.h"
#include "plt/psdk_video.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "bases/bus/NoticeManager.h"
#include "bases/bus/Notices.h"
#include "src/manager/detect/DetectManager.h"
#include "src/manager/detect/EventFilter.h"
#include "tests/support/clock_pumped.h"

namespace {

std::mutex g_motionProbeOut;

void MotionProbePrint(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_motionProbeOut);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

[[noreturn]] void MotionProbeFail(const std::string& what) {
    std::fprintf(stderr, "motion_events_probe: %s\n", what.c_str());
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    alarm(120);  // a stuck pipeline ends the probe, not the test run
    int sensitivity = 100;
    std::vector<Base::Rect> regions;
    int i = 1;
    for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--sensitivity") {
            sensitivity = std::atoi(argv[i + 1]);
        } else if (opt == "--region") {
            Base::Rect r{};
            if (std::sscanf(argv[i + 1], "%d,%d,%d,%d", &r.left, &r.top, &r.right, &r.bottom) != 4)
                MotionProbeFail("bad --region");
            regions.push_back(r);
        } else {
            MotionProbeFail("unknown option " + opt);
        }
    }
    if (i + 1 != argc) MotionProbeFail("usage: motion_events_probe [--sensitivity S] [--region L,T,R,B]... SECONDS");
    const int seconds = std::atoi(argv[i]);

    Board::Clock::ManualScope clock;
    Base::LogInit("/tmp", "motion_events.log");
    psdk_params_reset();
    // Small pictures: the encoders are set up but never asked for frames.
    psdk_config& cfg = *g_psdk_config;
    cfg.sensor_name = "gc2063";
    for (int e : {PSDK_ENTRY_MAIN_SUPER_HIGH, PSDK_ENTRY_MAIN_NORMAL, PSDK_ENTRY_MAIN_LOW, PSDK_ENTRY_SNAPSHOT}) {
        cfg.streams[e].width = 320;
        cfg.streams[e].height = 180;
        cfg.streams[e].fps = 10;
    }
    if (psdk_init("/opt/pelux", "/etc/conf", "QN-C21") != 0 || psdk_sys_start() != 0) MotionProbeFail("init failed");
    psdk_image_set_scene(0, "default");
    if (TestSupport::ClockPumped([] { return psdk_video_start(); }, 2000, 200) != 0) MotionProbeFail("video start failed");

    Device::CMotionDetect* detectPtr = nullptr;
    Device::CVideoDetect hub(Device::CVideoDetect::Detectors{
        [&] { return detectPtr; }, [](int) {}, [](int, int, int) { return 0; }});
    Device::CMotionDetect::Links links = Device::CMotionDetect::ProductLinks();
    links.events = [&hub] { return static_cast<Device::IMotionEvents*>(&hub); };
    links.addDetectTrigger = [](int bits) { MotionProbePrint("{\"trigger\": " + std::to_string(bits) + "}"); };
    Device::CMotionDetect detect(links);
    detectPtr = &detect;

    Manager::Internal::CNoticeManager bus;
    int handle = 0;
    bus.Attach(Manager::Notice::Detect, [](const char*, const void* data, int size) {
        if (size != Manager::Notice::kDetectInfoSize) return 0;
        const Manager::DetectInfo& info = *static_cast<const Manager::DetectInfo*>(data);
        MotionProbePrint("{\"detect\": " + std::to_string(info.type) + ", \"action\": " + std::to_string(info.action) + "}");
        return 0;
    }, &handle);
    std::atomic<int> lastStatus{-1};
    int statusHandle = 0;
    hub.AddStaticStatusListener([&lastStatus](Device::IVideoDetect::StaticStatus status, uint64_t) {
        if (lastStatus.exchange(status) == status) return;
        MotionProbePrint(std::string("{\"status\": \"") + (status == Device::IVideoDetect::SS_STILL ? "still" : "moving") +
                         "\"}");
    }, &statusHandle);
    Manager::EventFilter filter(&bus, [&hub] { return hub.GetDetectInterval(); });
    Manager::CDetectManager manager(filter, &hub, nullptr, nullptr);
    manager.Start();
    manager.Enable(1);

    if (hub.SetMotionSensitivity(sensitivity, 0) != 1) MotionProbeFail("sensitivity refused");
    if (hub.SetMotionRegions(regions.data(), static_cast<int>(regions.size())) != 1) MotionProbeFail("regions refused");
    detect.Start();
    // The board's time runs ten times faster than the probe's.
    for (int64_t us = 0; us < seconds * 1000000LL; us += 2000) {
        Board::Clock::Advance(2000);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    TestSupport::ClockPumped([&detect] { return detect.Stop() ? 0 : 1; }, 2000, 200);
    manager.Stop();
    hub.RemoveStaticStatusListener(statusHandle);
    psdk_video_stop();
    psdk_sys_stop();
    MotionProbePrint("{\"done\": true}");
    return 0;
}
