// Access-point setup until it is built: never waiting.
#include "private/mainprocess/LanSetup.h"

#include "bases/common/sdk_log.h"

int IsApModeWaiting() {
    PELUX_NOT_BUILT();
    return 0;
}
