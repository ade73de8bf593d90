// coreprobe: runs one camera core entry point named on the command line on
// the board named by PELUX_ROOT and prints its result as one JSON line.
// The core log goes to the board's "/tmp/camerasdk.log".
//
//   coreprobe [--dir DIR] store get INDEX
//   coreprobe [--dir DIR] store set INDEX VALUE
//   coreprobe [--dir DIR] store reset
//   coreprobe [--dir DIR] store resetall
//   coreprobe [--dir DIR] store batch '[[INDEX, VALUE], ...]'
//   coreprobe [--dir DIR] store loop INDEX    (sets 1, 2, 3 ... until killed)
//   coreprobe [--dir DIR] caps show|report ... (coreprobe_caps.h)
//   coreprobe [--dir DIR] web run REQUEST '{...}' (coreprobe_web.h)
//   coreprobe [--dir DIR] lookup run WHAT '{...}' (coreprobe_lookup.h)
//   coreprobe [--dir DIR] qr scan|direct ... (coreprobe_qr.h)
//   coreprobe [--dir DIR] ap run PORT '{...}' (coreprobe_ap.h)
//   coreprobe [--dir DIR] msg run '[[KIND, TEXT], ...]' (coreprobe_msg.h)
//   coreprobe play URL TIMES TYPE (coreprobe_play.h)
//   coreprobe [--dir DIR] bridge suspend PING WAKEUP SERVERS
//       (the texts arrive as the cloud library's notices 38 and 39, the
//       servers as key 21; then the bridge's Suspend)
//
// DIR is the configuration directory (default "/etc/conf"). Every store
// command runs the store's Init first; its result is "init". Every command
// runs beside one Core handed the probe's recording session, whose members
// (device record, registration, bridge) are the ones the flat functions
// reach; the answer is printed once the Core is dropped, so it is the last
// line. Later features add their commands to kProbeCommands.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/StreamCallbacks.h"
#include "private/mainprocess/StreamProcess.h"
#include "private/mainprocess/sdcard/sdcard_recorder_face.h"
#include "tests/support/filterless_core.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/coreprobe/coreprobe_ap.h"
#include "tests/support/coreprobe/coreprobe_apply.h"
#include "tests/support/coreprobe/coreprobe_caps.h"
#include "tests/support/coreprobe/coreprobe_lookup.h"
#include "tests/support/coreprobe/coreprobe_msg.h"
#include "tests/support/coreprobe/coreprobe_play.h"
#include "tests/support/coreprobe/coreprobe_qr.h"
#include "tests/support/coreprobe/coreprobe_web.h"

namespace {

using Args = std::vector<std::string>;

void ProbePrint(const Json::Value& value) {
    std::string text;
    JsonToString(text, value);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

int ProbeFail(const std::string& why) {
    Json::Value out;
    out["error"] = why;
    ProbePrint(out);
    return 2;
}

bool ProbeIndex(const std::string& text, int* index) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end) return false;
    *index = static_cast<int>(value);
    return true;
}

// A value for the key from a JSON value or text.
ConfigParamRecord ProbeRecord(int index, const Json::Value& value) {
    const std::string text = value.isString() ? value.asString() : JsonToString(value);
    return ConfigFileStore::RecordFromText(index, text.c_str());
}

// The output of GetParamEx as JSON.
Json::Value ProbeValue(int index, const char* out) {
    switch (kConfigFileKeys[index].type) {
    case kConfigTypeBool:
        return Json::Value(static_cast<int>(*reinterpret_cast<const uint8_t*>(out)));
    case kConfigTypeInt:
        return Json::Value(*reinterpret_cast<const int32_t*>(out));
    case kConfigTypeInt64:
        return Json::Value(static_cast<Json::Int64>(*reinterpret_cast<const int64_t*>(out)));
    default:
        return Json::Value(out);
    }
}

int StoreGet(const Args& args, Json::Value* out, TestSupport::CRecordingCloudSession&) {
    int index = 0;
    if (args.size() != 1 || !ProbeIndex(args[0], &index)) return ProbeFail("get INDEX");
    alignas(8) char value[kConfigStringMax + 1] = {};
    const int ret = ConfigFileGetOps()->GetParamEx(index, value, sizeof value);
    (*out)["result"] = ret;
    if (ret == 0) (*out)["value"] = ProbeValue(index, value);
    return 0;
}

int StoreSet(const Args& args, Json::Value* out, TestSupport::CRecordingCloudSession&) {
    int index = 0;
    if (args.size() != 2 || !ProbeIndex(args[0], &index)) return ProbeFail("set INDEX VALUE");
    const bool isText =
        index >= 0 && index < CONFIG_PARAM_COUNT && kConfigFileKeys[index].type == kConfigTypeString;
    ConfigParamRecord record = ProbeRecord(index, Json::Value(args[1]));
    // Texts go whole: the store cuts them, not the probe.
    const void* value = isText ? static_cast<const void*>(args[1].c_str()) : &record.value;
    (*out)["result"] = ConfigFileGetOps()->SetParam(index, value, 0);
    return 0;
}

int StoreReset(const Args& args, Json::Value* out, TestSupport::CRecordingCloudSession&) {
    if (!args.empty()) return ProbeFail("reset");
    (*out)["result"] = ConfigFileGetOps()->Reset();
    return 0;
}

int StoreResetAll(const Args& args, Json::Value* out, TestSupport::CRecordingCloudSession& cloud) {
    if (!args.empty()) return ProbeFail("resetall");
    ConfigFileGetOps()->ResetAllFiles();
    Json::Value calls(Json::arrayValue);
    for (const auto& call : cloud.Calls()) {
        Json::Value one;
        one["fn"] = call.fn;
        for (const auto& arg : call.args) one["args"].append(arg);
        calls.append(one);
    }
    (*out)["calls"] = calls;
    return 0;
}

int StoreBatch(const Args& args, Json::Value* out, TestSupport::CRecordingCloudSession&) {
    Json::Value list;
    if (args.size() != 1 || !JsonParseText(args[0], &list) || !list.isArray()) {
        return ProbeFail("batch '[[INDEX, VALUE], ...]'");
    }
    std::vector<ConfigParamRecord> records;
    for (const Json::Value& pair : list) {
        if (!pair.isArray() || pair.size() != 2 || !pair[0].isInt()) {
            return ProbeFail("batch entries are [INDEX, VALUE]");
        }
        records.push_back(ProbeRecord(pair[0].asInt(), pair[1]));
    }
    (*out)["result"] =
        ConfigFileGetOps()->SetParams(records.data(), static_cast<int>(records.size()));
    return 0;
}

// Each value is announced before it is set and reported after.
int StoreLoop(const Args& args, Json::Value*, TestSupport::CRecordingCloudSession&) {
    int index = 0;
    if (args.size() != 1 || !ProbeIndex(args[0], &index) || index < 0 ||
        index >= CONFIG_PARAM_COUNT) {
        return ProbeFail("loop INDEX");
    }
    for (int64_t n = 1;; ++n) {
        std::string text = std::to_string(n);
        // Texts change their length, so files grow and shrink.
        text.append(static_cast<size_t>(n % 97), 'x');
        Json::Value line;
        line["try"] = static_cast<Json::Int64>(n);
        ProbePrint(line);
        int ret;
        if (kConfigFileKeys[index].type == kConfigTypeString) {
            ret = ConfigFileGetOps()->SetParam(index, text.c_str(), 0);
        } else {
            ConfigParamRecord record = ProbeRecord(index, Json::Value(static_cast<Json::Int64>(n)));
            ret = ConfigFileGetOps()->SetParam(index, &record.value, 0);
        }
        Json::Value done;
        done["done"] = static_cast<Json::Int64>(n);
        done["result"] = ret;
        ProbePrint(done);
    }
}

std::string ProbeHex(const uint8_t* data, int length) {
    std::string out;
    char byte[3];
    for (int i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", data[i]);
        out += byte;
    }
    return out;
}

int BridgeSuspend(const Args& args, Json::Value* out, TestSupport::CRecordingCloudSession&) {
    if (args.size() != 3) return ProbeFail("suspend PING WAKEUP SERVERS");
    const StreamProcessOps* ops = StreamProcessGetOps();
    SetConfigCb(38, const_cast<char*>(args[0].c_str()));
    SetConfigCb(39, const_cast<char*>(args[1].c_str()));
    ConfigFileGetOps()->SetParam(CONFIG_KEEPLIVESERVER, args[2].c_str(), 0);
    StreamKeepAlive record{};
    (*out)["result"] = ops->Suspend(&record);
    (*out)["ping"] = ProbeHex(record.pingData, record.pingLength);
    (*out)["wakeup"] = ProbeHex(record.wakeupData, record.wakeupLength);
    Json::Value servers(Json::arrayValue);
    for (int i = 0; i < record.serverCount; ++i) {
        Json::Value server(Json::arrayValue);
        server.append(record.servers[i].address);
        server.append(record.servers[i].port);
        servers.append(server);
    }
    (*out)["servers"] = servers;
    return 0;
}

struct ProbeCommand {
    const char* group;
    const char* name;
    int (*run)(const Args& args, Json::Value* out, TestSupport::CRecordingCloudSession& cloud);
};

const ProbeCommand kProbeCommands[] = {
    {"store", "get", StoreGet},         {"store", "set", StoreSet},
    {"store", "reset", StoreReset},     {"store", "resetall", StoreResetAll},
    {"store", "batch", StoreBatch},     {"store", "loop", StoreLoop},
    {"caps", "show", CapsShow},
    {"caps", "report", CapsReport},
    {"web", "run", WebRun},
    {"lookup", "run", LookupRun},
    {"qr", "scan", QrScan},
    {"qr", "direct", QrDirect},
    {"ap", "run", ApRun},
    {"bridge", "suspend", BridgeSuspend},
    {"apply", "run", ApplyRun},
    {"msg", "run", MsgRun},
};

// Runs the command named in args beside the living Core: its exit code,
// its answer in *out (left null when it printed its own failure).
int ProbeRun(const Args& args, const std::string& dir, TestSupport::CRecordingCloudSession& cloud,
             Json::Value* out) {
    if (args[0] == "play") {
        PlayRun(Args(args.begin() + 1, args.end()), out);
        return out->isMember("error") ? 2 : 0;
    }
    for (const ProbeCommand& command : kProbeCommands) {
        if (args[0] != command.group || args[1] != command.name) continue;
        // The settings commands read the store too (token, card status).
        if (std::strcmp(command.group, "store") == 0 || std::strcmp(command.group, "caps") == 0 ||
            std::strcmp(command.group, "web") == 0 ||
            std::strcmp(command.group, "lookup") == 0 ||
            std::strcmp(command.group, "bridge") == 0 || std::strcmp(command.group, "apply") == 0 ||
            std::strcmp(command.group, "msg") == 0) {
            (*out)["init"] = ConfigFileGetOps()->Init(dir.c_str());
        }
        const int ret = command.run(Args(args.begin() + 2, args.end()), out, cloud);
        if (ret != 0) *out = Json::Value();
        ConfigFileGetOps()->Uninit();
        return ret;
    }
    return ProbeFail("unknown command " + args[0] + " " + args[1]);
}

}  // namespace

int main(int argc, char** argv) {
    // The host is never touched: the probe works on a board only.
    const char* root = std::getenv("PELUX_ROOT");
    if (!root || !*root) return ProbeFail("PELUX_ROOT names no board");
    Args args(argv + 1, argv + argc);
    std::string dir = "/etc/conf";
    if (args.size() >= 2 && args[0] == "--dir") {
        dir = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 2) return ProbeFail("usage: coreprobe [--dir DIR] GROUP COMMAND ARGS");
    sdk_log_init("/tmp", "camerasdk.log");
    // The cloud session the core's modules are handed, made first and dropped last.
    TestSupport::CRecordingCloudSession cloud;
    Json::Value out;
    int ret = 0;
    {
        // Its device record, registration and bridge are the ones the
        // commands reach; a card recorder's face over none: no card here.
        const Core core{TestSupport::FilterlessCoreLinks(cloud.Face(), SDCardRecorderFaceOf(nullptr))};
        ret = ProbeRun(args, dir, cloud, &out);
    }
    // The answer is the last line: the Core's drop prints its threads' stop lines.
    if (!out.isNull()) ProbePrint(out);
    return ret;
}
