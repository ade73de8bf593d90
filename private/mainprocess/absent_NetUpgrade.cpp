// The automatic update of an upgrade notice until it is built. An object of
// its own, so tests standing in for the update's lifecycle still link it.
#include "bases/common/sdk_log.h"
#include "private/mainprocess/FirmwareUpdate.h"

int net_upgrade_auto_update(const char*, const char*, int, const char*) {
    PELUX_NOT_BUILT();
    return -1;
}
