// The panorama picture piece until the pan-tilt panorama is built: -1.
#include "private/mainprocess/CameraAppParts.h"

#include "bases/common/sdk_log.h"

int CameraAppSetPanoPicture(const void*, int, int, int) {
    PELUX_NOT_BUILT();
    return -1;
}
