// Face synchronisation until it is built.
#include "private/mainprocess/FaceSync.h"

#include "bases/common/sdk_log.h"

int FaceListSync() {
    PELUX_NOT_BUILT();
    return -1;
}
