// Face synchronisation and the recognition text until they are built.
#include "private/mainprocess/FaceSync.h"

#include "bases/common/sdk_log.h"

int FaceListSync() {
    PELUX_NOT_BUILT();
    return -1;
}

int FaceRecognitionEventText(const char*, char* out, int size, int) {
    PELUX_NOT_BUILT();
    if (out && size > 0) out[0] = '\0';
    return 0;
}
