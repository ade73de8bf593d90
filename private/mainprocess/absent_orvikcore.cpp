// The core's table until the state machine is built: every operation
// answers -1 (0 where the real one always answers 0), except the account
// check, which is real.
#include "private/mainprocess/OrvikCore.h"

#include "bases/common/sdk_log.h"
#include "private/mainprocess/DeviceStatus.h"

namespace {

int OrvikAbsentFail() {
    PELUX_NOT_BUILT();
    return -1;
}
int OrvikAbsentZero() {
    PELUX_NOT_BUILT();
    return 0;
}
int OrvikAbsentMessage(int, const void*, int) { return OrvikAbsentFail(); }
int OrvikAbsentMode(int) { return OrvikAbsentFail(); }
int OrvikAbsentDirect(cc_direct_register_info) { return OrvikAbsentFail(); }
int OrvikAbsentText(const char*) { return OrvikAbsentFail(); }
int OrvikAbsentSuspend(void*) { return OrvikAbsentFail(); }
int OrvikAbsentRestore(void*, int) { return OrvikAbsentFail(); }
int OrvikAbsentSDCardEvent(int, int, int) { return OrvikAbsentZero(); }

const OrvikCoreOps kOrvikAbsentOps = {
    OrvikAbsentFail,    OrvikAbsentFail,     OrvikAbsentFail,         OrvikAbsentFail,
    OrvikAbsentFail,    OrvikAbsentFail,     OrvikAbsentMessage,      OrvikAbsentMode,
    OrvikAbsentDirect,  OrvikAbsentText,     OrvikAbsentFail,         OrvikAbsentFail,
    core_check_local_account, OrvikAbsentSuspend, OrvikAbsentRestore, OrvikAbsentZero,
    OrvikAbsentSDCardEvent};

}  // namespace

const OrvikCoreOps* OrvikCoreGetOps() { return &kOrvikAbsentOps; }
