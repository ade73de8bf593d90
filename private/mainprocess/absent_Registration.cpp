// Registration until it is built: no smart-link object exists.
#include "private/mainprocess/Registration.h"

#include "bases/common/sdk_log.h"

void registration_release_smartlink() { PELUX_NOT_BUILT(); }
