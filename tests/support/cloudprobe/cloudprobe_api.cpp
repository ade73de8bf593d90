// cloudprobe's "api" command: the library driven as the camera core drives
// it, through the Brook_Stream_ functions of the process's stream manager
// (the state it reports is read from the manager's sessions).
#include "tests/support/cloudprobe/cloudprobe_api.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/quality/QosCollector.h"
#include "cloudstream/session/RealStream.h"
#include "cloudstream/relay/RelayTables.h"
#include "cloudstream/session/StreamMgr.h"
#include "cloudstream/avpacket/av_packet.h"
#include "cloudstream/include/brook_stream.h"
#include "src/cg/board/clock.h"
#include "tests/support/fake_host/fake_host.h"

namespace {

using Json::Value;

// The log file upload running on a thread of its own.
struct ProbeApiUpload {
    std::thread thread;
    std::atomic<bool> done{false};
    int ret = 0;
};
ProbeApiUpload g_probeUpload;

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
    if (cmd.isMember("event_only")) p.flags.bOnlyUploadEventStream = cmd["event_only"].asBool() ? 1 : 0;
    if (cmd.isMember("static")) p.bSupportStatic = cmd["static"].asBool() ? 1 : 0;
    if (cmd.isMember("faces_in_stream")) p.flags.bFaceInStream = cmd["faces_in_stream"].asBool() ? 1 : 0;
    if (cmd.isMember("audio_first")) p.flags.bAudioFirst = cmd["audio_first"].asBool() ? 1 : 0;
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

// Counts the frames the AV queue has handed to its consumers. Attached at
// the tail, behind the session, so a count of n means the session's intake
// has taken n frames.
struct ProbeFramePacer {
    std::atomic<int> taken{0};
    AvPacketQueue* queue = nullptr;

    static int Count(void* user, MediaFrameHeader*) {
        static_cast<ProbeFramePacer*>(user)->taken.fetch_add(1);
        return 0;
    }
    explicit ProbeFramePacer(AvPacketQueue* q) : queue(q) {
        if (!queue) return;
        AvConsumer c{};
        std::snprintf(c.name, sizeof c.name, "probe-pace");
        c.user = this;
        c.callback = &ProbeFramePacer::Count;
        av_packet_attach(queue, &c);
    }
    ~ProbeFramePacer() {
        if (queue) av_packet_detach(queue, "probe-pace");
    }
    // Waits (real time, bounded) until the intake took one more frame;
    // false, and no more pacing, when it never does.
    bool TakeOne() {
        if (!queue) return false;
        ++expected;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (taken.load() < expected) {
            if (std::chrono::steady_clock::now() >= deadline) {
                av_packet_detach(queue, "probe-pace");
                queue = nullptr;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    int expected = 0;
};

// Synthetic H.264 video of a stream handed in as the camera core does:
// "count" frames of about "size" bytes from "ts" (stream ms) every "step"
// ms, a key frame (with its parameter sets) every "gop" frames counted from
// "first"; the manual clock moves by each step. The results of the
// hand-ins, in order.
// With "paced", each frame is taken by the session's intake before the
// clock moves on, so the intake stamps every frame with its own time, as a
// camera's frames arriving one by one would be.
void ProbeApiFrames(const Value& cmd, Value& out) {
    const int stream = cmd.get("stream", 0).asInt();
    const int count = cmd.get("count", 1).asInt();
    const int gop = cmd.get("gop", 25).asInt();
    const int step = cmd.get("step", 40).asInt();
    const int size = cmd.get("size", 64).asInt();
    // The place of the first frame in its group ("first" % "gop" == 0: a key frame).
    const int first = cmd.get("first", 0).asInt();
    uint32_t ts = cmd.get("ts", 0).asUInt();
    RealStream* session = StreamMgr::Instance().GetStreamOnChannel0(stream);
    ProbeFramePacer pacer(cmd.get("paced", false).asBool() && session ? session->AvQueue() : nullptr);
    Value results(Json::arrayValue);
    for (int i = 0; i < count; ++i, ts += static_cast<uint32_t>(step)) {
        const bool key = (first + i) % gop == 0;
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
        f.packetValue = cmd.get("seq", 0).asUInt() + static_cast<uint32_t>(i);
        f.data = unit.data();
        f.length = static_cast<uint32_t>(unit.size());
        f.codecParam1 = stream == 0 ? 1920 : 640;
        f.codecParam2 = stream == 0 ? 1080 : 360;
        const int ret = Brook_Stream_SetStreaming(stream, &f, 0);
        results.append(ret);
        if (ret == 0 && pacer.queue && !pacer.TakeOne()) out["pace_lost"] = i;
        Board::Clock::Advance(static_cast<int64_t>(step) * 1000);
    }
    out["results"] = results;
}

// The bytes of a file the test names; empty when it cannot be read.
std::string ProbeApiFile(const Value& cmd, const char* name) {
    std::string data;
    if (!cmd.isMember(name)) return data;
    FILE* f = std::fopen(cmd[name].asCString(), "rb");
    if (!f) throw ProbeApiError{std::string("cannot read ") + cmd[name].asString()};
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.append(chunk, n);
    std::fclose(f);
    return data;
}

// The next audio frame of a fixture from offset: 40 ms of G.711, or one
// ADTS frame of AAC cut at its sync word; its length in ms into *spanMs.
size_t ProbeApiAudioFrame(const std::string& audio, bool aac, int rate, size_t offset, int* spanMs) {
    if (offset >= audio.size()) return 0;
    if (!aac) {
        *spanMs = 40;
        return std::min<size_t>(static_cast<size_t>(rate) * 40 / 1000, audio.size() - offset);
    }
    const auto* b = reinterpret_cast<const uint8_t*>(audio.data()) + offset;
    if (audio.size() - offset < 7 || b[0] != 0xFF || (b[1] & 0xF6) != 0xF0) return 0;
    const size_t length = ((b[3] & 3u) << 11) | (static_cast<size_t>(b[4]) << 3) | (b[5] >> 5);
    *spanMs = 1024 * 1000 / rate;
    return length >= 7 && length <= audio.size() - offset ? length : 0;
}

// A media fixture handed in as the camera core does: the video clip's
// access units by its index ("first", "count"), 40 ms apart, 'I' for key
// units, with the audio fixture interleaved by time; the manual clock
// moves by each video step and the wall time comes from it ("fisheye": the
// video frames carry the lens bit; "paced": each frame is taken by the
// intake before the clock moves on, as with "frames"). The video results
// and the audio bytes handed in.
void ProbeApiMedia(const Value& cmd, Value& out) {
    const int stream = cmd.get("stream", 0).asInt();
    const std::string video = ProbeApiFile(cmd, "video");
    const std::string index = ProbeApiFile(cmd, "index");
    const std::string audio = ProbeApiFile(cmd, "audio");
    const std::string audioCodec = cmd.get("audio_codec", "alaw").asString();
    const bool aac = audioCodec == "aac";
    const int rate = cmd.get("audio_rate", aac ? 16000 : 8000).asInt();
    const uint8_t audioTag = aac ? kAvCodecAac : audioCodec == "mulaw" ? kAvCodecG711U : kAvCodecG711A;
    const uint8_t videoTag = cmd.get("codec", "h264").asString() == "h265" ? kAvCodecH265 : kAvCodecH264;
    struct Unit {
        size_t offset, size;
        bool key;
    };
    std::vector<Unit> units;
    size_t pos = 0;
    while (pos < index.size()) {
        size_t end = index.find('\n', pos);
        if (end == std::string::npos) end = index.size();
        const std::string line = index.substr(pos, end - pos);
        pos = end + 1;
        unsigned long long offset = 0, size = 0;
        int key = 0;
        if (line.empty() || line[0] == '#') continue;
        if (std::sscanf(line.c_str(), "%llu %llu %d", &offset, &size, &key) == 3 && offset + size <= video.size()) {
            units.push_back({static_cast<size_t>(offset), static_cast<size_t>(size), key != 0});
        }
    }
    const size_t first = cmd.get("first", 0).asUInt();
    const size_t count = std::min<size_t>(cmd.get("count", 25).asUInt(), first < units.size() ? units.size() - first : 0);
    uint32_t videoTs = cmd.get("ts", 0).asUInt();
    uint32_t audioTs = videoTs;
    // The host's motion reports: "no motion" before every n-th frame.
    const size_t quietEvery = cmd.get("no_motion_every", 0).asUInt();
    size_t audioPos = cmd.get("audio_offset", 0).asUInt();
    RealStream* session = StreamMgr::Instance().GetStreamOnChannel0(stream);
    ProbeFramePacer pacer(cmd.get("paced", false).asBool() && session ? session->AvQueue() : nullptr);
    Value results(Json::arrayValue);
    Value audioBytes(Json::arrayValue);
    for (size_t i = first; i < first + count; ++i, videoTs += 40) {
        MediaFrameHeader f{};
        f.mediaType = kMediaFrameVideo;
        f.codec = videoTag;
        f.frameType = units[i].key ? 'I' : 'P';
        f.timeMs = static_cast<uint64_t>(Board::Clock::WallMs());
        f.timeStamp = videoTs;
        f.packetValue = static_cast<uint32_t>(i);
        f.data = reinterpret_cast<uint8_t*>(const_cast<char*>(video.data())) + units[i].offset;
        f.length = static_cast<uint32_t>(units[i].size);
        f.codecParam1 = cmd.get("width", 640).asUInt();
        f.codecParam2 = cmd.get("height", 360).asUInt();
        f.marker = cmd.get("fisheye", false).asBool() ? 1 : 0;
        // Audio up to the picture's time goes first, so a key frame finds
        // the audio configuration taken.
        int span = 0;
        size_t length;
        while (audioTs <= videoTs && (length = ProbeApiAudioFrame(audio, aac, rate, audioPos, &span)) > 0) {
            MediaFrameHeader a{};
            a.mediaType = kMediaFrameAudio;
            a.codec = audioTag;
            a.frameType = 1;  // mono
            a.codecParam1 = static_cast<uint32_t>(rate);
            a.codecParam2 = 16;
            a.timeMs = static_cast<uint64_t>(Board::Clock::WallMs());
            a.timeStamp = audioTs;
            a.data = reinterpret_cast<uint8_t*>(const_cast<char*>(audio.data())) + audioPos;
            a.length = static_cast<uint32_t>(length);
            Value entry(Json::arrayValue);
            entry.append(static_cast<Json::UInt64>(audioPos));
            entry.append(static_cast<Json::UInt64>(length));
            const int ret = Brook_Stream_SetStreaming(stream, &a, 0);
            entry.append(ret);
            if (ret == 0 && pacer.queue && !pacer.TakeOne()) out["pace_lost"] = static_cast<Json::UInt64>(i);
            audioBytes.append(entry);
            audioPos += length;
            audioTs += static_cast<uint32_t>(span);
        }
        if (quietEvery && (i - first) % quietEvery == 0) Brook_Stream_SetStaticStatus(1, 0);
        const int ret = Brook_Stream_SetStreaming(stream, &f, 0);
        results.append(ret);
        if (ret == 0 && pacer.queue && !pacer.TakeOne()) out["pace_lost"] = static_cast<Json::UInt64>(i);
        Board::Clock::Advance(40 * 1000);
    }
    out["results"] = results;
    out["audio"] = audioBytes;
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
    out["ping_outstanding"] = s->PingOutstanding();
    out["write_thread"] = s->WriteThreadRunning();
    out["queue"] = static_cast<Json::UInt64>(reinterpret_cast<uintptr_t>(s->AvQueue()));
    out["started"] = StreamMgr::Instance().Started();
    out["login_pending"] = s->LoginMessagePending();
    out["quick_reconnect"] = s->QuickReconnectArmed();
    out["profile_wait"] = static_cast<Json::Int64>(s->ProfileWaitUntil());
    out["pause_until"] = static_cast<Json::Int64>(s->PauseUntil());
    out["upload_mode"] = s->UploadMode();
    out["live"] = s->LiveActive();
    out["event_rounds"] = s->EventRounds();
    {
        StreamBufLock lock(s->FrameStore());
        out["buffered"] = s->RelayList().GetBufferCount();
        out["raw_buffered"] = s->RawDataSaver().GetBufferCount();
    }
    out["recording"] = s->Recording();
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
    } else if (fn == "media") {
        ProbeApiMedia(cmd, out);
    } else if (fn == "thumbnail") {
        // A picture file as the channel's live thumbnail.
        const std::string picture = ProbeApiFile(cmd, "file");
        out["ret"] = Brook_Stream_SetThumbnail(cmd.get("channel", 0).asInt(), picture.data(),
                                               cmd.get("size", static_cast<int>(picture.size())).asInt());
    } else if (fn == "event_thumbs") {
        // A client's request for event thumbnails (start 1) or its end; a
        // picture file is the host's answer for each id in "files".
        for (const std::string& id : cmd["files"].getMemberNames()) {
            Value name;
            name["file"] = cmd["files"][id];
            TestSupport::CFakeHost::Instance().SetEventThumb(std::stoll(id), ProbeApiFile(name, "file"));
        }
        std::vector<uint64_t> ids;
        for (const Value& id : cmd["ids"]) ids.push_back(id.asUInt64());
        const std::string client = cmd.get("client", "").asString();
        EventThumbRequest request{cmd.get("start", 1).asInt(), client.c_str(), ids.data(),
                                  static_cast<int32_t>(ids.size())};
        out["ret"] = Brook_Stream_ReqEventThumb(&request);
    } else if (fn == "state") {
        ProbeApiState(cmd, out);
    } else if (fn == "can_qos") {
        // The stream manager's switch for the QoS collector (before the
        // start, which runs the collector only while it is set).
        CQosCollector::Instance()->SetCanQos(cmd.get("on", true).asBool());
        out["on"] = CQosCollector::Instance()->GetCanQos();
    } else if (fn == "usage_image") {
        // The host's answer to a usage request: the picture of a host file
        // ("file", none: no picture) for "usage" with "code".
        std::string picture;
        if (cmd.isMember("file")) picture = ProbeApiFile(cmd, "file");
        UsageImageRecord record{};
        std::snprintf(record.usage, sizeof record.usage, "%s", cmd.get("usage", "").asString().c_str());
        record.picture = picture.empty() ? nullptr : &picture[0];
        record.length = static_cast<int32_t>(picture.size());
        record.code = cmd.get("code", 0).asInt();
        record.timeMs = cmd.get("time_ms", 0).asInt64();
        out["ret"] = Brook_Stream_SetUsageImage(&record);
    } else if (fn == "talking") {
        // The talk-back peer as the host asks for it (query 3).
        char peer[128] = {0};
        out["ret"] = Brook_Stream_QueryInfo(3, nullptr, peer);
        out["peer"] = peer;
    } else if (fn == "sendlogfile") {
        // A device path ("path") uploaded over a log connection of its own,
        // on a thread of its own while the test moves the clock;
        // "sendlogfile_result" reports it.
        if (g_probeUpload.thread.joinable()) throw ProbeApiError{"an upload runs"};
        const bool hasPath = cmd.isMember("path");
        const std::string path = cmd.get("path", "").asString();
        g_probeUpload.done = false;
        g_probeUpload.thread = std::thread([hasPath, path] {
            g_probeUpload.ret = Brook_Stream_SendLogFile(hasPath ? path.c_str() : nullptr);
            g_probeUpload.done = true;
        });
    } else if (fn == "sendlogfile_result") {
        const bool done = g_probeUpload.done.load();
        out["done"] = done;
        if (done && g_probeUpload.thread.joinable()) {
            g_probeUpload.thread.join();
            out["ret"] = g_probeUpload.ret;
        }
    } else if (fn == "static_status") {
        Brook_Stream_SetStaticStatus(cmd.get("state", 0).asInt(), cmd.get("channel", 0).asInt());
    } else if (fn == "check_static") {
        int32_t answer[3] = {-1, -1, -1};
        out["ret"] = Brook_Stream_CheckStaticByKey(cmd.get("stream", 0).asInt(), cmd.get("time_ms", 0).asInt64(),
                                                   cmd.get("reset", 0).asInt(), answer);
        for (int32_t v : answer) out["out"].append(v);
    } else if (fn == "frame_faces") {
        // Face boxes ("boxes": [x1, y1, x2, y2] each) kept for the frame of
        // "pts" on the stream's session, as the host's face results do.
        RealStream* s = StreamMgr::Instance().GetStreamOnChannel0(cmd.get("stream", 0).asInt());
        std::vector<FrameFaceBox> boxes;
        for (const Value& b : cmd["boxes"]) boxes.push_back({b[0].asInt(), b[1].asInt(), b[2].asInt(), b[3].asInt()});
        FrameFacePacket packet{static_cast<int32_t>(boxes.size()), boxes.data()};
        out["ret"] = s ? s->MixedFaces().OnFrameFacePacket(&packet, cmd.get("pts", 0).asInt()) : -5996;
    } else if (fn == "stream_faces") {
        // The host's face results for the frame of "pts" on the stream's
        // session: "faces" of {x, y, w, h, age, gender, offset, file (a
        // JPEG)} into its face-information queue.
        RealStream* s = StreamMgr::Instance().GetStreamOnChannel0(cmd.get("stream", 0).asInt());
        if (!s) {
            out["ret"] = -5996;
            return;
        }
        int ret = 0;
        for (const Value& f : cmd["faces"]) {
            const std::string picture = ProbeApiFile(f, "file");
            StreamFaceRecord face{};
            face.seq = static_cast<uint32_t>(cmd.get("pts", 0).asUInt());
            face.x = static_cast<int16_t>(f.get("x", 0).asInt());
            face.y = static_cast<int16_t>(f.get("y", 0).asInt());
            face.width = static_cast<int16_t>(f.get("w", 0).asInt());
            face.height = static_cast<int16_t>(f.get("h", 0).asInt());
            face.age = static_cast<float>(f.get("age", 30).asDouble());
            face.gender = static_cast<uint8_t>(f.get("gender", 1).asInt());
            face.pictureOut = picture.empty() ? 0 : 1;
            face.picture = {picture.empty() ? nullptr : reinterpret_cast<const uint8_t*>(picture.data()),
                            static_cast<int32_t>(picture.size())};
            ret |= s->FaceQueue().OnFaceEvent(&face, cmd.get("time", 0).asInt64(), f.get("offset", 0).asInt());
        }
        out["ret"] = ret;
    } else if (fn == "raw_data") {
        // A code of the direct-storage side's callback, without a record.
        RealStream* s = StreamMgr::Instance().GetStreamOnChannel0(cmd.get("stream", 0).asInt());
        if (s) RealStream::RawDataCallback(cmd.get("code", 0).asInt(), nullptr, s);
        out["session"] = s != nullptr;
    } else {
        throw ProbeApiError{"no api function " + fn};
    }
}

void ProbeApiEnd() {
    if (g_probeUpload.thread.joinable()) g_probeUpload.thread.join();
    if (!StreamMgr::Instance().Started()) return;
    Value cmd;
    cmd["fn"] = "stop";
    Value out;
    ProbeApi(cmd, out);
}
