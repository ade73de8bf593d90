// The services of the events, uploads and playback side that a cloud
// session owns and calls: raw-data saving and relaying, direct and history
// uploads, the P2P playback manager and live P2P buffer, and the event
// reporters. Their bodies are that side's; until it is built,
// `cloudstream_absent10` holds stand-ins that act as an absent feature
// (starts fail, queues are empty, counts are 0).
#pragma once

#include <cstdint>

#include "cloudstream/sdcard/EventThumbMgr.h"

class StreamBufMgr;
class StreamGopInfo;

// (code, record, user) of the raw-data saver and relay uploader.
typedef void (*RawDataCallback)(int code, void* data, void* user);

class CRawDataSave {
   public:
    // Binds the "rawsave" list to the frame store and starts saving.
    bool Start(StreamBufMgr* store);
    void Stop();
    void SetCallback(RawDataCallback callback, void* user);
    void SetStaticKeySpan(int spanMs);
    // The static-period records whose GOPs are written whole.
    void SetStaticSource(StreamGopInfo* source);
    void ResetBuffer(bool all, int* dropped);
    bool IsWriteData();
    // Where files are written, how many bytes they may take, and whether
    // written files are checked.
    void SetFolder(const char* folder);
    void SetDiskSpace(int bytes);
    void SetFileCheck(bool on);
};

class CRawDataRelay {
   public:
    bool Start();
    void Stop();
    void SetCallback(RawDataCallback callback, void* user);
};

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

class P2pBuffer {
   public:
    void Init(StreamBufMgr* store, int streamIndex, int channel);
    void ClearAllBuffers();
};

class CommonThirdEvent {
   public:
    void Start();
    void Stop();
    void ClearAuth();
    // Partner face reporting: mode (-1 none, 0..2), interval ms, the most
    // records sent per round; the event report interval in s.
    void SetFaceUploadMode(int mode);
    void SetFaceUploadInterval(int ms);
    void SetFaceMaxData(int count);
    void SetReportInterval(int seconds);
};


class FaceRecog {};
class HeatMapDetect {};

class MixedThirdFace {
   public:
    void SetSendEnabled(bool on);
    // The most records sent per round, and queued.
    void SetMaxSendNum(int count);
    void SetBufferMax(int count);
};

class HistroyMediaUpload {
   public:
    HistroyMediaUpload(int channel, int days);
    int Start();
    void Stop();
    // Stops uploading records older than timeMs (wall).
    void StopBefore(int64_t timeMs);
};

// The direct-storage uploader; null when the firmware has none.
struct RawDataUploader;
RawDataUploader* RawDataUploadCreate(int provider, RawDataCallback callback, void* user);
void RawDataUploadDestroy(RawDataUploader* uploader);
void RawDataUploadSetDvrDays(RawDataUploader* uploader, int days);
int RawDataUploadGetStatus(RawDataUploader* uploader);
// Wall ms of the uploader's last upload; 0 none.
int64_t RawDataUploadLastTime(RawDataUploader* uploader);
