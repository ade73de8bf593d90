// The smart-link registration object until it is built: there is none.
#include "private/mainprocess/Registration.h"

#include "bases/common/sdk_log.h"

void registration_release_smartlink() { PELUX_NOT_BUILT(); }
