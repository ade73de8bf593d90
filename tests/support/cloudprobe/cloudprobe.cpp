// cloudprobe: the cloud library driven by JSON lines, for pytest.
//
// It links the library and the fake host (tests/support/fake_host) and runs
// on the manual clock (its wall clock starts at the real time), on the
// board named by PELUX_ROOT; the core log goes to the board's
// "/tmp/camerasdk.log". Each line on standard input is one command object
// {"cmd": NAME, "id": any, ...}; each command answers with one line
// {"ev": "done", "id": ..., "cmd": NAME, ...} (or "ev": "error"). Commands
// on a connection ("conn": name) run on that connection's own owner
// thread, in order; the others run at once, so a test can advance the
// clock, stop or cut short a connection that waits. Everything the library
// calls back comes out as it happens: {"ev": "host", ...} for the host
// callbacks, {"ev": "owner", ...} for a connection's owner callback,
// {"ev": "worklog", ...} for work-log lines. Every line carries "t", the
// monotonic seam time in ms.
//
// The library's flat interface: "api" (cloudprobe_api.h), as the camera
// core calls it.
//
// Sessions ("sid"): session_new creates and initialises one with the
// process's store, cache, work log 1 and fault injector; session_param sets
// fields of its parameter record; session runs one operation ("op") of its
// lifecycle and switches; session_state reports what the loop shows. The
// session's waiting sends (ops "xmpp", "proxy", "device_log") run on
// threads of their own, reported by "send_result" with their tag.
//
// host_card puts the camera core's media and timeline callbacks over the
// card recorder (a record root on the board) in place of the fake host's, so
// relay playback and timeline requests read real recordings, and may set
// channel 0's audio codec.
//
// rawrelay drives the raw-data relay sender (cloudprobe_rawrelay.h);
// directupload the direct uploader and ipv6_first the HTTP client's address
// preference (cloudprobe_direct.h).
//
// Later features add their commands to the one table (kProbeCommands).
#include <json/reader.h>
#include <json/writer.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/connection/ConnectMgr.h"
#include "cloudstream/session/RealStream.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/relay/RelayTables.h"
#include "cloudstream/relay/StreamFaultInjector.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "cloudstream/devicelog/IWorkLogManager.h"
#include "private/mainprocess/StreamCallbacks.h"
#include "private/mainprocess/StreamProcess.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/sdcard/sdcard_recorder.h"
#include "private/mainprocess/sdcard/sdcard_recorder_face.h"
#include "src/cg/board/clock.h"
#include "tests/support/clock_steps.h"
#include "tests/support/cloudprobe/cloudprobe_api.h"
#include "tests/support/cloudprobe/cloudprobe_direct.h"
#include "tests/support/cloudprobe/cloudprobe_rawrelay.h"
#include "tests/support/fake_host/fake_host.h"
#include "tests/support/filterless_core.h"

namespace {

using Json::Value;

std::mutex g_probeOut;

void ProbeEmit(Value line) {
    line["t"] = static_cast<Json::Int64>(Board::Clock::MonotonicMs());
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    const std::string text = Json::writeString(builder, line);
    std::lock_guard<std::mutex> lock(g_probeOut);
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

struct ProbeError {
    std::string what;
};

const Value& ProbeNeed(const Value& cmd, const char* name) {
    if (!cmd.isMember(name)) throw ProbeError{std::string("missing ") + name};
    return cmd[name];
}

// A whole number of milliseconds the driver gives, as microseconds; one
// that is not a number or whose microseconds no int64 holds is the
// command's error.
int64_t ProbeMsAsUs(const Value& cmd, const char* name) {
    int64_t ms = 0;
    if (!JsonReadNumber(ProbeNeed(cmd, name), &ms) || ms > INT64_MAX / 1000 || ms < INT64_MIN / 1000) {
        throw ProbeError{std::string("bad ") + name};
    }
    return ms * 1000;
}

int ProbeInt(const Value& cmd, const char* name, int fallback) {
    return cmd.isMember(name) ? cmd[name].asInt() : fallback;
}

// --- connections and their owner threads ------------------------------------------------

struct ProbeConn;
using ProbeOwnerFn = std::function<void(ProbeConn&, const Value&, Value&)>;

struct ProbeConn {
    std::string name;
    std::unique_ptr<ConnectMgr> mgr;
    std::vector<uint8_t> frameBytes;
    RelayFrameBuffer frame{};
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::pair<Value, ProbeOwnerFn>> queue;
    bool quit = false;
    std::atomic<bool> finished{false};
};

std::map<std::string, std::unique_ptr<ProbeConn>> g_probeConns;

void ProbeOwnerCallback(int code, void* data, void* user) {
    auto* conn = static_cast<ProbeConn*>(user);
    Value line;
    line["ev"] = "owner";
    line["conn"] = conn->name;
    line["code"] = code;
    if (data) {
        if (code == ConnectMgr::kCbTokenExpiry) {
            line["value"] = static_cast<Json::Int64>(*static_cast<int64_t*>(data));
        } else if (code == ConnectMgr::kCbActionSetting) {
            line["value"] = static_cast<const char*>(data);
        } else {
            line["value"] = *static_cast<int*>(data);
        }
    }
    ProbeEmit(line);
}

void ProbeDone(const Value& cmd, Value out) {
    out["ev"] = "done";
    out["cmd"] = cmd["cmd"];
    if (cmd.isMember("id")) out["id"] = cmd["id"];
    if (cmd.isMember("conn")) out["conn"] = cmd["conn"];
    ProbeEmit(out);
}

void ProbeFailed(const Value& cmd, const std::string& what) {
    Value out;
    out["ev"] = "error";
    out["cmd"] = cmd["cmd"];
    if (cmd.isMember("id")) out["id"] = cmd["id"];
    out["error"] = what;
    ProbeEmit(out);
}

void ProbeOwnerLoop(ProbeConn* conn) {
    for (;;) {
        std::pair<Value, ProbeOwnerFn> job;
        {
            std::unique_lock<std::mutex> lock(conn->mutex);
            conn->cv.wait(lock, [conn] { return conn->quit || !conn->queue.empty(); });
            if (conn->queue.empty()) {
                conn->finished = true;
                return;
            }
            job = std::move(conn->queue.front());
            conn->queue.pop_front();
        }
        Value out;
        try {
            job.second(*conn, job.first, out);
            ProbeDone(job.first, out);
        } catch (const ProbeError& e) {
            ProbeFailed(job.first, e.what);
        }
    }
}

ProbeConn& ProbeFind(const Value& cmd) {
    auto it = g_probeConns.find(ProbeNeed(cmd, "conn").asString());
    if (it == g_probeConns.end()) throw ProbeError{"no connection " + cmd["conn"].asString()};
    return *it->second;
}

Value ProbeSteps(const ConnectMgr& mgr) {
    Value steps(Json::arrayValue);
    for (int i = 0; i < ConnectMgr::kSteps; ++i) {
        Value step;
        step["text"] = mgr.StepErrorText(i);
        step["count"] = mgr.StepErrorCount(i);
        steps.append(step);
    }
    return steps;
}

Value ProbeMessage(const RelayMessage& message) {
    Value out;
    out["type"] = message.type;
    if (message.has_msg_cmd) out["msg_cmd"] = message.msg_cmd.cmd;
    return out;
}

// --- owner commands ---------------------------------------------------------------------------

void ProbeConnect(ProbeConn& c, const Value& cmd, Value& out) {
    out["ret"] = c.mgr->ConnectRelayServer(ProbeInt(cmd, "max_ms", 0),
                                           cmd.get("skip_stream_info", false).asBool());
    out["steps"] = ProbeSteps(*c.mgr);
    out["reused"] = c.mgr->SessionReused();
}

void ProbeLogin(ProbeConn& c, const Value& cmd, Value& out) {
    out["ret"] = c.mgr->SendRequest(cmd.get("wait", true).asBool());
    out["steps"] = ProbeSteps(*c.mgr);
}

void ProbeCheck(ProbeConn& c, const Value&, Value& out) {
    RelayMessage message;
    int received = 0;
    out["ret"] = c.mgr->CheckConnectStatus(&message, &received);
    out["received"] = received;
    if (received) {
        out["message"] = ProbeMessage(message);
        ReleaseRelayMessage(&message);
    }
}

void ProbeRead(ProbeConn& c, const Value& cmd, Value& out) {
    RelayMessage message;
    int received = 0;
    out["ret"] = c.mgr->NonBlockingReadRelayServer(&message, &received,
                                                   ProbeInt(cmd, "first_wait_ms", 100));
    out["received"] = received;
    if (received) {
        out["message"] = ProbeMessage(message);
        ReleaseRelayMessage(&message);
    }
}

void ProbeSend(ProbeConn& c, const Value& cmd, Value& out) {
    const int bytes = ProbeInt(cmd, "bytes", 1000);
    std::vector<uint8_t> data(static_cast<size_t>(bytes), 0x5a);
    std::vector<uint8_t> packet(static_cast<size_t>(bytes) + 256);
    int length = static_cast<int>(packet.size());
    const uint32_t seq = static_cast<uint32_t>(ProbeInt(cmd, "seq", 1));
    if (SetMediaPackageCmd(data.data(), bytes, packet.data(), &length, 2, 0, 1, 40, 0, seq, "", 0,
                           nullptr, 0) != 0) {
        throw ProbeError{"media package not built"};
    }
    out["length"] = length;
    out["ret"] = c.mgr->NonBlockingSend(packet.data(), length, ProbeInt(cmd, "timeout_ms", 20000));
}

void ProbeState(ProbeConn& c, const Value&, Value& out) {
    ConnectMgr& m = *c.mgr;
    out["connected"] = m.IsConnected();
    out["reused"] = m.SessionReused();
    out["ping_pong_check_count"] = m.m_pingPongCheckCount;
    out["relay_ip_ttl"] = m.m_relayIpTtl;
    out["retry_wait_sec"] = m.m_retryWaitSec;
    out["connect_method"] = m.m_connectMethod;
    out["is_proxy"] = m.m_bIsProxy;
    out["region"] = m.m_region;
    out["motion_start_span"] = static_cast<Json::Int64>(m.m_motionStartSpan);
    out["sound_start_span"] = static_cast<Json::Int64>(m.m_soundStartSpan);
    out["call_timeout"] = m.m_callTimeout;
    out["relay_ips_cleared"] = m.IsRelayIpsCleared();
    out["token_expiry"] = static_cast<Json::Int64>(m.m_tokenExpiry);
    out["token_duration"] = m.m_tokenDuration;
    out["next_token_query"] = static_cast<Json::Int64>(m.m_nextTokenQuery);
    out["token_granted"] = m.m_bTokenGranted;
    out["token_valid"] = m.IsRelayTokenValid();
    out["pong_count"] = m.m_pongCount;
    out["mtu"] = m.MtuSize();
    char ip[64];
    int port = 0;
    m.GetConnectedAddress(ip, &port);
    out["ip"] = ip;
    out["port"] = port;
    uint32_t width = 0;
    uint32_t height = 0;
    m.GetStreamSize(&height, &width);
    out["width"] = width;
    out["height"] = height;
    out["steps"] = ProbeSteps(m);
}

void ProbeAssign(ProbeConn& c, const Value&, Value& out) {
    RelayAssignResult result{};
    out["ret"] = c.mgr->AssignRelayIp(&result);
    out["ip1"] = result.ip1;
    out["port1"] = result.port1;
    out["ip2"] = result.ip2;
    out["port2"] = result.port2;
    out["steps"] = ProbeSteps(*c.mgr);
}

void ProbeSetupTcp(ProbeConn& c, const Value& cmd, Value& out) {
    out["ret"] = c.mgr->SetupTcpConnect(ProbeInt(cmd, "max_ms", 0));
    out["retry_wait_sec"] = c.mgr->m_retryWaitSec;
    out["connect_method"] = c.mgr->m_connectMethod;
    out["steps"] = ProbeSteps(*c.mgr);
    c.mgr->ShutdownConnection();
}

const std::map<std::string, ProbeOwnerFn> kProbeOwnerCommands = {
    {"connect", ProbeConnect},
    {"login", ProbeLogin},
    {"check", ProbeCheck},
    {"read", ProbeRead},
    {"ping_check", [](ProbeConn& c, const Value&, Value& out) { out["ret"] = c.mgr->PingPongCheckOk(); }},
    {"send", ProbeSend},
    {"hold_sends", [](ProbeConn& c, const Value&, Value&) { c.mgr->HoldSends(); }},
    {"release_sends",
     [](ProbeConn& c, const Value& cmd, Value& out) {
         out["ret"] = c.mgr->ReleaseSends(ProbeInt(cmd, "timeout_ms", 20000));
     }},
    {"shutdown", [](ProbeConn& c, const Value&, Value&) { c.mgr->ShutdownConnection(); }},
    {"token_query",
     [](ProbeConn& c, const Value& cmd, Value&) { c.mgr->StartQueryToken(cmd.get("on", true).asBool()); }},
    {"state", ProbeState},
    {"assign", ProbeAssign},
    {"setup_tcp", ProbeSetupTcp},
};

// --- immediate commands ---------------------------------------------------------------------

void ProbeNew(const Value& cmd, Value&) {
    const std::string name = ProbeNeed(cmd, "conn").asString();
    if (g_probeConns.count(name)) throw ProbeError{"connection exists: " + name};
    auto conn = std::make_unique<ProbeConn>();
    conn->name = name;
    conn->mgr = std::make_unique<ConnectMgr>();
    ConnectMgr& m = *conn->mgr;
    m.m_connType = ProbeInt(cmd, "type", ConnectMgr::kConnMain);
    m.m_channel = ProbeInt(cmd, "channel", 0);
    m.m_callback = ProbeOwnerCallback;
    m.m_cbUser = conn.get();
    m.m_bTokenSupported = cmd.get("token_supported", false).asBool() ? 1 : 0;
    m.m_bCanUseNewEvent = cmd.get("new_event", false).asBool() ? 1 : 0;
    m.m_bNotUseNewThumbMode = cmd.get("not_new_thumb", false).asBool() ? 1 : 0;
    if (cmd.isMember("client_id")) {
        m.m_bHasClientId = 1;
        m.m_clientId = cmd["client_id"].asString();
    }
    conn->frameBytes.resize(static_cast<size_t>(ConfigData::Instance()->MaxFrameLen()));
    conn->frame = RelayFrameBuffer{conn->frameBytes.data(),
                                   static_cast<uint32_t>(conn->frameBytes.size()), 0};
    m.m_frameBuf = &conn->frame;
    conn->thread = std::thread(ProbeOwnerLoop, conn.get());
    g_probeConns[name] = std::move(conn);
}

void ProbeLoginRecord(const Value& cmd, Value&) {
    StreamAppConfig record{};
    auto text = [&](const char* name, char* field, size_t size) {
        if (cmd.isMember(name)) std::snprintf(field, size, "%s", cmd[name].asString().c_str());
    };
    text("username", record.username, sizeof record.username);
    text("cloudtoken", record.cloudtoken, sizeof record.cloudtoken);
    text("unifiedid", record.unifiedid, sizeof record.unifiedid);
    text("product_key", record.product_key, sizeof record.product_key);
    text("product_secret", record.product_secret, sizeof record.product_secret);
    text("cert_path", record.cert_path, sizeof record.cert_path);
    ConfigData::Instance()->SetConfig(kCfgLoginRecord, &record);
}

void ProbeConfig(const Value& cmd, Value& out) {
    const int key = ProbeNeed(cmd, "key").asInt();
    const Value& value = ProbeNeed(cmd, "value");
    int ret;
    if (value.isString()) {
        ret = ConfigData::Instance()->SetConfig(key, value.asCString(), ProbeInt(cmd, "channel", 0));
    } else {
        int number = value.asInt();
        ret = ConfigData::Instance()->SetConfig(key, &number, ProbeInt(cmd, "channel", 0));
    }
    out["ret"] = ret;
}

void ProbeStreamConfig(const Value& cmd, Value& out) {
    StreamVideoConfig video{};
    video.width = ProbeInt(cmd, "width", 1280);
    video.height = ProbeInt(cmd, "height", 720);
    video.codec = static_cast<int32_t>(
        EncodeFormatToMV2(cmd.get("codec", "h264").asString() == "h265" ? kAvCodecH265 : kAvCodecH264));
    StreamAudioConfig audio{};
    out["ret"] = ConfigData::Instance()->SetStreamConfig(ProbeInt(cmd, "stream", 0), &video, &audio,
                                                         ProbeInt(cmd, "channel", 0));
}

void ProbeHostRelay(const Value& cmd, Value&) {
    std::vector<RelayAssignResult> answers;
    std::vector<int> codes;
    for (const Value& a : ProbeNeed(cmd, "answers")) {
        RelayAssignResult r{};
        std::snprintf(r.ip1, sizeof r.ip1, "%s", a.get("ip1", "").asString().c_str());
        r.port1 = a.get("port1", 0).asInt();
        std::snprintf(r.ip2, sizeof r.ip2, "%s", a.get("ip2", "").asString().c_str());
        r.port2 = a.get("port2", 0).asInt();
        r.is_proxy = a.get("is_proxy", false).asBool() ? 1 : 0;
        r.strategy = a.get("strategy", 0).asInt();
        answers.push_back(r);
        codes.push_back(a.get("error", 0).asInt());
    }
    TestSupport::CFakeHost::Instance().SetRelayAnswers(answers, codes);
}

void ProbeHostQuery(const Value& cmd, Value&) {
    const int code = ProbeNeed(cmd, "code").asInt();
    if (cmd.isMember("ints")) {
        std::vector<int32_t> values;
        for (const Value& v : cmd["ints"]) values.push_back(v.asInt());
        TestSupport::CFakeHost::Instance().SetQueryInts(code, values);
    } else if (cmd.isMember("text")) {
        TestSupport::CFakeHost::Instance().SetQueryText(code, cmd["text"].asString());
    } else {
        TestSupport::CFakeHost::Instance().SetQueryNumber(code, ProbeNeed(cmd, "number").asInt64());
    }
}

void ProbeHostCallbacks(const Value& cmd, Value&) {
    std::vector<std::string> without;
    for (const Value& name : cmd["without"]) without.push_back(name.asString());
    StreamCallbackParam callbacks = TestSupport::CFakeHost::Instance().Callbacks(without);
    ConfigData::Instance()->SetConfig(kCfgCallbacks, &callbacks);
}

int ProbeCardClose(void* handle) { return SDCardStopRead(static_cast<SDCardReadHandle*>(handle)); }

void ProbeHostCard(const Value& cmd, Value& out) {
    // The recorder the Core's bridge is handed.
    const std::shared_ptr<const SDCardRecorderFace> recorder = StreamBridgeRecorder();
    recorder->set_record_path(ProbeNeed(cmd, "root").asCString());
    // "tags": the recorder keeps its tag lists (offline gaps for the history upload).
    out["ret"] = recorder->start(cmd.get("tags", false).asBool() ? 1 : 0, 2);
    ConfigData& config = *ConfigData::Instance();
    StreamCallbackParam callbacks = config.CallbackParam();
    callbacks.pfMediaOpenCB = &MediaOpen;
    callbacks.pfMediaReadCB = &MediaReadFrame;
    callbacks.pfMediaCloseCB = &ProbeCardClose;
    callbacks.pfTimelineCB = &CallbackTimeline;
    callbacks.pfTimelineFreeCB = &CallbackTimelineFree;
    config.SetConfig(kCfgCallbacks, &callbacks);
    int speedSupport = 1;
    config.SetConfig(kCfgPbSpeed, &speedSupport);
    // The audio the camera announces on channel 0 (a codec number), as its
    // host does, so playbacks carry an audio configuration.
    if (cmd.isMember("audio_codec")) {
        StreamAudioConfig audio{};
        audio.codec = static_cast<int32_t>(CodecTagWord(cmd["audio_codec"].asInt()));
        out["audio"] = config.SetStreamConfig(0, nullptr, &audio, 0);
    }
}

void ProbeCache(const Value& cmd, Value& out) {
    RelayIpMgr& cache = RelayIpMgr::Instance();
    const std::string op = cmd.get("op", "list").asString();
    if (op == "add") {
        RelayIpEntry e{};
        std::snprintf(e.ip, sizeof e.ip, "%s", ProbeNeed(cmd, "ip").asString().c_str());
        e.port = ProbeNeed(cmd, "port").asInt();
        e.ttl = ProbeInt(cmd, "ttl", 86400);
        cache.AddIpInfo(e);
    } else if (op == "clear") {
        cache.Clear();
    }
    std::vector<RelayIpEntry> list;
    cache.CopyList(list);
    Value entries(Json::arrayValue);
    for (const RelayIpEntry& e : list) {
        Value v;
        v["ip"] = e.ip;
        v["port"] = e.port;
        v["ttl"] = e.ttl;
        entries.append(v);
    }
    out["entries"] = entries;
}

void ProbeConfigGet(const Value&, Value& out) {
    ConfigData& c = *ConfigData::Instance();
    Value online(Json::arrayValue);
    for (int ch = 0; ch < c.GetChannelCount(); ++ch) online.append(c.GetOnline(ch));
    out["online"] = online;
    out["used_strategy"] = c.GetUsedStrategy();
    out["strategy"] = c.GetRelayStrategy();
    out["token_time"] = static_cast<Json::Int64>(c.GetRelayTokenTime());
    out["token_switch"] = c.GetTokenOnOff();
    out["switch_count"] = c.GetTokenSwitchCount();
}

}  // namespace

void ProbeWorkLogLine(int index, int level, const char* module, const char* action,
                      const char* line) {
    Value v;
    v["ev"] = "worklog";
    v["index"] = index;
    v["level"] = level;
    v["module"] = module;
    v["action"] = action;
    v["line"] = line;
    ProbeEmit(v);
}

namespace {

void ProbeWorkLog(const Value& cmd, Value& out) {
    const int index = ProbeInt(cmd, "index", 1);
    BrookStream::IWorkLogManager* log = BrookStream::GetWorkLogManager(index);
    if (!log) throw ProbeError{"no work log"};
    const std::string op = ProbeNeed(cmd, "op").asString();
    if (op == "setup") {
        const Value& dir = cmd["dir"];
        out["ret"] = log->SetWorkLogPath(dir.isString() ? dir.asCString() : nullptr, index,
                                         cmd.get("device_id", "").asCString(), ProbeWorkLogLine);
    } else if (op == "write") {
        out["ret"] = log->WriteWorkLog(ProbeInt(cmd, "level", 12), cmd.get("module", "").asCString(),
                                       cmd.get("action", "").asCString(), "%s",
                                       cmd.get("message", "").asCString());
    } else if (op == "fetch") {
        std::vector<char> buffer(static_cast<size_t>(ProbeInt(cmd, "size", 4096)));
        int64_t readId = 0;
        out["ret"] = log->GetWorkLog(buffer.data(), static_cast<int>(buffer.size()), &readId);
        out["text"] = buffer.data();
        out["read_id"] = static_cast<Json::Int64>(readId);
    } else if (op == "commit") {
        out["ret"] = log->CommitWorkLog(0, ProbeNeed(cmd, "read_id").asInt64(),
                                        cmd.get("sent", true).asBool());
    } else if (op == "clear") {
        out["ret"] = log->ClearWorkLog();
    } else if (op == "action_id") {
        char text[256];
        const Value& rid = cmd["request_id"];
        log->MakeActionId(rid.isString() ? rid.asCString() : nullptr,
                          cmd.get("action", "").asCString(), text, sizeof text);
        out["text"] = text;
    } else {
        throw ProbeError{"no work-log op " + op};
    }
}

void ProbeQuit(const Value&, Value&) {}

// --- sessions --------------------------------------------------------------------------

std::map<std::string, std::unique_ptr<RealStream>> g_probeSessions;

// A waiting send that runs on a thread of its own while the test moves the
// clock and the relay answers; "send_result" reports it by its tag.
struct ProbeWaitingSend {
    std::thread thread;
    std::atomic<bool> done{false};
    int ret = 0;
    std::string reply;
};
std::map<std::string, std::unique_ptr<ProbeWaitingSend>> g_probeSends;

// A new waiting send under the command's tag.
ProbeWaitingSend* ProbeNewSend(const Value& cmd) {
    const std::string tag = ProbeNeed(cmd, "tag").asString();
    if (g_probeSends.count(tag)) throw ProbeError{"send tag in use: " + tag};
    auto& send = g_probeSends[tag];
    send.reset(new ProbeWaitingSend);
    return send.get();
}

void ProbeJoinSends() {
    for (auto& entry : g_probeSends) {
        if (entry.second->thread.joinable()) entry.second->thread.join();
    }
    g_probeSends.clear();
}

RealStream& ProbeSession(const Value& cmd) {
    auto it = g_probeSessions.find(ProbeNeed(cmd, "sid").asString());
    if (it == g_probeSessions.end()) throw ProbeError{"no session " + cmd["sid"].asString()};
    return *it->second;
}

// Destroys sessions (all, or the named one) on a thread of its own while
// the clock moves: a session's round may wait in a read on the manual clock.
void ProbeSessionsDestroy(const std::string& sid) {
    std::atomic<bool> gone{false};
    std::thread ender([&] {
        if (sid.empty()) {
            g_probeSessions.clear();
        } else {
            g_probeSessions.erase(sid);
        }
        // A stopped session ends its waiting sends; the others end at their
        // time-outs while the clock moves.
        ProbeJoinSends();
        gone = true;
    });
    while (!gone) {
        Board::Clock::Advance(100000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ender.join();
}

void ProbeSessionNew(const Value& cmd, Value&) {
    std::unique_ptr<RealStream> session(new RealStream);
    session->Init(ProbeInt(cmd, "stream", 0), ProbeInt(cmd, "channel", 0));
    StreamParam p = session->Param();
    p.bufferSize = 262144;
    session->SetStreamParam(p);
    g_probeSessions[ProbeNeed(cmd, "sid").asString()] = std::move(session);
}

void ProbeSessionParam(const Value& cmd, Value&) {
    RealStream& s = ProbeSession(cmd);
    StreamParam p = s.Param();
    auto flag = [&](const char* name, uint8_t& field) {
        if (cmd.isMember(name)) field = cmd[name].asBool() ? 1 : 0;
    };
    flag("static", p.bSupportStatic);
    flag("client_id", p.flags.bClientId);
    flag("only_event", p.flags.bOnlyUploadEventStream);
    flag("timeline_fill", p.flags.bTimelineFill);
    if (cmd.isMember("buffer_size")) p.bufferSize = cmd["buffer_size"].asInt();
    s.SetStreamParam(p);
}

void ProbeSessionOp(const Value& cmd, Value& out) {
    const std::string op = ProbeNeed(cmd, "op").asString();
    if (op == "destroy") {
        ProbeSession(cmd);
        ProbeSessionsDestroy(cmd["sid"].asString());
        return;
    }
    RealStream& s = ProbeSession(cmd);
    StreamAppConfig record{};
    ConfigData::Instance()->GetConfig(kCfgLoginRecord, &record);
    if (op == "start") {
        s.Start();
    } else if (op == "start_relay") {
        s.StartRelay(record);
    } else if (op == "start_proxy") {
        s.StartProxy(record);
    } else if (op == "stop_write") {
        s.StopWriteProc();
    } else if (op == "stop_common") {
        s.StopCommon(true);
    } else if (op == "release") {
        s.ReleaseStreamResource();
    } else if (op == "network_change") {
        s.NetworkStatusChange();
    } else if (op == "connect_allowed") {
        s.SetConnectAllowed(ProbeNeed(cmd, "value").asBool());
    } else if (op == "quick_reconnect") {
        s.SetQuickReconnect(Board::Clock::MonotonicMs() + ProbeNeed(cmd, "in_ms").asInt64());
    } else if (op == "send_stream") {
        out["ret"] = s.StartSendStreamData(ProbeNeed(cmd, "mode").asInt());
    } else if (op == "restored") {
        s.MarkRestored();
    } else if (op == "profile_applied") {
        s.AfterApplySetting();
    } else if (op == "xmpp" || op == "proxy" || op == "device_log") {
        ProbeWaitingSend* w = ProbeNewSend(cmd);
        RealStream* session = &s;
        if (op == "xmpp") {
            const std::string to = cmd.get("to", "").asString();
            const std::string text = cmd.get("text", "").asString();
            const int timeout = cmd.get("timeout_ms", 0).asInt();
            const int request = cmd.get("request", 1).asInt();
            const bool hasId = cmd.isMember("cmdid");
            const int id = cmd.get("cmdid", 0).asInt();
            w->thread = std::thread([=] {
                w->ret = session->SendXMPPMessage(to.c_str(), text.c_str(), timeout, request, hasId ? 1 : 0, id);
                w->done = true;
            });
        } else if (op == "proxy") {
            const Value body = ProbeNeed(cmd, "body");
            const int size = cmd.get("size", 20480).asInt();
            w->thread = std::thread([=] {
                std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
                w->ret = session->SendProxyRequest(body, buffer.data(), size);
                if (w->ret == 0) w->reply = buffer.data();
                w->done = true;
            });
        } else {
            const std::string text = ProbeNeed(cmd, "text").asString();
            w->thread = std::thread([=] {
                w->ret = session->SendDeviceLog(text.c_str());
                w->done = true;
            });
        }
    } else if (op == "web") {
        // One web-interface call on a thread of its own; its outputs as JSON.
        ProbeWaitingSend* w = ProbeNewSend(cmd);
        RealStream* session = &s;
        const Value args = cmd;
        w->thread = std::thread([=] {
            auto text = [&](const char* name) -> const char* {
                return args[name].isString() ? args[name].asCString() : nullptr;
            };
            const std::string call = args.get("call", "").asString();
            const int channel = args.get("channel", -1).asInt();
            Value outputs(Json::objectValue);
            if (call == "DeviceListNew") {
                int count = -1;
                DeviceListEntry* list = nullptr;
                w->ret = session->DeviceListNew(text("access_key"), text("secret"), text("email"), text("device_id"),
                                                &count, &list);
                outputs["count"] = count;
                for (int i = 0; list && i < count; ++i) {
                    Value e;
                    e["deviceId"] = list[i].deviceId;
                    e["msgProtoType"] = list[i].msgProtoType;
                    outputs["list"].append(e);
                }
                std::free(list);
            } else if (call == "GetNewCurrentSetting") {
                char* reply = nullptr;
                w->ret = session->GetNewCurrentSetting(text("device_id"), channel, &reply);
                if (reply) outputs["reply"] = reply;
                std::free(reply);
            } else if (call == "SaveNewSettingByPaths") {
                w->ret = session->SaveNewSettingByPaths(text("device_id"), channel, text("settings"));
            } else if (call == "GetWiredInfoV2" || call == "GetWiredInfoV3") {
                WiredBindInfo info{};
                w->ret = call == "GetWiredInfoV2"
                             ? session->GetWiredInfoV2(text("device_id"), text("serial"), text("add_token"), &info)
                             : session->GetWiredInfoV3(text("device_id"), text("imei"), &info);
                outputs["user"] = info.userName;
                outputs["token"] = info.token;
                outputs["locale"] = info.locale;
                outputs["short"] = info.shortCode;
                outputs["server_type"] = info.serverType;
            } else if (call == "CameraAddV2") {
                char token[101] = {}, did[101] = {}, devid[101] = {}, unified[251] = {};
                char key[101] = {}, secret[101] = {}, lookup[101] = {}, region[101] = {}, fail[512] = {};
                int32_t status = 0;
                char* profile = nullptr;
                const CameraAddOutputs o{token, did, devid, &status, unified, &profile, key, secret, lookup, region,
                                         fail};
                w->ret = session->CameraAddV2(text("access_key"), text("secret"), text("parameters"), o);
                outputs["token"] = token;
                outputs["did"] = did;
                outputs["status"] = status;
                outputs["unifiedId"] = unified;
                outputs["newSecret"] = secret;
                outputs["region"] = region;
                outputs["failmsg"] = fail;
                if (profile) outputs["profile"] = profile;
                std::free(profile);
                outputs["removed"] = session->CameraRemoved();
            } else if (call == "GetCurrentSetting") {
                char* content = nullptr;
                w->ret = session->GetCurrentSetting(text("access_key"), text("secret"), text("device_id"), text("did"),
                                                    text("token"), args.get("type", 0).asInt(), channel, &content);
                if (content) outputs["content"] = content;
                std::free(content);
            } else if (call == "SaveSettingByPaths") {
                w->ret = session->SaveSettingByPaths(text("access_key"), text("secret"), text("parameters"));
            } else if (call == "SaveSettingAttrByPaths") {
                w->ret = session->SaveSettingAttrByPaths(text("access_key"), text("secret"), text("token"),
                                                         text("device_id"), text("paths"), channel);
            } else if (call == "CheckMultiCameraV2") {
                std::vector<MultiCameraQuery> queries;
                for (const Value& q : args["queries"]) {
                    MultiCameraQuery m{};
                    m.includeDisabled = q.get("include_disabled", false).asBool() ? 1 : 0;
                    std::snprintf(m.cameraId, sizeof m.cameraId, "%s", q.get("id", "").asCString());
                    queries.push_back(m);
                }
                MultiCameraResult* results = nullptr;
                const int count = static_cast<int>(queries.size());
                w->ret = session->CheckMultiCameraV2(text("language"), args.get("from", 0).asInt(), count,
                                                     queries.data(), &results);
                for (int i = 0; results && i < count; ++i) {
                    Value r;
                    r["failflag"] = results[i].failflag;
                    r["url"] = results[i].url ? results[i].url : "";
                    r["newestfirmwareversion"] = results[i].newestFirmwareVersion;
                    r["updatetype"] = results[i].updateType;
                    outputs["results"].append(r);
                    std::free(results[i].url);
                    std::free(results[i].newestCameraDescription);
                }
                std::free(results);
            } else if (call == "UpdateDeviceInfo") {
                const char* services[4] = {text("s1"), text("s2"), text("s3"), text("s4")};
                w->ret = session->UpdateDeviceInfo(text("product_key"), text("secret"), text("device_id"),
                                                   text("model_id"), services);
            } else if (call == "UpdateDeviceUpdateStatus") {
                char updateId[100] = {};
                std::snprintf(updateId, sizeof updateId, "%s", args.get("update_id", "").asCString());
                w->ret = session->UpdateDeviceUpdateStatus(text("product_key"), text("secret"), text("device_id"),
                                                           args.get("service_type", 0).asInt(),
                                                           args.get("total_size", 0).asInt(),
                                                           args.get("status", 0).asInt(), updateId,
                                                           text("new_version"), text("comment"));
                outputs["update_id"] = updateId;
            } else if (call == "GetDeviceEntity" || call == "SetDeviceEntity") {
                std::vector<int32_t> ids;
                for (const Value& id : args["ids"]) ids.push_back(id.asInt());
                std::vector<std::string> valueTexts;
                for (const Value& v : args["values"]) valueTexts.push_back(v.asString());
                std::vector<const char*> values;
                for (const std::string& v : valueTexts) values.push_back(v.c_str());
                const StreamIdList idList{ids.data(), static_cast<int32_t>(ids.size())};
                const StreamTextList textList{values.data(), static_cast<int32_t>(values.size())};
                char* result = nullptr;
                int64_t last = args.get("last_update", 0).asInt64();
                w->ret = call == "GetDeviceEntity"
                             ? session->GetDeviceEntity(text("entity_id"), &idList, text("imei"), &last, &result)
                             : session->SetDeviceEntity(text("entity_id"), &idList, &textList, &result);
                if (result) outputs["result"] = result;
                outputs["last_update"] = static_cast<Json::Int64>(last);
                std::free(result);
            } else if (call == "FaceDeviceSync") {
                char* data = nullptr;
                w->ret = session->FaceDeviceSync(text("client_id"), text("secret"), text("token"), text("unified_id"),
                                                 text("device_id"), args.get("person_limit", 0).asInt(),
                                                 args.get("feature_limit", 0).asInt(),
                                                 args.get("deadline", 0).asInt64(), &data);
                if (data) outputs["data"] = data;
                std::free(data);
            } else {
                w->ret = -1;
                outputs["error"] = "no web call " + call;
            }
            w->reply = JsonToString(outputs);
            w->done = true;
        });
    } else if (op == "send_result") {
        auto it = g_probeSends.find(ProbeNeed(cmd, "tag").asString());
        if (it == g_probeSends.end()) throw ProbeError{"no send " + cmd["tag"].asString()};
        // Read once: a send that ends between two reads would be reported
        // as running and forgotten.
        const bool done = it->second->done.load();
        out["done"] = done;
        if (done) {
            it->second->thread.join();
            out["ret"] = it->second->ret;
            out["reply"] = it->second->reply;
            g_probeSends.erase(it);
        }
    } else if (op == "p2p") {
        out["ret"] = s.SendP2PMsg(cmd.get("from", "").asCString(), cmd.get("to", "").asCString(),
                                  cmd.get("value", 0).asInt(), cmd.get("text", "").asCString());
    } else if (op == "video_size") {
        StreamVideoConfig video{};
        video.width = ProbeNeed(cmd, "width").asInt();
        video.height = ProbeNeed(cmd, "height").asInt();
        s.SetVideoConfig(video);
    } else if (op == "query_info") {
        const int type = ProbeNeed(cmd, "type").asInt();
        const std::string input = cmd.get("input", "").asString();
        char text[128] = {};
        int number = -1;
        void* output = type == 2 ? static_cast<void*>(&number) : static_cast<void*>(text);
        out["ret"] = s.QueryInfo(type, input.c_str(), output);
        out["number"] = number;
        out["text"] = text;
    } else if (op == "partner") {
        // Key 41 (acknowledgement) or 42 (up message) with its record.
        const std::string text = cmd.get("msg", "").asString();
        ThirdpartyMessage m{};
        m.code = cmd.get("code", 0).asInt();
        m.msg = cmd.isMember("msg") ? text.c_str() : nullptr;
        m.length = cmd.get("length", static_cast<int>(text.size())).asInt();
        std::snprintf(m.session, sizeof m.session, "%s", cmd.get("session", "").asCString());
        out["ret"] = s.SetRunningConfig(ProbeNeed(cmd, "key").asInt(), &m);
    } else if (op == "suspend") {
        StreamSuspendInfo info{};
        out["ret"] = s.Suspend(&info);
        out["tcp"] = info.tcpPingSpan;
        out["udp"] = info.udpPingSpan;
    } else if (op == "restore") {
        // The stored login record with the last relay and notification port
        // (and the secret as the camera core passes it, when given).
        std::snprintf(record.last_relay_addr, sizeof record.last_relay_addr, "%s",
                      cmd.get("last_relay", "").asCString());
        if (cmd.isMember("product_secret")) {
            std::snprintf(record.product_secret, sizeof record.product_secret, "%s",
                          cmd["product_secret"].asCString());
        }
        record.notify_port = cmd.get("notify_port", 0).asInt();
        out["ret"] = s.Restore(cmd.get("type", 1).asInt(), cmd.get("reason", 0).asInt(), record,
                               cmd.get("notify", 0).asInt());
        out["event_id"] = s.WakeupEventId();
    } else if (op == "face_data") {
        // The host's faces and AI data, which pelux itself never hands in:
        // bytes as hex texts.
        auto bytes = [&](const char* name) {
            const std::string hex = cmd.get(name, "").asString();
            std::vector<uint8_t> out;
            for (size_t i = 0; i + 1 < hex.size(); i += 2) {
                out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            }
            return out;
        };
        const std::string kind = ProbeNeed(cmd, "kind").asString();
        const std::vector<uint8_t> jpeg = bytes("jpeg");
        const int64_t time = cmd.get("time", 0).asInt64();
        if (kind == "recog") {
            FaceRecogInfo info{};
            std::snprintf(info.faceId, sizeof info.faceId, "%s", cmd.get("face", "").asCString());
            std::snprintf(info.person, sizeof info.person, "%s", cmd.get("person", "").asCString());
            info.jpeg = jpeg.empty() ? nullptr : jpeg.data();
            info.jpegLength = static_cast<int32_t>(jpeg.size());
            info.status = cmd.get("status", 3).asInt();
            out["ret"] = s.SetEvent(30, 0, time, 0, 0, reinterpret_cast<const StreamEventInfo*>(&info), 0, nullptr);
        } else if (kind == "third") {
            ThirdFacePicture background{jpeg.data(), static_cast<int32_t>(jpeg.size()), 0, 64, 48};
            ThirdFaceInfo info{&background, 0, nullptr, 0};
            out["ret"] = s.SetEvent(31, 0, time, 0, 1 << 8, reinterpret_cast<const StreamEventInfo*>(&info), 0,
                                    nullptr);
        } else if (kind == "batch") {
            BatchPicture picture{jpeg.data(), static_cast<int32_t>(jpeg.size()), 0, 64, 48, nullptr};
            BatchPictureInfo info{&picture, 0, nullptr};
            out["ret"] = s.PushEventBatchPicInfo(ProbeNeed(cmd, "type").asInt(), &info);
        } else if (kind == "heat") {
            const std::string text = ProbeNeed(cmd, "text").asString();
            HeatMapResult result{text.c_str(), static_cast<int32_t>(text.size())};
            out["ret"] = s.HeatMaps().OnHeatMapEvent(&result, time);
        } else if (kind == "detect") {
            StreamFaceRecord face{};
            face.seq = static_cast<uint32_t>(ProbeNeed(cmd, "pts").asUInt());
            face.age = static_cast<float>(cmd.get("age", 30).asInt());
            face.gender = static_cast<uint8_t>(cmd.get("gender", 1).asInt());
            face.height = face.width = 40;
            face.pictureOut = jpeg.empty() ? 0 : 1;
            face.picture = {jpeg.empty() ? nullptr : jpeg.data(), static_cast<int32_t>(jpeg.size())};
            out["ret"] = s.FaceQueue().OnFaceEvent(&face, time, cmd.get("offset", 0).asInt());
        } else if (kind == "event") {
            out["ret"] = s.SetEvent(ProbeNeed(cmd, "type").asInt(), cmd.get("action", 0).asInt(), time);
        } else if (kind == "setting") {
            // A running configuration of an int, or of a text.
            const int key = ProbeNeed(cmd, "key").asInt();
            const std::string text = cmd.get("text", "").asString();
            int value = cmd.get("value", 0).asInt();
            out["ret"] = cmd.isMember("text") ? s.SetRunningConfig(key, const_cast<char*>(text.c_str()))
                                              : s.SetRunningConfig(key, &value);
        } else {
            throw ProbeError{"no face data kind " + kind};
        }
    } else if (op == "queue_packet") {
        uint8_t packet[512];
        int length = sizeof packet;
        MsgInfo info{};
        info.type = static_cast<uint32_t>(ProbeNeed(cmd, "info_type").asInt());
        SerializeProtobuf(static_cast<uint32_t>(ProbeNeed(cmd, "msg_cmd").asInt()), &info, packet, &length);
        out["ret"] = s.QueuePBBufMsg(packet, length);
    } else {
        throw ProbeError{"no session operation " + op};
    }
}

void ProbeSessionState(const Value& cmd, Value& out) {
    RealStream& s = ProbeSession(cmd);
    out["online"] = s.Online();
    out["connections"] = s.ConnectionCount();
    out["pending_bytes"] = s.PendingPacketBytes();
    out["server_wait_ms"] = static_cast<Json::Int64>(s.ServerWaitBeganMs());
    out["refresh_flags"] = s.RefreshFlagsSet();
    out["removed"] = s.CameraRemoved();
    out["notify_type"] = s.LastUploadNotifyType();
    out["write_thread"] = s.WriteThreadRunning();
    out["event_thread"] = s.EventThreadRunning();
    out["queue"] = s.AvQueue() != nullptr;
    out["static_span"] = s.StaticKeySpan();
    out["saving"] = s.StaticSaving();
    out["udp_ping"] = s.UdpPingSpan();
    out["tcp_ping"] = s.TcpPingSpan();
    out["upload_delay"] = s.UploadDelaySpan();
    out["device_log"] = s.SendDeviceLog();
    out["profile_wait"] = static_cast<Json::Int64>(s.ProfileWaitUntil());
    out["pause_until"] = static_cast<Json::Int64>(s.PauseUntil());
}

using ProbeFn = std::function<void(const Value&, Value&)>;

// A command of a module that reports its errors as ProbeApiError.
ProbeFn ProbeApiCommand(void (*run)(const Value&, Value&)) {
    return [run](const Value& cmd, Value& out) {
        try {
            run(cmd, out);
        } catch (const ProbeApiError& e) {
            throw ProbeError{e.what};
        }
    };
}
const std::map<std::string, ProbeFn> kProbeCommands = {
    {"new", ProbeNew},
    {"login_record", ProbeLoginRecord},
    {"config", ProbeConfig},
    {"stream_config", ProbeStreamConfig},
    {"device_type",
     [](const Value& cmd, Value&) { ConfigData::Instance()->SetDeviceType(ProbeNeed(cmd, "type").asCString()); }},
    {"token_switch",
     [](const Value& cmd, Value& out) { out["ret"] = ConfigData::Instance()->SetTokenOnOff(ProbeNeed(cmd, "on").asInt()); }},
    {"mark_token_time", [](const Value&, Value&) { ConfigData::Instance()->MarkRelayTokenTime(); }},
    {"config_get", ProbeConfigGet},
    {"streams",
     [](const Value& cmd, Value&) {
         ConfigData::Instance()->DestroyStreamConfigList();
         ConfigData::Instance()->CreateStreamConfigList(ProbeInt(cmd, "streams", 2),
                                                        ProbeInt(cmd, "channels", 1));
     }},
    {"online",
     [](const Value& cmd, Value& out) {
         out["ret"] = ConfigData::Instance()->SetOnline(ProbeNeed(cmd, "channel").asInt(),
                                                        ProbeNeed(cmd, "value").asInt());
     }},
    {"cache", ProbeCache},
    {"host_relay", ProbeHostRelay},
    {"host_query", ProbeHostQuery},
    {"host_time",
     [](const Value& cmd, Value&) {
         TestSupport::CFakeHost::Instance().SetServerTimeCorrection(cmd.get("on", true).asBool(),
                                                                    cmd.get("value", 0).asInt64());
     }},
    {"host_callbacks", ProbeHostCallbacks},
    {"host_bitrate",
     [](const Value& cmd, Value&) {
         TestSupport::CFakeHost::Instance().SetBitrate(ProbeNeed(cmd, "current").asInt(), ProbeNeed(cmd, "minimum").asInt(),
                                                       ProbeNeed(cmd, "maximum").asInt());
     }},
    {"host_card", ProbeHostCard},
    {"host_partitions",
     [](const Value& cmd, Value&) {
         std::vector<std::pair<uint64_t, uint64_t>> parts;
         for (const Value& p : cmd["partitions"]) parts.emplace_back(p[0].asUInt64(), p[1].asUInt64());
         TestSupport::CFakeHost::Instance().SetPartitions(parts, cmd.get("fail", false).asBool());
     }},
    {"advance",
     [](const Value& cmd, Value&) { Board::Clock::Advance(ProbeMsAsUs(cmd, "ms")); }},
    // One step of the clock once the probe's threads are idle, up to the
    // next timed wait's deadline and by at most "ms"; "moved_us": 0 when the
    // threads did not settle within "settle_ms" of real time.
    {"step",
     [](const Value& cmd, Value& out) {
         const int64_t settleUs = cmd.isMember("settle_ms") ? ProbeMsAsUs(cmd, "settle_ms") : 50000;
         out["moved_us"] = static_cast<Json::Int64>(TestSupport::StepClock(
             ProbeMsAsUs(cmd, "ms"), std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::microseconds(settleUs))));
     }},
    {"wall",
     [](const Value& cmd, Value& out) {
         if (cmd.isMember("ms")) Board::Clock::SetWallUs(cmd["ms"].asInt64() * 1000);
         out["wall_ms"] = static_cast<Json::Int64>(Board::Clock::WallMs());
     }},
    {"stop", [](const Value& cmd, Value&) { ProbeFind(cmd).mgr->m_bStop = cmd.get("on", true).asBool(); }},
    {"quick", [](const Value& cmd, Value&) { ProbeFind(cmd).mgr->SetQuickConnect(); }},
    {"setenv",
     [](const Value& cmd, Value&) {
         const Value& v = cmd["value"];
         if (v.isNull()) {
             unsetenv(ProbeNeed(cmd, "name").asCString());
         } else {
             setenv(ProbeNeed(cmd, "name").asCString(), v.asCString(), 1);
         }
     }},
    {"fault",
     [](const Value& cmd, Value& out) {
         if (cmd.isMember("flags")) StreamFaultInjector::Instance().SetFlags(cmd["flags"].asUInt());
         out["bits"] = StreamFaultInjector::Instance().EnabledBits();
     }},
    {"worklog", ProbeWorkLog},
    {"session_new", ProbeSessionNew},
    {"session_param", ProbeSessionParam},
    {"session", ProbeSessionOp},
    {"session_state", ProbeSessionState},
    {"api", ProbeApiCommand(ProbeApi)},
    {"rawrelay", ProbeApiCommand(ProbeRawRelay)},
    {"directupload", ProbeApiCommand(ProbeDirectUpload)},
    {"ipv6_first", ProbeIpv6First},
    {"quit", ProbeQuit},
};

void ProbeHostCall(const TestSupport::HostCall& call) {
    Value v;
    v["ev"] = "host";
    v["fn"] = call.fn;
    v["code"] = call.code;
    if (call.hasData && call.fn == "pfAudioTalkCB") {
        // Talk-back audio is binary: hex digits.
        static const char kDigits[] = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : call.data) {
            hex += kDigits[c >> 4];
            hex += kDigits[c & 15];
        }
        v["data"] = hex;
    } else if (call.hasData) {
        v["data"] = call.data;
    }
    for (const auto& arg : call.args) v["args"][arg.first] = arg.second;
    ProbeEmit(v);
}

void ProbeRun(const std::string& text) {
    Value cmd;
    std::string errors;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &cmd, &errors) || !cmd.isObject()) {
        Value bad;
        bad["cmd"] = "?";
        ProbeFailed(bad, "bad JSON: " + errors);
        return;
    }
    const std::string name = cmd.get("cmd", "").asString();
    try {
        auto owner = kProbeOwnerCommands.find(name);
        if (owner != kProbeOwnerCommands.end()) {
            ProbeConn& conn = ProbeFind(cmd);
            std::lock_guard<std::mutex> lock(conn.mutex);
            conn.queue.emplace_back(cmd, owner->second);
            conn.cv.notify_one();
            return;
        }
        auto now = kProbeCommands.find(name);
        if (now == kProbeCommands.end()) throw ProbeError{"no command " + name};
        Value out;
        now->second(cmd, out);
        ProbeDone(cmd, out);
    } catch (const ProbeError& e) {
        ProbeFailed(cmd, e.what);
    }
}

void ProbeEnd() {
    ProbeApiEnd();
    ProbeRawRelayEnd();
    ProbeDirectUploadEnd();
    ProbeSessionsDestroy("");
    for (auto& entry : g_probeConns) {
        ProbeConn& conn = *entry.second;
        conn.mgr->m_bStop = true;
        {
            std::lock_guard<std::mutex> lock(conn.mutex);
            conn.quit = true;
            conn.cv.notify_one();
        }
    }
    // A connection waiting on the manual clock needs the time to move
    // before it sees the stop.
    for (auto& entry : g_probeConns) {
        ProbeConn& conn = *entry.second;
        while (!conn.finished) {
            Board::Clock::Advance(1000000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        conn.thread.join();
    }
    g_probeConns.clear();
}

}  // namespace

int main() {
    Board::Clock::UseManual(1000000000LL, Board::Clock::WallUs());
    setenv("cc_api_LOGLEVEL", "0", 1);
    setenv("cc_api_LOGMAXLINE", "10000000", 1);
    sdk_log_init("/tmp", "camerasdk.log");
    sdk_log_set_level(0);

    // The card commands play back through the recorder's reading side.
    CSDCardRecorder recorder;
    // The media and timeline callbacks reach the library and the recorder
    // through the Core's bridge, handed the library's face and one over the
    // recorder above, with no event filter.
    const Core core{TestSupport::FilterlessCoreLinks(CloudSessionRealFace(), SDCardRecorderFaceOf(&recorder))};
    ConfigData& config = *ConfigData::Instance();
    config.CreateStreamConfigList(2, 1);
    TestSupport::CFakeHost::Instance().SetListener(ProbeHostCall);
    StreamCallbackParam callbacks = TestSupport::CFakeHost::Instance().Callbacks();
    config.SetConfig(kCfgCallbacks, &callbacks);

    Value ready;
    ready["ev"] = "ready";
    ProbeEmit(ready);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        if (line.find("\"quit\"") != std::string::npos) {
            ProbeEnd();
            ProbeRun(line);
            return 0;
        }
        ProbeRun(line);
    }
    ProbeEnd();
    return 0;
}
