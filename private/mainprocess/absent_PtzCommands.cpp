// The pan-tilt commands until they are built: every command is refused.
#include "private/mainprocess/PtzCommands.h"

#include "bases/common/sdk_log.h"

int ptz_set_lens(int, CMsgRequest*) {
    PELUX_NOT_BUILT();
    return kPtzCommandFailed;
}
int ptz_panorama_request(CMsgRequest*) {
    PELUX_NOT_BUILT();
    return kPtzCommandFailed;
}
int ptz_get_position(int, int32_t*, int32_t*) {
    PELUX_NOT_BUILT();
    return kPtzCommandFailed;
}
