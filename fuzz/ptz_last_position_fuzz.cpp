// The head's last-position file ("ptz.cfg"): any bytes parse without a
// fault, and a file judged usable yields a place inside the travel.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "device/ptz/PtzGeometry.h"
#include "device/ptz/PtzLastPosition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Device::Internal;
    PtzLastPosition p = ParsePtzLastPosition(reinterpret_cast<const char*>(data), size);
    if (PtzLastPositionUsable(&p)) {
        if (!(p.pan >= -1.0f && p.pan <= 1.0f && p.tilt >= -1.0f && p.tilt <= 1.0f)) std::abort();
        int x = -1;
        if (!PtzAbsoluteSteps(p.pan, 4096, &x) || x < 0 || x > 4096) std::abort();
    }
    return 0;
}
