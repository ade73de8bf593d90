#include "private/mainprocess/sdcard/sdcard_recorder_face.h"

// Each entry holds the recorder `r` (or null) it works on.
SDCardRecorderFace SDCardRecorderFaceOf(CSDCardRecorder* r) {
    SDCardRecorderFace face;
    face.set_record_path = [r](const char* path) { return SDCardSetRecordPath(r, path); };
    face.set_record_params = [r](int32_t mp4Dur, int32_t rawDur, int32_t leftSizeToDelete, int32_t deleteCount) {
        return SDCardSetRecordParams(r, mp4Dur, rawDur, leftSizeToDelete, deleteCount);
    };
    face.set_callbacks = [r](void (*thumbnail)(void*), void (*deletionNotifier)(int64_t)) {
        SDCardSetCallbacks(r, thumbnail, deletionNotifier);
    };
    face.start = [r](int32_t tagFlag, int32_t recordFormat) { return SDCardStart(r, tagFlag, recordFormat); };
    face.stop = [r] { return SDCardStop(r); };
    face.get_status = [r] { return SDCardGetStatus(r); };
    face.get_record_format = [r] { return SDCardGetRecordFormat(r); };
    face.set_record_mode = [r](int mode) { return SDCardSetRecordMode(r, mode); };
    face.get_record_mode = [r] { return SDCardGetRecordMode(r); };
    face.get_exception_counts = [r](SDCardExceptionCounts* out) { SDCardGetExceptionCounts(r, out); };
    face.get_key_writes = [r] { return SDCardGetKeyWrites(r); };
    face.set_storage_format = [r] { return SetStorageFormat(r); };
    face.get_free_size = [r] { return SDCardGetFreeSize(r); };
    face.check_remove_oldest_data = [r] { return SDCardCheckRemoveOldestData(r); };
    face.start_write_data = [r] { return SDCardStartWriteData(r); };
    face.write_data = [r](SDCardWriterHandle* writer, const MediaFrameHeader* frame) {
        return SDCardWriteData(r, writer, frame);
    };
    face.stop_write_data = [r](SDCardWriterHandle* writer, int reason) {
        return SDCardStopWriteData(r, writer, reason);
    };
    face.set_event_status = [r](int action, int eventType) { return SetEventStatus(r, action, eventType); };
    face.unset_pulse_event_status = [r] { UnSetPulseEventStatus(r); };
    face.get_event_status = [r] { return GetEventStatus(r); };
    face.write_tag = [r](int64_t timeMs, int startFlag, int eventType) {
        SDCardWriteTag(r, timeMs, startFlag, eventType);
    };
    face.write_upload_event = [r](int64_t timeMs, uint8_t startFlag, int kind) {
        SDCardWriteUploadEvent(r, timeMs, startFlag, kind);
    };
    face.stop_all_event = [r] { return SDCardStopAllEvent(r); };
    face.write_sync_event = [r](const SDCardSyncEventInfo* event) { return SDCardWriteSyncEvent(r, event); };
    face.reset_event_list = [r] { SDCardResetEventList(r); };
    face.get_event_list = [r](SDCardEventInfo** events, int* count) { SDCardGetEventList(r, events, count); };
    face.get_sync_event_list_by_time = [r](SDCardEventList** list, int eventType, int64_t start, int64_t end,
                                           int pageSize) {
        SDCardGetSyncEventListByTime(r, list, eventType, start, end, pageSize);
    };
    face.get_event_thumb = [r](SDCardThumbData* out, int unused, int64_t timeMs) {
        return SDCardGetEventThumb(r, out, unused, timeMs);
    };
    face.delete_events = [r](const int64_t* startTimes, int count) { return SDCardDelEvents(r, startTimes, count); };
    face.start_read = [r](int64_t startMs, int readType) { return SDCardStartRead(r, startMs, readType); };
    face.read_data = [r](SDCardReadHandle* handle, void* unused, SDCardReadFrame* out) {
        return SDCardReadData(r, handle, unused, out);
    };
    face.stop_read = &SDCardStopRead;
    face.get_section_list = [r](int64_t start, int64_t end, int pageSize, SDCardSectionList** out) {
        return SDCardGetSectionList(r, start, end, pageSize, out);
    };
    face.free_section_list = &SDCardFreeSectionList;
    face.get_record_list = [r](char*** names, int* count) { return SDCardGetRecordList(r, names, count); };
    face.free_buffer = &SDCardFreeBuffer;
    return face;
}
