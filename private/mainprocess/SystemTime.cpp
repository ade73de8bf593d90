#include "private/mainprocess/SystemTime.h"

#include "private/mainprocess/device/DeviceCallback.h"
#include "src/cg/unix/cg_time_source.h"

int64_t system_time_core_now_ms() {
    int64_t ms = -1;
    if (device_get_time_ms(&ms) != 0) return -1;
    return ms;
}

void system_time_install_core_source() { system_time_set_source(system_time_core_now_ms); }
