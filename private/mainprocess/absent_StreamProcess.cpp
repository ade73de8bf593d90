// The bridge's table until the bridge is built: every operation does
// nothing and answers as an idle, logged-out library would.
#include "private/mainprocess/StreamProcess.h"

#include "bases/common/sdk_log.h"

namespace {

int StreamAbsentResult() {
    PELUX_NOT_BUILT();
    return 0;
}
int StreamAbsentSuspend(void*) { return -1; }
int StreamAbsentRestore(void*, int) { return StreamAbsentResult(); }
int StreamAbsentFlag(int) { return StreamAbsentResult(); }
void StreamAbsentStatus(int* online, int* service) {
    if (online) *online = 0;
    if (service) *service = 0;
}

const StreamProcessOps kStreamAbsentOps = {
    StreamAbsentResult,  StreamAbsentResult, StreamAbsentResult, StreamAbsentResult,
    StreamAbsentResult,  StreamAbsentResult, StreamAbsentResult, StreamAbsentSuspend,
    StreamAbsentRestore, StreamAbsentResult, StreamAbsentStatus, StreamAbsentResult,
    StreamAbsentFlag,    StreamAbsentFlag,   StreamAbsentResult, StreamAbsentResult};

}  // namespace

const StreamProcessOps* StreamProcessGetOps() { return &kStreamAbsentOps; }
