// The camera add until it is built: every registration fails.
#include "bases/common/sdk_log.h"
#include "private/mainprocess/setup/RegisterThreads.h"

int RegisterCamera(RegisterRecord*, int, const char*, int) {
    PELUX_NOT_BUILT();
    return -1;
}
