// Parts of the customer configuration built later: the report of the
// device's addresses after a pull and the schedules the configuration
// starts. Idle answers: nothing reported, nothing to stop.
#include "private/mainprocess/BriskoConfig.h"

#include "bases/common/sdk_log.h"

int CheckReportIpaddrInfo() {
    PELUX_NOT_BUILT();
    return -1;
}
void StopBriskoSchedules() { PELUX_NOT_BUILT(); }
