// The storage-index messages of uploaded raw-data files, oldest first, each
// keyed by its file's start time, kept until the server confirms the head.
// Every operation holds the buffer's lock while it touches the list.
#pragma once

#include <cstdint>
#include <mutex>

struct cg_dlist;
namespace BrookStream {
class IWorkLogManager;
}

class IndexInfoBuffer {
   public:
    enum { kFullCount = 100 };

    // Drops go to `workLog` (null: the library's log 1).
    explicit IndexInfoBuffer(BrookStream::IWorkLogManager* workLog = nullptr);
    ~IndexInfoBuffer();
    IndexInfoBuffer(const IndexInfoBuffer&) = delete;
    IndexInfoBuffer& operator=(const IndexInfoBuffer&) = delete;

    // True on the first call.
    bool Init();
    // Frees every entry; the old initialised flag.
    bool Uninit();
    bool ResetBuffer();
    // Appends a copy; false when it cannot be stored.
    bool WriteBuffer(const uint8_t* data, int length, int64_t key);
    // Copies the head without removing it; its length, 0 when empty or
    // when it does not fit.
    int CopyHeadBuffer(uint8_t* out, int capacity);
    // Removes the head only when its key is `key`.
    bool HeadBufferSended(int64_t key);
    void DropHeadBuffer();
    // 100 or more queued; nothing stops further writes.
    bool IsFull();
    int TakeDropCount();
    int Count();

   private:
    struct Entry;
    void FreeAll();

    std::mutex m_lock;
    cg_dlist* m_list = nullptr;
    bool m_initialised = false;
    int m_dropCount = 0;
    BrookStream::IWorkLogManager* m_workLog;
};
