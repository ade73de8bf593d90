// The SD-card recorder's flat interface, as the camera core calls it:
// starting and stopping recording, writing frames, event tags and sync
// events, and the reading side (playback, timeline, thumbnails, record
// lists). Results: 0 or -1 (0xC0000001 for thumbnail and event deletion),
// null handles on failure; buffers handed out are freed by the caller
// through SDCardFreeBuffer, SDCardFreeSectionList or SDCardStopRead.
#pragma once

#include <cstdint>
#include <memory>

#include "bases/common/media_frame.h"

// Recorder status.
constexpr int kSDCardStopped = 1;
constexpr int kSDCardFailed = 2;
constexpr int kSDCardRunning = 3;

struct SDCardRecordParams {
    int32_t mp4Dur;            // seconds per MP4 file
    int32_t rawDur;            // seconds per raw file
    int32_t leftSizeToDelete;  // MB of free space below which old data goes
    int32_t deleteCount;       // files removed per folder pass
};

struct SDCardExceptionCounts {
    int32_t createFailures;
    int32_t readFailures;
    int32_t writeFailures;
};

struct SDCardSyncEventInfo {
    int64_t start;
    int64_t end;
    int32_t eventType;
    const uint8_t* jpeg;
    int32_t jpegLength;
};

struct SDCardEventInfo {
    int64_t start;
    int64_t end;
    int32_t eventType;
};

struct SDCardEventList {
    int32_t count;
    uint8_t hasMore;
    SDCardEventInfo* events;  // malloc, `count` entries
};

struct SDCardSectionInfo {
    int64_t start;
    int64_t end;
    int64_t reserved;
};

struct SDCardSectionList {
    uint32_t count;
    uint8_t hasMore;
    SDCardSectionInfo* sections;  // new[] for the whole page
};

// The key frames of the raw files in a time range ("old device" GOP list).
struct SDCardGopInfo {
    int64_t utcMs;  // of the key frame
    int32_t offset;  // of its block in the raw file
    int32_t size;  // bytes up to the next key frame
};
struct SDCardGopFile {
    char* path;  // the raw file (cg allocator)
    int64_t start;
    int64_t end;
    int32_t gopCount;
    SDCardGopInfo* gops;  // up to 30 (cg allocator)
};
struct SDCardGopList {
    int32_t fileCount;
    SDCardGopFile* files;  // up to 20 (cg allocator)
};

struct SDCardThumbData {
    uint8_t* data;  // malloc
    int32_t length;
};

struct SDCardReadFrame {
    int16_t channel;
    int16_t stream;
    uint32_t length;
    int64_t utcMs;
    uint32_t pts;
    uint32_t sequence;
    uint8_t mediaType;
    uint8_t codec;
    uint8_t frameType;
    uint32_t keyInfo;
    const uint8_t* data;  // valid until the next read
    uint8_t scrambled;
};

struct SDCardReadHandle;
// A writer of the current record format (raw files or MP4), opaque here.
using SDCardWriterHandle = void;

// The recorder's state: status, record format and mode, failed writes in a
// row, key frames written and the raw writers alive. The Core owns one (a test or a tool makes
// its own); the flat functions below work on the one that lives. Without
// one the recorder reads as stopped: starts and mode changes are refused
// (-1) and no writer is made.
class CSDCardRecorder {
public:
    CSDCardRecorder();
    ~CSDCardRecorder();
    CSDCardRecorder(const CSDCardRecorder&) = delete;
    CSDCardRecorder& operator=(const CSDCardRecorder&) = delete;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// Lifecycle and configuration.
int SDCardSetRecordPath(const char* path);
int SDCardSetRecordParams(int32_t mp4Dur, int32_t rawDur, int32_t leftSizeToDelete,
                          int32_t deleteCount);
void SDCardSetCallbacks(void (*thumbnail)(void*), void (*deletionNotifier)(int64_t timeMs));
int SDCardStart(int32_t tagFlag, int32_t recordFormat);
int SDCardStop();
int SDCardGetStatus();
int SDCardGetRecordFormat();
int SDCardSetRecordMode(int mode);
int SDCardGetRecordMode();
void SDCardGetExceptionCounts(SDCardExceptionCounts* out);
// Video key frames the recorder's writers got onto the card so far (never
// goes back): a caller that sees it grow knows the card takes writes.
int64_t SDCardGetKeyWrites();

// Writing.
SDCardWriterHandle* SDCardStartWriteData();
int SDCardWriteData(SDCardWriterHandle* writer, const MediaFrameHeader* frame);
int SDCardStopWriteData(SDCardWriterHandle* writer, int reason);

// Events and tags.
int SetEventStatus(int action, int eventType);
void UnSetPulseEventStatus();
int GetEventStatus();
void SDCardWriteTag(int64_t timeMs, int startFlag, int eventType);
void SDCardWriteUploadEvent(int64_t timeMs, uint8_t startFlag, int kind);
int SDCardStopAllEvent();
int SDCardWriteSyncEvent(const SDCardSyncEventInfo* event);
void SDCardResetEventList();
void SDCardGetEventList(SDCardEventInfo** events, int* count);
void SDCardGetSyncEventListByTime(SDCardEventList** list, int eventType, int64_t start,
                                  int64_t end, int pageSize);
int SDCardDelEvents(const int64_t* startTimes, int count);
int SDCardGetEventThumb(SDCardThumbData* out, int unused, int64_t timeMs);

// Reading and queries.
SDCardReadHandle* SDCardStartRead(int64_t startMs, int readType);
int SDCardReadData(SDCardReadHandle* handle, void* unused, SDCardReadFrame* out);
int SDCardStopRead(SDCardReadHandle* handle);
int SDCardGetSectionList(int64_t start, int64_t end, int pageSize, SDCardSectionList** out);
int SDCardFreeSectionList(SDCardSectionList** list);
// Fills *out (its old content is not freed); free with SDCardFreeGopList.
int SDCardQueryGopList(int64_t start, int64_t end, int pageSize, SDCardGopList* out);
void SDCardFreeGopList(SDCardGopList* list);
int SDCardGetRecordList(char*** names, int* count);
void SDCardFreeBuffer(void* buffer);
uint64_t SDCardGetFreeSize();
int SDCardCheckRemoveOldestData();
int SDCardSaveSysTime();
int64_t SDCardLoadSysTime();
int SetStorageFormat();
