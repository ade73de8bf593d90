// The SD-card recorder as the core's other modules use it: one entry per
// recorder function they call, with the same arguments and results. The
// face over a recorder (sdcard/sdcard_recorder_face.h) forwards to it; a
// test hands in one over a recorder of its own. The Core holds the face of
// its run (Core::Links::recorder; the product's reaches the living Core's
// recorder) and hands it to the bridge. An entry left unset answers as a
// recorder that is not there: stopped, -1 or null, outputs left alone
// (buffers are still freed).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>

#include "bases/common/media_frame.h"
#include "private/mainprocess/cloud/CardRecords.h"

struct SDCardRecorderFace {
    // Lifecycle and configuration.
    std::function<int(const char* path)> set_record_path = [](const char*) { return -1; };
    std::function<int(int32_t mp4Dur, int32_t rawDur, int32_t leftSizeToDelete, int32_t deleteCount)>
        set_record_params = [](int32_t, int32_t, int32_t, int32_t) { return -1; };
    std::function<void(void (*thumbnail)(void*), void (*deletionNotifier)(int64_t))> set_callbacks =
        [](void (*)(void*), void (*)(int64_t)) {};
    std::function<int(int32_t tagFlag, int32_t recordFormat)> start = [](int32_t, int32_t) { return -1; };
    std::function<int()> stop = [] { return -1; };
    std::function<int()> get_status = [] { return kSDCardStopped; };
    std::function<int()> get_record_format = [] { return -1; };
    std::function<int(int mode)> set_record_mode = [](int) { return -1; };
    std::function<int()> get_record_mode = [] { return -1; };
    std::function<void(SDCardExceptionCounts* out)> get_exception_counts = [](SDCardExceptionCounts*) {};
    std::function<int64_t()> get_key_writes = [] { return int64_t{0}; };
    std::function<int()> set_storage_format = [] { return -1; };
    std::function<uint64_t()> get_free_size = [] { return uint64_t{0}; };
    std::function<int()> check_remove_oldest_data = [] { return -1; };

    // Writing.
    std::function<SDCardWriterHandle*()> start_write_data = []() -> SDCardWriterHandle* { return nullptr; };
    std::function<int(SDCardWriterHandle* writer, const MediaFrameHeader* frame)> write_data =
        [](SDCardWriterHandle*, const MediaFrameHeader*) { return -1; };
    std::function<int(SDCardWriterHandle* writer, int reason)> stop_write_data = [](SDCardWriterHandle*, int) {
        return -1;
    };

    // Events and tags.
    std::function<int(int action, int eventType)> set_event_status = [](int, int) { return -1; };
    std::function<void()> unset_pulse_event_status = [] {};
    std::function<int()> get_event_status = [] { return 0; };
    std::function<void(int64_t timeMs, int startFlag, int eventType)> write_tag = [](int64_t, int, int) {};
    std::function<void(int64_t timeMs, uint8_t startFlag, int kind)> write_upload_event = [](int64_t, uint8_t,
                                                                                             int) {};
    std::function<int()> stop_all_event = [] { return -1; };
    std::function<int(const SDCardSyncEventInfo* event)> write_sync_event = [](const SDCardSyncEventInfo*) {
        return -1;
    };
    std::function<void()> reset_event_list = [] {};
    std::function<void(SDCardEventInfo** events, int* count)> get_event_list = [](SDCardEventInfo**, int*) {};
    std::function<void(SDCardEventList** list, int eventType, int64_t start, int64_t end, int pageSize)>
        get_sync_event_list_by_time = [](SDCardEventList**, int, int64_t, int64_t, int) {};
    std::function<int(SDCardThumbData* out, int unused, int64_t timeMs)> get_event_thumb =
        [](SDCardThumbData*, int, int64_t) { return -1; };
    std::function<int(const int64_t* startTimes, int count)> delete_events = [](const int64_t*, int) { return -1; };

    // Reading and queries.
    std::function<SDCardReadHandle*(int64_t startMs, int readType)> start_read =
        [](int64_t, int) -> SDCardReadHandle* { return nullptr; };
    std::function<int(SDCardReadHandle* handle, void* unused, SDCardReadFrame* out)> read_data =
        [](SDCardReadHandle*, void*, SDCardReadFrame*) { return -1; };
    std::function<int(SDCardReadHandle* handle)> stop_read = [](SDCardReadHandle*) { return -1; };
    std::function<int(int64_t start, int64_t end, int pageSize, SDCardSectionList** out)> get_section_list =
        [](int64_t, int64_t, int, SDCardSectionList**) { return -1; };
    std::function<int(SDCardSectionList** list)> free_section_list = [](SDCardSectionList**) { return -1; };
    // The recorded days: one block of 16-byte names, freed with free_buffer.
    std::function<int(char*** names, int* count)> get_record_list = [](char***, int*) { return -1; };
    std::function<void(void* buffer)> free_buffer = [](void* buffer) { std::free(buffer); };
};

// A face with every entry unset: a recorder that is not there. What a
// module uses when it was handed no face (or its handler outlived the Core).
inline const SDCardRecorderFace& SDCardRecorderAbsent() {
    static const SDCardRecorderFace absent;
    return absent;
}
