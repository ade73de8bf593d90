// The event snapshot device operation 132 fills and 133 releases; the
// bridge attaches one to the event filter's open microSD slot.
#pragma once

#include <cstdint>

struct StreamSnapshot {
    uint8_t* data;
    int32_t length;
    int32_t value1;
    int32_t value2;
};
