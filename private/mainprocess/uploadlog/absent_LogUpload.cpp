// Log upload until it is built.
#include "private/mainprocess/uploadlog/LogUpload.h"

#include "bases/common/sdk_log.h"

void LogUploadRegisterFullCallback() { PELUX_NOT_BUILT(); }
int UpLoadLogStart() {
    PELUX_NOT_BUILT();
    return -1;
}
int UpLoadLogStop() {
    PELUX_NOT_BUILT();
    return 0;
}
