// The announced audio download until it is built: nothing is fetched.
#include "private/mainprocess/http/AudioDownload.h"

#include "bases/common/sdk_log.h"

void CheckServerNotifyAudioUrlMessage(const char*) { PELUX_NOT_BUILT(); }
