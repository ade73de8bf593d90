// A test tool for the Python tests of body detection: runs the video road
// (the video manager with its motion detector, and through the
// image-analysis service the body detector) on the board named by
// PELUX_ROOT, in real time, until its standard input ends.
//
//   body_probe [--rich] [--mark] --out DIR
//
// --rich: the board has rich text (pictures with the events); --mark:
// found people are outlined ("WaterMarkSet" 64). The log goes to the
// board's /tmp/body.log at level 2.
// Prints "ready" once the road runs, then one line per people event of the
// detection hub: "event TYPE ACTION PEOPLE" with " picture W H SIZE" when a
// picture travels with it; picture k is written to DIR/picture_k.jpg.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "device/detect/VideoDetect.h"
#include "device/video/VideoManager.h"
#include "device/bodydetect/BodyDetect.h"
#include "plt/psdk_config.h"
#include "plt/psdk_sys.h"
#include "plt/psdk_video.h"
#include "tests/device/device_services.h"

namespace {

[[noreturn]] void BodyProbeFail(const std::string& what) {
    std::fprintf(stderr, "body_probe: %s\n", what.c_str());
    std::exit(2);
}

std::mutex g_bodyProbeLock;
int g_bodyProbePictures = 0;
std::string g_bodyProbeOut;

void BodyProbeEvent(Device::IVideoDetect::DetectType type, Device::IVideoDetect::ActionType action, uint64_t,
                    int, void* detail) {
    if (type == Device::IVideoDetect::DT_MOTION) return;
    std::lock_guard<std::mutex> guard(g_bodyProbeLock);
    std::string line = "event " + std::to_string(type) + " " + std::to_string(action) + " " +
                       std::to_string(Device::CVideoDetect::Instance()->HasPeople() ? 1 : 0);
    if (detail) {
        const auto* d = static_cast<const Device::BodyPictureDetail*>(detail);
        line += " picture " + std::to_string(d->width) + " " + std::to_string(d->height) + " " +
                std::to_string(d->size);
        std::ofstream(g_bodyProbeOut + "/picture_" + std::to_string(g_bodyProbePictures++) + ".jpg",
                      std::ios::binary)
            .write(static_cast<const char*>(d->data), d->size);
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    bool rich = false;
    bool mark = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rich") == 0) {
            rich = true;
        } else if (std::strcmp(argv[i], "--mark") == 0) {
            mark = true;
        } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            g_bodyProbeOut = argv[++i];
        } else {
            BodyProbeFail(std::string("unknown argument ") + argv[i]);
        }
    }
    if (g_bodyProbeOut.empty()) BodyProbeFail("--out DIR is required");
    if (!DeviceTest::StartServices("body.log", 2)) BodyProbeFail("the reboot-cause service did not start");
    psdk_params_reset();
    for (int e : {PSDK_ENTRY_MAIN_SUPER_HIGH, PSDK_ENTRY_MAIN_NORMAL, PSDK_ENTRY_MAIN_LOW, PSDK_ENTRY_SNAPSHOT,
                  PSDK_ENTRY_SECOND}) {
        g_psdk_config->streams[e].width = 320;
        g_psdk_config->streams[e].height = 180;
        if (e != PSDK_ENTRY_SNAPSHOT) g_psdk_config->streams[e].codec = "h264";
    }
    if (psdk_sys_start() != 0) BodyProbeFail("psdk_sys_start failed");
    if (psdk_init("/opt/pelux", "/etc/conf", "QN-C21") != 0) BodyProbeFail("psdk_init failed");
    g_psdk_device_caps->people_detection = 1;
    g_psdk_device_caps->rich_text = rich ? 1 : 0;
    g_psdk_device_caps->watermark = mark ? Device::CBodyDetect::kDrawPeopleMark : 0;

    Device::CVideoDetect::Instance()->SetDetectCallback(BodyProbeEvent);
    Device::CVideoManager* road = Device::CVideoManager::Instance();
    if (!road->Start()) BodyProbeFail("the video manager did not start");
    std::printf("ready\n");
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    road->Stop();
    Device::CVideoDetect::Instance()->ClearDetectCallback(Device::IVideoDetect::DetectCallback());
    psdk_video_stop();
    psdk_sys_stop();
    std::printf("done\n");
    return 0;
}
