// Parts of the customer configuration built later: the report of the
// device's addresses after a pull. Idle answer: nothing reported.
#include "private/mainprocess/BriskoConfig.h"

#include "bases/common/sdk_log.h"

int CheckReportIpaddrInfo() {
    PELUX_NOT_BUILT();
    return -1;
}
