// The SD-card recorder's flat interface, as the camera core calls it:
// starting and stopping recording, writing frames, event tags and sync
// events, and the reading side (playback, timeline, thumbnails, record
// lists). Results: 0 or -1 (0xC0000001 for thumbnail and event deletion),
// null handles on failure; buffers handed out are freed by the caller
// through SDCardFreeBuffer, SDCardFreeSectionList or SDCardStopRead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "bases/common/media_frame.h"
#include "private/mainprocess/cloud/CardRecords.h"

struct CloudSessionFace;
class SDCardManager;

// The recorder's state: status, record format and mode, failed writes in a
// row, key frames written and the raw writers alive. The Core owns one (a test or a tool makes
// its own); the flat functions below work on the one that lives. Without
// one the recorder reads as stopped: starts and mode changes are refused
// (-1) and no writer is made. The cloud session (the Core's; it outlives
// the recorder) decides static scenes and whether sound is muted; without
// one handed in, no scene is static and sound is recorded as it comes.
// The recording stop is what a card format ends first (the application
// table's; the Core hands it in): the card's writers and the buffer that
// feeds them go before the product formats the card. Without one, or
// without a living recorder, the format stops nothing.
// The recorder owns its card manager (record path, parameters, failure
// counters, deletion notifier, MP4 folders): the flat functions reach it
// through the living recorder, and its writers, readers and thumbnail store
// keep it while they live. Without a living recorder the settings are
// dropped and the card reads as absent (no free space, no recorded days).
class CSDCardRecorder {
public:
    explicit CSDCardRecorder(const CloudSessionFace* cloud = nullptr, std::function<int()> stopRecording = {});
    ~CSDCardRecorder();
    CSDCardRecorder(const CSDCardRecorder&) = delete;
    CSDCardRecorder& operator=(const CSDCardRecorder&) = delete;

    SDCardManager& Manager();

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
// Stops the recording through the living recorder's stop, waits a second,
// has the product format the card and makes the core's folders again: 1
// (also when the product has no format operation), 0 when the format failed.
int SetStorageFormat();
