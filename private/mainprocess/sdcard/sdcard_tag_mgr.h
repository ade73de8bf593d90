// The card's event bookkeeping: open event tags and sync events (one slot
// per event type), the tag and sync lists they are appended to, the offline
// gap list whose open period follows the clock in 30 s steps, and the
// last-frame mark of the offline upload.
//
// Every list access holds the manager's mutex and the file's fcntl lock, so
// the writer, the card manager and other processes never see half a record.
// Results: 1 success, 0 when a list cannot be opened.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "private/mainprocess/sdcard/sdcard_format.h"

struct cg_timer;

class SDCardTagMgr {
public:
    // Event types with a slot.
    static constexpr int kSlots = 100;
    // The sync list's "every type".
    static constexpr int kAllTypes = 1001;
    // How often an open offline period's end is moved to now.
    static constexpr int64_t kOfflineStepUs = 30000000;

    SDCardTagMgr();
    virtual ~SDCardTagMgr();
    SDCardTagMgr(const SDCardTagMgr&) = delete;
    SDCardTagMgr& operator=(const SDCardTagMgr&) = delete;

    // The four list files below home (a device path).
    void SetPaths(const std::string& home);

    int WriteTagToSDCard(int eventType, int startFlag, int64_t timeMs);
    int WriteSyncEvent(int eventType, int startFlag, int64_t timeMs);
    // Ends every open tag with now.
    int StopAllEvent();
    // Kind 2 opens (start) or closes an offline period.
    void WriteUploadEvent(int64_t timeMs, int startFlag, int kind);
    int GetGapList(std::vector<SDCardGapRecord>* out, int type);
    int64_t ReadLastFrame();
    int WriteLastFrame(int64_t timeMs);
    // Deletes the gap list and sets the last-frame mark to 0.
    int ResetOfflineEvent();
    // Records with 1 <= start < end (the valid field is not looked at).
    int GetEventList(std::vector<SDCardListRecord>* out);
    // Valid sync records of a type (kAllTypes: any) with start > a and
    // end < c, at most a page (0: 1000); *hasMore 1 when more match.
    int GetSyncEventListByTime(std::vector<SDCardListRecord>* out, int64_t a, int64_t c, int eventType,
                               int pageSize, uint8_t* hasMore);
    // Marks the valid sync records starting at one of the times invalid.
    int DelSyncEventList(const int64_t* startTimes, int count);
    int ResetEventList();

private:
    int WriteEvent(SDCardListRecord* slots, const std::string& path, int eventType, int startFlag,
                   int64_t timeMs);
    bool WriteGapInfo(const SDCardGapRecord& gap);
    void UpdateOfflineTime(int64_t endMs);
    int WriteLastFrameLocked(int64_t timeMs);
    static void OnOfflineTimer(cg_timer* timer, void* self);

    std::mutex m_mutex;  // the list files, the slots and the offline start
    std::string m_eventList;
    std::string m_gapList;
    std::string m_lastFrame;
    std::string m_syncList;
    SDCardListRecord m_tags[kSlots]{};
    SDCardListRecord m_syncs[kSlots]{};
    int64_t m_offlineStart = 0;
    cg_timer* m_timer = nullptr;
};
