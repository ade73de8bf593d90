// The recorder's reading calls: playback reads from a time, the offline
// upload's walk over the gap list (read type 1) and the timeline queries.
//
// The offline walk reads one gap after the other and keeps its progress in
// the last-frame mark on the card, so a restart goes on where the last
// delivered key frame was; the gap list is deleted once every gap is read.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/sdcard/sdcard_manager.h"
#include "private/mainprocess/sdcard/sdcard_reader.h"
#include "private/mainprocess/sdcard/sdcard_recorder.h"
#include "private/mainprocess/sdcard/sdcard_stores.h"
#include "private/mainprocess/sdcard/sdcard_tag_mgr.h"
#include "src/cg/unix/cg_base.h"

namespace {

constexpr int kReadOfflineUpload = 1;
constexpr int kReadResetTimeKey = 117;
// An upload point this close to its gap's end reads the gap again whole.
constexpr int64_t kReadGapTailMs = 5000;
// How far before the upload point a gap is taken up again.
constexpr int64_t kReadGapLeadMs = 3000;

int64_t ReadResetTime() {
    int64_t value = 0;
    const ConfigFileOps* ops = ConfigFileGetOps();
    if (!ops || !ops->GetParamEx || ops->GetParamEx(kReadResetTimeKey, &value, sizeof value) != 0) return 0;
    return value;
}

void ReadGapsDone(SDCardTagMgr& tags, const char* text) {
    SDK_LOG(2, "%s", text);
    tags.ResetOfflineEvent();
}

// After gap `failed` could not be read: the mark moves to the next gap, or
// the walk is over.
void ReadSkipGap(SDCardTagMgr& tags, const std::vector<SDCardGapRecord>& gaps, size_t failed) {
    SDK_LOG(8, "can not read sdcard with starttime:%lld\n", static_cast<long long>(gaps[failed].start));
    if (failed + 1 < gaps.size()) {
        tags.WriteLastFrame(gaps[failed + 1].start);
        SDK_LOG(2, "update lastkey frame to next gap starttime:%lld\n", static_cast<long long>(gaps[failed + 1].start));
    } else {
        ReadGapsDone(tags, "finished to upload sdcard data, reset upload event files\n");
    }
}

bool ReadIsKey(const SDCardReadFrame& frame) { return frame.frameType == 'I' || frame.frameType == 'S'; }

}  // namespace

struct SDCardReadHandle {
    explicit SDCardReadHandle(std::shared_ptr<SDCardManager> manager)
        : manager(std::move(manager)), reader(std::make_unique<SDCardReader>(*this->manager)) {}
    // The recorder's card manager when the reading began, kept while
    // the handle lives.
    const std::shared_ptr<SDCardManager> manager;
    std::unique_ptr<SDCardReader> reader;
    int readType = 0;
    std::vector<SDCardGapRecord> gaps;  // of the offline upload
    size_t gapIndex = 0;
    // The walk's tag manager, kept for the handle's life.
    std::shared_ptr<SDCardTagMgr> tags;
};

namespace {

bool ReadOpenGapWalk(CSDCardRecorder* recorder, SDCardReadHandle* handle, int64_t startMs) {
    handle->tags = SDCardCurrentTagMgr(recorder);
    if (!handle->tags) return false;
    SDCardTagMgr& tags = *handle->tags;
    std::vector<SDCardGapRecord>& gaps = handle->gaps;
    tags.GetGapList(&gaps, kSDCardGapOffline);
    if (gaps.empty()) {
        SDK_LOG(2, "no data to upload\n");
        return false;
    }
    const int64_t lastKey = tags.ReadLastFrame();
    const int64_t oldest = handle->reader->GetEarliestRawfileTime();
    const int64_t reset = ReadResetTime();
    const int64_t point = std::max({startMs, lastKey, oldest, reset});
    SDK_LOG(2, "gap size:%d, upload starttime:%lld, lastkey:%lld, oldest raw:%lld, reset time:%lld, latest :%lld\n",
            static_cast<int>(gaps.size()), static_cast<long long>(startMs), static_cast<long long>(lastKey),
            static_cast<long long>(oldest), static_cast<long long>(reset), static_cast<long long>(point));
    for (size_t i = 0; i < gaps.size(); ++i)
        SDK_LOG(2, "gap[%d]: time range:[%lld~%lld]\n", static_cast<int>(i), static_cast<long long>(gaps[i].start),
                static_cast<long long>(gaps[i].end));
    size_t i = 0;
    while (i < gaps.size() && static_cast<uint64_t>(gaps[i].end) <= static_cast<uint64_t>(point)) ++i;
    if (i == gaps.size()) {
        ReadGapsDone(tags, "all data uploaded, reset upload event files\n");
        return false;
    }
    SDCardGapRecord& gap = gaps[i];
    if (point >= gap.start && gap.end - point > kReadGapTailMs) {
        SDK_LOG(2, "update gap_list[%d].llstarttime %lld to %lld\n", static_cast<int>(i),
                static_cast<long long>(gap.start), static_cast<long long>(point - kReadGapLeadMs));
        gap.start = point - kReadGapLeadMs;
    }
    handle->gapIndex = i;
    SDK_LOG(2, "upload sdcard data from gap_list[%d]: [%lld~%lld]\n", static_cast<int>(i),
            static_cast<long long>(gap.start), static_cast<long long>(gap.end));
    if (handle->reader->StartRead(gap.start)) return true;
    ReadSkipGap(tags, gaps, i);
    return false;
}

int ReadGapWalk(SDCardReadHandle* handle, SDCardReadFrame* out) {
    if (!handle->tags || handle->gapIndex >= handle->gaps.size()) return -1;
    SDCardTagMgr& tags = *handle->tags;
    if (!handle->reader->ReadData(out)) return -1;
    if (!ReadIsKey(*out)) return 0;
    const SDCardGapRecord& gap = handle->gaps[handle->gapIndex];
    if (out->utcMs <= gap.end) {
        tags.WriteLastFrame(out->utcMs);
        return 0;
    }
    SDK_LOG(2, "read key frame, timestamp %lld is out of range [%lld~%lld], start to find next raw data\n",
            static_cast<long long>(out->utcMs), static_cast<long long>(gap.start), static_cast<long long>(gap.end));
    handle->reader->Reset();
    handle->reader = std::make_unique<SDCardReader>(*handle->manager);
    const size_t next = ++handle->gapIndex;
    if (next >= handle->gaps.size()) {
        ReadGapsDone(tags, "finished to upload sdcard data, reset upload event files\n");
        return -1;
    }
    if (!handle->reader->StartRead(handle->gaps[next].start)) {
        ReadSkipGap(tags, handle->gaps, next);
        // This handle is spent; the next one starts at the mark.
        handle->gapIndex = handle->gaps.size();
        return -1;
    }
    if (!handle->reader->ReadData(out)) return -1;
    if (ReadIsKey(*out) && out->utcMs <= handle->gaps[next].end) tags.WriteLastFrame(out->utcMs);
    return 0;
}

}  // namespace

SDCardReadHandle* SDCardStartRead(CSDCardRecorder* recorder, int64_t startMs, int readType) {
    SDK_LOG(2, "begin, type =%d ,sdcard status:%d\n", readType, SDCardGetStatus(recorder));
    const std::shared_ptr<SDCardManager> manager = SDCardManagerOf(recorder);
    if (SDCardGetStatus(recorder) != kSDCardRunning || !manager) return nullptr;
    auto* handle = new SDCardReadHandle(manager);
    handle->readType = readType;
    const bool ok = readType == kReadOfflineUpload ? ReadOpenGapWalk(recorder, handle, startMs)
                                                    : handle->reader->StartRead(startMs) != 0;
    if (!ok) {
        delete handle;
        handle = nullptr;
    }
    SDK_LOG(2, "end, reader:%p\n", static_cast<void*>(handle));
    return handle;
}

int SDCardReadData(CSDCardRecorder* recorder, SDCardReadHandle* handle, void*, SDCardReadFrame* out) {
    if (SDCardGetStatus(recorder) != kSDCardRunning || !handle || !out) return -1;
    if (handle->readType == kReadOfflineUpload) return ReadGapWalk(handle, out);
    return handle->reader->ReadData(out) ? 0 : -1;
}

int SDCardStopRead(SDCardReadHandle* handle) {
    SDK_LOG(2, "stop read,handle=%p\n", static_cast<void*>(handle));
    delete handle;
    return 0;
}

int SDCardGetSectionList(CSDCardRecorder* recorder, int64_t start, int64_t end, int pageSize,
                         SDCardSectionList** out) {
    const std::shared_ptr<SDCardManager> manager = SDCardManagerOf(recorder);
    if (SDCardGetStatus(recorder) != kSDCardRunning || !manager) return -1;
    SDCardReader reader(*manager);
    return reader.GetSectionList(pageSize, start, end, out) ? 0 : -1;
}

int SDCardFreeSectionList(SDCardSectionList** list) {
    if (list && *list) {
        delete[] (*list)->sections;
        delete *list;
        *list = nullptr;
    }
    return 0;
}

int SDCardQueryGopList(CSDCardRecorder* recorder, int64_t start, int64_t end, int pageSize, SDCardGopList* out) {
    SDK_LOG(2, "[begin]:starttime:%lld, endtime:%lld, pagesize:%d\n", static_cast<long long>(start),
            static_cast<long long>(end), pageSize);
    const std::shared_ptr<SDCardManager> manager = SDCardManagerOf(recorder);
    if (SDCardGetStatus(recorder) != kSDCardRunning || !manager) return -1;
    SDCardReader reader(*manager);
    return reader.GetGopMateList(pageSize, start, end, out) ? 0 : -1;
}

void SDCardFreeGopList(SDCardGopList* list) {
    if (!list || !list->files) return;
    for (int32_t i = 0; i < list->fileCount; ++i) {
        cg_free(list->files[i].path);
        cg_free(list->files[i].gops);
    }
    cg_free(list->files);
    *list = SDCardGopList{};
}
