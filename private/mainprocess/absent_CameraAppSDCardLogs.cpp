// Log collection onto the card until the log upload is built: nothing.
#include "private/mainprocess/CameraAppParts.h"

#include "bases/common/sdk_log.h"

int CameraAppCollectSDCardLogs() {
    PELUX_NOT_BUILT();
    return 0;
}
