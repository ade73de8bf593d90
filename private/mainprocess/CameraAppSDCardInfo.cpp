// Where the recorder writes: the card path the product reports and the
// folder of this device on it.
#include "bases/common/sdk_log.h"
#include "private/mainprocess/CameraAppParts.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/sdcard/sdcard_recorder_face.h"

int SetSDCardRecordInfo(const char* path) {
    SDK_LOG(2, "sdcard record path:%s \n", path ? path : "");
    info_set_sdcard_path(path);
    if (path && path[0] && info_check_create_sdcard_folder() != 0) return -1;
    char root[512] = {0};
    info_get_sdcard_record_path(root, sizeof root);
    SDCardRecorder().set_record_path(root);
    return 0;
}
