// Crash recovery of the raw recording: what a power cut or a killed process
// leaves behind is made whole again before recording resumes.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/sdcard/sdcard_format.h"
#include "private/mainprocess/sdcard/sdcard_manager.h"
#include "private/mainprocess/sdcard/sdcard_mp4_folders.h"
#include "private/mainprocess/sdcard/sdcard_remove.h"
#include "src/cg/board/file_write.h"
#include "src/cg/unix/cg_file.h"

namespace {

// Cuts a list to whole records under its write lock.
void RecoveryCutList(const std::string& path, int64_t recordSize) {
    cg_file* file = nullptr;
    if (path.empty() || !cg_file_exists(path.c_str()) ||
        cg_file_open(&file, path.c_str(), CG_FILE_MODE_READ_WRITE) != CG_OK || !file)
        return;
    cg_file_lock(file, 0);
    const int64_t size = cg_file_size(file);
    if (size >= 0 && size % recordSize != 0) {
        SDK_LOG(2, "recover list:%s, %lld bytes cut to %lld\n", path.c_str(), static_cast<long long>(size),
                static_cast<long long>(size - size % recordSize));
        cg_file_truncate(file, size - size % recordSize);
    }
    cg_file_unlock(file);
    cg_file_close(file);
}

struct RecoveryKept {
    int64_t length = 0;  // bytes of whole blocks
    std::vector<SDCardIndexEntry> lines;
    bool hasKey = false;
    int64_t newestUtc = 0;
};

// The longest run of whole, consistent blocks from the start of the file.
RecoveryKept RecoveryScan(cg_file* file) {
    RecoveryKept kept;
    const int64_t size = cg_file_size(file);
    std::set<int64_t> keyOffsets;
    int64_t at = 0;
    uint8_t prefix[kSDCardBlockPrefixSize];
    while (at + static_cast<int64_t>(kSDCardBlockPrefixSize) <= size) {
        if (cg_file_seek(file, at, CG_SEEK_START) != CG_OK ||
            cg_file_read(file, prefix, sizeof prefix) != static_cast<int64_t>(sizeof prefix))
            break;
        const uint32_t lengthWord = prefix[0] | prefix[1] << 8 | prefix[2] << 16 | uint32_t(prefix[3]) << 24;
        const SDCardFrameHeader h = SDCardDecodeHeader(prefix + 4);
        if (!SDCardBlockConsistent(lengthWord, h) || !IsValidUtcMs(h.utcMs)) break;
        if (at + static_cast<int64_t>(kSDCardBlockPrefixSize) + h.length > size) break;
        if (h.kind == kSDCardKindStaticTag) {
            uint8_t words[kSDCardStaticTagPayload];
            SDCardStaticTag tag{};
            if (cg_file_read(file, words, sizeof words) != static_cast<int64_t>(sizeof words) ||
                !SDCardDecodeStaticTag(words, sizeof words, &tag) || keyOffsets.count(tag.keyInfo) == 0)
                break;
        }
        if (h.mediaType == kSDCardMediaVideo && (h.kind == kSDCardKindKey || h.kind == kSDCardKindStaticTag))
            kept.lines.push_back({h.utcMs, static_cast<int32_t>(at), static_cast<int32_t>(h.pts)});
        if (h.kind == kSDCardKindKey) {
            keyOffsets.insert(at);
            kept.hasKey = true;
        }
        kept.newestUtc = std::max(kept.newestUtc, h.utcMs);
        at += static_cast<int64_t>(kSDCardBlockPrefixSize) + h.length;
    }
    kept.length = at;
    return kept;
}

// Replaces the index by the lines kept: a power cut leaves the old index or
// the new one.
bool RecoveryWriteIndex(const std::string& indexPath, const std::vector<SDCardIndexEntry>& lines) {
    std::string text;
    for (const SDCardIndexEntry& e : lines) text += SDCardIndexLine(e);
    return Board::ReplaceFile(indexPath, text.data(), text.size(), 0644).ok();
}

// One ".tmp" raw file; the newest utc kept (0 when the file went).
int64_t RecoveryRawFile(SDCardManager& manager, const std::string& folder, int64_t start) {
    const std::string tmp = SDCardRawTempName(folder, start);
    const std::string index = SDCardIndexName(folder, start);
    cg_file* file = nullptr;
    if (cg_file_open(&file, tmp.c_str(), CG_FILE_MODE_READ_WRITE) != CG_OK || !file) return 0;
    const RecoveryKept kept = RecoveryScan(file);
    const int64_t size = cg_file_size(file);
    bool whole = true;
    if (kept.hasKey && kept.length < size) whole = cg_file_truncate(file, kept.length) == CG_OK;
    if (kept.hasKey) whole = cg_file_sync(file) == CG_OK && whole;
    whole = cg_file_close(file) == CG_OK && whole;
    if (kept.hasKey && !whole) {
        // The card failed again: the file keeps its name for the next start.
        SDK_LOG(8, "recover record:%s, not written, kept for later\n", tmp.c_str());
        manager.OnSDCardException(kSDCardWriteFailure);
        return 0;
    }
    if (!kept.hasKey) {
        SDK_LOG(2, "recover record:%s, no key frame, removed\n", tmp.c_str());
        cg_file_remove(tmp.c_str());
        cg_file_remove(index.c_str());
        return 0;
    }
    if (!RecoveryWriteIndex(index, kept.lines)) {
        SDK_LOG(8, "recover record:%s, index not written\n", tmp.c_str());
        manager.OnSDCardException(kSDCardWriteFailure);
        return 0;
    }
    if (cg_file_rename(tmp.c_str(), SDCardRawFileName(folder, start).c_str()) != CG_OK) return 0;
    SDK_LOG(2, "recover record:%s, %lld of %lld bytes kept, %d key frames\n", tmp.c_str(),
            static_cast<long long>(kept.length), static_cast<long long>(size), static_cast<int>(kept.lines.size()));
    return kept.newestUtc;
}

// The newest section starting at or before t ends at t at least.
void RecoveryStretchSection(const std::string& path, int64_t t) {
    cg_file* file = nullptr;
    if (path.empty() || cg_file_open(&file, path.c_str(), CG_FILE_MODE_READ_WRITE) != CG_OK || !file) return;
    cg_file_lock(file, 0);
    for (int64_t i = SDCardListRecordCount(file) - 1; i >= 0; --i) {
        SDCardListRecord r{};
        if (!SDCardReadListRecord(file, i, &r)) break;
        if (r.valid == 0 || r.start > t) continue;
        if (r.end < t) {
            SDK_LOG(2, "recover section[%lld], endtime %lld -> %lld\n", static_cast<long long>(r.id),
                    static_cast<long long>(r.end), static_cast<long long>(t));
            r.end = t;
            uint8_t bytes[kSDCardListRecordSize];
            SDCardEncodeListRecord(r, bytes);
            if (cg_file_seek(file, i * static_cast<int64_t>(kSDCardListRecordSize), CG_SEEK_START) == CG_OK)
                cg_file_write(file, bytes, sizeof bytes);
        }
        break;
    }
    std::fflush(file->stream);
    cg_file_unlock(file);
    cg_file_close(file);
}

bool RecoveryTempName(const std::string& name, int64_t* start) {
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".tmp") != 0) return false;
    const std::string digits = name.substr(0, name.size() - 4);
    if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *start = std::stoll(digits);
    return IsValidUtcMs(*start);
}

}  // namespace

int SDCardManager::RecoverInterruptedRecords() {
    const int mp4 = m_mp4Folders->Recover();
    const std::string raw = GetRawDataPath();
    if (raw.empty()) return mp4;
    SDK_LOG(2, "recover interrupted records under:%s\n", raw.c_str());
    RecoveryCutList(GetSectionListPath(), kSDCardListRecordSize);
    RecoveryCutList(GetSyncListPath(), kSDCardListRecordSize);
    RecoveryCutList(GetGapListPath(), kSDCardGapRecordSize);
    // A compaction's unfinished list; "_new" is the name older firmware gave it.
    for (const std::string& list : {GetSectionListPath(), GetSyncListPath()}) {
        cg_file_remove(Board::ReplaceTempPath(list).c_str());
        cg_file_remove((list + "_new").c_str());
    }

    int recovered = 0;
    int64_t newest = 0;
    std::vector<std::string> days;
    SDCardListFolder(raw, &days);
    for (const std::string& day : days) {
        std::vector<std::string> hours;
        if (!SDCardListFolder(raw + "/" + day, &hours)) continue;
        for (const std::string& hour : hours) {
            const std::string folder = raw + "/" + day + "/" + hour;
            std::vector<std::string> names;
            if (!SDCardListFolder(folder, &names)) continue;
            for (const std::string& name : names) {
                int64_t start = 0;
                if (!RecoveryTempName(name, &start)) continue;
                const int64_t utc = RecoveryRawFile(*this, folder, start);
                if (utc != 0) ++recovered;
                newest = std::max(newest, utc);
            }
        }
    }
    if (newest != 0) RecoveryStretchSection(GetSectionListPath(), newest);
    return recovered + mp4;
}
