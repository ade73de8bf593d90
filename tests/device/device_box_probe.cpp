// Drives the device box for the peer tests: device_box_probe OPERATION
// (packlog, resources) prints one JSON object.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "device/DeviceBox.h"
#include "src/base/Log.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: device_box_probe packlog|resources\n");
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
    } else {
        std::fprintf(stderr, "unknown operation %s\n", op);
        return 2;
    }
    return 0;
}
