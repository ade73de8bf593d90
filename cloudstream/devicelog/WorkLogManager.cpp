#include "cloudstream/devicelog/WorkLogManager.h"

#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bases/common/sdk_log.h"
#include "src/cg/board/file_write.h"
#include "src/cg/unix/cg_file.h"
#include "src/cg/unix/cg_time_source.h"

namespace BrookStream {
namespace BrookStreamInternal {
namespace {

const char kWorkLogHeader[] = "WorkLog_2.0\n";
const int kWorkLogHeaderLen = 12;
const int kWorkLogReadLine = 256;  // one read: up to 255 characters
const int kWorkLogLevel = 2;

int64_t WorkLogNowMs() { return sdk_get_time_ms(); }

// Local time of the camera's clock, "%Y-%m-%d_%H:%M:%S".
std::string WorkLogLocalTime() {
    struct timeval tv;
    system_time_gettimeofday(&tv, nullptr);
    time_t seconds = tv.tv_sec;
    struct tm parts;
    char text[32] = {};
    if (localtime_r(&seconds, &parts)) std::strftime(text, sizeof text, "%Y-%m-%d_%H:%M:%S", &parts);
    return text;
}

void WorkLogCopy(char* out, size_t size, const std::string& text) {
    if (!out || size == 0) return;
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The whole file replaced: a temporary beside it, written, synced and
// renamed over it, so a power cut leaves the old or the new file.
bool WorkLogReplaceFile(const std::string& path, const std::string& content) {
    return Board::ReplaceFile(path, content.data(), content.size(), 0644).ok();
}

// Reads one line of up to 255 bytes (with its newline when it fits), all
// its bytes, also the zero bytes of a damaged file: false at the end of
// the file.
bool WorkLogReadLine(cg_file* file, std::string* line) {
    char buffer[kWorkLogReadLine];
    // No zero byte before the read: the last one after it ends the bytes read.
    std::memset(buffer, '\n', sizeof buffer);
    if (!cg_file_gets(file, buffer, sizeof buffer)) return false;
    size_t end = sizeof buffer - 1;
    while (end > 0 && buffer[end] != '\0') --end;
    line->assign(buffer, end);
    return !line->empty();
}

}  // namespace

// --- request ids -----------------------------------------------------------------

void RequestIdSource::SetDeviceId(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    deviceId_ = id;
}

std::string RequestIdSource::DeviceId() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deviceId_;
}

int RequestIdSource::NextCounter() {
    int current = counter_.load();
    int next;
    do {
        next = current >= 9999 ? 1 : current + 1;
    } while (!counter_.compare_exchange_weak(current, next));
    return current;
}

void RequestIdSource::Generate(char* out, size_t size) {
    if (!out || size == 0) return;
    const std::string id = DeviceId();
    std::snprintf(out, size, "%s%013lld%04d", id.c_str(), static_cast<long long>(WorkLogNowMs()),
                  NextCounter());
}

// --- memory mode -------------------------------------------------------------------

void LogMemoryManager::Init() {
    lines_.clear();
    initialised_ = true;
}

void LogMemoryManager::Destroy() {
    lines_.clear();
    initialised_ = false;
}

int LogMemoryManager::ResetBuffer() {
    lines_.clear();
    SDK_LOG(kWorkLogLevel, "log memory buffer reset\n");
    return 1;
}

int LogMemoryManager::WriteWorkLog(const char* line) {
    if (!line || std::strlen(line) > kMaxLine) {
        SDK_LOG(kWorkLogLevel, "Log too long\n");
        return 0;
    }
    SDK_LOG(kWorkLogLevel, "Write new work log end, \"%s\"\n", line);
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines_.push_back(text);
    int dropped = 0;
    while (lines_.size() > kMaxLines) {
        lines_.pop_front();
        ++dropped;
    }
    if (dropped > 0) SDK_LOG(kWorkLogLevel, "log memory buffer drop %d\n", dropped);
    return 1;
}

int LogMemoryManager::GetWorkLog(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    int used = 0;
    buffer[0] = '\0';
    while (size - used > 256 && !lines_.empty()) {
        std::string line = lines_.front();
        lines_.pop_front();
        if (line.size() >= 256) {
            SDK_LOG(kWorkLogLevel, "Log too long\n");
            continue;
        }
        std::memcpy(buffer + used, line.data(), line.size());
        used += static_cast<int>(line.size());
        buffer[used++] = ';';
        buffer[used] = '\0';
    }
    return used;
}

// --- the manager -------------------------------------------------------------------

WorkLogManager::WorkLogManager(RequestIdSource& ids) : ids_(ids) {}

std::string WorkLogManager::WorkFilePath() {
    std::lock_guard<std::mutex> lock(mutex_);
    return workPath_;
}

std::string WorkLogManager::IndexFilePath() {
    std::lock_guard<std::mutex> lock(mutex_);
    return indexPath_;
}

int WorkLogManager::SetWorkLogPath(const char* directory, int index, const char* deviceId,
                                   WorkLogLineCallback callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (set_) return 1;
    std::string id = deviceId ? deviceId : "";
    // A leading "xxxxS_" is not part of the device id.
    if (id.size() >= 6 && id[4] == 'S' && id[5] == '_') id.erase(0, 6);
    if (id.size() > kMaxDeviceId) id.resize(kMaxDeviceId);
    deviceId_ = id;
    callback_ = callback;
    index_ = index;
    if (index == 0) ids_.SetDeviceId(id);
    if (!directory) {
        memoryMode_ = true;
        memory_.Init();
        set_ = true;
        SDK_LOG(kWorkLogLevel, "Set work log[%d] as memory mode, mac is %s!\n", index,
                deviceId_.c_str());
        return 1;
    }
    memoryMode_ = false;
    return InternalSetWorkLogPath(directory);
}

int WorkLogManager::InternalSetWorkLogPath(const char* directory) {
    char work[256];
    char idx[256];
    if (index_ >= 1) {
        std::snprintf(work, sizeof work, "%s/work_%d.log", directory, index_);
        std::snprintf(idx, sizeof idx, "%s/idx_%d.log", directory, index_);
    } else {
        std::snprintf(work, sizeof work, "%s/work.log", directory);
        std::snprintf(idx, sizeof idx, "%s/idx.log", directory);
    }
    SDK_LOG(kWorkLogLevel, "Set work log file %s:%s start, mac is %s!\n", work, idx,
            deviceId_.c_str());
    if (!*directory) {
        SDK_LOG(kWorkLogLevel, "Work log dir is invalid!\n");
        return 0;
    }
    workPath_ = work;
    indexPath_ = idx;

    bool valid = false;
    int64_t size = -1;
    cg_file* file = nullptr;
    if (cg_file_open(&file, workPath_.c_str(), CG_FILE_MODE_READ) != CG_OK || !file) {
        SDK_LOG(kWorkLogLevel, "Work log file not existed!\n");
    } else {
        std::string first;
        size = cg_file_size(file);
        if (!WorkLogReadLine(file, &first)) {
            SDK_LOG(kWorkLogLevel, "Work log file has no version!\n");
        } else if (first != kWorkLogHeader) {
            SDK_LOG(kWorkLogLevel, "Different version(%s)\n", first.c_str());
        } else if (size < kWorkLogHeaderLen || size > INT32_MAX) {
            SDK_LOG(kWorkLogLevel, "Work log len invalid(%d)\n", static_cast<int>(size));
        } else {
            valid = true;
        }
        cg_file_close(file);
    }
    Positions read;
    if (valid) valid = ReadIndexFile(static_cast<int>(size - kWorkLogHeaderLen), &read);
    int ret = 1;
    if (valid) {
        dataLength_ = static_cast<int>(size - kWorkLogHeaderLen);
        committed_ = read;
        pending_ = read;
    } else {
        ret = ResetWorkLog();
    }
    if (ret) set_ = true;
    SDK_LOG(kWorkLogLevel, "Set work log file stop, ret=%d, %dB, version is %s\n", ret,
            dataLength_ + kWorkLogHeaderLen, kWorkLogHeader);
    return ret;
}

bool WorkLogManager::ReadIndexFile(int dataLength, Positions* out) {
    cg_file* file = nullptr;
    if (cg_file_open(&file, indexPath_.c_str(), CG_FILE_MODE_READ) != CG_OK || !file) {
        SDK_LOG(kWorkLogLevel, "Idx file is not existed!\n");
        return false;
    }
    char text[128] = {};
    int64_t got = cg_file_read(file, text, sizeof text - 1);
    cg_file_close(file);
    long long values[3] = {};
    int count = got > 0 ? std::sscanf(text, "%lld %lld %lld", &values[0], &values[1], &values[2]) : 0;
    if (count < 3) {
        SDK_LOG(kWorkLogLevel, "Idx file has not enough index!\n");
        return false;
    }
    for (long long v : values) {
        if (v < 0 || v > dataLength) {
            SDK_LOG(kWorkLogLevel, "Idx file has invalid index %d!\n", static_cast<int>(v));
            return false;
        }
    }
    out->send = static_cast<int>(values[0]);
    out->second = static_cast<int>(values[1]);
    out->third = static_cast<int>(values[2]);
    SDK_LOG(kWorkLogLevel, "Get idx array [%d %d %d]\n", out->send, out->second, out->third);
    return true;
}

bool WorkLogManager::WriteIndexFile(const Positions& p) {
    char text[64];
    std::snprintf(text, sizeof text, "%d %d %d\n", p.send, p.second, p.third);
    if (!WorkLogReplaceFile(indexPath_, text)) {
        SDK_LOG(kWorkLogLevel, "Cannot open idx file to update idx array!\n");
        return false;
    }
    SDK_LOG(kWorkLogLevel, "Update idx array to [%d %d %d]\n", p.send, p.second, p.third);
    return true;
}

int WorkLogManager::ResetWorkLog() {
    dataLength_ = 0;
    committed_ = Positions();
    pending_ = Positions();
    if (!WorkLogReplaceFile(workPath_, kWorkLogHeader)) {
        SDK_LOG(kWorkLogLevel, "Cannot open work log file with w mode!\n");
        return 0;
    }
    if (!WriteIndexFile(committed_)) {
        SDK_LOG(kWorkLogLevel, "Cannot write idx to idx file\n");
        return 0;
    }
    SDK_LOG(kWorkLogLevel, "Reset worklog file\n");
    return 1;
}

int64_t WorkLogManager::WorkFileSize() {
    cg_file* file = nullptr;
    if (cg_file_open(&file, workPath_.c_str(), CG_FILE_MODE_READ) != CG_OK || !file) return -1;
    int64_t size = cg_file_size(file);
    cg_file_close(file);
    return size;
}

bool WorkLogManager::TruncateLog() {
    int64_t size = WorkFileSize();
    if (size < kWorkLogHeaderLen) {
        SDK_LOG(kWorkLogLevel, "Log file size is invalid!\n");
        return false;
    }
    if (size <= kTruncateLimit) {
        SDK_LOG(kWorkLogLevel, "file length(%d) is allowed!\n", static_cast<int>(size));
        return true;
    }
    auto failed = [](const char* why) {
        SDK_LOG(kWorkLogLevel, "%s", why);
        SDK_LOG(kWorkLogLevel, "Work log file truncated ret=%d\n", 0);
        return false;
    };
    cg_file* file = nullptr;
    if (cg_file_open(&file, workPath_.c_str(), CG_FILE_MODE_READ) != CG_OK || !file) {
        return failed("open work log file failed!\n");
    }
    std::vector<char> tail(kTruncateKeep);
    bool read = cg_file_seek(file, size - kTruncateKeep, CG_SEEK_START) == CG_OK &&
                cg_file_read(file, tail.data(), tail.size()) == kTruncateKeep;
    cg_file_close(file);
    if (!read) return failed("read num not equal request!\n");
    // Whole lines only: everything after the first line end of the tail.
    std::string kept;
    auto nl = std::find(tail.begin(), tail.end(), '\n');
    if (nl != tail.end()) kept.assign(nl + 1, tail.end());
    if (!WorkLogReplaceFile(workPath_, kWorkLogHeader + kept)) return failed("ftruncate fail!\n");
    const int removed = static_cast<int>(size - kWorkLogHeaderLen) - static_cast<int>(kept.size());
    auto shift = [removed](int& p) { p = p <= removed ? 0 : p - removed; };
    for (Positions* p : {&committed_, &pending_}) {
        shift(p->send);
        shift(p->second);
        shift(p->third);
    }
    dataLength_ = static_cast<int>(kept.size());
    if (!WriteIndexFile(committed_)) return failed("");
    SDK_LOG(kWorkLogLevel, "Work log file truncated, current len is %d\n", dataLength_);
    return true;
}

int WorkLogManager::InternalWriteWorkLog(const std::string& line) {
    if (!TruncateLog()) {
        ResetWorkLog();
        SDK_LOG(kWorkLogLevel, "Write new work log end and failed, %dB\n",
                dataLength_ + kWorkLogHeaderLen);
        return 0;
    }
    std::string text = line;
    if (text.empty() || text.back() != '\n') text += '\n';
    cg_file* file = nullptr;
    if (cg_file_open(&file, workPath_.c_str(), CG_FILE_MODE_APPEND) != CG_OK || !file) return 0;
    int64_t wrote = cg_file_write(file, text.data(), text.size());
    int64_t size = cg_file_size(file);
    cg_file_close(file);
    if (wrote > 0) dataLength_ += static_cast<int>(wrote);
    if (size == kWorkLogHeaderLen + dataLength_) {
        SDK_LOG(kWorkLogLevel, "Write new work log end, \"%s\", %dB\n", line.c_str(),
                static_cast<int>(size));
    } else {
        SDK_LOG(kWorkLogLevel, "Sorry, m_item is error %d:%d!\n", static_cast<int>(size),
                dataLength_);
    }
    return 1;
}

void WorkLogManager::ParseActExt(const char* moduleText, std::string* module,
                                 std::string* requestId) {
    std::string text = moduleText ? moduleText : "";
    size_t colon = text.find(':');
    *module = text.substr(0, colon);
    if (colon != std::string::npos && colon + 1 < text.size()) {
        *requestId = text.substr(colon + 1, 255);
        SDK_LOG(kWorkLogLevel, "%s has requestid %d, requestid %s\n", module->c_str(), 1,
                requestId->c_str());
        return;
    }
    char id[128];
    ids_.Generate(id, sizeof id);
    *requestId = id;
    SDK_LOG(kWorkLogLevel, "%s has requestid %d, requestid %s\n", module->c_str(), 0, id);
}

std::string WorkLogManager::BuildLine(int level, const char* moduleText, const char* action,
                                      const char* message) {
    std::string module;
    std::string requestId;
    ParseActExt(moduleText, &module, &requestId);
    char prefix[1024];
    std::snprintf(prefix, sizeof prefix, "%s,%lld@%s,%d|%s,%s|", requestId.c_str(),
                  static_cast<long long>(WorkLogNowMs()), module.c_str(), level, action,
                  WorkLogLocalTime().c_str());
    std::string line = prefix;
    line += message ? message : "";
    if (line.size() > kLineMax) line.resize(kLineMax);
    return line;
}

int WorkLogManager::StoreLocked(const std::string& line) {
    return memoryMode_ ? memory_.WriteWorkLog(line.c_str()) : InternalWriteWorkLog(line);
}

int WorkLogManager::WriteWorkLog(int level, const char* module, const char* action,
                                 const char* format, ...) {
    WorkLogLineCallback callback;
    int index;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!set_) return 0;
        callback = callback_;
        index = index_;
    }
    if (!module || !*module || !action || !*action) {
        SDK_LOG(kWorkLogLevel, "Unsupported param\n");
        return 0;
    }
    char message[512] = {};
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
    }
    std::string line = BuildLine(level, module, action, message);
    int ret;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ret = StoreLocked(line);
    }
    if (callback) {
        if (!line.empty() && line.back() == '\n') line.pop_back();
        callback(index, level, module, action, line.c_str());
    }
    return ret;
}

int WorkLogManager::PrepareWorkLog(char* out, int size, int level, const char* module,
                                   const char* action, const char* message) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!set_) return -5997;
    }
    if (!out || !module || size < 256 || !*module || !action || !*action) {
        SDK_LOG(kWorkLogLevel, "Unsupported param\n");
        return -5988;
    }
    std::string line = BuildLine(level, module, action, message);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    WorkLogCopy(out, static_cast<size_t>(size), line);
    return 0;
}

int WorkLogManager::GetWorkLog(char* out, int size, int64_t* readId) {
    if (readId) *readId = 0;
    if (!out || size <= 0) return 0;
    out[0] = '\0';
    std::lock_guard<std::mutex> lock(mutex_);
    if (!set_) return 0;
    const int64_t now = WorkLogNowMs();
    if (pendingReadId_ != 0 && now - pendingReadId_ <= kPendingMs && pendingReadId_ < now) {
        return 0;  // the last fetch's commit is awaited
    }
    pendingReadId_ = 0;
    int got = memoryMode_ ? memory_.GetWorkLog(out, size) : InternalGetWorkLog(out, size);
    if (got > 0) {
        pendingReadId_ = now;
        if (readId) *readId = now;
    }
    return got;
}

int WorkLogManager::InternalGetWorkLog(char* buffer, int size) {
    pending_ = committed_;
    const int start = std::min<int>(committed_.send, kFetchStartLimit);
    if (start == dataLength_) return 0;
    if (start > dataLength_) {
        SDK_LOG(kWorkLogLevel, "invalid idx log start pos!\n");
        ResetWorkLog();
        SDK_LOG(kWorkLogLevel, "Scan to get work log stop and failed\n");
        return 0;
    }
    cg_file* file = nullptr;
    if (cg_file_open(&file, workPath_.c_str(), CG_FILE_MODE_READ) != CG_OK || !file) return 0;
    SDK_LOG(kWorkLogLevel, "Scan to get work log start\n");
    cg_file_seek(file, kWorkLogHeaderLen + start, CG_SEEK_START);
    int used = 0;
    int position = start;
    bool atEnd = false;
    std::string line;
    for (;;) {
        if (size - used < 256) break;
        if (!WorkLogReadLine(file, &line)) {
            SDK_LOG(kWorkLogLevel, "read to end!\n");
            atEnd = true;
            break;
        }
        const int length = static_cast<int>(line.size());
        if (line == "\n") {
            SDK_LOG(kWorkLogLevel, "read a null line!\n");
            position += 1;
            if (position > committed_.send) pending_.send = position;
            continue;
        }
        if (line.find('\0') != std::string::npos) {
            // Damage (lines are texts): skipped, its bytes counted.
            SDK_LOG(kWorkLogLevel, "skip a line with a zero byte!\n");
            position += length;
            if (position > committed_.send) pending_.send = position;
            continue;
        }
        if (position < committed_.send) {
            position += length;
            continue;
        }
        std::string item = line;
        if (item.back() == '\n') item.pop_back();
        if (used + static_cast<int>(item.size()) + 2 > size) break;
        std::memcpy(buffer + used, item.data(), item.size());
        used += static_cast<int>(item.size());
        buffer[used++] = ';';
        buffer[used] = '\0';
        SDK_LOG(kWorkLogLevel, "item \"%s\" scanned\n", item.c_str());
        position += length;
        pending_.send = position;
    }
    cg_file_close(file);
    if (used > 0) {
        SDK_LOG(kWorkLogLevel, "to send idx array is [%d %d %d]\n", pending_.send, pending_.second,
                pending_.third);
        return used;
    }
    if (!atEnd) return 0;
    if (pending_ != committed_) {
        committed_ = pending_;
        WriteIndexFile(committed_);
    }
    SDK_LOG(kWorkLogLevel, "after read, idx array is [%d %d %d], level %d, item %d, exp %d\n",
            committed_.send, committed_.second, committed_.third, 1, dataLength_,
            committed_.send != dataLength_ ? 1 : 0);
    if (committed_.send != dataLength_) {
        ResetWorkLog();
        SDK_LOG(kWorkLogLevel, "Scan to get work log stop and failed\n");
    }
    return 0;
}

int WorkLogManager::CommitWorkLog(int, int64_t readId, bool sent) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (readId == 0 || readId != pendingReadId_) return 0;
    pendingReadId_ = 0;
    if (memoryMode_) return memory_.Commit();
    if (!sent) {
        pending_ = committed_;
        return 1;
    }
    if (pending_ != committed_) {
        committed_ = pending_;
        if (!WriteIndexFile(committed_)) {
            ResetWorkLog();
            return 0;
        }
    }
    return 1;
}

int WorkLogManager::ClearWorkLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!set_) return 0;
    if (memoryMode_) return memory_.ResetBuffer();
    ResetWorkLog();
    pendingReadId_ = 0;
    return 1;
}

void WorkLogManager::GenerateRequestId(char* out, size_t size) { ids_.Generate(out, size); }

void WorkLogManager::MakeActionId(const char* requestId, const char* action, char* out,
                                  size_t size) {
    if (!out || size == 0) return;
    std::string text = action ? action : "";
    text += ':';
    if (requestId) {
        text += requestId;
    } else {
        char id[128];
        ids_.Generate(id, sizeof id);
        text += id;
    }
    WorkLogCopy(out, size, text);
}

}  // namespace BrookStreamInternal

IWorkLogManager* GetWorkLogManager(int index) {
    static BrookStreamInternal::RequestIdSource* ids = new BrookStreamInternal::RequestIdSource;
    // Both logs, never destroyed: writers may run until the process ends.
    static BrookStreamInternal::WorkLogManager* logs[2] = {
        new BrookStreamInternal::WorkLogManager(*ids),
        new BrookStreamInternal::WorkLogManager(*ids)};
    if (index < 0 || index > 1) return nullptr;
    return logs[index];
}

void WriteSessionWorkLog(IWorkLogManager* log, const char* action, const char* format, va_list args) {
    if (!log) return;
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    log->WriteWorkLog(kWorkLogLevelSession, "srel", action, "%s", text);
}

}  // namespace BrookStream
