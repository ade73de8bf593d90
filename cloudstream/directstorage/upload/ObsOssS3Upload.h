// The direct uploader: closed raw-data files go to the cloud's object
// storage (S3, OSS, OBS, COS or BOS) with one signed HTTP PUT each, on the
// queue thread "DirectStorage"; a probe thread "OssUploadDetect" retries a
// small file while the last upload failed. Results go to the owner's
// callback with the codes below (RawUploadResult for 100-102, 105, 106).
//
// Every PUT works on its own transfer context (file, object key, scramble
// key and position, counters, pacing) and signs from one snapshot of the
// parameters taken under m_paramLock, so cloud threads may change them at
// any time. Uploads and probes take turns on m_uploadLock.
//
// Lock order: m_uploadLock, then m_paramLock; m_queueLock and m_restLock
// are taken alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "bases/common/msgqueue_thread.h"
#include "cloudstream/directstorage/RawDataRecords.h"
#include "cloudstream/directstorage/saver/RawDataSave.h"
#include "cloudstream/directstorage/upload/DirectStorageParam.h"

class ConfigData;
namespace BrookStream {
class IWorkLogManager;
}

enum RawUploadCode {
    kRawUploadRefusedOther = 100,
    kRawUploadDoneApp1 = 105,
    kRawUploadFailedApp1 = 106,
};

class ICRawDataUpload {
   public:
    virtual ~ICRawDataUpload() = default;
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    virtual void SetCallback(RawDataCallback callback, void* user) = 0;
    virtual bool OnFile(const RawFileRecord* record, int target) = 0;
    virtual void SetDvrDays(int days) = 0;
    virtual int GetUploadStatus() = 0;
    virtual bool IsUseApp0Valid() = 0;
    virtual bool IsUseApp1Valid() = 0;
    virtual void SetUploadParam(int type, const char* key, const char* value, int support, const char* caFile) = 0;
    virtual int64_t GetLastUploadTime() = 0;
};

// One PUT's own state: the body reader and the signer's snapshot.
struct DirectUploadTransfer {
    FILE* file = nullptr;
    int64_t size = 0;
    int64_t sent = 0;
    std::string scrambleKey;  // empty: off
    size_t keyPos = 0;
    int64_t paceMs = 0;   // 0: no pacing
    int64_t startMs = 0;  // monotonic
    const std::atomic<bool>* started = nullptr;  // null: never stopped by force
    // Whole 128-byte blocks are scrambled where they lie in the file,
    // whatever the client's request size.
    std::vector<char> stage;
    size_t stagePos = 0;
    StorageSigner signer = StorageSigner::kNone;
    StorageSignInput sign;
};

enum { kDirectScrambleBlock = 128, kDirectReadBytes = 8192 };

// The next body bytes of a transfer (at most size): 0 at the end or when
// stopped, -1 on a read error.
int DirectUploadRead(DirectUploadTransfer& transfer, char* buffer, int size);
// Scrambles the complete 128-byte blocks of data in place, key position
// carried in *keyPos; a trailing part shorter than a block stays.
void DirectScramble(char* data, size_t length, const std::string& key, size_t* keyPos);
// A scramble key of length characters of 0-9, A-Z, a-z from getrandom(2);
// empty when none could be had.
std::string DirectScrambleKey(int length);

class CObsOssS3Upload : public ICRawDataUpload {
   public:
    CObsOssS3Upload(ConfigData& config, BrookStream::IWorkLogManager* workLog);
    ~CObsOssS3Upload() override;
    CObsOssS3Upload(const CObsOssS3Upload&) = delete;
    CObsOssS3Upload& operator=(const CObsOssS3Upload&) = delete;

    bool Start() override;
    bool Stop() override;
    void SetCallback(RawDataCallback callback, void* user) override;
    bool OnFile(const RawFileRecord* record, int target) override;
    void SetDvrDays(int days) override;
    int GetUploadStatus() override { return m_status.load(); }
    bool IsUseApp0Valid() override;
    bool IsUseApp1Valid() override;
    void SetUploadParam(int type, const char* key, const char* value, int support, const char* caFile) override;
    int64_t GetLastUploadTime() override { return m_lastUploadTime.load(); }

    // The probe's period: 61 steps of 500 ms.
    enum { kProbeSteps = 61, kProbeStepMs = 500 };
    // A copy of the parameters, for tests.
    DirectStorageParam Params() const;

   private:
    struct Request {
        std::string path;
        int target;
        uint32_t span;
        int64_t endtime;
        std::string key;
    };

    static void QueueMain(cg_thread* self, void* arg);
    static void ProbeMain(cg_thread* self, void* arg);
    void Raise(int code, void* data);
    void Fail(int code, RawUploadResult* result);
    // One upload of up to `attempts` PUTs; true when one succeeded.
    bool Upload(const Request& request, int attempts, RawUploadResult* result);
    // One PUT; the client's result (0 success).
    int Put(const Request& request, DirectUploadTransfer& transfer, const DirectStorageParam& snapshot);
    void Probe();
    std::string ProbeFile();
    // Waits up to us of seam time; false when the run flag went down.
    bool Rest(int64_t us, const std::atomic<bool>& flag);

    ConfigData& m_config;
    BrookStream::IWorkLogManager* const m_workLog;
    std::atomic<RawDataCallback> m_callback{nullptr};
    std::atomic<void*> m_user{nullptr};

    mutable std::mutex m_paramLock;
    DirectStorageParam m_param;
    std::string m_currentKey;  // the last file's object key (the probe's)
    // The UTC second the last object key was named after: a key names its
    // file by the time of day to the second, so files offered within one
    // second take the following seconds instead of one key.
    int64_t m_lastKeySecond = 0;

    std::mutex m_uploadLock;

    MsgQueueThread m_queue{};
    std::mutex m_queueLock;
    std::deque<Request> m_requests;

    cg_thread* m_probe = nullptr;
    std::atomic<bool> m_probeRun{false};
    std::atomic<bool> m_started{false};
    std::mutex m_restLock;
    std::condition_variable m_restWake;

    std::atomic<int> m_status{0};
    std::atomic<int> m_ipv4Count{0};
    std::atomic<int64_t> m_lastUploadTime{0};
};
