#include "private/mainprocess/sdcard/sdcard_tag_mgr.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "bases/common/sdk_log.h"
#include "src/cg/board/file_write.h"
#include "src/cg/unix/cg_file.h"
#include "src/cg/unix/cg_thread.h"
#include "src/cg/unix/cg_timer.h"

namespace {

int64_t TagMgrNowMs() { return cg_time_now_us() / 1000; }

std::string TagMgrLocalText(int64_t ms) {
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm tm {};
    localtime_r(&seconds, &tm);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// A list file opened and fcntl-locked for the scope: exclusive unless shared.
class TagMgrFile {
public:
    TagMgrFile(const std::string& path, int mode, bool shared) {
        if (path.empty() || cg_file_open(&m_file, path.c_str(), mode) != CG_OK) m_file = nullptr;
        if (m_file) cg_file_lock(m_file, shared ? CG_FILE_LOCK_SHARED : 0);
    }
    ~TagMgrFile() {
        if (!m_file) return;
        cg_file_unlock(m_file);
        cg_file_close(m_file);
    }
    TagMgrFile(const TagMgrFile&) = delete;
    TagMgrFile& operator=(const TagMgrFile&) = delete;
    cg_file* get() const { return m_file; }
    bool ReadAt(int64_t offset, uint8_t* into, size_t length) {
        return cg_file_seek(m_file, offset, CG_SEEK_START) == CG_OK &&
               cg_file_read(m_file, into, length) == static_cast<int64_t>(length);
    }
    bool WriteAt(int64_t offset, const uint8_t* bytes, size_t length) {
        return cg_file_seek(m_file, offset, CG_SEEK_START) == CG_OK &&
               cg_file_write(m_file, bytes, length) == static_cast<int64_t>(length) && cg_file_sync(m_file) == CG_OK;
    }
    bool Append(const uint8_t* bytes, size_t length) {
        return cg_file_seek(m_file, 0, CG_SEEK_END) == CG_OK &&
               cg_file_write(m_file, bytes, length) == static_cast<int64_t>(length) && cg_file_sync(m_file) == CG_OK;
    }
    // Calls each(bytes, offset) for every whole record of `size` bytes
    // until it returns false or a read fails.
    template <class Each>
    void EachRecord(uint8_t* bytes, size_t size, Each each) {
        for (int64_t i = 0, n = Records(size); i < n; ++i) {
            const int64_t offset = i * static_cast<int64_t>(size);
            if (!ReadAt(offset, bytes, size) || !each(offset)) break;
        }
    }
    // Whole records only: a torn tail is not a record.
    int64_t Records(size_t size) const {
        const int64_t bytes = cg_file_size(m_file);
        return bytes > 0 ? bytes / static_cast<int64_t>(size) : 0;
    }

private:
    cg_file* m_file = nullptr;
};

bool TagMgrCannotOpen(const TagMgrFile& file, const std::string& path) {
    if (file.get()) return false;
    SDK_LOG(8, "can not open file:%s.\n", path.c_str());
    return true;
}

}  // namespace

SDCardTagMgr::SDCardTagMgr() {
    if (cg_timer_create_named("OfflineGap", &m_timer, &SDCardTagMgr::OnOfflineTimer, this) != CG_OK) m_timer = nullptr;
    SDK_LOG(2, "__created\n");
}

SDCardTagMgr::~SDCardTagMgr() {
    // First: a running expiry finishes before the object goes.
    if (m_timer) cg_timer_destroy(m_timer);
    SDK_LOG(2, "__destroyed\n");
}

void SDCardTagMgr::SetPaths(const std::string& home) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Without a card the lists have no place: every access is refused.
    if (home.empty()) return;
    m_eventList = home + kSDCardEventListFile;
    m_gapList = home + kSDCardGapListFile;
    m_lastFrame = home + kSDCardLastFrameFile;
    m_syncList = home + kSDCardSyncListFile;
}

int SDCardTagMgr::WriteEvent(SDCardListRecord* slots, const std::string& path, int eventType, int startFlag,
                             int64_t timeMs) {
    SDK_LOG(2, "event:%d, bstart:%d, time:%lld\n", eventType, startFlag, static_cast<long long>(timeMs));
    if (eventType < 0 || eventType >= kSlots) return 1;
    SDCardListRecord& slot = slots[eventType];
    if (startFlag) {
        slot = SDCardListRecord{timeMs, 0, 1, eventType, timeMs};
        return 1;
    }
    if (!IsValidUtcMs(slot.start)) return 1;
    slot.end = timeMs;
    TagMgrFile file(path, CG_FILE_MODE_APPEND_READ, false);
    if (TagMgrCannotOpen(file, path)) return 0;
    uint8_t bytes[kSDCardListRecordSize];
    SDCardEncodeListRecord(slot, bytes);
    if (file.Append(bytes, sizeof bytes))
        SDK_LOG(2, "write event to file, event id:%lld, starttime:%lld, endtime:%lld,type=%d\n",
                static_cast<long long>(slot.id), static_cast<long long>(slot.start), static_cast<long long>(slot.end),
                slot.eventType);
    slot = SDCardListRecord{};
    return 1;
}

int SDCardTagMgr::WriteTagToSDCard(int eventType, int startFlag, int64_t timeMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return WriteEvent(m_tags, m_eventList, eventType, startFlag, timeMs);
}

int SDCardTagMgr::WriteSyncEvent(int eventType, int startFlag, int64_t timeMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return WriteEvent(m_syncs, m_syncList, eventType, startFlag, timeMs);
}

int SDCardTagMgr::StopAllEvent() {
    std::lock_guard<std::mutex> lock(m_mutex);
    TagMgrFile file(m_eventList, CG_FILE_MODE_APPEND_READ, false);
    if (TagMgrCannotOpen(file, m_eventList)) return 0;
    SDK_LOG(2, "__start\n");
    const int64_t now = TagMgrNowMs();
    for (SDCardListRecord& slot : m_tags) {
        if (slot.end == 0 && slot.start > 0) {
            slot.end = now;
            uint8_t bytes[kSDCardListRecordSize];
            SDCardEncodeListRecord(slot, bytes);
            if (file.Append(bytes, sizeof bytes))
                SDK_LOG(2, "stop event by force, event id:%lld, starttime:%lld, endtime:%lld,type=%d\n",
                        static_cast<long long>(slot.id), static_cast<long long>(slot.start),
                        static_cast<long long>(slot.end), slot.eventType);
        }
        slot = SDCardListRecord{};
    }
    SDK_LOG(2, "__end\n");
    return 1;
}

void SDCardTagMgr::WriteUploadEvent(int64_t timeMs, int startFlag, int kind) {
    if (!IsValidUtcMs(timeMs)) {
        SDK_LOG(8, "invalid time:%lld\n", static_cast<long long>(timeMs));
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    SDK_LOG(2, "write upload event, time:%lld, type:%d, start:%d, m_offlineStartTime:%lld, m_eventStartTime:%lld\n",
            static_cast<long long>(timeMs), kind, startFlag, static_cast<long long>(m_offlineStart), 0LL);
    if (kind != kSDCardGapOffline) return;
    if (startFlag) {
        if (m_offlineStart != 0) return;
        m_offlineStart = timeMs;
        WriteGapInfo(SDCardGapRecord{timeMs, timeMs, kSDCardGapOffline, 0});
        if (m_timer) cg_timer_set(m_timer, false, kOfflineStepUs, 0);
    } else if (m_offlineStart != 0) {
        if (m_timer) cg_timer_stop(m_timer);
        UpdateOfflineTime(timeMs);
        m_offlineStart = 0;
    }
}

void SDCardTagMgr::OnOfflineTimer(cg_timer*, void* arg) {
    auto* self = static_cast<SDCardTagMgr*>(arg);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    if (self->m_offlineStart == 0) return;
    // Armed before the write, so the next step counts from this expiry.
    cg_timer_set(self->m_timer, false, kOfflineStepUs, 0);
    self->UpdateOfflineTime(TagMgrNowMs());
}

bool SDCardTagMgr::WriteGapInfo(const SDCardGapRecord& gap) {
    if (!IsValidUtcMs(gap.start) || !IsValidUtcMs(gap.end) || gap.type == 0) {
        SDK_LOG(8, "invalid gap info:[%lld~%lld], type:%d\n", static_cast<long long>(gap.start),
                static_cast<long long>(gap.end), gap.type);
        return false;
    }
    TagMgrFile file(m_gapList, CG_FILE_MODE_APPEND_READ, false);
    if (TagMgrCannotOpen(file, m_gapList)) return false;
    uint8_t bytes[kSDCardGapRecordSize];
    SDCardEncodeGapRecord(gap, bytes);
    if (!file.Append(bytes, sizeof bytes)) return false;
    SDK_LOG(2, "write gap info:[%lld~%lld], [%s~%s], type:%d\n", static_cast<long long>(gap.start),
            static_cast<long long>(gap.end), TagMgrLocalText(gap.start).c_str(), TagMgrLocalText(gap.end).c_str(),
            gap.type);
    return true;
}

void SDCardTagMgr::UpdateOfflineTime(int64_t endMs) {
    TagMgrFile file(m_gapList, CG_FILE_MODE_READ_WRITE, false);
    if (TagMgrCannotOpen(file, m_gapList)) return;
    const int64_t count = file.Records(kSDCardGapRecordSize);
    const int64_t offset = std::max<int64_t>(count - 1, 0) * static_cast<int64_t>(kSDCardGapRecordSize);
    uint8_t bytes[kSDCardGapRecordSize];
    SDCardGapRecord gap{};
    if (count > 0 && file.ReadAt(offset, bytes, sizeof bytes)) gap = SDCardDecodeGapRecord(bytes);
    if (count == 0 || gap.start != m_offlineStart || gap.type != kSDCardGapOffline) {
        SDK_LOG(8, "read gap err, stattime:%lld\n", static_cast<long long>(m_offlineStart));
        return;
    }
    gap.end = endMs;
    SDCardEncodeGapRecord(gap, bytes);
    if (file.WriteAt(offset, bytes, sizeof bytes))
        SDK_LOG(2, "update offline gap endtime:[%lld~%lld], [%s~%s], type:%d\n", static_cast<long long>(gap.start),
                static_cast<long long>(gap.end), TagMgrLocalText(gap.start).c_str(),
                TagMgrLocalText(gap.end).c_str(), gap.type);
}

int SDCardTagMgr::GetGapList(std::vector<SDCardGapRecord>* out, int type) {
    out->clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    TagMgrFile file(m_gapList, CG_FILE_MODE_READ, true);
    if (TagMgrCannotOpen(file, m_gapList)) return 0;
    uint8_t bytes[kSDCardGapRecordSize];
    file.EachRecord(bytes, sizeof bytes, [&](int64_t) {
        const SDCardGapRecord gap = SDCardDecodeGapRecord(bytes);
        if (gap.type == type) out->push_back(gap);
        return true;
    });
    return 1;
}

int64_t SDCardTagMgr::ReadLastFrame() {
    std::lock_guard<std::mutex> lock(m_mutex);
    TagMgrFile file(m_lastFrame, CG_FILE_MODE_READ, true);
    uint8_t bytes[kSDCardTimeFileSize];
    if (!file.get() || !file.ReadAt(0, bytes, sizeof bytes)) return 0;
    return SDCardDecodeTime(bytes);
}

int SDCardTagMgr::WriteLastFrame(int64_t timeMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return WriteLastFrameLocked(timeMs);
}

int SDCardTagMgr::WriteLastFrameLocked(int64_t timeMs) {
    uint8_t bytes[kSDCardTimeFileSize];
    SDCardEncodeTime(timeMs, bytes);
    // Replaced whole: a failing card keeps the mark before, never an empty
    // or cut one that reads as no mark at all.
    const Board::ReplaceResult r =
        m_lastFrame.empty() ? Board::ReplaceResult{Board::ReplaceStep::kOpen, EINVAL}
                            : Board::ReplaceFile(m_lastFrame, bytes, sizeof bytes, 0644);
    if (r.failed == Board::ReplaceStep::kOpen) {
        SDK_LOG(8, "can not open file:%s.\n", m_lastFrame.c_str());
    } else if (!r.ok()) {
        SDK_LOG(8, "write file:%s failed at %s.\n", m_lastFrame.c_str(), Board::ReplaceStepName(r.failed));
    }
    return r.ok() ? 1 : 0;
}

int SDCardTagMgr::ResetOfflineEvent() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_gapList.empty() && cg_file_exists(m_gapList.c_str())) {
        cg_file_remove(m_gapList.c_str());
        SDK_LOG(2, "remove file:%s\n", m_gapList.c_str());
    }
    WriteLastFrameLocked(0);
    return 1;
}

int SDCardTagMgr::GetEventList(std::vector<SDCardListRecord>* out) {
    out->clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    TagMgrFile file(m_eventList, CG_FILE_MODE_READ, true);
    if (TagMgrCannotOpen(file, m_eventList)) return 0;
    uint8_t bytes[kSDCardListRecordSize];
    file.EachRecord(bytes, sizeof bytes, [&](int64_t) {
        const SDCardListRecord r = SDCardDecodeListRecord(bytes);
        if (r.start >= 1 && r.end >= 1 && r.start < r.end) out->push_back(r);
        return true;
    });
    SDK_LOG(2, "list num:%d\n", static_cast<int>(out->size()));
    return 1;
}

int SDCardTagMgr::GetSyncEventListByTime(std::vector<SDCardListRecord>* out, int64_t a, int64_t c, int eventType,
                                         int pageSize, uint8_t* hasMore) {
    out->clear();
    if (hasMore) *hasMore = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    TagMgrFile file(m_syncList, CG_FILE_MODE_READ, true);
    if (TagMgrCannotOpen(file, m_syncList)) return 0;
    // No page size asks for a full page, as the section list does.
    const size_t page = pageSize > 0 ? static_cast<size_t>(pageSize) : 1000;
    uint8_t bytes[kSDCardListRecordSize];
    file.EachRecord(bytes, sizeof bytes, [&](int64_t) {
        const SDCardListRecord r = SDCardDecodeListRecord(bytes);
        const bool match = r.end >= 1 && r.start >= 1 && r.start < r.end && r.valid != 0 &&
                           (eventType == kAllTypes || r.eventType == eventType) && r.end < c && r.start > a;
        if (!match) return true;
        if (out->size() >= page) {
            if (hasMore) *hasMore = 1;
            return false;
        }
        out->push_back(r);
        return true;
    });
    SDK_LOG(2, "eventType == %d, list num:%d, starttime:%lld, endtime:%lld\n", eventType,
            static_cast<int>(out->size()), static_cast<long long>(a), static_cast<long long>(c));
    return 1;
}

int SDCardTagMgr::DelSyncEventList(const int64_t* startTimes, int count) {
    if (!startTimes || count <= 0) return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    TagMgrFile file(m_syncList, CG_FILE_MODE_READ_WRITE, false);
    if (TagMgrCannotOpen(file, m_syncList)) return 0;
    int changed = 0;
    uint8_t bytes[kSDCardListRecordSize];
    file.EachRecord(bytes, sizeof bytes, [&](int64_t offset) {
        SDCardListRecord r = SDCardDecodeListRecord(bytes);
        if (r.valid == 0 || std::find(startTimes, startTimes + count, r.start) == startTimes + count) return true;
        r.valid = 0;
        SDCardEncodeListRecord(r, bytes);
        if (!file.WriteAt(offset, bytes, sizeof bytes)) return false;
        ++changed;
        SDK_LOG(2, "del sync event [%lld~%lld].\n", static_cast<long long>(r.start), static_cast<long long>(r.end));
        return true;
    });
    SDK_LOG(2, "del list num:%d ,real del list num %d\n", count, changed);
    return 1;
}

int SDCardTagMgr::ResetEventList() {
    SDK_LOG(2, "reset event files\n");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_eventList.empty() && cg_file_exists(m_eventList.c_str())) cg_file_remove(m_eventList.c_str());
    return 1;
}
