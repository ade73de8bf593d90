// Pushed customer configuration messages until they are built: ignored.
// An object of its own, beside the configuration load's stand-in.
#include "bases/common/sdk_log.h"
#include "private/mainprocess/CustomerConfig.h"

void NotifyBriskoMessage(const char*) { PELUX_NOT_BUILT(); }
