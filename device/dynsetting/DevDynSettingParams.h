// One named dynamic setting, parsed into integers: what the dynamic
// settings hand to the callback registered for the name.
#pragma once

#include <cstdint>

struct DevDynSettingParams {
    int32_t count;       // values given, 1 to 10
    int32_t values[10];  // in the order the setting lists them
    bool valid;          // false: the setting is absent or could not be read
};

// A setting's receiver; returns 1.
using DevDynSettingCallback = int (*)(DevDynSettingParams* params);

namespace Device {
namespace DevDyn {

// Codec index of the stored stream settings for a codec type: 1 (H.264)
// gives 0, 2 (H.265) gives 1, anything else 2 (keep).
inline int32_t CodecIndex(int32_t type) {
    if (type == 1) return 0;
    if (type == 2) return 1;
    return 2;
}

}  // namespace DevDyn
}  // namespace Device
