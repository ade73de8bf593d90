#include "tests/support/cloudprobe/cloudprobe_rawrelay.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cloudstream/directstorage/upload/RawDataRelay.h"
#include "src/cg/board/clock.h"
#include "tests/support/cloudprobe/cloudprobe_api.h"

namespace {

struct ProbeRawResult {
    int code;
    std::string path;
};

std::mutex g_rawLock;
std::unique_ptr<CRawDataRelay> g_raw;
std::vector<ProbeRawResult> g_rawResults;

void ProbeRawCallback(int code, void* data, void*) {
    const RawFileInfo* file = static_cast<const RawFileInfo*>(data);
    std::lock_guard<std::mutex> hold(g_rawLock);
    g_rawResults.push_back({code, file ? file->path : ""});
}

void ProbeRawText(char* out, size_t size, const Json::Value& cmd, const char* name) {
    std::snprintf(out, size, "%s", cmd.get(name, "").asString().c_str());
}

}  // namespace

void ProbeRawRelay(const Json::Value& cmd, Json::Value& out) {
    const std::string op = cmd.get("op", "").asString();
    if (op == "start") {
        if (!g_raw) {
            g_raw.reset(new CRawDataRelay());
            g_raw->SetCallback(ProbeRawCallback, nullptr);
        }
        out["ret"] = g_raw->Start();
    } else if (op == "stop") {
        out["ret"] = g_raw ? g_raw->Stop() : false;
    } else if (op == "file") {
        RawFileInfo file{};
        ProbeRawText(file.path, sizeof file.path, cmd, "path");
        ProbeRawText(file.span, sizeof file.span, cmd, "span");
        ProbeRawText(file.begintime, sizeof file.begintime, cmd, "begintime");
        ProbeRawText(file.endtime, sizeof file.endtime, cmd, "endtime");
        ProbeRawText(file.size, sizeof file.size, cmd, "size");
        ProbeRawText(file.res, sizeof file.res, cmd, "res");
        ProbeRawText(file.filetype, sizeof file.filetype, cmd, "filetype");
        ProbeRawText(file.gopnum, sizeof file.gopnum, cmd, "gopnum");
        ProbeRawText(file.staticgopnum, sizeof file.staticgopnum, cmd, "staticgopnum");
        out["ret"] = g_raw ? g_raw->OnFile(&file) : false;
    } else if (op == "results") {
        std::lock_guard<std::mutex> hold(g_rawLock);
        out["results"] = Json::Value(Json::arrayValue);
        for (const ProbeRawResult& r : g_rawResults) {
            Json::Value v;
            v["code"] = r.code;
            v["path"] = r.path;
            out["results"].append(v);
        }
    } else if (op == "counts") {
        out["files"] = g_raw ? g_raw->TakeFileCount() : 0;
        out["fails"] = g_raw ? g_raw->TakeFailCount() : 0;
    } else {
        throw ProbeApiError{"no rawrelay op " + op};
    }
}

void ProbeRawRelayEnd() {
    if (!g_raw) return;
    g_raw->Stop();
    g_raw.reset();
}
