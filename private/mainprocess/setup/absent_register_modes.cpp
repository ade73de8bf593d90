// Registration's QR-code, cable and access-point modes and the direct QR
// call until they are built: a mode ends at once, the call fails.
#include "bases/common/sdk_log.h"
#include "private/mainprocess/setup/Register.h"
#include "private/mainprocess/setup/RegisterThreads.h"

void RunQrMode() {
    PELUX_NOT_BUILT();
    RegisterModeEnded(kRegisterQr);
}

void RunCableMode() {
    PELUX_NOT_BUILT();
    RegisterModeEnded(kRegisterCable);
}

void RunApMode() {
    PELUX_NOT_BUILT();
    RegisterModeEnded(kRegisterAp);
}

int RegisterDirectQrcode(const char*) {
    PELUX_NOT_BUILT();
    return -1;
}
