#include "private/mainprocess/sdcard/sdcard_recorder_face.h"

SDCardRecorderFace SDCardRealRecorderFace() {
    SDCardRecorderFace face;
    face.set_record_path = &SDCardSetRecordPath;
    face.set_record_params = &SDCardSetRecordParams;
    face.set_callbacks = &SDCardSetCallbacks;
    face.start = &SDCardStart;
    face.stop = &SDCardStop;
    face.get_status = &SDCardGetStatus;
    face.get_record_format = &SDCardGetRecordFormat;
    face.set_record_mode = &SDCardSetRecordMode;
    face.get_record_mode = &SDCardGetRecordMode;
    face.get_exception_counts = &SDCardGetExceptionCounts;
    face.get_key_writes = &SDCardGetKeyWrites;
    face.set_storage_format = &SetStorageFormat;
    face.get_free_size = &SDCardGetFreeSize;
    face.check_remove_oldest_data = &SDCardCheckRemoveOldestData;
    face.start_write_data = &SDCardStartWriteData;
    face.write_data = &SDCardWriteData;
    face.stop_write_data = &SDCardStopWriteData;
    face.set_event_status = &SetEventStatus;
    face.unset_pulse_event_status = &UnSetPulseEventStatus;
    face.get_event_status = &GetEventStatus;
    face.write_tag = &SDCardWriteTag;
    face.write_upload_event = &SDCardWriteUploadEvent;
    face.stop_all_event = &SDCardStopAllEvent;
    face.write_sync_event = &SDCardWriteSyncEvent;
    face.reset_event_list = &SDCardResetEventList;
    face.get_event_list = &SDCardGetEventList;
    face.get_sync_event_list_by_time = &SDCardGetSyncEventListByTime;
    face.get_event_thumb = &SDCardGetEventThumb;
    face.start_read = &SDCardStartRead;
    face.read_data = &SDCardReadData;
    face.stop_read = &SDCardStopRead;
    face.get_section_list = &SDCardGetSectionList;
    face.free_section_list = &SDCardFreeSectionList;
    face.free_buffer = &SDCardFreeBuffer;
    return face;
}

