// Applying settings until it is built.
#include "private/mainprocess/ApplySetting.h"

#include "bases/common/sdk_log.h"

int ApplyDeviceSettings() {
    PELUX_NOT_BUILT();
    return -1;
}
