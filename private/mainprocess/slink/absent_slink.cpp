// Smart-link and WPS registration until they are built: each mode ends at
// once; there is no capture to stop.
#include "bases/common/sdk_log.h"
#include "private/mainprocess/setup/Register.h"
#include "private/mainprocess/setup/RegisterThreads.h"

void RunSmartLinkMode() {
    PELUX_NOT_BUILT();
    RegisterModeEnded(kRegisterSmartLink);
}

void RunWpsMode() {
    PELUX_NOT_BUILT();
    RegisterModeEnded(kRegisterWps);
}

void StopSmartLinkCapture() { PELUX_NOT_BUILT(); }

void StopWpsCapture() { PELUX_NOT_BUILT(); }
