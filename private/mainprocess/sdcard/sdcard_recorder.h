// The SD-card recorder and its interface, as the camera core calls it:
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
// row, key frames written and the raw writers alive. The Core owns one (a
// test or a tool makes its own) and hands its modules a face over it. The
// functions below work on the recorder they are handed; handed none (null)
// the recorder reads as stopped: starts and mode changes are refused (-1)
// and no writer is made. The cloud session (the Core's; it outlives the
// recorder) decides static scenes and whether sound is muted; without one
// handed in, no scene is static and sound is recorded as it comes. The
// recording stop is what a card format ends first (the application
// table's; the Core hands it in): the card's writers and the buffer that
// feeds them go before the product formats the card. Without one, or
// without a recorder, the format stops nothing. The recorder owns its card
// manager (record path, parameters, failure counters, deletion notifier,
// MP4 folders), and its writers, readers and thumbnail store keep it while
// they live. Without a recorder the settings are dropped and the card
// reads as absent (no free space, no recorded days).
class CSDCardRecorder {
public:
    explicit CSDCardRecorder(const CloudSessionFace* cloud = nullptr, std::function<int()> stopRecording = {});
    ~CSDCardRecorder();
    CSDCardRecorder(const CSDCardRecorder&) = delete;
    CSDCardRecorder& operator=(const CSDCardRecorder&) = delete;

    SDCardManager& Manager();

    struct State;
    // What the functions below work on (opaque outside the recorder).
    State& Own() { return *m_state; }

private:
    std::unique_ptr<State> m_state;
};

// Lifecycle and configuration.
int SDCardSetRecordPath(CSDCardRecorder* recorder, const char* path);
int SDCardSetRecordParams(CSDCardRecorder* recorder, int32_t mp4Dur, int32_t rawDur, int32_t leftSizeToDelete,
                          int32_t deleteCount);
void SDCardSetCallbacks(CSDCardRecorder* recorder, void (*thumbnail)(void*),
                        void (*deletionNotifier)(int64_t timeMs));
int SDCardStart(CSDCardRecorder* recorder, int32_t tagFlag, int32_t recordFormat);
int SDCardStop(CSDCardRecorder* recorder);
int SDCardGetStatus(CSDCardRecorder* recorder);
int SDCardGetRecordFormat(CSDCardRecorder* recorder);
int SDCardSetRecordMode(CSDCardRecorder* recorder, int mode);
int SDCardGetRecordMode(CSDCardRecorder* recorder);
void SDCardGetExceptionCounts(CSDCardRecorder* recorder, SDCardExceptionCounts* out);
// Video key frames the recorder's writers got onto the card so far (never
// goes back): a caller that sees it grow knows the card takes writes.
int64_t SDCardGetKeyWrites(CSDCardRecorder* recorder);

// Writing.
SDCardWriterHandle* SDCardStartWriteData(CSDCardRecorder* recorder);
int SDCardWriteData(CSDCardRecorder* recorder, SDCardWriterHandle* writer, const MediaFrameHeader* frame);
int SDCardStopWriteData(CSDCardRecorder* recorder, SDCardWriterHandle* writer, int reason);

// Events and tags.
int SetEventStatus(CSDCardRecorder* recorder, int action, int eventType);
void UnSetPulseEventStatus(CSDCardRecorder* recorder);
int GetEventStatus(CSDCardRecorder* recorder);
void SDCardWriteTag(CSDCardRecorder* recorder, int64_t timeMs, int startFlag, int eventType);
void SDCardWriteUploadEvent(CSDCardRecorder* recorder, int64_t timeMs, uint8_t startFlag, int kind);
int SDCardStopAllEvent(CSDCardRecorder* recorder);
int SDCardWriteSyncEvent(CSDCardRecorder* recorder, const SDCardSyncEventInfo* event);
void SDCardResetEventList(CSDCardRecorder* recorder);
void SDCardGetEventList(CSDCardRecorder* recorder, SDCardEventInfo** events, int* count);
void SDCardGetSyncEventListByTime(CSDCardRecorder* recorder, SDCardEventList** list, int eventType, int64_t start,
                                  int64_t end, int pageSize);
int SDCardDelEvents(CSDCardRecorder* recorder, const int64_t* startTimes, int count);
int SDCardGetEventThumb(CSDCardRecorder* recorder, SDCardThumbData* out, int unused, int64_t timeMs);

// Reading and queries.
SDCardReadHandle* SDCardStartRead(CSDCardRecorder* recorder, int64_t startMs, int readType);
int SDCardReadData(CSDCardRecorder* recorder, SDCardReadHandle* handle, void* unused, SDCardReadFrame* out);
int SDCardStopRead(SDCardReadHandle* handle);
int SDCardGetSectionList(CSDCardRecorder* recorder, int64_t start, int64_t end, int pageSize,
                         SDCardSectionList** out);
int SDCardFreeSectionList(SDCardSectionList** list);
// Fills *out (its old content is not freed); free with SDCardFreeGopList.
int SDCardQueryGopList(CSDCardRecorder* recorder, int64_t start, int64_t end, int pageSize, SDCardGopList* out);
void SDCardFreeGopList(SDCardGopList* list);
int SDCardGetRecordList(CSDCardRecorder* recorder, char*** names, int* count);
void SDCardFreeBuffer(void* buffer);
uint64_t SDCardGetFreeSize(CSDCardRecorder* recorder);
int SDCardCheckRemoveOldestData(CSDCardRecorder* recorder);
int SDCardSaveSysTime(CSDCardRecorder* recorder);
int64_t SDCardLoadSysTime(CSDCardRecorder* recorder);
// Stops the recording through the recorder's stop, waits a second,
// has the product format the card and makes the core's folders again: 1
// (also when the product has no format operation), 0 when the format failed.
int SetStorageFormat(CSDCardRecorder* recorder);
