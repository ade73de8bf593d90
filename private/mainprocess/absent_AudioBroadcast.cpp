// The server-ordered audio until it is built: nothing plays.
#include "private/mainprocess/AudioBroadcast.h"

#include "bases/common/sdk_log.h"

int HandleHttpAudioStart(const char*) {
    PELUX_NOT_BUILT();
    return -1;
}
void StopHttpBroadcast() { PELUX_NOT_BUILT(); }
int HandleRtmpAudioStart(const char*) {
    PELUX_NOT_BUILT();
    return -1;
}
int HandleRtmpAudioStop() {
    PELUX_NOT_BUILT();
    return 0;
}
void CheckServerNotifyThirdIOTMessage(const char*) { PELUX_NOT_BUILT(); }
