// The Wi-Fi name report until the setting reports are built: nothing is
// sent. An object of its own, so a test may put its own report in place.
#include "private/mainprocess/SettingReport.h"

#include "bases/common/sdk_log.h"

int save_wifi_setting(const char*) {
    PELUX_NOT_BUILT();
    return -1;
}
