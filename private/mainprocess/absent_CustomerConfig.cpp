// The customer configuration until it is built: nothing loads, and the
// failure is not one that is retried.
#include "private/mainprocess/CustomerConfig.h"

#include "bases/common/sdk_log.h"

int CustomerConfigPreApply() {
    PELUX_NOT_BUILT();
    return -1;
}
int CustomerConfigLoad() {
    PELUX_NOT_BUILT();
    return -1;
}
void StopBriskoSchedules() { PELUX_NOT_BUILT(); }
void ResetBriskoLoadTime() { PELUX_NOT_BUILT(); }
int GetAbilityDesc(char** out) {
    PELUX_NOT_BUILT();
    if (out) *out = nullptr;
    return -1;
}
