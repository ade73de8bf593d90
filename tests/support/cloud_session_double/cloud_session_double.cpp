#include "tests/support/cloud_session_double/cloud_session_double.h"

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

}  // extern "C"
