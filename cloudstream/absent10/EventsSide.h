// The services of the events, uploads and playback side that a cloud
// session owns and calls: raw-data saving and relaying, direct and history
// uploads, the P2P playback manager and live P2P buffer, and the event
// reporters (the partner reporter is built: cloudstream/events). The other
// bodies are that side's; until it is built, `cloudstream_absent10` holds
// stand-ins that act as an absent feature (starts fail, queues are empty,
// counts are 0).
#pragma once

#include <cstdint>

#include "cloudstream/directstorage/RawDataRecords.h"
#include "cloudstream/events/CommonThirdEvent.h"
#include "cloudstream/directstorage/saver/RawDataSave.h"
#include "cloudstream/directstorage/upload/RawDataRelay.h"
#include "cloudstream/directstorage/upload/RawDataUpload.h"
#include "cloudstream/sdcard/EventThumbMgr.h"

class StreamBufMgr;
class StreamGopInfo;
struct StreamFrameDesc;
struct StreamPacket;

// The raw-data saver, its relay sender and the direct uploader are built:
// cloudstream/directstorage.

class P2PPlayback {
   public:
    static P2PPlayback& Instance();
    void Init(int reserved);
    void Uninit();
    void StartP2P();
    void StopP2P();
    int GetLiveClientCount();
    int SendXMPPMessage(const char* destination, const char* message, int timeoutMs, int request,
                        int hasCommandId, int commandId);
    void HandleP2PMsg(int type, const char* text, int length, const char* sender, int reserved);
};

// The six QoS counters of a live play handle.
struct P2pPlayHandleStat {
    int32_t counters[6];
};

class P2pBuffer {
   public:
    void Init(StreamBufMgr* store, int streamIndex, int channel);
    // A new packet for every play handle.
    void RecallWriteBuffer(StreamPacket* packet, const StreamFrameDesc& desc);
    void ClearAllBuffers();
    // A new live play handle; null without a frame store.
    void* GetPlayHandle();
    // Bytes of the handle's next live packet.
    int GetP2PData(void* handle, uint8_t* buffer, int size, void* frameInfo, int flag);
    // 1 with the handle's counters, 0 for a handle that is not listed.
    int GetPlayHandleStat(void* handle, P2pPlayHandleStat* out);
    // 1 removed and destroyed, 0 for a handle that is not listed.
    int ReleasePlayHandle(void* handle);
};

// The frame information of a live handle's next packet (zeros when none).
int P2pPlayHandleGetFrameInfo(void* handle, void* frameInfo);



// The queue of AI events' batch pictures (at most 10 batches), sent once
// their event's start went out.
class EventBatchPicture {
   public:
    // Queues a batch of the event type with its description values; 0, or
    // a negative code when refused.
    int PushEventBatchPicture(int type, int value1, int value2, int value3);
};

class FaceRecog {};
class HeatMapDetect {};

// The card's history uploader (cloudstream/sdcard).
class HistroyMediaUpload;

class MixedThirdFace {
   public:
    void SetSendEnabled(bool on);
    // The most records sent per round, and queued.
    void SetMaxSendNum(int count);
    void SetBufferMax(int count);
};
