#include "cloudstream/relay/StreamHelpers.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include <json/writer.h>

#include "bases/common/crypto_wrappers.h"
#include "bases/common/sdk_log.h"
#include "cloudstream/config/StreamLimits.h"
#include "cloudstream/devicelog/IWorkLogManager.h"
#include "src/cg/unix/cg_file.h"

cg_thread* rtsp_thread_create(cg_thread_fn fn, void* arg, const char* name, size_t stackSize) {
    if (!fn) return nullptr;
    cg_thread* thread = nullptr;
    if (cg_thread_create(&thread, stackSize ? stackSize : static_cast<size_t>(kDefaultWorkerStack),
                         fn, arg, name ? name : "") != CG_OK) {
        SDK_LOGLN(8, "streamMgr: create thread failed.");
        if (thread) cg_thread_destroy(thread);
        return nullptr;
    }
    return thread;
}

void rtsp_thread_destroy(cg_thread* thread) {
    if (!thread) return;
    cg_thread_join(thread);
    cg_thread_destroy(thread);
}

void Md5HexString(const char* text, char out[33]) {
    const char* t = text ? text : "";
    if (!Crypto::Md5Hex(t, std::strlen(t), out)) out[0] = '\0';
}

std::string StyledJsonText(const Internal::Json::Value& value) {
    Internal::Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    return Internal::Json::writeString(builder, value) + "\n";
}

std::string FormatTimeMs(int64_t ms) {
    if (ms <= kStreamFirstValidWallMs) return std::string();
    time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm tm;
    if (!localtime_r(&seconds, &tm)) return std::string();
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

int ParseCloudIniFile(const char* path, const char* key, char out[kCloudIniValueSize]) {
    if (!path || !key || !out) return 0;
    out[0] = '\0';
    cg_file* file = nullptr;
    if (cg_file_open(&file, path, CG_FILE_MODE_READ) != CG_OK || !file) {
        SDK_LOGLN(8, "can not open cloud ini file:%s.", path);
        return 0;
    }
    char line[kCloudIniValueSize];
    int found = 0;
    while (cg_file_gets(file, line, sizeof(line))) {
        const char* eq = std::strchr(line, '=');
        if (!eq || !std::strstr(line, key)) continue;
        const char* value = eq + 1;
        while (*value == ' ' || *value == '\t') ++value;
        std::snprintf(out, kCloudIniValueSize, "%s", value);
        // Host names end at their top-level domain; what follows is noise.
        if (char* cn = std::strstr(out, "cn")) {
            cn[2] = '\0';
        } else if (char* com = std::strstr(out, "com")) {
            com[3] = '\0';
        }
        SDK_LOGLN(2, "read inifile, %s = %s.", key, out);
        found = 1;
        break;
    }
    cg_file_close(file);
    return found;
}

void GetStractFromMsg(const RelayMessage* message, const char* module, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    BrookStream::IWorkLogManager* log = BrookStream::GetWorkLogManager(0);
    if (!log) return;
    const char* requestId = nullptr;
    if (message && message->has_work_log && message->work_log.requestid &&
        message->work_log.requestid[0]) {
        requestId = message->work_log.requestid;
        SDK_LOG(2, "receive relay msg with requestid %s\n", requestId);
    }
    log->MakeActionId(requestId, module, out, size);
}
