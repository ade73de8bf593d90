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

// P2P playback: no viewers, every message refused or dropped.
P2PPlayback& P2PPlayback::Instance() {
    static P2PPlayback* playback = new P2PPlayback;
    return *playback;
}
void P2PPlayback::Init(int) { PELUX_NOT_BUILT(); }
void P2PPlayback::Uninit() { PELUX_NOT_BUILT(); }
void P2PPlayback::StartP2P() { PELUX_NOT_BUILT(); }
void P2PPlayback::StopP2P() { PELUX_NOT_BUILT(); }
int P2PPlayback::GetLiveClientCount() {
    PELUX_NOT_BUILT();
    return 0;
}
int P2PPlayback::SendXMPPMessage(const char*, const char*, int, int, int, int) {
    PELUX_NOT_BUILT();
    return -5988;
}
void P2PPlayback::HandleP2PMsg(int, const char*, int, const char*, int) { PELUX_NOT_BUILT(); }

void P2pBuffer::Init(StreamBufMgr*, int, int) { PELUX_NOT_BUILT(); }
void P2pBuffer::RecallWriteBuffer(StreamPacket*, const StreamFrameDesc&) {}
void P2pBuffer::ClearAllBuffers() { PELUX_NOT_BUILT(); }
void* P2pBuffer::GetPlayHandle() {
    PELUX_NOT_BUILT();
    return nullptr;
}
int P2pBuffer::GetP2PData(void*, uint8_t*, int, void*, int) {
    PELUX_NOT_BUILT();
    return 0;
}
int P2pBuffer::GetPlayHandleStat(void*, P2pPlayHandleStat*) {
    PELUX_NOT_BUILT();
    return 0;
}
int P2pBuffer::ReleasePlayHandle(void*) {
    PELUX_NOT_BUILT();
    return 0;
}
int P2pPlayHandleGetFrameInfo(void*, void*) {
    PELUX_NOT_BUILT();
    return 0;
}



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
