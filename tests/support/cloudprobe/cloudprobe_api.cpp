// cloudprobe's "api" command: the library driven as the camera core drives
// it, through the Brook_Stream_ functions of the process's stream manager
// (the state it reports is read from the manager's sessions).
#include "tests/support/cloudprobe/cloudprobe_api.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cloudstream/ConfigData.h"
#include "cloudstream/RealStream.h"
#include "cloudstream/StreamMgr.h"
#include "cloudstream/avpacket/av_packet.h"
#include "cloudstream/include/brook_stream.h"
#include "src/cg/board/clock.h"
#include "tests/support/fake_host/fake_host.h"

namespace {

using Json::Value;

template <size_t N>
void ProbeApiText(const Value& cmd, const char* name, char (&field)[N]) {
    if (cmd.isMember(name)) std::snprintf(field, N, "%s", cmd[name].asString().c_str());
}

void ProbeApiParam(const Value& cmd, Value& out) {
    const int channel = cmd.get("channel", 0).asInt();
    StreamParam p{};
    out["get"] = Brook_Stream_GetStreamParam(&p, channel);
    if (cmd.isMember("buffer_size")) p.bufferSize = cmd["buffer_size"].asInt();
    if (cmd.isMember("buf_duration")) p.bufDuration = cmd["buf_duration"].asInt();
    if (cmd.isMember("direct")) p.flags.bConfigDirect = cmd["direct"].asBool() ? 1 : 0;
    ProbeApiText(cmd, "device_type", p.deviceType);
    ProbeApiText(cmd, "ini_path", p.iniPath);
    ProbeApiText(cmd, "device_id", p.deviceId);
    out["ret"] = Brook_Stream_SetStreamParam(&p, channel);
    out["viewers"] = p.p2pViewers;
}

// The value of a running setting as its key takes it: "byte", "int",
// "ints" (three), "text", "device" (the login-message texts) or none.
int ProbeApiRunning(const Value& cmd) {
    const int key = cmd["key"].asInt();
    const int channel = cmd.get("channel", 0).asInt();
    const std::string kind = cmd.get("kind", "none").asString();
    const Value& v = cmd["value"];
    if (kind == "byte") {
        uint8_t b = static_cast<uint8_t>(v.asInt());
        return Brook_Stream_SetRunningConfig(key, &b, channel);
    }
    if (kind == "int") {
        int32_t i = v.asInt();
        return Brook_Stream_SetRunningConfig(key, &i, channel);
    }
    if (kind == "ints") {
        int32_t three[3] = {v[0].asInt(), v[1].asInt(), v[2].asInt()};
        return Brook_Stream_SetRunningConfig(key, three, channel);
    }
    if (kind == "text") {
        std::string text = v.asString();
        return Brook_Stream_SetRunningConfig(key, &text[0], channel);
    }
    if (kind == "device") {
        StreamDeviceInfo info{};
        ProbeApiText(v, "product_key", info.productKey);
        ProbeApiText(v, "model_id", info.modelId);
        ProbeApiText(v, "device_id", info.deviceId);
        ProbeApiText(v, "device_type", info.deviceType);
        ProbeApiText(v, "sn", info.serial);
        ProbeApiText(v, "add_token", info.addToken);
        return Brook_Stream_SetRunningConfig(key, &info, channel);
    }
    return Brook_Stream_SetRunningConfig(key, nullptr, channel);
}

// Synthetic H.264 video of a stream handed in as the camera core does:
// "count" frames of about "size" bytes from "ts" (stream ms) every "step"
// ms, a key frame (with its parameter sets) every "gop" frames; the manual
// clock moves by each step. The results of the hand-ins, in order.
void ProbeApiFrames(const Value& cmd, Value& out) {
    const int stream = cmd.get("stream", 0).asInt();
    const int count = cmd.get("count", 1).asInt();
    const int gop = cmd.get("gop", 25).asInt();
    const int step = cmd.get("step", 40).asInt();
    const int size = cmd.get("size", 64).asInt();
    uint32_t ts = cmd.get("ts", 0).asUInt();
    Value results(Json::arrayValue);
    for (int i = 0; i < count; ++i, ts += static_cast<uint32_t>(step)) {
        const bool key = i % gop == 0;
        std::vector<uint8_t> unit;
        if (key) {
            for (uint8_t b : {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0xab, 0, 0, 0, 1, 0x68, 0xce, 0x38, 0x80}) {
                unit.push_back(b);
            }
        }
        for (uint8_t b : {0, 0, 0, 1}) unit.push_back(b);
        unit.push_back(key ? 0x65 : 0x41);
        for (int k = 0; k < size; ++k) unit.push_back(static_cast<uint8_t>(i + k));
        MediaFrameHeader f{};
        f.mediaType = kMediaFrameVideo;
        f.codec = 1;  // H.264
        f.frameType = key ? 'I' : 'P';
        f.timeStamp = ts;
        f.packetValue = static_cast<uint32_t>(i);
        f.data = unit.data();
        f.length = static_cast<uint32_t>(unit.size());
        f.codecParam1 = stream == 0 ? 1920 : 640;
        f.codecParam2 = stream == 0 ? 1080 : 360;
        results.append(Brook_Stream_SetStreaming(stream, &f, 0));
        Board::Clock::Advance(static_cast<int64_t>(step) * 1000);
    }
    out["results"] = results;
}

void ProbeApiState(const Value& cmd, Value& out) {
    RealStream* s = StreamMgr::Instance().GetStreamOnChannel0(cmd.get("stream", 0).asInt());
    if (!s) {
        out["session"] = false;
        return;
    }
    out["session"] = true;
    out["online"] = s->Online();
    out["connections"] = s->ConnectionCount();
    out["write_thread"] = s->WriteThreadRunning();
    out["queue"] = static_cast<Json::UInt64>(reinterpret_cast<uintptr_t>(s->AvQueue()));
    out["started"] = StreamMgr::Instance().Started();
    out["login_pending"] = s->LoginMessagePending();
    out["quick_reconnect"] = s->QuickReconnectArmed();
    out["profile_wait"] = static_cast<Json::Int64>(s->ProfileWaitUntil());
    out["pause_until"] = static_cast<Json::Int64>(s->PauseUntil());
    out["upload_mode"] = s->UploadMode();
    char text[260] = {};
    ConfigData::Instance()->GetConfig(kCfgRelayDomain, text);
    out["relay_domain"] = text;
    ConfigData::Instance()->GetConfig(kCfgAuthServer, text);
    out["auth_server"] = text;
    out["low_power"] = ConfigData::Instance()->IsLowPowerDevice();
}

}  // namespace

void ProbeApi(const Value& cmd, Value& out) {
    const std::string fn = cmd.get("fn", "").asString();
    StreamAppConfig record{};
    ConfigData::Instance()->GetConfig(kCfgLoginRecord, &record);
    if (fn == "init") {
        // The probe's own store list (for its direct session commands) is
        // made again by Init, as the core's first call finds none.
        ConfigData::Instance()->DestroyStreamConfigList();
        out["ret"] = Brook_Stream_Init(cmd.get("streams", 2).asInt(), cmd.get("channels", 1).asInt());
    } else if (fn == "callbacks") {
        StreamCallbackParam callbacks = TestSupport::CFakeHost::Instance().Callbacks();
        out["ret"] = Brook_Stream_SetCallbackParam(&callbacks);
    } else if (fn == "param") {
        ProbeApiParam(cmd, out);
    } else if (fn == "running") {
        out["ret"] = ProbeApiRunning(cmd);
    } else if (fn == "worklog_path") {
        const Value& dir = cmd["dir"];
        out["ret"] = Brook_Stream_SetWorkLogPath(cmd.get("index", 0).asInt(),
                                                 dir.isString() ? dir.asCString() : nullptr,
                                                 cmd.get("device_id", "").asCString(), ProbeWorkLogLine);
    } else if (fn == "start") {
        out["ret"] = Brook_Stream_Start();
    } else if (fn == "start_relay") {
        out["ret"] = Brook_Stream_StartRelay(&record);
    } else if (fn == "start_proxy") {
        out["ret"] = Brook_Stream_StartProxy(&record);
    } else if (fn == "send_data") {
        out["ret"] = Brook_Stream_StartSendStreamData(cmd.get("mode", 1).asInt(), cmd.get("channel", 0).asInt());
    } else if (fn == "after_apply") {
        out["ret"] = Brook_Stream_AfterApplySetting();
    } else if (fn == "refresh") {
        Brook_Stream_SetRefreshFlags();
    } else if (fn == "disconnect" || fn == "stop") {
        // Stops wait for the write threads, whose waits run on the manual
        // clock: the clock moves while the stop runs on a thread of its own.
        std::atomic<bool> done{false};
        int ret = 0;
        std::thread stopper([&] {
            ret = fn == "stop" ? Brook_Stream_Stop() : Brook_Stream_DisConnectServer();
            done = true;
        });
        while (!done) {
            Board::Clock::Advance(100000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stopper.join();
        out["ret"] = ret;
    } else if (fn == "frames") {
        ProbeApiFrames(cmd, out);
    } else if (fn == "state") {
        ProbeApiState(cmd, out);
    } else {
        throw ProbeApiError{"no api function " + fn};
    }
}

void ProbeApiEnd() {
    if (!StreamMgr::Instance().Started()) return;
    Value cmd;
    cmd["fn"] = "stop";
    Value out;
    ProbeApi(cmd, out);
}
