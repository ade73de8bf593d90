// The server-ordered log uploads and script download until they are built.
// An object of its own, beside the log listener's stand-in.
#include "bases/common/sdk_log.h"
#include "private/mainprocess/uploadlog/LogUpload.h"

int UploadLogToServer(int, const char*, int) {
    PELUX_NOT_BUILT();
    return 1;
}
void ThirdPartDownloadScript(const char*, int) { PELUX_NOT_BUILT(); }
