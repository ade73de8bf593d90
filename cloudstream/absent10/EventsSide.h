// The services of the events, uploads and playback side that a cloud
// session owns and calls: raw-data saving and relaying, direct and history
// uploads, and the event reporters (the partner reporter is built:
// cloudstream/events; P2P viewing is built: cloudstream/p2p). The other
// bodies are that side's; until it is built, `cloudstream_absent10` holds
// stand-ins that act as an absent feature (starts fail, queues are empty,
// counts are 0).
#pragma once

#include <cstdint>

#include "cloudstream/directstorage/RawDataRecords.h"
#include "cloudstream/events/CommonThirdEvent.h"
#include "cloudstream/events/EventBatchPicture.h"
#include "cloudstream/events/FaceRecog.h"
#include "cloudstream/events/HeatMapDetect.h"
#include "cloudstream/events/MixedThirdFace.h"
#include "cloudstream/directstorage/saver/RawDataSave.h"
#include "cloudstream/sdcard/EventThumbMgr.h"
#include "cloudstream/p2p/P2PPlayback.h"
#include "cloudstream/p2p/P2pBuffer.h"

class StreamBufMgr;
class StreamGopInfo;
struct StreamFrameDesc;
struct StreamPacket;

// The raw-data saver is built: cloudstream/directstorage.

class CRawDataRelay {
   public:
    bool Start();
    void Stop();
    void SetCallback(RawDataCallback callback, void* user);
    // Queues a file for sending over its own relay connection; the result
    // comes back with kRawRelaySent or kRawRelayFailed.
    void OnFile(const RawFileInfo* file);
};






// The card's history uploader (cloudstream/sdcard).
class HistroyMediaUpload;


// The direct-storage uploader; null when the firmware has none.
struct RawDataUploader;
RawDataUploader* RawDataUploadCreate(int provider, RawDataCallback callback, void* user);
void RawDataUploadDestroy(RawDataUploader* uploader);
void RawDataUploadSetDvrDays(RawDataUploader* uploader, int days);
// One object-storage parameter (entry type 1..3 of message command 2).
void RawDataUploadSetParam(RawDataUploader* uploader, int entryType, const char* key, const char* value,
                           int flag, const char* certPath);
int RawDataUploadGetStatus(RawDataUploader* uploader);
// 1 when the uploader's first target is valid.
int RawDataUploadIsUseApp0Valid(RawDataUploader* uploader);
// A closed file for upload (kind 0); results come back with 101 to 104.
void RawDataUploadOnFile(RawDataUploader* uploader, const RawFileRecord* file, int kind);
// Wall ms of the uploader's last upload; 0 none.
int64_t RawDataUploadLastTime(RawDataUploader* uploader);
