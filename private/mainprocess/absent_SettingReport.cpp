// Setting reports until they are built: nothing is stored.
#include "private/mainprocess/SettingReport.h"

#include "bases/common/sdk_log.h"

int save_battery_power(int) {
    PELUX_NOT_BUILT();
    return -1;
}
