#include "src/manager/WorkLogManager.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/file_write.h"

namespace Manager {

IWorkLogManager* IWorkLogManager::Instance(int index) {
    static Internal::WorkLogManager logs[2] = {Internal::WorkLogManager(0),
                                               Internal::WorkLogManager(1)};
    if (index < 0 || index > 1) return nullptr;
    return &logs[index];
}

namespace Internal {

namespace {

constexpr size_t kWorkLogPathMax = 256;
constexpr int kWorkLogLineMax = 255;
constexpr int kWorkLogTextMax = 254;
constexpr int kWorkLogMaxStart = 65536;

// Size of a device file, -1 when it does not exist.
long WorkLogFileSize(const std::string& devicePath) {
    struct stat st;
    if (stat(Board::Path(devicePath).c_str(), &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}

bool WorkLogReadAll(const std::string& devicePath, std::string* out) {
    FILE* f = std::fopen(Board::Path(devicePath).c_str(), "rb");
    if (!f) return false;
    out->clear();
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->append(chunk, n);
    std::fclose(f);
    return true;
}

bool WorkLogReplace(const std::string& devicePath, const std::string& content) {
    return Board::ReplaceFile(devicePath, content.data(), content.size(), 0644).ok();
}

}  // namespace

constexpr char WorkLogManager::kVersion[];

bool WorkLogManager::WriteIndex(const int values[3]) {
    char text[64];
    std::snprintf(text, sizeof text, "%d %d %d\n", values[0], values[1], values[2]);
    if (!WorkLogReplace(m_idxPath, text)) {
        BASE_LOG(7, "Cannot open idx file to update idx array!\n");
        return false;
    }
    BASE_LOG(2, "Update idx array to [%d %d %d]\n", values[0], values[1], values[2]);
    return true;
}

bool WorkLogManager::Reset() {
    m_items = 0;
    for (int i = 0; i < 3; ++i) m_committed[i] = m_pending[i] = 0;
    m_pendingId.store(0);
    if (!WorkLogReplace(m_workPath, kVersion)) {
        BASE_LOG(7, "Cannot open work log file with w mode!\n");
        return false;
    }
    if (!WriteIndex(m_committed)) {
        BASE_LOG(7, "Cannot write idx to idx file\n");
        return false;
    }
    BASE_LOG(3, "Reset worklog file\n");
    return true;
}

bool WorkLogManager::ResetWorkLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_workPath.empty()) return false;
    return Reset();
}

bool WorkLogManager::ReadIndex(long fileSize) {
    std::string text;
    if (!WorkLogReadAll(m_idxPath, &text)) {
        BASE_LOG(7, "Idx file is not existed!\n");
        return false;
    }
    long long values[3];
    int read = 0;
    const char* p = text.c_str();
    for (; read < 3; ++read) {
        char* end = nullptr;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p < '0' || *p > '9') {
            if (*p != '-') break;
        }
        values[read] = std::strtoll(p, &end, 10);
        if (end == p) break;
        p = end;
    }
    if (read < 3) {
        BASE_LOG(7, "Idx file has not enough index!\n");
        return false;
    }
    const long items = fileSize - kVersionSize;
    for (long long v : values) {
        if (v < 0 || v > items) {
            BASE_LOG(7, "Idx file has invalid index %lld!\n", v);
            return false;
        }
    }
    m_items = static_cast<int>(items);
    for (int i = 0; i < 3; ++i) m_committed[i] = m_pending[i] = static_cast<int>(values[i]);
    BASE_LOG(3, "Get idx array [%d %d %d]\n", m_committed[0], m_committed[1], m_committed[2]);
    return true;
}

bool WorkLogManager::SetWorkLogPath(const char* directory) {
    if (m_pathSet.load()) {
        BASE_LOG(3, "Work log path has been set!\n");
        return true;
    }
    if (!directory || !*directory || std::strlen(directory) + sizeof "/work.log" > kWorkLogPathMax) {
        BASE_LOG(7, "Work log dir is invalid!\n");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_workPath = std::string(directory) + "/work.log";
    m_idxPath = std::string(directory) + "/idx.log";
    BASE_LOG(3, "Set work log file %s:%s start!\n", m_workPath.c_str(), m_idxPath.c_str());
    bool ok = false;
    const long size = WorkLogFileSize(m_workPath);
    FILE* f = size >= 0 ? std::fopen(Board::Path(m_workPath).c_str(), "rb") : nullptr;
    if (!f) {
        BASE_LOG(7, "Work log file not existed!\n");
    } else {
        char first[64];
        if (!std::fgets(first, sizeof first, f)) {
            BASE_LOG(7, "Work log file has no version!\n");
        } else if (std::strcmp(first, kVersion) != 0) {
            BASE_LOG(7, "Different version(%s)\n", first);
        } else if (size <= kVersionSize - 1) {
            BASE_LOG(7, "Work log len invalid(%ld)\n", size);
        } else {
            ok = ReadIndex(size);
        }
        std::fclose(f);
    }
    if (!ok && !Reset()) {
        m_workPath.clear();
        m_idxPath.clear();
        BASE_LOG(3, "Set work log file stop, ret=%d, %dB, version is %s\n", 0, 0, kVersion);
        return false;
    }
    m_pathSet.store(true);
    BASE_LOG(3, "Set work log file stop, ret=%d, %dB, version is %s\n", 1,
             m_items + kVersionSize, kVersion);
    return true;
}

bool WorkLogManager::TruncateLog() {
    const long size = WorkLogFileSize(m_workPath);
    if (size < kVersionSize) {
        BASE_LOG(7, "Log file size is invalid!\n");
        BASE_LOG(7, "Work log file truncated ret=%d\n", 0);
        return false;
    }
    if (size <= kTruncateAbove) {
        BASE_LOG(2, "file length(%ld) is allowed!\n", size);
        return true;
    }
    std::string content;
    if (!WorkLogReadAll(m_workPath, &content)) {
        BASE_LOG(7, "open work log file failed!\n");
        BASE_LOG(7, "Work log file truncated ret=%d\n", 0);
        return false;
    }
    if (static_cast<long>(content.size()) != size) {
        BASE_LOG(7, "read num not equal request!\n");
        BASE_LOG(7, "Work log file truncated ret=%d\n", 0);
        return false;
    }
    // Keep the complete lines of the last 4096 bytes.
    const std::string tail = content.substr(content.size() - kKeepTail);
    const size_t newline = tail.find('\n');
    const std::string kept = newline == std::string::npos ? std::string() : tail.substr(newline + 1);
    const int removed = static_cast<int>(size - kVersionSize) - static_cast<int>(kept.size());
    if (!WorkLogReplace(m_workPath, std::string(kVersion) + kept)) {
        BASE_LOG(7, "ftruncate fail!\n");
        BASE_LOG(7, "Work log file truncated ret=%d\n", 0);
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        m_committed[i] = m_committed[i] > removed ? m_committed[i] - removed : 0;
        m_pending[i] = m_pending[i] > removed ? m_pending[i] - removed : 0;
    }
    m_items = static_cast<int>(kept.size());
    if (!WriteIndex(m_committed)) {
        BASE_LOG(7, "Work log file truncated ret=%d\n", 0);
        return false;
    }
    BASE_LOG(3, "Work log file truncated, current len is %d\n", m_items + kVersionSize);
    return true;
}

bool WorkLogManager::WriteWorkLog(int level, const char* module, const char* action,
                                  const char* format, ...) {
    char text[kWorkLogTextMax + 1] = "";
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    if (!m_pathSet.load()) {
        BASE_LOG(7, "work log(%d) level(%d) %s/%s text(%s)\n", m_index, level,
                 module ? module : "", action ? action : "", text);
        return false;
    }
    if (!module || !*module || !action || !*action) {
        BASE_LOG(7, "Unsupported param\n");
        return false;
    }
    char stamp[32];
    const time_t seconds = static_cast<time_t>(Board::Clock::WallMs() / 1000);
    struct tm local;
    localtime_r(&seconds, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H:%M:%S", &local);
    // The caller's text is expanded first and joined as data, so a "%" in
    // module or action is written as it stands.
    char line[kWorkLogTextMax + 2];
    std::snprintf(line, kWorkLogTextMax + 1, "%s,%d|%s,%s|%s", module, level, action, stamp, text);
    std::string item(line);
    if (item.empty() || item.back() != '\n') item += '\n';

    std::lock_guard<std::mutex> lock(m_mutex);
    BASE_LOG(2, "Write new work log start\n");
    if (!TruncateLog()) {
        Reset();
        BASE_LOG(7, "Write new work log end and failed, %dB\n", m_items + kVersionSize);
        return false;
    }
    return WriteItem(item);
}

bool WorkLogManager::WriteItem(const std::string& item) {
    FILE* f = std::fopen(Board::Path(m_workPath).c_str(), "ab");
    if (!f) {
        BASE_LOG(7, "open work log file failed!");
        return true;
    }
    const bool written = std::fwrite(item.data(), 1, item.size(), f) == item.size();
    std::fclose(f);
    if (written) m_items += static_cast<int>(item.size());
    const long size = WorkLogFileSize(m_workPath);
    if (size == kVersionSize + m_items) {
        std::string shown = item.substr(0, item.size() - 1);
        BASE_LOG(2, "Write new work log end, \"%s\", %ldB\n", shown.c_str(), size);
    } else {
        BASE_LOG(7, "Sorry, m_item is error %ld:%d!\n", size, m_items);
    }
    return true;
}

int WorkLogManager::GetWorkLog(char* buffer, int capacity, uint64_t* id) {
    if (!buffer || capacity < 256) {
        BASE_LOG(7, "Get work log param invalid!\n");
        return 0;
    }
    if (!m_pathSet.load()) return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t now = static_cast<uint64_t>(Board::Clock::WallMs());
    const uint64_t pending = m_pendingId.load();
    if (pending != 0) {
        if (now - pending <= static_cast<uint64_t>(kAbandonMs)) {
            BASE_LOG(3, "Get work log running...\n");
            return 0;
        }
        // Never confirmed: hand the same items out again.
        m_pendingId.store(0);
        for (int i = 0; i < 3; ++i) m_pending[i] = m_committed[i];
    }
    int start = m_committed[0];
    if (start > kWorkLogMaxStart) start = kWorkLogMaxStart;
    if (start == m_items) return 0;
    if (start > m_items) {
        BASE_LOG(7, "invalid idx log start pos!\n");
        Reset();
        BASE_LOG(7, "Scan to get work log stop and failed\n");
        return 0;
    }
    FILE* f = std::fopen(Board::Path(m_workPath).c_str(), "rb");
    if (!f) {
        BASE_LOG(7, "cannot open log file!\n");
        Reset();
        BASE_LOG(7, "Scan to get work log stop and failed\n");
        return 0;
    }
    BASE_LOG(2, "Scan to get work log start\n");
    std::fseek(f, kVersionSize + start, SEEK_SET);
    int copied = 0;
    char line[kWorkLogLineMax + 1];
    for (;;) {
        if (capacity - copied < 256) break;
        if (!std::fgets(line, sizeof line, f)) {
            BASE_LOG(2, "read to end!\n");
            break;
        }
        const int length = static_cast<int>(std::strlen(line));
        m_pending[0] += length;
        if (length == 0 || line[0] == '\n') {
            BASE_LOG(2, "read a null line!\n");
            continue;
        }
        if (line[length - 1] == '\n') line[length - 1] = ';';
        std::memcpy(buffer + copied, line, static_cast<size_t>(length));
        copied += length;
        BASE_LOG(2, "item \"%.*s\" scanned\n", length, line);
    }
    std::fclose(f);
    buffer[copied] = '\0';
    if (copied > 0) {
        const uint64_t uploadId = now ? now : 1;
        m_pendingId.store(uploadId);
        if (id) *id = uploadId;
        BASE_LOG(3, "to send idx array is [%d %d %d]\n", m_pending[0], m_pending[1], m_pending[2]);
        BASE_LOG(3, "Scan to get work log stop, %dB scanned with id %" PRIu64 "\n", copied,
                 uploadId);
        return copied;
    }
    // Only empty lines: move past them at once.
    if (std::memcmp(m_pending, m_committed, sizeof m_pending) != 0) {
        for (int i = 0; i < 3; ++i) m_committed[i] = m_pending[i];
        WriteIndex(m_committed);
    }
    BASE_LOG(3, "after read, idx array is [%d %d %d], level %d, item %d, exp %d\n",
             m_committed[0], m_committed[1], m_committed[2], m_index, m_items,
             m_items - m_committed[0]);
    if (m_committed[0] != m_items) {
        Reset();
        BASE_LOG(7, "Scan to get work log stop and failed\n");
    }
    return 0;
}

bool WorkLogManager::WorkLogSended(uint64_t id, bool success) {
    std::lock_guard<std::mutex> lock(m_mutex);
    bool ok = false;
    const uint64_t pending = m_pendingId.load();
    if (success && pending != 0 && id == pending) {
        m_pendingId.store(0);
        ok = true;
        if (std::memcmp(m_pending, m_committed, sizeof m_pending) != 0) {
            for (int i = 0; i < 3; ++i) m_committed[i] = m_pending[i];
            if (!WriteIndex(m_committed)) {
                Reset();
                ok = false;
            }
        }
    }
    BASE_LOG(3, "After send items with id %" PRIu64 ", sucess=%d, ret=%d\n", id, success ? 1 : 0,
             ok ? 1 : 0);
    return ok;
}

}  // namespace Internal
}  // namespace Manager
