// SD-card recording control until it is built: 0, as with no recorder
// running. An object of its own, so a test may put its own in place.
#include "private/mainprocess/CameraAppParts.h"

#include "bases/common/sdk_log.h"

int CameraAppSetSDCardEventStatus(uint64_t, int, int) {
    PELUX_NOT_BUILT();
    return 0;
}
int CameraAppSDCardStartRecordData(int) {
    PELUX_NOT_BUILT();
    return 0;
}
int CameraAppSDCardRecordData(int, const MediaFrameHeader*, int) {
    PELUX_NOT_BUILT();
    return 0;
}
int CameraAppSDCardStopRecordData() {
    PELUX_NOT_BUILT();
    return 0;
}
int CameraAppIsSDCardRecording() {
    PELUX_NOT_BUILT();
    return 0;
}
int CameraAppUnplugSDcard() {
    PELUX_NOT_BUILT();
    return 0;
}
int CameraAppWriteSDCardStream(int, const MediaFrameHeader*) {
    PELUX_NOT_BUILT();
    return 0;
}
