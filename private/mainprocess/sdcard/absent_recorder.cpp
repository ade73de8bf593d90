// The recorder's events, lists and queries until they are built: lists are
// empty. The freeing functions free for real.
#include "private/mainprocess/sdcard/sdcard_recorder.h"

#include <cstdlib>

#include "bases/common/sdk_log.h"

int SetEventStatus(int, int) { return 0; }
void UnSetPulseEventStatus() {}
int GetEventStatus() { return 0; }
void SDCardWriteTag(int64_t, int, int) {}
void SDCardWriteUploadEvent(int64_t, uint8_t, int) {}
int SDCardStopAllEvent() { return 0; }
int SDCardWriteSyncEvent(const SDCardSyncEventInfo*) {
    PELUX_NOT_BUILT();
    return -1;
}
void SDCardResetEventList() {}
void SDCardGetEventList(SDCardEventInfo** events, int* count) {
    if (events) *events = nullptr;
    if (count) *count = 0;
}
void SDCardGetSyncEventListByTime(SDCardEventList** list, int, int64_t, int64_t, int) {
    if (list) *list = nullptr;
}
int SDCardDelEvents(const int64_t*, int) { return static_cast<int>(0xC0000001u); }
int SDCardGetEventThumb(SDCardThumbData*, int, int64_t) { return static_cast<int>(0xC0000001u); }

int SDCardGetRecordList(char*** names, int* count) {
    if (names) *names = nullptr;
    if (count) *count = 0;
    return 0;
}
void SDCardFreeBuffer(void* buffer) { std::free(buffer); }
uint64_t SDCardGetFreeSize() { return 0; }
int SDCardCheckRemoveOldestData() { return 0; }
int SDCardSaveSysTime() { return 1; }
int64_t SDCardLoadSysTime() { return 0; }
int SetStorageFormat() { return 1; }
