// Audio playback until it is built: there is no queue to empty.
#include "private/mainprocess/AudioPlay.h"

#include "bases/common/sdk_log.h"

void audio_play_clear_queue() { PELUX_NOT_BUILT(); }
int audiotalk_callback(const char*, int, int) {
    PELUX_NOT_BUILT();
    return -1;
}
void audiotalk_stop(int, int) { PELUX_NOT_BUILT(); }
void audio_url_player_release() { PELUX_NOT_BUILT(); }
