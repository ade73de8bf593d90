#include "tests/support/cloud_session_double/cloud_session_double.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

namespace TestSupport {

CCloudSessionDouble& CCloudSessionDouble::Instance() {
    static CCloudSessionDouble instance;
    return instance;
}

std::vector<CloudCall> CCloudSessionDouble::Calls() {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
}

std::vector<CloudCall> CCloudSessionDouble::CallsOf(const std::string& fn) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<CloudCall> out;
    for (const CloudCall& call : calls_) {
        if (call.fn == fn) out.push_back(call);
    }
    return out;
}

void CCloudSessionDouble::ScriptResults(const std::string& fn, const std::vector<int>& results) {
    std::lock_guard<std::mutex> hold(mutex_);
    scripts_[fn].assign(results.begin(), results.end());
}

StreamCallbackParam CCloudSessionDouble::HostCallbacks() {
    std::lock_guard<std::mutex> hold(mutex_);
    return callbacks_;
}

void CCloudSessionDouble::Reset() {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.clear();
    scripts_.clear();
    callbacks_ = StreamCallbackParam{};
    talkPeer_.clear();
}

void CCloudSessionDouble::SetTalkPeer(const std::string& peer) {
    std::lock_guard<std::mutex> hold(mutex_);
    talkPeer_ = peer;
}

std::string CCloudSessionDouble::TalkPeer() {
    std::lock_guard<std::mutex> hold(mutex_);
    return talkPeer_;
}

int CCloudSessionDouble::NextRequestId() {
    std::lock_guard<std::mutex> hold(mutex_);
    return ++requestId_;
}

int CCloudSessionDouble::Record(const char* fn, std::vector<std::string> args, int usual) {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.push_back(CloudCall{fn, std::move(args)});
    auto script = scripts_.find(fn);
    if (script == scripts_.end() || script->second.empty()) return usual;
    const int result = script->second.front();
    script->second.pop_front();
    return result;
}

void CCloudSessionDouble::KeepCallbacks(const StreamCallbackParam& callbacks) {
    std::lock_guard<std::mutex> hold(mutex_);
    callbacks_ = callbacks;
}

}  // namespace TestSupport

using TestSupport::CCloudSessionDouble;

extern "C" {

// The library answers the number of sessions; the double has one.
int Brook_Stream_SetCallbackParam(const StreamCallbackParam* callbacks) {
    CCloudSessionDouble& lib = CCloudSessionDouble::Instance();
    if (callbacks) lib.KeepCallbacks(*callbacks);
    return lib.Record(__func__, {callbacks ? "record" : "null"}, callbacks ? 1 : 0);
}

int Brook_Stream_ResetWorkLog(int workLog) {
    return CCloudSessionDouble::Instance().Record(__func__, {std::to_string(workLog)}, 1);
}

// Settings whose value is one byte; the double reads the others as int32.
static bool CloudByteSetting(int type) {
    return type == 3 || type == 10 || type == 23 || type == 30 || type == 40 || type == 48;
}

// Arguments: type, the value (decimal), channel.
int Brook_Stream_SetRunningConfig(int type, void* value, int channel) {
    long long v = 0;
    if (value && CloudByteSetting(type)) {
        v = *static_cast<uint8_t*>(value);
    } else if (value) {
        int32_t word = 0;
        std::memcpy(&word, value, sizeof word);
        v = word;
    }
    return CCloudSessionDouble::Instance().Record(
        __func__, {std::to_string(type), value ? std::to_string(v) : "null", std::to_string(channel)},
        0);
}

// Arguments: type, action, time in ms, channel, notify, extra value.
int Brook_Stream_SetEvent(int type, int action, int64_t timeMs, int channel, int notify, int extra,
                          void*, int, const char*) {
    return CCloudSessionDouble::Instance().Record(
        __func__,
        {std::to_string(type), std::to_string(action), std::to_string(timeMs), std::to_string(channel),
         std::to_string(notify), std::to_string(extra)},
        0);
}

// Writes "<action>:<n>"; arguments: the action.
int Brook_Stream_MakeActionId(int, const char* action, char* buffer, int size) {
    CCloudSessionDouble& lib = CCloudSessionDouble::Instance();
    if (buffer && size > 0)
        std::snprintf(buffer, static_cast<size_t>(size), "%s:%d", action ? action : "", lib.NextRequestId());
    return lib.Record(__func__, {action ? action : ""}, buffer && size > 0 ? 0 : BROOK_ERR_BAD_ARG);
}

// Arguments: work log, level, action id, action word, the message.
int Brook_Stream_WriteWorkLog(int log, int level, const char* actionId, const char* word,
                              const char* format, ...) {
    char message[256] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format ? format : "", args);
    va_end(args);
    return CCloudSessionDouble::Instance().Record(
        __func__, {std::to_string(log), std::to_string(level), actionId ? actionId : "", word ? word : "", message},
        0);
}

// Type 3 writes the talk peer (the core's buffers hold 256 bytes); arguments: type.
int Brook_Stream_QueryInfo(int type, void*, void* out) {
    CCloudSessionDouble& lib = CCloudSessionDouble::Instance();
    const bool answered = type == 3 && out;
    if (answered) std::snprintf(static_cast<char*>(out), 256, "%s", lib.TalkPeer().c_str());
    return lib.Record(__func__, {std::to_string(type)}, answered ? 0 : BROOK_ERR_FAIL);
}

// Arguments: target, text, request flag, reply flag, type.
int Brook_Stream_SendXMPPMessage(const char* source, const char* text, int request, uint8_t reply,
                                 int type) {
    return CCloudSessionDouble::Instance().Record(
        __func__,
        {source ? source : "", text ? text : "", std::to_string(request), std::to_string(reply),
         std::to_string(type)},
        0);
}

}  // extern "C"
