// The core's event entry. Of its event types only the SD-card status (70)
// is handled here yet; the others keep answering -1.
#include <cstring>
#include <string>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/CameraAppParts.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/OrvikCore.h"

namespace {

int EventsSDCardStatus(void* attribute) {
    if (!attribute) return 0;
    if (info_is_low_power_device()) {
        SDK_LOG(8, "doorbell not support sdcard now!!!\n");
        return -1;
    }
    const auto* record = static_cast<const cc_sdcard_status*>(attribute);
    const int status = record->status;
    SDK_LOG(2, "upload sdcard event status:%d\n", status);
    // The mount point is a text of the product: never read past its field.
    const std::string path(record->mount_point, strnlen(record->mount_point, sizeof record->mount_point));
    if (status == 1 || status == 2) {
        SetSDCardRecordInfo(nullptr);
    } else if (status == 3 && !path.empty()) {
        if (SetSDCardRecordInfo(path.c_str()) != 0) return -1;
        CameraAppCollectSDCardLogs();
    }
    return OrvikCoreGetOps()->SDCardEvent(status, 0, 0);
}

}  // namespace

int CameraAppSetEvent(uint64_t, int type, int, void* attribute, const char*) {
    if (type == CC_EVENT_SDCARD_STATUS) return EventsSDCardStatus(attribute);
    PELUX_NOT_BUILT();
    return -1;
}
