// Drives the device box for the peer tests: device_box_probe OPERATION
// (packlog, resources, regions) prints one JSON object.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "device/AdcRegionMgr/AdcRegionMgr.h"
#include "device/DeviceBox.h"
#include "plt/psdk_board.h"
#include "plt/psdk_config.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"

namespace {

// Four readings of the ADC's light regions in fast mode (a region every second
// reading), once the trace thread's first line is out (it flushes after its
// first pause, a second).
void PrintRegions() {
    // The photosensor on the ADC, whatever the board's files choose.
    g_psdk_device_caps->soft_photosensitive = 0;
    g_psdk_device_caps->auto_ircut = 0;
    psdk_board_start();
    const std::string current = Board::Path(Device::AdcRegionMgr::kCurrentFile);
    const auto size = [&current] {
        struct stat st;
        return ::stat(current.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1L;
    };
    const long before = std::max(size(), 0L);  // a file just made is not yet a line
    Device::AdcRegionMgr regions([](const char*) { return false; });
    regions.Start();
    regions.SetFastIRCut(1);
    std::printf("{\"regions\": [");
    for (int i = 0; i < 4; ++i) {
        int region = -9;
        std::printf("%s%d", i ? ", " : "", regions.GetAdcRegionValue(&region) ? region : -2);
    }
    std::printf("]}\n");
    for (int i = 0; i < 20000 && size() <= before; ++i) Board::Clock::SleepUs(1000);
    regions.Stop();
    psdk_board_stop();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: device_box_probe packlog|resources|regions\n");
        return 2;
    }
    Base::LogInit("/tmp", "device_box_probe.log");
    Device::CDeviceBox box(argv[0]);
    const char* op = argv[1];
    if (!std::strcmp(op, "packlog")) {
        std::string path;
        bool ok = box.PackLogFiles(path);
        // The path is the box's own constant: no escaping is needed.
        std::printf("{\"result\": %s, \"path\": \"%s\"}\n", ok ? "true" : "false", path.c_str());
    } else if (!std::strcmp(op, "resources")) {
        std::printf("{");
        const char* keys[] = {"CpuLoad", "MemLoad", "MemFree", "MemSize"};
        for (int i = 0; i < 4; ++i) {
            int32_t value = 0;
            int result = box.GetDeviceResourceInfo(keys[i], &value, sizeof value);
            std::printf("%s\"%s\": [%d, %d]", i ? ", " : "", keys[i], result, value);
        }
        std::printf("}\n");
    } else if (!std::strcmp(op, "regions")) {
        PrintRegions();
    } else {
        std::fprintf(stderr, "unknown operation %s\n", op);
        return 2;
    }
    return 0;
}
