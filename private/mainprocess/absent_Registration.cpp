// Registration until it is built: no smart-link object exists.
#include "private/mainprocess/Registration.h"

#include "bases/common/sdk_log.h"

void registration_release_smartlink() { PELUX_NOT_BUILT(); }
// Nothing to prepare without a smart-link object: the core's init goes on.
int registration_init() {
    PELUX_NOT_BUILT();
    return 0;
}
void registration_uninit() { PELUX_NOT_BUILT(); }
int registration_start(int) {
    PELUX_NOT_BUILT();
    return -1;
}
int registration_direct(cc_direct_register_info) {
    PELUX_NOT_BUILT();
    return -1;
}
int registration_qrcode(const char*) {
    PELUX_NOT_BUILT();
    return -1;
}
int registration_stop() {
    PELUX_NOT_BUILT();
    return -1;
}
