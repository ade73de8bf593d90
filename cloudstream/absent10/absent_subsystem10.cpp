// Stand-ins for the services of the events, uploads and playback side that
// the cloud session calls before that side is built. Each answers what the
// real one answers when idle and says once that it is not built.
#include "bases/common/sdk_log.h"
#include "cloudstream/absent10/EventsSide.h"

// The raw-data relay uploader: it cannot start.
bool CRawDataRelay::Start() {
    PELUX_NOT_BUILT();
    return false;
}
void CRawDataRelay::Stop() { PELUX_NOT_BUILT(); }
void CRawDataRelay::SetCallback(RawDataCallback, void*) { PELUX_NOT_BUILT(); }
void CRawDataRelay::OnFile(const RawFileInfo*) { PELUX_NOT_BUILT(); }



// No direct storage.
RawDataUploader* RawDataUploadCreate(int, RawDataCallback, void*) {
    PELUX_NOT_BUILT();
    return nullptr;
}
void RawDataUploadDestroy(RawDataUploader*) {}
void RawDataUploadSetDvrDays(RawDataUploader*, int) {}
void RawDataUploadSetParam(RawDataUploader*, int, const char*, const char*, int, const char*) {}
int RawDataUploadGetStatus(RawDataUploader*) { return -1; }
int RawDataUploadIsUseApp0Valid(RawDataUploader*) { return 0; }
void RawDataUploadOnFile(RawDataUploader*, const RawFileRecord*, int) {}
int64_t RawDataUploadLastTime(RawDataUploader*) { return 0; }
