// Start and stop of the core until the state machine is built: -1.
#include "private/mainprocess/CameraAppParts.h"

#include "bases/common/sdk_log.h"

int CameraAppCameraStart() {
    PELUX_NOT_BUILT();
    return -1;
}
int CameraAppCameraStop() {
    PELUX_NOT_BUILT();
    return -1;
}
