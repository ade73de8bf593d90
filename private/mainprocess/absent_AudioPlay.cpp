// Audio playback until it is built: there is no queue to empty.
#include "private/mainprocess/AudioPlay.h"

#include "bases/common/sdk_log.h"

void audio_play_clear_queue() { PELUX_NOT_BUILT(); }
