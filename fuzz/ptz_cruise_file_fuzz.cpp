// The head's cruise-point file ("ptz_cruise.cfg"): any bytes parse without
// a fault into at most 99 points inside the travel, and what the writer
// makes of them reads back the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/ptz/PtzCruiseFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Device::Internal;
    const std::vector<Device::PtzCruisePoint> points = ParsePtzCruiseFile(reinterpret_cast<const char*>(data), size);
    if (points.size() > 99) std::abort();
    for (const Device::PtzCruisePoint& p : points) {
        if (!(p.pan >= -1 && p.pan <= 1 && p.tilt >= -1 && p.tilt <= 1)) std::abort();
    }
    const std::string text = FormatPtzCruiseFile(points.data(), static_cast<int>(points.size()));
    const std::vector<Device::PtzCruisePoint> again = ParsePtzCruiseFile(text.data(), text.size());
    if (again.size() != points.size()) std::abort();
    for (size_t i = 0; i < points.size(); ++i) {
        if (std::fabs(again[i].pan - points[i].pan) > 1e-6 || std::fabs(again[i].tilt - points[i].tilt) > 1e-6) {
            std::abort();
        }
    }
    return 0;
}
