// Stand-ins for the services of the events, uploads and playback side that
// the cloud session calls before that side is built. Each answers what the
// real one answers when idle and says once that it is not built.
#include "bases/common/sdk_log.h"
#include "cloudstream/absent10/EventsSide.h"
#include "cloudstream/buffers/StaticTagManager.h"

// The static engine: never static.
StaticTagManager::StaticTagManager() = default;
StaticTagManager::~StaticTagManager() = default;

void StaticTagManager::GetVideoStatic(StaticVideoState* out) {
    PELUX_NOT_BUILT();
    if (!out) return;
    out->isStatic = 0;
    out->tag = 1;
    out->lastStaticTime = 0;
}

void StaticTagManager::SetStaticStatus(int) { PELUX_NOT_BUILT(); }

void StaticTagManager::SetOnoff(bool) { PELUX_NOT_BUILT(); }

// The batch-picture queue: it takes nothing.
int EventBatchPicture::PushEventBatchPicture(int, int, int, int) {
    PELUX_NOT_BUILT();
    return -1;
}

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


void MixedThirdFace::SetSendEnabled(bool) { PELUX_NOT_BUILT(); }
void MixedThirdFace::SetMaxSendNum(int) { PELUX_NOT_BUILT(); }
void MixedThirdFace::SetBufferMax(int) { PELUX_NOT_BUILT(); }
