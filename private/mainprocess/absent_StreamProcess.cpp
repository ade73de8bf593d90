// The bridge's table until the bridge is built: every operation answers -1,
// except those whose real form always answers 0 (media sending on and off,
// Restore) and the status reads, which answer as a logged-out library.
#include "private/mainprocess/StreamProcess.h"

#include "bases/common/sdk_log.h"

namespace {

int StreamAbsentFail() {
    PELUX_NOT_BUILT();
    return -1;
}
int StreamAbsentZero() {
    PELUX_NOT_BUILT();
    return 0;
}
int StreamAbsentSuspend(void*) { return StreamAbsentFail(); }
int StreamAbsentRestore(void*, int) { return StreamAbsentZero(); }
int StreamAbsentFlag(int) { return StreamAbsentFail(); }
void StreamAbsentStatus(int* online, int* service) {
    if (online) *online = 0;
    if (service) *service = 0;
}

const StreamProcessOps kStreamAbsentOps = {
    StreamAbsentFail,    StreamAbsentFail, StreamAbsentZero,   StreamAbsentZero,
    StreamAbsentFail,    StreamAbsentFail, StreamAbsentFail,   StreamAbsentSuspend,
    StreamAbsentRestore, StreamAbsentFail, StreamAbsentStatus, StreamAbsentFail,
    StreamAbsentFlag,    StreamAbsentFlag, StreamAbsentFail,   StreamAbsentZero};

}  // namespace

const StreamProcessOps* StreamProcessGetOps() { return &kStreamAbsentOps; }
