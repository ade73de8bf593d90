#include "device/reboot/ExceptionProc.h"

#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "bases/common/json/json_util.h"
#include "device/conf/IDeviceBox.h"
#include "src/base/src/File.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/command_runner.h"
#include "src/cg/board/file_write.h"
#include "src/cg/board/host_calls.h"
#include "bases/bus/JsonFile.h"

namespace Device {
namespace {

constexpr int kExceptionLogLimit = 32768;  // the cause log is cut above this
constexpr int kExceptionLogKeep = 4096;    // ... to its last whole lines within this
constexpr int64_t kExceptionRebootPauseUs = 2000000;

// The count a record holds for a name. The file is ours, but it lives on
// flash and may be edited: a number is cut to a whole count within 0..50,
// anything else counts as no previous occurrence.
int ExceptionCount(const Json::Value& value) {
    int count = 0;
    if (JsonReadNumber(value, &count)) return std::max(0, count);
    double d = 0;
    if (!JsonReadNumber(value, &d)) return 0;
    if (d >= CExceptionProc::kMaxCount) return CExceptionProc::kMaxCount;
    return d > 0 ? static_cast<int>(d) : 0;
}

enum class ExceptionRead { kNoFile, kCorrupt, kOk };

ExceptionRead ExceptionReadRecord(const std::string& path, Json::Value* root) {
    BASE_LOG(2, "open file: %s!\n", path.c_str());
    Json::Value parsed;
    const JsonFileRead read =
        path.empty() ? JsonFileRead::kNoFile : JsonParseFile(Board::Path(path), &parsed);
    if (read == JsonFileRead::kNoFile) {
        BASE_LOG(7, "Failed to open file: %s\n", path.c_str());
        return ExceptionRead::kNoFile;
    }
    // Only an object of counts is a record; any other JSON is as corrupt as
    // text that does not parse.
    if (read != JsonFileRead::kOk || !parsed.isObject()) {
        BASE_LOG(7, "parse file(%s) failed!\n", path.c_str());
        return ExceptionRead::kCorrupt;
    }
    root->swap(parsed);
    return ExceptionRead::kOk;
}

bool ExceptionWriteRecordFile(const std::string& path, const char* data, int size) {
    BASE_LOG(2, "data is %.*s size is %d\n", data && size > 0 ? size : 0, data ? data : "", size);
    if (!data || size <= 0) {
        BASE_LOG(8, "parameter is err\n");
        return false;
    }
    if (path.empty()) {
        BASE_LOG(8, "open file failed! filename(%s)\n", path.c_str());
        return false;
    }
    // Replaced whole and on the disk before the reboot that usually
    // follows: a kill or power cut leaves the old counts, never none.
    Board::ReplaceResult r = Board::ReplaceFile(path, data, static_cast<size_t>(size), 0644);
    if (r.failed == Board::ReplaceStep::kOpen) {
        BASE_LOG(8, "open file failed! filename(%s)\n", path.c_str());
    } else if (!r.ok()) {
        BASE_LOG(8, "write file(%s) failed! errno(%d)\n", path.c_str(), r.error);
    }
    return r.ok();
}

std::string ExceptionSerialise(const Json::Value& root) {
    return Manager::Internal::ToSavedText(root);
}

}  // namespace

CExceptionProc* CExceptionProc::Instance() {
    static CExceptionProc proc;
    return &proc;
}

CExceptionProc::CExceptionProc() : Base::CLoopThread("ExceptionProc", 1048576, -1) {}

CExceptionProc::~CExceptionProc() {
    m_running.store(false);
    StopThread();
}

bool CExceptionProc::Start() {
    BASE_LOG(2, "tracepoint\n");
    if (m_running.load()) {
        BASE_LOG(2, "ExceptionHandle had started\n");
        return false;
    }
    const char* dir = IDeviceBox::Instance()->GetConfigPath();
    if (!dir) dir = "";
    BASE_LOG(2, "config path(%s)\n", dir);
    if (*dir) {
        std::lock_guard<Base::CMutex> guard(m_lock);
        int n = std::snprintf(m_recordPath, sizeof m_recordPath, "%s/exception_record.cfg", dir);
        // A cut path would name another file: keep none (every fault reboots).
        if (n < 0 || n >= static_cast<int>(sizeof m_recordPath)) m_recordPath[0] = '\0';
    }
    m_running.store(true);
    StartThread();
    return true;
}

bool CExceptionProc::Stop() {
    BASE_LOG(2, "tracepoint\n");
    bool wasRunning = m_running.exchange(false);
    if (wasRunning) {
        StopThread();
    } else {
        BASE_LOG(2, "ExceptionHandle had stopped\n");
    }
    return wasRunning;
}

void CExceptionProc::ThreadProc() {
    // Nothing to do: the thread keeps start and stop symmetrical with the
    // other device services.
    while (m_running.load()) {
        if (WaitSignal(10000) < 0) break;
    }
}

std::string CExceptionProc::RecordPath() {
    std::lock_guard<Base::CMutex> guard(m_lock);
    return m_recordPath;
}

bool CExceptionProc::WriteFile(const char* data, int size) {
    return ExceptionWriteRecordFile(RecordPath(), data, size);
}

bool CExceptionProc::WriteException(const char* name) {
    if (!name || !*name) {
        BASE_LOG(8, "parameter is err\n");
        return false;
    }
    std::lock_guard<Base::CMutex> guard(m_lock);
    const std::string path = m_recordPath;
    Json::Value root(Json::objectValue);
    int previous = 0;
    bool rewrite = true;
    switch (ExceptionReadRecord(path, &root)) {
        case ExceptionRead::kCorrupt:
            Base::CFile::Remove(path.c_str());
            rewrite = false;  // the next occurrence starts a new file
            break;
        case ExceptionRead::kNoFile:
            root = Json::Value(Json::objectValue);
            root[name] = 1;
            break;
        case ExceptionRead::kOk:
            if (root.isMember(name)) {
                previous = ExceptionCount(root[name]);
                int next = std::min(previous + 1, kMaxCount);
                if (next == previous) {
                    rewrite = false;
                } else {
                    root[name] = next;
                }
            } else {
                root[name] = 1;
            }
            break;
    }
    bool written = false;
    if (rewrite) {
        const std::string text = ExceptionSerialise(root);
        written = ExceptionWriteRecordFile(path, text.data(), static_cast<int>(text.size()));
    }
    // A record that could not be written still reboots: the fault is real.
    if (previous < kRebootLimit) Reboot(name);
    return written;
}

bool CExceptionProc::DeleteException(const char* name) {
    if (!name || !*name) {
        BASE_LOG(8, "parameter is err\n");
        return false;
    }
    std::lock_guard<Base::CMutex> guard(m_lock);
    const std::string path = m_recordPath;
    Json::Value root;
    if (ExceptionReadRecord(path, &root) != ExceptionRead::kOk) return false;
    if (!root.isMember(name)) {
        BASE_LOG(2, "%s is not member\n", name);
        return false;
    }
    const Json::Value& current = root[name];
    int count = -1;
    if (JsonReadNumber(current, &count) && count == 0) return false;
    root[name] = 0;
    const std::string text = ExceptionSerialise(root);
    return ExceptionWriteRecordFile(path, text.data(), static_cast<int>(text.size()));
}

bool CExceptionProc::write_reboot_cause(const char* name) {
    if (!name) name = "";
    BASE_LOG(3, "reboot reason(%s)\n", name);
    Base::CFile::TruncateText(kRebootCauseLog, kExceptionLogLimit, kExceptionLogKeep);
    const int fd = ::open(Board::Path(kRebootCauseLog).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    struct stat before;
    if (fd < 0 || ::fstat(fd, &before) != 0) {
        if (fd >= 0) ::close(fd);
        BASE_LOG(8, "open file failed! filename(%s)", kRebootCauseLog);
        return false;
    }
    struct timeval now;
    Board::Clock::WallTimeval(&now);
    time_t seconds = now.tv_sec;
    struct tm local;
    char stamp[32] = "";
    if (localtime_r(&seconds, &local))
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const std::string line = std::string(name) + ":" + stamp + "\n";
    // The line is appended, never written over the lines before it; a
    // line that did not reach the disk is a failure, and a part of it
    // (a full flash) is taken back so the next line starts on its own.
    bool written = Board::WriteAll(fd, line.data(), line.size()) && ::fsync(fd) == 0;
    if (!written && ::ftruncate(fd, before.st_size) != 0) {
        BASE_LOG(8, "ftruncate fail!\n");
    }
    if (::close(fd) != 0) written = false;
    if (!written) BASE_LOG(8, "write file failed! filename(%s)\n", kRebootCauseLog);
    return written;
}

void CExceptionProc::Reboot(const char* name) {
    write_reboot_cause(name);
    RebootSequence();
}

void CExceptionProc::RebootSequence() {
    Board::SyncDisks();
    Board::Clock::SleepUs(kExceptionRebootPauseUs);
    // The watchdog kick is the last resort: should the reboot command not
    // end the system, the watchdog does.
    BASE_LOG(3, "cmdline(%s)\n", "echo 1 > /dev/watchdog");
    Board::WatchdogWrite("1");
    BASE_LOG(3, "cmdline(%s)\n", "reboot");
    Board::RunShell("reboot");
}

}  // namespace Device
