// The core's registration entries over the registration module's table.
#include "private/mainprocess/Registration.h"

#include "private/mainprocess/setup/Register.h"
#include "private/mainprocess/slink/SmartLinkThreads.h"

int registration_init() { return GetRegisterOps()->Init(); }
void registration_uninit() { GetRegisterOps()->Uninit(); }
int registration_start(int mode) { return GetRegisterOps()->startRegistDevice(mode); }
int registration_direct(cc_direct_register_info info) {
    return GetRegisterOps()->directRegisterDevice(info);
}
int registration_qrcode(const char* text) { return GetRegisterOps()->directQrcodeRegisterDevice(text); }
int registration_stop() { return GetRegisterOps()->stopRegister(); }

// The smart-link registration released when the camera goes off.
void registration_release_smartlink() { SmartLink::SmartLinkReleaseRun(); }
