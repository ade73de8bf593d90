// The event entry's relatives until they are built: -1.
#include "private/mainprocess/CameraAppParts.h"

#include "bases/common/sdk_log.h"

int CameraAppSetPanoPicture(const void*, int, int, int) {
    PELUX_NOT_BUILT();
    return -1;
}
int CameraAppSetWorkLog(const cc_work_log_pair*, int) {
    PELUX_NOT_BUILT();
    return -1;
}
int CameraAppSendThirdpartyUpMessage(const void*) {
    PELUX_NOT_BUILT();
    return -1;
}
int CameraAppSendThirdpartyDownMessageAck(const void*) {
    PELUX_NOT_BUILT();
    return -1;
}
int CameraAppSendTransMessage(const char*) {
    PELUX_NOT_BUILT();
    return -1;
}
