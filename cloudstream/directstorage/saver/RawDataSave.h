// The raw-data saver of one cloud session: a writer thread reads the live
// frames from its own packet list ("rawsave") and writes them into files of
// about a minute each under "<base>/stream_data", named after the UTC time
// of their first key frame; closed files wait in a list and are offered for
// upload one at a time (code 1). The owner reports each upload's result
// with OnUpload, which deletes the file and offers the next.
//
// Threads: the writer ("RAW_DATASAVE"), the "RawDataSave" queue thread that
// makes offers, and the session's threads (upload results, queries).
// Lock order: the frame store's lock (the writer holds it for one step),
// then m_listLock (recursive: an offer is made with it held, and the
// owner's callback may call back in on the same thread).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "bases/common/msgqueue_thread.h"
#include "cloudstream/buffers/PacketListManager.h"
#include "cloudstream/buffers/StreamGopInfo.h"
#include "cloudstream/directstorage/saver/IndexInfoBuffer.h"
#include "cloudstream/directstorage/RawDataRecords.h"

class ConfigData;
struct cg_thread;
namespace BrookStream {
class IWorkLogManager;
}

// (code, record, user) of the raw-data saver and relay uploader.
typedef void (*RawDataCallback)(int code, void* data, void* user);

// Counters since the last TakeStatistics.
struct RawSaveStatistics {
    uint32_t succnum;    // files reported uploaded
    int64_t succspan;    // their end minus begin, ms
    uint32_t failnum;    // files removed for lack of space
    uint32_t upfailnum;  // files reported failed
    int64_t failspan;    // end minus begin of removed and failed files
    uint32_t failio;     // file-open failures and short writes
};

class CRawDataSave {
   public:
    enum {
        kDefaultSpace = 4194304,
        kDefaultStaticKeySpan = 60000,
        kListDurationMs = 10000,
        kFileMaxMs = 58000,
        kMsgOffer = 15,
    };

    // The device id comes from `config` (null: the process's one); index
    // drops go to `workLog` (null: the library's log 1).
    explicit CRawDataSave(ConfigData* config = nullptr, BrookStream::IWorkLogManager* workLog = nullptr);
    ~CRawDataSave();
    CRawDataSave(const CRawDataSave&) = delete;
    CRawDataSave& operator=(const CRawDataSave&) = delete;

    // Binds the "rawsave" list to the frame store, prepares the folders and
    // starts saving; false (and code 4) when the folders or the check file
    // cannot be made or the device id is not a plain name.
    bool Start(StreamBufMgr* store);
    // Joins the threads and deletes every file not uploaded.
    bool Stop();
    bool IsStarted() const { return m_started; }
    void SetCallback(RawDataCallback callback, void* user);
    void SetStaticKeySpan(int spanMs);
    // The static-period records whose key frames may become static flags.
    void SetStaticSource(StreamGopInfo* source);
    // The folder under which "<device id>/stream_data" is made (once).
    void SetFolder(const char* folder);
    // Bytes the files may take; below 4 MiB is ignored.
    void SetDiskSpace(int bytes);
    void SetFileCheck(bool on);

    // The packet list: a newly stored frame (kept only while writing),
    // clearing, its frame count, and the upload tag of the newest key frame.
    void RecallWriteBuffer(StreamPacket* packet, const StreamFrameDesc& desc);
    void ResetBuffer(bool all, int* dropped);
    int GetBufferCount();
    void TagNewestPacket(int tag);

    bool IsWriteData();
    // Fewer than 2 closed files wait (or no check file) and the index
    // buffer is not full.
    bool CanQuickUpload();
    // The text description of a waiting file; false when it is not known.
    bool GetFileInfo(const char* path, RawFileInfo* out);
    // A file's upload result: the file leaves the list and the disk, and
    // the next waiting file is offered. False for an unknown path.
    bool OnUpload(const RawFileInfo* file, bool success);
    void TakeStatistics(RawSaveStatistics* out);
    int WaitingCount();

    // The storage-index messages kept for the session.
    bool WriteIndexInfo(const uint8_t* message, int length, int64_t beginMs);
    int CopyHeadIndexInfo(uint8_t* out, int size);
    void DropHeadIndexInfo();
    bool HeadIndexInfoSended(int reserved, int64_t beginMs);
    int TakeIndexDropCount();

    // The base folder ("<dir>/<device id>") and the file folder.
    std::string BaseFolder();
    std::string FileFolder();

   private:
    struct Frame;
    static void WriterMain(cg_thread* self, void* arg);
    static void QueueMain(cg_thread* self, void* arg);
    void WriterPass();
    bool WriterStep();
    void OfferNext();
    void Notify(int code, void* data);
    bool PrepareFolders();
    void RemoveFolderFiles();
    int WritePacketData(const Frame& frame);
    bool OpenFileToWrite(const Frame& frame);
    void CheckCloseFile(const StreamFrameInfo* frame, bool force);
    void CloseFileToUpload(int64_t endUtc, uint32_t span);
    void DiscardOpenFile();
    void TrimForSpace();
    bool WriteOut(const void* data, size_t length);
    // Rests the writer on the seam clock; Stop ends a rest at once.
    void Rest(int64_t us);

    ConfigData* m_config;
    IndexInfoBuffer m_index;
    MsgQueueThread m_queue{};
    PacketListManager m_list;
    bool m_listBound = false;

    std::atomic<RawDataCallback> m_callback{nullptr};
    std::atomic<void*> m_user{nullptr};

    // Guarded by m_listLock.
    std::recursive_mutex m_listLock;
    std::vector<RawFileRecord> m_waiting;
    int64_t m_waitingBytes = 0;
    bool m_notified = false;
    RawSaveStatistics m_stats{};

    // Settings (before Start) and state of the session's threads.
    std::mutex m_settingsLock;
    std::string m_dir;
    std::string m_baseFolder;
    std::string m_fileFolder;
    std::atomic<int> m_space{kDefaultSpace};
    std::atomic<bool> m_checkFile{false};
    std::atomic<int> m_staticKeySpan{kDefaultStaticKeySpan};
    std::atomic<StreamGopInfo*> m_gopInfo{nullptr};
    StreamBufMgr* m_store = nullptr;

    cg_thread* m_writer = nullptr;
    std::atomic<bool> m_running{false};
    std::mutex m_restLock;
    std::condition_variable m_restWake;
    std::atomic<bool> m_alive{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_writeData{false};

    // The writer thread's own.
    FILE* m_file = nullptr;
    uint32_t m_fileSize = 0;
    RawDataIndexBlock m_block{};
    uint32_t m_baseTime = 0;
    int64_t m_endUtc = 0;
    uint32_t m_relativeEnd = 0;
    RawFileRecord m_record{};
    bool m_needKey = true;
    StaticSendRecord m_static{};
    int m_gopTag = 0;
    int m_streamId = 0;
    uint32_t m_staticCounter = 0;
    bool m_sending = false;
    int64_t m_startPts = 0;
    bool m_firstRead = true;
};
