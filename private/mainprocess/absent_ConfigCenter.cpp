// The configuration centre until it is built: the profile never loads.
#include "private/mainprocess/ConfigCenter.h"

#include "bases/common/sdk_log.h"

int ConfigCenterLoadSupportProfile() {
    PELUX_NOT_BUILT();
    return 0;
}
