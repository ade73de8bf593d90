// Server face messages until the face list handling is built: unusable.
// An object of its own, beside the synchronisation's stand-in.
#include "bases/common/sdk_log.h"
#include "private/mainprocess/FaceSync.h"

int handle_face_message(const char*) {
    PELUX_NOT_BUILT();
    return 0;
}
