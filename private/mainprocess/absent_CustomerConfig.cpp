// Parts of the customer configuration built later: the schedules the
// configuration starts. Idle answer: nothing to stop.
#include "private/mainprocess/BriskoConfig.h"

#include "bases/common/sdk_log.h"

void StopBriskoSchedules() { PELUX_NOT_BUILT(); }
