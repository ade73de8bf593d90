// The device configuration handlers until they are built: no answer.
#include "private/mainprocess/message/DeviceTidings.h"

#include "bases/common/sdk_log.h"

int GetDeviceConfiguration(CMsgRequest*, int, const char*) {
    PELUX_NOT_BUILT();
    return -1;
}
int OnSetDeviceConfiguration(CMsgRequest*, int, const char*) {
    PELUX_NOT_BUILT();
    return -1;
}
