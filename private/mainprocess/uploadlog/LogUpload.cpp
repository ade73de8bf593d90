// The log sender, the card's log collection and the HTTP log upload.
#include "private/mainprocess/uploadlog/LogUpload.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "bases/common/sdk_util.h"
#include "bases/httpc/include/HttpcApi.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/store/ConfigCipher.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "sdk/api/cc_product_records.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/command_runner.h"
#include "src/cg/board/file_write.h"
#include "src/cg/board/product_settings.h"
#include "src/cg/unix/cg_thread.h"
#include "src/cg/unix/cg_time_source.h"

const char kLogUploadBoundary[] = "------------------------ccc04542698cfd28";

namespace {

constexpr int kLogUploadKeyUtcTime = 121;
constexpr int kLogDeviceOpPackLog = 2;
constexpr size_t kLogUploadUrlMax = 511;
constexpr size_t kLogUploadReplyMax = 1024;
constexpr size_t kLogCollectCfgMax = 63;
constexpr int kLogTopLinesMax = 101;
constexpr char kLogSnapshotName[] = "upload_quillsdk.log";
constexpr char kLogArchiveName[] = "camera_log.tar.gz";

// The sender's state. The flags are read by the log-full callback under
// the logger's lock, so they are atomics; the stored request is written
// only while the sending flag is clear and read by the one upload thread.
struct LogSender {
    std::atomic<bool> sending{false};
    std::atomic<bool> snapshotReady{false};
    std::atomic<bool> fromFullLog{false};
    // Set while LogUploadWait joins: a full log starts no upload then.
    std::atomic<bool> waiting{false};
    int server = 0;
    int type = 0;
    char url[kLogUploadUrlMax + 1] = {};
    // The session of the upload under way; the upload's thread lets it go
    // before it clears the sending flag.
    std::shared_ptr<const CloudSessionFace> cloud;
    // The thread records; held for pointer moves only, never while joining
    // or logging, so the log-full callback may take it under the log's lock.
    std::mutex threadMutex;
    cg_thread* thread = nullptr;
    std::vector<cg_thread*> ended;
    // The session a full log is sent to (under threadMutex).
    std::shared_ptr<const CloudSessionFace> fullCloud;
};

LogSender& LogSenderState() {
    static LogSender sender;
    return sender;
}

std::string LogSdkDir() {
    char dir[CG_LOG_DIR_MAX + 2] = {};
    sdk_log_get_dir(dir);
    return dir;
}

std::string LogSdkPath() {
    const std::string dir = LogSdkDir();
    if (dir.empty()) return std::string();
    char name[CG_LOG_NAME_MAX + 2] = {};
    sdk_log_get_name(name);
    return dir + "/" + name;
}

std::string LogSnapshotPath() {
    const std::string dir = LogSdkDir();
    return dir.empty() ? std::string() : dir + "/" + kLogSnapshotName;
}

bool LogFileExists(const std::string& devicePath) {
    struct stat st {};
    return !devicePath.empty() && stat(Board::Path(devicePath).c_str(), &st) == 0;
}

bool LogReadFile(const std::string& devicePath, std::string* out) {
    std::ifstream in(Board::Path(devicePath), std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    *out = text.str();
    return true;
}

// Copies a file whole (the target replaced, never cut); no logging, so the
// log-full callback may use it.
bool LogCopyFile(const std::string& from, const std::string& to) {
    std::string content;
    if (!LogReadFile(from, &content)) return false;
    return Board::ReplaceFile(to, content.data(), content.size(), 0644).ok();
}

void LogRemove(const std::string& devicePath) { unlink(Board::Path(devicePath).c_str()); }

// Removes an archive: unlink, then "rm -f" when it is still there.
void LogRemoveArchive(const std::string& path) {
    SDK_LOG(3, "remove file:%s\n", path.c_str());
    LogRemove(path);
    if (!LogFileExists(path)) return;
    SDK_LOG(8, "cg_file_unlink failed,file[%s] is exist\n", path.c_str());
    Board::RunArgv({"rm", "-f", Board::Path(path)});
    if (LogFileExists(path)) SDK_LOG(8, "system remove failed,file[%s] is exist\n", path.c_str());
}

std::string LogSdkUploadPath() {
    return LogSenderState().snapshotReady.load() ? LogSnapshotPath() : LogSdkPath();
}

bool LogRunTar(const char* flags, const std::string& archive, const std::string& app,
               const std::string& sdk) {
    Board::RunArgv({"tar", flags, Board::Path(archive), Board::Path(app), Board::Path(sdk)});
    return GetLocalFileSize(archive.c_str()) > 0;
}

// Both logs in one archive; the SDK log alone when either is missing or
// the archive cannot be made.
std::string LogPackFiles() {
    char app[CC_PACK_LOG_PATH_SIZE] = {};
    PackAppLogs(app);
    const std::string sdk = LogSdkUploadPath();
    SDK_LOG(3, "app log path:%s, sdk_log_path:%s\n", app, sdk.c_str());
    if (GetLocalFileSize(app) < 1 || GetLocalFileSize(sdk.c_str()) < 1) return sdk;
    const std::string archive = LogSdkDir() + "/" + kLogArchiveName;
    SDK_LOG(3, "execute cmd:tar -zcvf %s %s %s \n", archive.c_str(), app, sdk.c_str());
    if (LogRunTar("-zcvf", archive, app, sdk)) return archive;
    SDK_LOG(3, "pack file failed, try execute cmd:tar -cvf %s %s %s\n", archive.c_str(), app,
            sdk.c_str());
    if (LogRunTar("-cvf", archive, app, sdk)) return archive;
    return sdk;
}

// Whether an upload the log-full callback started may go on: the stored
// "utctime" is the end of the upload window (-1 when missing: closed).
bool LogFullUploadInTime() {
    char text[32] = {};
    const int until =
        core_settings().getParamText(kLogUploadKeyUtcTime, text, sizeof text) == 0 ? std::atoi(text) : -1;
    const int64_t now = Board::Clock::WallUs() / 1000000;
    std::printf("utctime:%d util_current_utc_time_s:%d g_inSendProc:%d\n", until,
                static_cast<int>(now), 1);
    if (now >= until) {
        std::printf("time is old\n");
        return false;
    }
    return true;
}

void LogSendProc(cg_thread*, void*) {
    LogSender& s = LogSenderState();
    bool go = true;
    if (s.fromFullLog.exchange(false) && !LogFullUploadInTime()) {
        LogRemove(LogSnapshotPath());
        go = false;
    }
    std::string path;
    if (go) {
        if (s.type == 2) {
            path = LogSdkUploadPath();
        } else if (s.type == 1) {
            char app[CC_PACK_LOG_PATH_SIZE] = {};
            if (PackAppLogs(app)) path = app;
        } else if (s.type == 3) {
            path = LogPackFiles();
        }
    }
    if (go && (path.empty() || GetLocalFileSize(path.c_str()) < 1)) {
        SDK_LOG(8, "pack log error\n");
    } else if (go) {
        SDK_LOG(3, "start to upload log:%s\n", path.c_str());
        int ret = 0;
        if (s.server == 0) ret = s.cloud->send_log_file(path.c_str());
        if (s.server == 2) ret = ThirdPartLogSendByHttpc(path.c_str(), s.url);
        if (ret != 0) SDK_LOG(8, "upload log %s failed: %d\n", path.c_str(), ret);
        if (path.find(".tar") != std::string::npos) LogRemoveArchive(path);
    }
    s.snapshotReady = false;
    s.cloud.reset();
    s.sending = false;
}

// Runs under the logger's lock: the registered session is copied as a
// pointer under the thread-record lock.
void LogFullThunk() {
    LogSender& s = LogSenderState();
    std::shared_ptr<const CloudSessionFace> cloud;
    {
        std::lock_guard<std::mutex> lock(s.threadMutex);
        cloud = s.fullCloud;
    }
    LogFullUploadCallback(cloud);
}

// Adds the form's header lines to the POST.
int LogUploadHeaders(HttpcSession* session, void*) {
    std::string type = "multipart/form-data; boundary=";
    type += kLogUploadBoundary;
    if (http_add_header(session, 0, "Accept", "*/*") < 0) return -1;
    return http_add_header(session, 0, "Content-Type", type.c_str()) < 0 ? -1 : 0;
}

void LogBodyField(std::string* body, const char* name, const char* fileName,
                  const std::string& value) {
    *body += "--";
    *body += kLogUploadBoundary;
    *body += "\r\nContent-Disposition: form-data; name=\"";
    *body += name;
    *body += "\"";
    if (fileName) {
        *body += "; filename=\"";
        *body += fileName;
        *body += "\"\r\nContent-Type: application/octet-stream";
    }
    *body += "\r\n\r\n";
    *body += value;
    *body += "\r\n";
}

// Writes every line of a command's output to a file on the card (at most
// maxLines pieces of up to 1023 characters; 0: all).
void LogCommandToFile(const std::vector<std::string>& argv, const std::string& target,
                      int maxLines) {
    Board::CommandPipe pipe;
    std::string out;
    if (pipe.OpenArgv(argv, "r")) {
        char line[1024];
        int lines = 0;
        while ((maxLines == 0 || lines < maxLines) && std::fgets(line, sizeof line, pipe.Stream())) {
            out += line;
            ++lines;
        }
        pipe.Close();
    }
    if (!Board::ReplaceFile(target, out.data(), out.size(), 0644).ok())
        SDK_LOG(8, "cannot write %s\n", target.c_str());
}

int LogToday() {
    timeval tv{};
    system_time_gettimeofday(&tv, nullptr);
    const time_t seconds = tv.tv_sec;
    tm local{};
    localtime_r(&seconds, &local);
    return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

}  // namespace

void LogUploadRegisterFullCallback(const CloudSessionFace& cloud) {
    std::shared_ptr<const CloudSessionFace> kept = std::make_shared<const CloudSessionFace>(cloud);
    LogSender& s = LogSenderState();
    {
        std::lock_guard<std::mutex> lock(s.threadMutex);
        // The session it replaces is let go outside the lock.
        kept.swap(s.fullCloud);
    }
    sdk_log_set_full_callback(LogFullThunk);
}

namespace {

// Joins ended upload threads, never under a lock: joining logs.
void LogJoinThreads(const std::vector<cg_thread*>& threads) {
    for (cg_thread* t : threads) {
        cg_thread_join(t);
        cg_thread_destroy(t);
    }
}

// Starts the upload thread. The log-full callback runs under the logger's
// lock and so must not join (the ended thread's records go to the next
// caller that may).
bool LogStartUpload(const std::shared_ptr<const CloudSessionFace>& cloud, int server, const char* url, int type,
                    bool mayJoin) {
    LogSender& s = LogSenderState();
    bool idle = false;
    if (!s.sending.compare_exchange_strong(idle, true)) {
        SDK_LOG(3, "already in sending process\n");
        return false;
    }
    SDK_LOG(3, "start to upload log to server:%d, logtype:%d\n", server, type);
    s.server = server;
    s.type = type;
    s.cloud = cloud;
    if (url && url[0]) std::snprintf(s.url, sizeof s.url, "%s", url);
    cg_thread* created = nullptr;
    if (cg_thread_create(&created, CG_THREAD_MIN_STACK, LogSendProc, nullptr, "LOG_SEND") != CG_OK) {
        s.cloud.reset();
        s.fromFullLog = false;
        s.sending = false;
        return false;
    }
    std::vector<cg_thread*> ended;
    {
        std::lock_guard<std::mutex> lock(s.threadMutex);
        // The previous upload has cleared the flag: its thread is ending.
        if (s.thread) s.ended.push_back(s.thread);
        s.thread = created;
        if (mayJoin) ended.swap(s.ended);
    }
    LogJoinThreads(ended);
    return true;
}

}  // namespace

int UploadLogToServer(const CloudSessionFace& cloud, int server, const char* url, int type) {
    LogStartUpload(std::make_shared<const CloudSessionFace>(cloud), server, url, type, true);
    return 1;
}

void LogUploadWait() {
    LogSender& s = LogSenderState();
    // A join logs, and a line that fills the log would start another
    // upload: none starts from a full log while this waits, and one that
    // began before is joined on the next pass.
    s.waiting = true;
    for (;;) {
        std::vector<cg_thread*> threads;
        {
            std::lock_guard<std::mutex> lock(s.threadMutex);
            threads.swap(s.ended);
            if (s.thread) threads.push_back(s.thread);
            s.thread = nullptr;
        }
        if (threads.empty()) {
            if (!s.sending.load()) break;
            std::this_thread::yield();  // an upload between its flag and its record
            continue;
        }
        LogJoinThreads(threads);
    }
    s.waiting = false;
}

void LogUploadEnd() {
    // Taken under the logger's lock: no full-log callback runs past this.
    sdk_log_set_full_callback(nullptr);
    LogSender& s = LogSenderState();
    std::shared_ptr<const CloudSessionFace> registered;
    {
        std::lock_guard<std::mutex> lock(s.threadMutex);
        registered.swap(s.fullCloud);
    }
    LogUploadWait();
}

int PackAppLogs(char* buffer) {
    buffer[0] = '\0';
    if (device_callback_call(kLogDeviceOpPackLog, buffer) != 0) return 0;
    buffer[CC_PACK_LOG_PATH_SIZE - 1] = '\0';
    if (!buffer[0] || !LogFileExists(buffer)) {
        SDK_LOG(3, "pack userfile failed: %s\n", buffer);
        return 0;
    }
    SDK_LOG(3, "pack userfile: %s\n", buffer);
    return 1;
}

// Runs under the logger's lock: no lock of its own and no parameter read.
int LogFullUploadCallback(const std::shared_ptr<const CloudSessionFace>& cloud) {
    LogSender& s = LogSenderState();
    if (!cloud) return 1;
    if (s.sending.load()) {
        std::printf("send is running\n");
        return 1;
    }
    if (s.waiting.load()) return 1;
    const std::string snapshot = LogSnapshotPath();
    if (snapshot.empty()) return 1;
    LogRemove(snapshot);
    if (!LogCopyFile(LogSdkPath(), snapshot)) return 1;
    s.snapshotReady = true;
    s.fromFullLog = true;
    if (!LogStartUpload(cloud, 0, nullptr, 3, false)) s.fromFullLog = false;
    return 1;
}

std::string LogUploadBody(const std::string& deviceId, const std::string& productKey,
                          const std::string& content) {
    std::string body;
    body.reserve(content.size() + 1024);
    LogBodyField(&body, "deviceId", nullptr, deviceId);
    LogBodyField(&body, "productKey", nullptr, productKey);
    LogBodyField(&body, "file", kLogArchiveName, content);
    body += "--";
    body += kLogUploadBoundary;
    body += "--\r\n";
    return body;
}

int ThirdPartLogSendByHttpc(const char* path, const char* url) {
    const std::string target =
        url && url[0] ? std::string(url) : Board::ProductSetting("log_upload_url");
    char shown[512];
    httpc_url_for_log(target.c_str(), shown, sizeof shown);
    SDK_LOG(3, "log_path_file:%s, upload url:%s\n", path ? path : "", shown);
    std::string content;
    if (!path || !LogReadFile(path, &content)) {
        SDK_LOG(8, "fopen fail\n");
        return -1;
    }
    SDK_LOG(3, "logfilelen:%d\n", static_cast<int>(content.size()));
    if (content.empty()) {
        SDK_LOG(8, "fread fail\n");
        return -1;
    }
    if (target.empty()) return -1;
    char productKey[128] = {};
    info_get_product_key(productKey, sizeof productKey);
    const std::string body = LogUploadBody(info_get_device_id(), productKey, content);
    std::memset(productKey, 0, sizeof productKey);
    SDK_LOG(3, "s_content_len: %d\n", static_cast<int>(body.size()));
    char reply[kLogUploadReplyMax + 1] = {};
    const int ret = http_inf_post(target.c_str(), body.data(), static_cast<uint32_t>(body.size()),
                                  LogUploadHeaders, nullptr, reply, sizeof reply);
    return LogUploadReplyResult(reply, ret);
}

int LogUploadReplyResult(const char* reply, int postResult) {
    Internal::Json::Value json;
    if (!reply || !JsonParseText(reply, std::strlen(reply), &json)) return postResult;
    SDK_LOG(3, "json(%s)\n", reply);
    int code = 0;
    return JsonReadNumber(JsonMember(json, "code"), &code) && code == 200 ? 0 : postResult;
}

int LogCollectDate(const char* text, size_t length) {
    if (!text || length < 1 || length > kLogCollectCfgMax) return -1;
    std::string stored(kConfigCipherPrefix);
    stored.append(text, length);
    std::string plain;
    if (!ConfigCipherDecipherValue(stored, &plain)) return -1;
    if (plain.size() != 8) return -1;
    int date = 0;
    for (char c : plain) {
        if (c < '0' || c > '9') return -1;
        date = date * 10 + (c - '0');
    }
    return date;
}

int StartLogCollect() {
    char sd[256] = {};
    info_get_sdcard_path(sd, sizeof sd);
    if (!sd[0]) return 0;
    const std::string dir = sd;
    const std::string cfg = dir + "/log_collect.cfg";
    if (!LogFileExists(cfg)) return 0;
    SDK_LOG(3, "log_collect_path_file:%s\n", cfg.c_str());
    const int fd = open(Board::Path(cfg).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    flock(fd, LOCK_SH);
    struct stat st {};
    fstat(fd, &st);
    SDK_LOG(3, "encodedatalen:%d\n", static_cast<int>(st.st_size));
    char text[kLogCollectCfgMax + 1] = {};
    const bool sized = st.st_size >= 1 && st.st_size <= static_cast<off_t>(kLogCollectCfgMax);
    const ssize_t got = sized ? read(fd, text, static_cast<size_t>(st.st_size)) : -1;
    close(fd);
    if (!sized || got != st.st_size) return 0;
    const int date = LogCollectDate(text, static_cast<size_t>(got));
    SDK_LOG(3, "decodedata:%d\n", date);
    const int today = LogToday();
    SDK_LOG(3, "systemyymmdd:%d\n", today);
    if (date < today) return 0;
    const std::string sdk = LogSdkPath();
    if (sdk.empty()) {
        SDK_LOG(8, "no log files\n");
        return 0;
    }
    SDK_LOG(3, "start to copy %s to %s\n", sdk.c_str(), (dir + "/camerasdk.log").c_str());
    if (!LogCopyFile(sdk, dir + "/camerasdk.log")) SDK_LOG(8, "copy %s failed\n", sdk.c_str());
    SDK_LOG(3, "start to GetIfconfigInfo\n");
    LogCommandToFile({"ifconfig"}, dir + "/ifconfig.cfg", 0);
    SDK_LOG(3, "start to GetFreeInfo\n");
    LogCommandToFile({"free"}, dir + "/free.cfg", 0);
    SDK_LOG(3, "start to GetTopInfo\n");
    LogCommandToFile({"top", "-b", "-n", "1"}, dir + "/top.cfg", kLogTopLinesMax);
    SDK_LOG(3, "end\n");
    return 0;
}
