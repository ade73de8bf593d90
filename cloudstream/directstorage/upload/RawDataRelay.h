// The relay sender of raw-data files: for files that did not go to object
// storage, each file is sent over a relay connection of its own (purpose 6,
// "file_sdup"), in chunks followed by the file's description, and counts as
// delivered once the server's upload-finished answer came after the
// description. Files are sent one after the other on the queue thread
// "CRawDataRelayProcess"; results go to the owner's callback with
// kRawRelaySent (201) or kRawRelayFailed (202) and the file's RawFileInfo.
//
// Attempts repeat every 10 s until more than 3 failed and more than 180 s
// have passed since the first; a finish answer is awaited 15 s. Every wait
// runs on the clock seam and ends at once on Stop, which also wakes a
// blocked send or read of the connection.
//
// Lock order: m_connLock, then m_queueLock; m_restLock alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "bases/common/msgqueue_thread.h"
#include "cloudstream/directstorage/RawDataRecords.h"
#include "cloudstream/directstorage/saver/RawDataSave.h"

class ConnectMgr;
namespace BrookStream {
class IWorkLogManager;
}

class CRawDataRelay {
   public:
    // Makes the connection at the first Start; the default makes the
    // product's (ConnectMgr()).
    using ConnectionMaker = std::function<ConnectMgr*()>;
    enum {
        kChunkBytes = 10240,
        kPacketBytes = 10752,
        kChunkPauseMs = 50,
        kSendLimitMs = 20000,
        kFinishWaitMs = 15000,
        kRetryWaitMs = 10000,
        kGiveUpFailures = 3,
        kGiveUpMs = 180000,
    };

    CRawDataRelay();
    CRawDataRelay(ConnectionMaker make, BrookStream::IWorkLogManager* workLog);
    ~CRawDataRelay();
    CRawDataRelay(const CRawDataRelay&) = delete;
    CRawDataRelay& operator=(const CRawDataRelay&) = delete;

    bool Start();
    bool Stop();
    void SetCallback(RawDataCallback callback, void* user);
    // Queues a file; false for null or while stopped.
    bool OnFile(const RawFileInfo* file);
    // Files queued / failed attempts since the last call.
    int TakeFileCount() { return m_fileCount.exchange(0); }
    int TakeFailCount() { return m_failCount.exchange(0); }

   private:
    static void QueueMain(cg_thread* self, void* arg);
    void Handle(const RawFileInfo& file);
    bool Send(const RawFileInfo& file);
    // Waits up to ms of seam time; false when stopped meanwhile.
    bool Rest(int64_t ms);
    void Raise(int code, const RawFileInfo& file);

    ConnectionMaker m_make;
    BrookStream::IWorkLogManager* m_workLog;
    std::atomic<RawDataCallback> m_callback{nullptr};
    std::atomic<void*> m_user{nullptr};

    std::mutex m_connLock;  // Start and Stop against each other
    std::unique_ptr<ConnectMgr> m_connection;
    MsgQueueThread m_queue{};
    std::mutex m_queueLock;
    std::deque<RawFileInfo> m_files;

    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stop{false};
    std::mutex m_restLock;
    std::condition_variable m_restWake;

    std::atomic<int> m_fileCount{0};
    std::atomic<int> m_failCount{0};
};
