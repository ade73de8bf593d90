#include "private/mainprocess/sdcard/sdcard_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/sdcard/sdcard_format.h"
#include "private/mainprocess/sdcard/sdcard_mp4_folders.h"
#include "private/mainprocess/sdcard/sdcard_remove.h"
#include "private/mainprocess/sdcard/sdcard_scramble.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"
#include "src/cg/unix/cg_file.h"
#include "src/cg/unix/cg_thread.h"

namespace {

constexpr size_t kManagerMountLine = 260;
constexpr size_t kManagerPartitionRecord = 64;

int64_t ManagerNowMs() { return cg_time_now_us() / 1000; }

bool ManagerIsFolder(const std::string& devicePath, bool followLinks = true) {
    struct stat st {};
    const std::string host = Board::Path(devicePath);
    const int r = followLinks ? ::stat(host.c_str(), &st) : ::lstat(host.c_str(), &st);
    return r == 0 && S_ISDIR(st.st_mode);
}

bool ManagerAllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A day ("YYYY-MM-DD", as its local midnight) or hour ("HH") folder name;
// -1 for any other name.
int64_t ManagerParseFolderTime(const std::string& name) {
    SDK_LOG(2, "folder name: %s\n", name.c_str());
    if (name.size() == 10) {
        if (name[4] != '-' || name[7] != '-') return -1;
        const std::string y = name.substr(0, 4), m = name.substr(5, 2), d = name.substr(8, 2);
        if (!ManagerAllDigits(y) || !ManagerAllDigits(m) || !ManagerAllDigits(d)) return -1;
        struct tm t {};
        t.tm_year = std::atoi(y.c_str()) - 1900;
        t.tm_mon = std::atoi(m.c_str()) - 1;
        t.tm_mday = std::atoi(d.c_str());
        t.tm_isdst = -1;
        if (t.tm_year + 1900 <= 1969 || t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31)
            return -1;
        const int64_t value = static_cast<int64_t>(std::mktime(&t));
        SDK_LOG(2, "folder time is: %lld, date: %04d-%02d-%02d\n", static_cast<long long>(value),
                t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
        return value;
    }
    if (name.size() == 2 && ManagerAllDigits(name)) {
        const int hour = std::atoi(name.c_str());
        return hour <= 23 ? hour : -1;
    }
    return -1;
}

// The utc a raw file name begins with, or 0 when it begins with none.
int64_t ManagerLeadingUtc(const std::string& name) {
    size_t digits = 0;
    while (digits < name.size() && digits < 19 && name[digits] >= '0' && name[digits] <= '9') ++digits;
    if (digits == 0) return 0;
    const long long value = std::strtoll(name.substr(0, digits).c_str(), nullptr, 10);
    return IsValidUtcMs(value) ? value : 0;
}

int64_t ManagerRemoveRawFiles(SDCardManager& manager, const std::string& folder) {
    return manager.RemoveOldestFiles(folder);
}

}  // namespace

int SDCardManager::SetSDCardRecordPath(const char* path) {
    const std::string text = path ? path : "";
    SDK_LOG(2, "### sdcard record path:%s ###\n", text.c_str());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_recordPath = text;
        m_createFailures = 0;
    }
    if (!text.empty()) m_mp4Folders->SetRecordPath(text.c_str());
    return 1;
}

std::string SDCardManager::GetRecordPath() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_recordPath;
}

int SDCardManager::SetRecordParams(int32_t mp4Dur, int32_t rawDur, int32_t leftSizeToDelete,
                                   int32_t deleteCount) {
    if (mp4Dur > 0) m_mp4Dur = mp4Dur;
    if (rawDur > 0) m_rawDur = rawDur;
    if (leftSizeToDelete > 0) m_leftSizeToDelete = leftSizeToDelete;
    if (deleteCount > 0) m_deleteCount = deleteCount;
    return 0;
}

SDCardRecordParams SDCardManager::GetRecordParams() {
    return SDCardRecordParams{m_mp4Dur, m_rawDur, m_leftSizeToDelete, m_deleteCount};
}

std::string SDCardManager::GetDefaultHomePath() {
    std::string found;
    if (FILE* mounts = std::fopen(Board::Path("/proc/mounts").c_str(), "re")) {
        char line[kManagerMountLine + 1];
        while (std::fgets(line, sizeof line, mounts)) {
            if (std::strncmp(line, "/dev/mmcblk", 11) != 0) continue;
            const char* first = std::strchr(line, ' ');
            if (!first) continue;
            const char* second = std::strchr(first + 1, ' ');
            found = second ? std::string(first + 1, second) : std::string(first + 1);
            while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
        }
        std::fclose(mounts);
    }
    if (found.empty())
        SDK_LOG(8, "can not get sdcard path.\n");
    else
        SDK_LOG(2, "get default record path:%s.\n", found.c_str());
    return found;
}

std::string SDCardManager::GetHomePath() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_recordPath.empty()) return m_recordPath;
    }
    const std::string home = GetDefaultHomePath();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_recordPath.empty()) m_recordPath = home;
    return m_recordPath;
}

namespace {
std::string ManagerBelow(const std::string& home, const char* tail) { return home.empty() ? "" : home + tail; }
}  // namespace

std::string SDCardManager::GetRawDataPath() { return ManagerBelow(GetHomePath(), kSDCardRawFolder); }
std::string SDCardManager::GetSectionListPath() {
    const std::string raw = GetRawDataPath();
    return raw.empty() ? "" : raw + kSDCardSectionFile;
}
std::string SDCardManager::GetSyncListPath() { return ManagerBelow(GetHomePath(), kSDCardSyncListFile); }
std::string SDCardManager::GetEventListPath() { return ManagerBelow(GetHomePath(), kSDCardEventListFile); }
std::string SDCardManager::GetGapListPath() { return ManagerBelow(GetHomePath(), kSDCardGapListFile); }
std::string SDCardManager::GetLastFramePath() { return ManagerBelow(GetHomePath(), kSDCardLastFrameFile); }
std::string SDCardManager::GetSysTimePath() { return ManagerBelow(GetRecordPath(), kSDCardSysTimeFile); }

bool SDCardManager::MakeFolder(const std::string& path) {
    if (ManagerIsFolder(path)) return true;
    SDK_LOG(2, "create folder:%s.\n", path.c_str());
    if (SDCardMakeFolder(path) < 0) {
        SDK_LOG(8, "create folder failed,path:%s.\n", path.c_str());
        return false;
    }
    return true;
}

int SDCardManager::CreateRawFolder() {
    const std::string home = GetHomePath();
    if (home.empty()) return 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_createFailures > 3) return 0;
    }
    for (const std::string& path : {home, home + kSDCardRawFolder}) {
        if (!MakeFolder(path)) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_createFailures;
            }
            OnSDCardException(kSDCardCreateFailure);
            return 0;
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_createFailures = 0;
    return 1;
}

void SDCardManager::OnSDCardException(int kind) {
    std::atomic<int32_t>* count = nullptr;
    const char* what = nullptr;
    switch (kind) {
        case kSDCardCreateFailure:
            count = &m_createCount;
            what = "create";
            break;
        case kSDCardReadFailure:
            count = &m_readCount;
            what = "read";
            break;
        case kSDCardWriteFailure:
            count = &m_writeCount;
            what = "write";
            break;
        default:
            return;
    }
    // Counted apart from the line: a log level that drops it keeps the count.
    const int32_t times = ++*count;
    SDK_LOG(8, "%s failed times %d\n", what, times);
}

void SDCardManager::GetExceptionCounts(SDCardExceptionCounts* out) {
    SDCardExceptionCounts counts{m_createCount.exchange(0), m_readCount.exchange(0), m_writeCount.exchange(0)};
    if (out) *out = counts;
}

uint64_t SDCardManager::GetSDCardFreeSize() {
    int count = 0;
    if (GetStoragePartitionInfo(nullptr, &count) != 0 || count <= 0) return 0;
    std::vector<uint8_t> records;
    try {
        records.assign(static_cast<size_t>(count) * kManagerPartitionRecord, 0);
    } catch (const std::bad_alloc&) {
        SDK_LOG(8, "can not malloc memory!\n");
        return 0;
    }
    int filled = count;
    if (GetStoragePartitionInfo(records.data(), &filled) != 0) return 0;
    filled = std::max(0, std::min(filled, count));
    uint64_t total = 0, free = 0;
    for (int i = 0; i < filled; ++i) {
        const uint8_t* record = records.data() + static_cast<size_t>(i) * kManagerPartitionRecord;
        uint64_t t = 0, f = 0;
        std::memcpy(&t, record + 48, 8);
        std::memcpy(&f, record + 56, 8);
        total += t;
        free += f;
    }
    SDK_LOG(2, "Disk_free = %llu MB, Total_size=%llu MB\n/", static_cast<unsigned long long>(free >> 20),
            static_cast<unsigned long long>(total >> 20));
    return free >> 20;
}

int SDCardManager::SDCardGetRecord(char** slots, int* count) {
    if (slots) *slots = nullptr;
    if (count) *count = 0;
    const std::string raw = GetRawDataPath();
    std::vector<std::string> names;
    if (raw.empty() || !SDCardListFolder(raw, &names)) {
        SDK_LOG(8, "sdcard record opendir error:%s\n", raw.c_str());
        return -1;
    }
    std::vector<std::string> folders;
    for (const std::string& name : names)
        if (ManagerIsFolder(raw + "/" + name, false)) folders.push_back(name);
    if (folders.empty() || !slots) return 0;
    char* array = static_cast<char*>(std::calloc(folders.size(), kSDCardRecordSlot));
    if (!array) return 0;
    for (size_t i = 0; i < folders.size(); ++i)
        std::strncpy(array + i * kSDCardRecordSlot, folders[i].c_str(), kSDCardRecordSlot - 1);
    *slots = array;
    if (count) *count = static_cast<int>(folders.size());
    return 0;
}

void SDCardManager::SDCardWriteSysTime() {
    const std::string path = GetSysTimePath();
    if (path.empty()) return;
    const int64_t now = ManagerNowMs();
    uint8_t bytes[kSDCardTimeFileSize];
    SDCardEncodeTime(now, bytes);
    if (!Board::ReplaceFile(path, bytes, sizeof bytes, 0644).ok()) return;
    SDK_LOG(2, "write systime:%lld, path:%s\n", static_cast<long long>(now), path.c_str());
}

int64_t SDCardManager::SDCardGetSysTime() {
    const std::string path = GetSysTimePath();
    if (path.empty() || !cg_file_exists(path.c_str())) return 0;
    cg_file* file = nullptr;
    if (cg_file_open(&file, path.c_str(), CG_FILE_MODE_READ_WRITE) != CG_OK || !file) return 0;
    uint8_t bytes[kSDCardTimeFileSize];
    const int64_t got = cg_file_read(file, bytes, sizeof bytes);
    cg_file_close(file);
    // A torn file is no time at all.
    if (got != static_cast<int64_t>(sizeof bytes)) return 0;
    const int64_t value = SDCardDecodeTime(bytes);
    SDK_LOG(2, "read systime:%lld\n", static_cast<long long>(value));
    return value;
}

void SDCardManager::SetWritingFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writingFolder = folder;
}

std::string SDCardManager::GetWritingFolder() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writingFolder;
}

void SDCardManager::SetDeletionNotifier(void (*notifier)(int64_t)) { m_deletionNotifier = notifier; }

void SDCardManager::Scramble(uint8_t* buffer, size_t length) { SDCardScramblePayload(buffer, length); }

void SDCardManager::SyncCard() {
    const std::string home = GetHomePath();
    if (home.empty()) return;
    const int fd = ::open(Board::Path(home).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}

// --- loop deletion ---------------------------------------------------------------

int SDCardManager::CheckRemoveSDCardOldestData(int recordFormat) {
    const int64_t left = GetRecordParams().leftSizeToDelete;
    int64_t free = static_cast<int64_t>(GetSDCardFreeSize());
    SDK_LOG(2, "timer to check remove sdcard files, freesize:%lld[MB]\n", static_cast<long long>(free));
    if (free <= left) {
        if (recordFormat == kSDCardFormatMp4) {
            if (CheckRemoveAllRawfiles() || CheckRemoveOfflineRecord()) free = static_cast<int64_t>(GetSDCardFreeSize());
            if (free <= left) {
                CheckRemoveMp4ByLoop();
                free = static_cast<int64_t>(GetSDCardFreeSize());
            }
        } else if (recordFormat == kSDCardFormatRaw) {
            if (CheckRemoveOfflineRecord()) free = static_cast<int64_t>(GetSDCardFreeSize());
            if (free <= left) {
                CheckRemoveMp4ByLoop();
                free = static_cast<int64_t>(GetSDCardFreeSize());
                if (free <= left) {
                    CheckRemoveRawByLoop();
                    free = static_cast<int64_t>(GetSDCardFreeSize());
                }
            }
        }
    }
    if (free < left) {
        SDK_LOG(8, "CheckRemoveSDCardOldestData failed. freesize: %lld\n", static_cast<long long>(free));
        return 0;
    }
    return 1;
}

int SDCardManager::CheckRemoveAllRawfiles() {
    const std::string raw = GetRawDataPath();
    if (raw.empty() || !cg_path_exists(raw.c_str())) return 0;
    SDK_LOG(2, "remove raw folder, execute cmd:%s\n", raw.c_str());
    SDCardRemoveTree(raw);
    return 1;
}

int SDCardManager::CheckRemoveOfflineRecord() {
    char offline[512] = {0};
    info_get_sdcard_offline_path(offline, sizeof offline);
    if (offline[0] == '\0' || !cg_path_exists(offline)) return 0;
    SDK_LOG(2, "remove offline record file, execute cmd:%s\n", offline);
    SDCardRemoveTree(offline);
    return 1;
}

int SDCardManager::CheckRemoveMp4ByLoop() {
    const std::string root = m_mp4Folders->Root();
    if (!root.empty() && cg_dir_exists(root.c_str())) {
        SDK_LOG(2, "remove mp4 record first\n");
        Mp4RecordRemovalPass(*this);
    }
    return 1;
}

void SDCardManager::CheckRemoveRawByLoop() {
    SDK_LOG(2, "tracepoint\n");
    int64_t last = 0;
    RemoveOldestFolderWith(GetRawDataPath(), ManagerRemoveRawFiles, &last);
    if (!IsValidUtcMs(last)) return;
    RemoveSectionBeforeTime(last + kSDCardSectionTrimMs, GetSectionListPath());
    RemoveSectionBeforeTime(last + kSDCardSectionTrimMs, GetSyncListPath());
}

bool SDCardManager::GetOldestFolder(const std::string& parent, std::string* oldest) {
    if (parent.empty() || !ManagerIsFolder(parent)) {
        SDK_LOG(8, "parent folder not exist:%s.\n", parent.c_str());
        return false;
    }
    std::vector<std::string> names;
    if (!SDCardListFolder(parent, &names)) {
        SDK_LOG(8, "read dir[%s] failed\n", parent.c_str());
        return false;
    }
    SDK_LOG(2, "open dir[%s]\n", parent.c_str());
    std::sort(names.begin(), names.end());
    bool found = false;
    int64_t best = 0;
    std::string bestName;
    for (const std::string& name : names) {
        const std::string path = parent + "/" + name;
        if (!ManagerIsFolder(path, false)) continue;
        const int64_t value = ManagerParseFolderTime(name);
        if (value < 0) {
            SDK_LOG(8, "invalid folder, execute cmd:%s\n", path.c_str());
            SDCardRemoveTree(path);
            continue;
        }
        if (!found || value < best) {
            found = true;
            best = value;
            bestName = name;
        }
    }
    if (found) {
        SDK_LOG(2, "found oldest folder, name is :%s.\n", bestName.c_str());
        *oldest = parent + "/" + bestName;
    }
    return found;
}

int SDCardManager::RemoveOldestFolderWith(const std::string& root,
                                          int64_t (*removeFiles)(SDCardManager&, const std::string&),
                                          int64_t* lastRemoved) {
    *lastRemoved = 0;
    for (int pass = 0; pass < 2; ++pass) {
        std::string day;
        if (!GetOldestFolder(root, &day)) {
            SDK_LOG(8, "get oldest folder failed, record path:%s\n", root.c_str());
            return 0;
        }
        std::string hour;
        if (GetOldestFolder(day, &hour)) {
            *lastRemoved = removeFiles(*this, hour);
            return 1;
        }
        SDK_LOG(8, "get oldest folder failed, remove the folder:%s\n", day.c_str());
        *lastRemoved = removeFiles(*this, day);
    }
    return 1;
}

int64_t SDCardManager::RemoveOldestFiles(const std::string& folder) {
    if (!ManagerIsFolder(folder)) return 0;
    SDK_LOG(2, "start to remove files under dir:%s\n", folder.c_str());
    std::vector<std::string> names;
    SDCardListFolder(folder, &names);
    std::sort(names.begin(), names.end());
    // A closed raw file, its ".tmp", ".txt" and ".jpg" are one recording.
    std::vector<int64_t> times;
    for (const std::string& name : names) {
        const int64_t utc = ManagerLeadingUtc(name);
        if (utc != 0) {
            times.push_back(utc);
        } else {
            SDCardRemoveTree(folder + "/" + name);
            SDK_LOG(2, "file:%s is removed.\n", name.c_str());
        }
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());

    const int64_t now = ManagerNowMs();
    const size_t limit = static_cast<size_t>(std::max(0, GetRecordParams().deleteCount));
    size_t removed = 0;
    int64_t last = 0;
    for (size_t i = 0; i < times.size() && i < limit; ++i) {
        if (now - times[i] <= kSDCardKeepYoungMs) {
            SDK_LOG(2, "file time:%lld, do not remove it,i=%d\n", static_cast<long long>(times[i]),
                    static_cast<int>(i));
            break;
        }
        for (const std::string& path : {SDCardRawFileName(folder, times[i]), SDCardIndexName(folder, times[i]),
                                         SDCardRawTempName(folder, times[i]), SDCardThumbName(folder, times[i])})
            cg_file_remove(path.c_str());
        last = times[i];
        ++removed;
    }
    const bool all = removed == times.size();
    if (folder == GetWritingFolder())
        SDK_LOG(2, "current dir is writing, can not remove!.\n");
    else if (all)
        ::rmdir(Board::Path(folder).c_str());
    SyncCard();
    SDK_LOG(2, "%d files is removed under folder:%s, fold is %s\n", static_cast<int>(removed), folder.c_str(),
            all ? "removed" : "not removed");
    // Viewers learn what went only once it has gone, and only when something did.
    if (removed > 0) {
        if (auto notifier = m_deletionNotifier.load()) notifier(last + kSDCardSectionTrimMs);
    }
    return last;
}

int SDCardManager::RemoveSectionBeforeTime(int64_t t, const std::string& listPath) {
    const time_t seconds = static_cast<time_t>(t / 1000);
    struct tm local {};
    localtime_r(&seconds, &local);
    SDK_LOG(2, "start to remove sections before time:%lld[%04d-%02d-%02d %02d:%02d:%02d], section file path:%s\n",
            static_cast<long long>(t), local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
            local.tm_min, local.tm_sec, listPath.c_str());
    cg_file* file = nullptr;
    if (listPath.empty() || cg_file_open(&file, listPath.c_str(), CG_FILE_MODE_READ_WRITE) != CG_OK || !file) {
        SDK_LOG(8, "open section file failed, path is :%s.\n", listPath.c_str());
        return 0;
    }
    cg_file_lock(file, 0);
    uint8_t bytes[kSDCardListRecordSize];
    for (int64_t offset = 0;; offset += static_cast<int64_t>(kSDCardListRecordSize)) {
        if (cg_file_seek(file, offset, CG_SEEK_START) != CG_OK) break;
        if (cg_file_read(file, bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes)) break;
        SDCardListRecord r = SDCardDecodeListRecord(bytes);
        if (r.valid == 0) continue;
        if (r.start > t) break;
        if (r.end <= t) {
            SDK_LOG(2, "remove section [%lld~%lld].\n", static_cast<long long>(r.start), static_cast<long long>(r.end));
            r.valid = 0;
        } else {
            SDK_LOG(2, "update section from [%lld~%lld] to [%lld~%lld].\n", static_cast<long long>(r.start),
                    static_cast<long long>(r.end), static_cast<long long>(t), static_cast<long long>(r.end));
            r.start = t;
        }
        SDCardEncodeListRecord(r, bytes);
        if (cg_file_seek(file, offset, CG_SEEK_START) != CG_OK || cg_file_write(file, bytes, sizeof bytes) != 32)
            break;
    }
    std::fflush(file->stream);
    cg_file_unlock(file);
    cg_file_close(file);
    return 1;
}
