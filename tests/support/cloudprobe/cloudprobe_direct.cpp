#include "tests/support/cloudprobe/cloudprobe_direct.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "bases/httpc/include/Httpc.h"
#include "cloudstream/directstorage/RawDataRecords.h"
#include "cloudstream/directstorage/upload/RawDataUpload.h"
#include "tests/support/cloudprobe/cloudprobe_api.h"

namespace {

struct ProbeDirectResult {
    int code;
    bool record;
    RawUploadResult result;
};

std::mutex g_directLock;
RawDataUploader* g_direct = nullptr;
std::vector<ProbeDirectResult> g_directResults;

void ProbeDirectCallback(int code, void* data, void*) {
    ProbeDirectResult r{code, data != nullptr, {}};
    if (data) r.result = *static_cast<const RawUploadResult*>(data);
    std::lock_guard<std::mutex> hold(g_directLock);
    g_directResults.push_back(r);
}

RawDataUploader* ProbeDirectNeed() {
    if (!g_direct) throw ProbeApiError{"no direct uploader"};
    return g_direct;
}

}  // namespace

void ProbeDirectUpload(const Json::Value& cmd, Json::Value& out) {
    const std::string op = cmd.get("op", "").asString();
    if (op == "create") {
        ProbeDirectUploadEnd();
        g_direct = RawDataUploadCreate(cmd.get("provider", 1).asInt(), ProbeDirectCallback, nullptr);
        out["ret"] = g_direct != nullptr;
    } else if (op == "param") {
        RawDataUploadSetParam(ProbeDirectNeed(), cmd.get("type", 0).asInt(), cmd.get("key", "").asCString(),
                              cmd.get("value", "").asCString(), 1, cmd.get("ca", "").asCString());
    } else if (op == "file") {
        RawFileRecord file{};
        std::snprintf(file.path, sizeof file.path, "%s", cmd.get("path", "").asCString());
        file.span = cmd.get("span", 0).asUInt();
        file.endtime = cmd.get("endtime", 0).asInt64();
        RawDataUploadOnFile(ProbeDirectNeed(), &file, cmd.get("target", 0).asInt());
    } else if (op == "results") {
        std::lock_guard<std::mutex> hold(g_directLock);
        out["results"] = Json::Value(Json::arrayValue);
        for (const ProbeDirectResult& r : g_directResults) {
            Json::Value v;
            v["code"] = r.code;
            if (r.record) {
                v["objectKey"] = r.result.objectKey;
                v["rawdatapath"] = r.result.rawdatapath;
                v["encodeType"] = r.result.encodeType;
                v["key"] = r.result.key;
            }
            out["results"].append(v);
        }
    } else if (op == "status") {
        out["status"] = RawDataUploadGetStatus(ProbeDirectNeed());
    } else if (op == "destroy") {
        ProbeDirectUploadEnd();
    } else {
        throw ProbeApiError{"no directupload op " + op};
    }
}

void ProbeIpv6First(const Json::Value& cmd, Json::Value& out) {
    if (cmd.isMember("flag")) httpc_set_ipv6_first(cmd["flag"].asInt());
    out["flag"] = httpc_get_ipv6_first();
}

void ProbeDirectUploadEnd() {
    RawDataUploadDestroy(g_direct);
    g_direct = nullptr;
}
