// Registration's modes until they are built: none runs, no user
// information has arrived.
#include "private/mainprocess/setup/RegisterModes.h"

#include "bases/common/sdk_log.h"

int IsCableModeRunning() {
    PELUX_NOT_BUILT();
    return 0;
}

int IsUserInfoReceived() {
    PELUX_NOT_BUILT();
    return 0;
}
