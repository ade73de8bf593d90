#include "private/mainprocess/device/SystemTime.h"

#include "private/mainprocess/device/DeviceCallback.h"

int64_t system_time_core_now_ms() {
    int64_t ms = -1;
    if (device_get_time_ms(&ms) != 0) return -1;
    return ms;
}
