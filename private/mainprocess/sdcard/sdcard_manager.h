// The keeper of where recordings live on the card and how much of it they
// may use: the record path and every path below it, the root and
// "/rawdata" folders, the failure counters, the card's free space, the list
// of recorded days, the saved system time, and the loop deletion that
// removes the oldest recordings when free space runs short.
//
// Paths are device paths; files go through the runtime file layer and
// folder calls resolve below the board root. Removal never runs a shell.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "private/mainprocess/sdcard/sdcard_mp4_folders.h"
#include "private/mainprocess/cloud/CardRecords.h"

// Record formats of the loop deletion.
constexpr int kSDCardFormatMp4 = 1;
constexpr int kSDCardFormatRaw = 2;

// Kinds of OnSDCardException.
enum {
    kSDCardCreateFailure = 0,
    kSDCardReadFailure = 1,
    kSDCardWriteFailure = 2,
};

// A recording younger than this is never removed: the writer may still use it.
constexpr int64_t kSDCardKeepYoungMs = 300000;
// Sections are trimmed to this much after the last removed recording.
constexpr int64_t kSDCardSectionTrimMs = 60000;
// The width of one name slot of the recorded-day list.
constexpr int kSDCardRecordSlot = 16;

// One per card recorder (the recorder owns it; a test or a tool makes its
// own). Every call is safe from any thread.
class SDCardManager {
public:
    SDCardManager() = default;
    SDCardManager(const SDCardManager&) = delete;
    SDCardManager& operator=(const SDCardManager&) = delete;

    // Logs, stores the path and clears the folder failure count; a
    // non-empty path also sets the list paths and the MP4 root. 1.
    int SetSDCardRecordPath(const char* path);
    std::string GetRecordPath();

    // The recording parameters: 60 s MP4 and raw files, 50 MB kept free,
    // 10 files removed per folder pass until set. Values above 0 replace the
    // current ones. 0.
    int SetRecordParams(int32_t mp4Dur, int32_t rawDur, int32_t leftSizeToDelete, int32_t deleteCount);
    SDCardRecordParams GetRecordParams();

    // The mount point of the last "/dev/mmcblk" line of /proc/mounts, or "".
    std::string GetDefaultHomePath();
    // The record path, or the default home (then kept as the record path).
    std::string GetHomePath();
    // Below home; "" when home is empty.
    std::string GetRawDataPath();
    std::string GetSectionListPath();
    std::string GetSyncListPath();
    std::string GetEventListPath();
    std::string GetGapListPath();
    std::string GetLastFramePath();
    std::string GetSysTimePath();

    // Makes home and "/rawdata" (0775). 1, or 0 (after the fourth failure in
    // a row no further attempt until the record path is set again).
    int CreateRawFolder();

    void OnSDCardException(int kind);
    // Copies and zeroes the three counters; out may be null.
    void GetExceptionCounts(SDCardExceptionCounts* out);

    // Free MB over every partition the product reports; 0 when it reports none.
    uint64_t GetSDCardFreeSize();

    // The folders of "/rawdata" as zeroed 16-byte slots (malloc, freed by the
    // caller) and their number; 0 (null and 0 when there are none), or -1
    // when "/rawdata" cannot be opened.
    int SDCardGetRecord(char** slots, int* count);

    void SDCardWriteSysTime();
    // 0 without a record path or a whole 8-byte file.
    int64_t SDCardGetSysTime();

    // The loop deletion for a record format: 1 when enough space is left, 0 not.
    int CheckRemoveSDCardOldestData(int recordFormat);
    // Marks list records ending at or before t removed and moves a start
    // before t to t, under the list's write lock. 1, or 0 when it cannot open.
    int RemoveSectionBeforeTime(int64_t t, const std::string& listPath);

    // After a crash or power cut, before recording starts again: lists cut
    // to whole records, each ".tmp" raw file cut after its last whole block
    // with its index rewritten and given its final name (or removed when no
    // key frame is left), and the newest section stretched to the newest
    // recovered frame. Returns the number of raw files recovered.
    int RecoverInterruptedRecords();

    // The hour folder the raw writer writes in: never removed.
    void SetWritingFolder(const std::string& folder);
    std::string GetWritingFolder();

    // Called after a removal pass removed recordings, with the last removed
    // time + 60 s.
    void SetDeletionNotifier(void (*notifier)(int64_t timeMs));

    // Scrambles or restores a payload with the device's key.
    void Scramble(uint8_t* buffer, size_t length);

    // Flushes the card's file system (the one holding home).
    void SyncCard();

    // The MP4 folders below the record path: their root follows it. A writer
    // keeps the shared reference while its file is open.
    CMp4Folders& Mp4Folders() { return *m_mp4Folders; }
    std::shared_ptr<CMp4Folders> SharedMp4Folders() const { return m_mp4Folders; }

    // --- the removal steps, also used by the MP4 folders ----------------------

    // The oldest valid sub-folder of parent (its device path into *oldest);
    // invalid names are removed on the way. False when there is none.
    bool GetOldestFolder(const std::string& parent, std::string* oldest);
    // Oldest day, then its oldest hour folder, at most two passes, and
    // `removeFiles` on the folder found; *lastRemoved gets the remover's
    // time. 1 when a folder was found, else 0.
    int RemoveOldestFolderWith(const std::string& root,
                               int64_t (*removeFiles)(SDCardManager&, const std::string&),
                               int64_t* lastRemoved);
    // The raw files of one folder: the time of the last recording removed (0 none).
    int64_t RemoveOldestFiles(const std::string& folder);

private:
    bool MakeFolder(const std::string& path);
    int CheckRemoveAllRawfiles();
    int CheckRemoveOfflineRecord();
    int CheckRemoveMp4ByLoop();
    void CheckRemoveRawByLoop();

    std::mutex m_mutex;  // guards the strings below
    std::string m_recordPath;
    std::string m_writingFolder;
    int m_createFailures = 0;
    const std::shared_ptr<CMp4Folders> m_mp4Folders = std::make_shared<CMp4Folders>();
    std::atomic<void (*)(int64_t)> m_deletionNotifier{nullptr};
    std::atomic<int32_t> m_createCount{0};
    std::atomic<int32_t> m_readCount{0};
    std::atomic<int32_t> m_writeCount{0};
    // The recording parameters, each read on its own by the writers and the
    // loop deletion.
    std::atomic<int32_t> m_mp4Dur{60};
    std::atomic<int32_t> m_rawDur{60};
    std::atomic<int32_t> m_leftSizeToDelete{50};
    std::atomic<int32_t> m_deleteCount{10};
};
