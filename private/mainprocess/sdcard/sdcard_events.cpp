// The recorder's event, list, thumbnail and card-keeping calls. They reach the tag manager and the thumbnail store through shared
// references and do nothing while those are absent.
#include <cstdlib>
#include <mutex>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/sdcard/sdcard_manager.h"
#include "private/mainprocess/sdcard/sdcard_recorder.h"
#include "private/mainprocess/sdcard/sdcard_stores.h"
#include "private/mainprocess/sdcard/sdcard_tag_mgr.h"
#include "private/mainprocess/sdcard/sdcard_thumb.h"
#include "src/cg/unix/cg_thread.h"

namespace {

constexpr int kEventsFeatureThumbs = 631;
constexpr int kEventsNotDone = static_cast<int>(0xC0000001u);
// GetEventStatus keeps answering 1 this long after the last event ended.
constexpr int64_t kEventsSeenHoldMs = 15000;

}  // namespace

std::shared_ptr<SDCardTagMgr> SDCardCurrentTagMgr(CSDCardRecorder* recorder) {
    SDCardEventsState* events = SDCardEventsOf(recorder);
    if (!events) return nullptr;
    std::lock_guard<std::mutex> lock(events->storesMutex);
    return events->tagMgr;
}

std::shared_ptr<SDCardThumb> SDCardCurrentThumb(CSDCardRecorder* recorder) {
    SDCardEventsState* events = SDCardEventsOf(recorder);
    if (!events) return nullptr;
    std::lock_guard<std::mutex> lock(events->storesMutex);
    return events->thumb;
}

void SDCardOpenStores(CSDCardRecorder* recorder, int32_t tagFlag) {
    SDCardEventsState* events = SDCardEventsOf(recorder);
    const std::shared_ptr<SDCardManager> manager = SDCardManagerOf(recorder);
    if (!events || !manager) return;
    const bool thumbs = info_check_device_feature(kEventsFeatureThumbs) != 0;
    std::lock_guard<std::mutex> lock(events->storesMutex);
    if (!events->tagMgr && (tagFlag != 0 || thumbs)) {
        auto tags = std::make_shared<SDCardTagMgr>();
        tags->SetPaths(manager->GetHomePath());
        events->tagMgr = std::move(tags);
    }
    if (!events->thumb && thumbs) {
        // The store keeps its manager: a query may hold it past the recorder.
        events->thumb = std::shared_ptr<SDCardThumb>(new SDCardThumb(*manager), [manager](SDCardThumb* thumb) {
            delete thumb;
        });
        events->thumb->StartWrite();
    }
}

void SDCardCloseStores(CSDCardRecorder* recorder) {
    SDCardEventsState* events = SDCardEventsOf(recorder);
    if (!events) return;
    std::shared_ptr<SDCardTagMgr> tags;
    std::shared_ptr<SDCardThumb> thumb;
    {
        std::lock_guard<std::mutex> lock(events->storesMutex);
        tags.swap(events->tagMgr);
        thumb.swap(events->thumb);
    }
    if (thumb) thumb->StopWrite();
    // The last reference, here or in a query still running, destroys them.
}

int SetEventStatus(CSDCardRecorder* recorder, int action, int eventType) {
    SDCardEventsState* events = SDCardEventsOf(recorder);
    if (!events) return 0;
    std::lock_guard<std::mutex> lock(events->maskMutex);
    if (eventType >= 0 && eventType < 32) {
        if (action == 0) events->mask |= 1u << eventType;
        if (action == 1) events->mask &= ~(1u << eventType);
    }
    SDK_LOG(2, "event: %d  type: %d   s_tageventmask:%d\n", action, eventType, static_cast<int>(events->mask));
    return 0;
}

void UnSetPulseEventStatus(CSDCardRecorder* recorder) {
    SDCardEventsState* events = SDCardEventsOf(recorder);
    if (!events) return;
    std::lock_guard<std::mutex> lock(events->maskMutex);
    if (events->maskClearedOnce) return;
    events->maskClearedOnce = true;
    events->mask = 0;
    SDK_LOG(2, "unset s_tageventmask\n");
}

int GetEventStatus(CSDCardRecorder* recorder) {
    SDCardEventsState* events = SDCardEventsOf(recorder);
    if (!events) return 0;
    const int64_t now = cg_time_monotonic_us() / 1000;
    std::lock_guard<std::mutex> lock(events->maskMutex);
    if (events->mask != 0) {
        events->seenMs = now;
        events->seen = true;
        return 1;
    }
    if (!events->seen) return 0;
    if (now - events->seenMs >= kEventsSeenHoldMs) events->seen = false;
    return 1;
}

void SDCardWriteTag(CSDCardRecorder* recorder, int64_t timeMs, int startFlag, int eventType) {
    if (auto tags = SDCardCurrentTagMgr(recorder)) tags->WriteTagToSDCard(eventType, startFlag, timeMs);
}

void SDCardWriteUploadEvent(CSDCardRecorder* recorder, int64_t timeMs, uint8_t startFlag, int kind) {
    if (auto tags = SDCardCurrentTagMgr(recorder)) tags->WriteUploadEvent(timeMs, startFlag, kind);
}

int SDCardStopAllEvent(CSDCardRecorder* recorder) {
    auto tags = SDCardCurrentTagMgr(recorder);
    return tags ? tags->StopAllEvent() : 0;
}

int SDCardWriteSyncEvent(CSDCardRecorder* recorder, const SDCardSyncEventInfo* event) {
    if (!event) return -1;
    if (auto tags = SDCardCurrentTagMgr(recorder)) {
        tags->WriteSyncEvent(event->eventType, 1, event->start);
        tags->WriteSyncEvent(event->eventType, 0, event->end);
    }
    auto thumb = SDCardCurrentThumb(recorder);
    if (thumb && event->jpeg && event->jpegLength > 0) thumb->WriteThumb(event->jpeg, event->jpegLength, event->start);
    return 0;
}

void SDCardResetEventList(CSDCardRecorder* recorder) {
    if (auto tags = SDCardCurrentTagMgr(recorder)) tags->ResetEventList();
}

void SDCardGetEventList(CSDCardRecorder* recorder, SDCardEventInfo** events, int* count) {
    // Callers read both outputs whatever happens: no list is an empty one.
    if (events) *events = nullptr;
    if (count) *count = 0;
    auto tags = SDCardCurrentTagMgr(recorder);
    if (!tags || !events || !count) return;
    std::vector<SDCardListRecord> records;
    tags->GetEventList(&records);
    if (records.empty()) return;
    auto* array = static_cast<SDCardEventInfo*>(std::malloc(records.size() * sizeof(SDCardEventInfo)));
    if (!array) return;
    for (size_t i = 0; i < records.size(); ++i)
        array[i] = SDCardEventInfo{records[i].start, records[i].end, records[i].eventType};
    *events = array;
    *count = static_cast<int>(records.size());
}

void SDCardGetSyncEventListByTime(CSDCardRecorder* recorder, SDCardEventList** list, int eventType, int64_t start,
                                  int64_t end, int pageSize) {
    auto tags = SDCardCurrentTagMgr(recorder);
    if (!tags || !list) return;
    std::vector<SDCardListRecord> records;
    uint8_t hasMore = 0;
    tags->GetSyncEventListByTime(&records, start, end, eventType, pageSize, &hasMore);
    if (records.empty()) return;
    auto* out = static_cast<SDCardEventList*>(std::malloc(sizeof(SDCardEventList)));
    auto* array = static_cast<SDCardEventInfo*>(std::malloc(records.size() * sizeof(SDCardEventInfo)));
    if (!out || !array) {
        std::free(out);
        std::free(array);
        return;
    }
    for (size_t i = 0; i < records.size(); ++i)
        array[i] = SDCardEventInfo{records[i].start, records[i].end, records[i].eventType};
    *out = SDCardEventList{static_cast<int32_t>(records.size()), hasMore, array};
    *list = out;
}

int SDCardDelEvents(CSDCardRecorder* recorder, const int64_t* startTimes, int count) {
    auto thumb = SDCardCurrentThumb(recorder);
    auto tags = SDCardCurrentTagMgr(recorder);
    if (!thumb || !tags || !startTimes) return kEventsNotDone;
    const int listed = tags->DelSyncEventList(startTimes, count);
    const int pictures = thumb->DelEventThumb(startTimes, count);
    return listed == 1 && pictures == 1 ? 0 : kEventsNotDone;
}

int SDCardGetEventThumb(CSDCardRecorder* recorder, SDCardThumbData* out, int, int64_t timeMs) {
    auto thumb = SDCardCurrentThumb(recorder);
    if (!thumb || !out) return kEventsNotDone;
    return thumb->GetEventThumb(out, timeMs) ? 0 : kEventsNotDone;
}

int SDCardGetRecordList(CSDCardRecorder* recorder, char*** names, int* count) {
    char* slots = nullptr;
    const std::shared_ptr<SDCardManager> manager = SDCardManagerOf(recorder);
    int result = -1;
    if (manager) result = manager->SDCardGetRecord(&slots, count);
    else if (count) *count = 0;
    // One malloc'd block of 16-byte name slots, as the caller frees it.
    if (names) *names = reinterpret_cast<char**>(slots);
    else std::free(slots);
    return result;
}

void SDCardFreeBuffer(void* buffer) { std::free(buffer); }

uint64_t SDCardGetFreeSize(CSDCardRecorder* recorder) {
    const std::shared_ptr<SDCardManager> manager = SDCardManagerOf(recorder);
    return manager ? manager->GetSDCardFreeSize() : 0;
}

int SDCardCheckRemoveOldestData(CSDCardRecorder* recorder) {
    if (const std::shared_ptr<SDCardManager> manager = SDCardManagerOf(recorder))
        manager->CheckRemoveSDCardOldestData(SDCardGetRecordFormat(recorder));
    return 0;
}

int SDCardSaveSysTime(CSDCardRecorder* recorder) {
    if (const std::shared_ptr<SDCardManager> manager = SDCardManagerOf(recorder)) manager->SDCardWriteSysTime();
    return 1;
}

int64_t SDCardLoadSysTime(CSDCardRecorder* recorder) {
    const std::shared_ptr<SDCardManager> manager = SDCardManagerOf(recorder);
    return manager ? manager->SDCardGetSysTime() : 0;
}
