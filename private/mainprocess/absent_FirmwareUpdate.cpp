// Firmware update until it is built.
#include "private/mainprocess/FirmwareUpdate.h"

#include "bases/common/sdk_log.h"

int FirmwareUpdateStart() {
    PELUX_NOT_BUILT();
    return -1;
}
void FirmwareUpdateStop() { PELUX_NOT_BUILT(); }
int FirmwareUpdateDeviceInfo() {
    PELUX_NOT_BUILT();
    return -1;
}
int FirmwareUpdateRecoveryUnexpectedOffStatus() {
    PELUX_NOT_BUILT();
    return 0;
}
