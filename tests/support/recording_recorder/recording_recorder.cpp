#include "tests/support/recording_recorder/recording_recorder.h"

namespace TestSupport {

template <class... Args>
void CRecordingRecorder::Record(const char* name, Args... args) {
    std::string line = name;
    ((line += " " + std::to_string(args)), ...);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(line);
}

SDCardRecorderFace CRecordingRecorder::Face() {
    SDCardRecorderFace face;
    face.set_record_path = [this](const char*) {
        Record("SDCardSetRecordPath");
        return 1;
    };
    face.set_record_params = [this](int32_t a, int32_t b, int32_t c, int32_t d) {
        Record("SDCardSetRecordParams", a, b, c, d);
        return 0;
    };
    face.set_callbacks = [this](void (*thumbnail)(void*), void (*notifier)(int64_t)) {
        Record("SDCardSetCallbacks");
        std::lock_guard<std::mutex> lock(m_mutex);
        m_thumbnail = thumbnail;
        m_notifier = notifier;
    };
    face.start = [this](int32_t tagFlag, int32_t format) {
        Record("SDCardStart", tagFlag, format);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_format = format;
        return 0;
    };
    face.stop = [this] {
        Record("SDCardStop");
        return 0;
    };
    face.get_status = [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_status;
    };
    face.get_record_format = [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_format;
    };
    face.set_record_mode = [this](int mode) {
        Record("SDCardSetRecordMode", mode);
        return 0;
    };
    face.get_record_mode = [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_mode;
    };
    face.get_exception_counts = [](SDCardExceptionCounts* out) {
        if (out) *out = SDCardExceptionCounts{};
    };
    face.set_storage_format = [this] {
        Record("SetStorageFormat");
        return 1;
    };
    face.get_free_size = [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_freeSize;
    };
    face.check_remove_oldest_data = [this] {
        Record("SDCardCheckRemoveOldestData");
        return 0;
    };
    // A writer is a heap int holding its number: one never stopped is a leak.
    face.start_write_data = [this]() -> SDCardWriterHandle* {
        Record("SDCardStartWriteData");
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_status != kSDCardRunning) return nullptr;
        ++m_openWriters;
        return new int(++m_writerIds);
    };
    face.write_data = [this](SDCardWriterHandle* writer, const MediaFrameHeader* frame) {
        {
            std::unique_lock<std::mutex> hold(m_holdMutex);
            ++m_waitingWrites;
            m_holdCond.wait(hold, [this] { return !m_holdWrites; });
            --m_waitingWrites;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!writer || !frame) return 0;
        if (m_failAfter == 0) {
            m_failAfter = -1;
            if (m_statusAfterFailure != 0) m_status = m_statusAfterFailure;
            return -1;
        }
        if (m_failAfter > 0) --m_failAfter;
        m_frames.push_back(std::to_string(*static_cast<int*>(writer)) + " " + std::to_string(frame->packetValue));
        if (MediaFrameIsKey(*frame)) ++m_keyWrites;
        return 0;
    };
    face.get_key_writes = [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_keyWrites;
    };
    face.stop_write_data = [this](SDCardWriterHandle* writer, int reason) {
        Record("SDCardStopWriteData", reason);
        if (writer) {
            delete static_cast<int*>(writer);
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_openWriters;
        }
        return 0;
    };
    face.set_event_status = [this](int action, int type) {
        Record("SetEventStatus", action, type);
        return 0;
    };
    face.unset_pulse_event_status = [this] { Record("UnSetPulseEventStatus"); };
    face.get_event_status = [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_eventStatus;
    };
    face.write_tag = [this](int64_t time, int start, int type) { Record("SDCardWriteTag", time, start, type); };
    face.write_upload_event = [this](int64_t time, uint8_t start, int kind) {
        Record("SDCardWriteUploadEvent", time, static_cast<int>(start), kind);
    };
    face.stop_all_event = [this] {
        Record("SDCardStopAllEvent");
        return 1;
    };
    face.write_sync_event = [this](const SDCardSyncEventInfo* event) {
        if (!event) return -1;
        // The picture as its length and byte sum, so a test sees which one came.
        uint32_t sum = 0;
        for (int32_t i = 0; event->jpeg && i < event->jpegLength; ++i) sum += event->jpeg[i];
        Record("SDCardWriteSyncEvent", event->start, event->end, event->eventType, event->jpegLength, sum);
        return 0;
    };
    face.reset_event_list = [this] { Record("SDCardResetEventList"); };
    face.get_event_list = [this](SDCardEventInfo** events, int* count) {
        Record("SDCardGetEventList");
        if (events) *events = nullptr;
        if (count) *count = 0;
    };
    face.get_sync_event_list_by_time = [this](SDCardEventList** list, int type, int64_t start, int64_t end,
                                              int page) {
        Record("SDCardGetSyncEventListByTime", type, start, end, page);
        if (list) *list = nullptr;
    };
    face.get_event_thumb = [this](SDCardThumbData*, int, int64_t time) {
        Record("SDCardGetEventThumb", time);
        return static_cast<int>(0xC0000001u);
    };
    face.start_read = [this](int64_t start, int type) {
        Record("SDCardStartRead", start, type);
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_readHandle;
    };
    face.read_data = [this](SDCardReadHandle*, void*, SDCardReadFrame* out) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!out || m_readNext >= m_readFrames.size()) return -1;
        *out = m_readFrames[m_readNext++];
        return 0;
    };
    face.stop_read = [this](SDCardReadHandle*) {
        Record("SDCardStopRead");
        return 0;
    };
    face.get_section_list = [this](int64_t start, int64_t end, int page, SDCardSectionList** out) {
        Record("SDCardGetSectionList", start, end, page);
        if (out) *out = nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_status != kSDCardRunning || !out) return -1;
        auto* list = new SDCardSectionList{};
        list->count = static_cast<uint32_t>(m_sections.size());
        list->sections = new SDCardSectionInfo[m_sections.empty() ? 1 : m_sections.size()];
        for (size_t i = 0; i < m_sections.size(); ++i) list->sections[i] = m_sections[i];
        *out = list;
        ++m_openLists;
        return 0;
    };
    face.free_section_list = [this](SDCardSectionList** list) {
        Record("SDCardFreeSectionList");
        if (list && *list) {
            delete[] (*list)->sections;
            delete *list;
            *list = nullptr;
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_openLists;
        }
        return 0;
    };
    return face;
}

std::vector<std::string> CRecordingRecorder::Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

void CRecordingRecorder::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
    m_status = kSDCardStopped;
    m_sections.clear();
    m_readHandle = nullptr;
    m_readFrames.clear();
    m_readNext = 0;
    m_mode = 3;
    m_eventStatus = 0;
    m_freeSize = 0;
    m_format = 2;
    m_failAfter = -1;
    m_statusAfterFailure = 0;
    m_frames.clear();
    m_writerIds = 0;
}

void CRecordingRecorder::HoldWrites(bool hold) {
    std::lock_guard<std::mutex> lock(m_holdMutex);
    m_holdWrites = hold;
    m_holdCond.notify_all();
}

int CRecordingRecorder::WaitingWrites() const {
    std::lock_guard<std::mutex> lock(m_holdMutex);
    return m_waitingWrites;
}

void CRecordingRecorder::SetStatus(int status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = status;
}

void CRecordingRecorder::SetSections(const std::vector<SDCardSectionInfo>& sections) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sections = sections;
}

int CRecordingRecorder::OpenSectionLists() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openLists;
}

void CRecordingRecorder::SetReadHandle(SDCardReadHandle* handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readHandle = handle;
}

void CRecordingRecorder::SetReadFrames(const std::vector<SDCardReadFrame>& frames) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readFrames = frames;
    m_readNext = 0;
}

void CRecordingRecorder::SetRecordMode(int mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mode = mode;
}

void CRecordingRecorder::SetEventStatus(int status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_eventStatus = status;
}

void CRecordingRecorder::SetFreeSize(uint64_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_freeSize = size;
}

void CRecordingRecorder::FailWriteAfter(int frames, int statusAfter) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failAfter = frames;
    m_statusAfterFailure = statusAfter;
}

int CRecordingRecorder::OpenWriters() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openWriters;
}

std::vector<std::string> CRecordingRecorder::Frames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

void (*CRecordingRecorder::Thumbnail() const)(void*) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_thumbnail;
}

void (*CRecordingRecorder::DeletionNotifier() const)(int64_t) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notifier;
}

}  // namespace TestSupport
