// Daylight saving until it is built: no table.
#include "private/mainprocess/DstInfo.h"

#include "bases/common/sdk_log.h"

int GetDstInfo() {
    PELUX_NOT_BUILT();
    return 0;
}
int SetDstInfo(const char*) {
    PELUX_NOT_BUILT();
    return 0;
}
