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
