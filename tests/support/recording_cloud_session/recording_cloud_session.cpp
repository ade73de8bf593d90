#include "tests/support/recording_cloud_session/recording_cloud_session.h"

#include "cloudstream/avpacket/av_packet.h"
#include "cloudstream/include/brook_stream.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>


namespace TestSupport {

CloudSessionFace CRecordingCloudSession::Face() {
    CloudSessionFace face;
    face.set_callback_param = [this](auto... a) { return set_callback_param(a...); };
    face.send_log_file = [this](auto... a) { return send_log_file(a...); };
    face.reset_work_log = [this](auto... a) { return reset_work_log(a...); };
    face.set_running_config = [this](auto... a) { return set_running_config(a...); };
    face.set_event = [this](auto... a) { return set_event(a...); };
    face.init_event_info = [this](auto... a) { return init_event_info(a...); };
    face.make_action_id = [this](auto... a) { return make_action_id(a...); };
    face.write_work_log = [this](auto... a) { return write_work_log(a...); };
    face.query_info = [this](auto... a) { return query_info(a...); };
    face.req_event_thumb = [this](auto... a) { return req_event_thumb(a...); };
    face.set_usage_image = [this](auto... a) { return set_usage_image(a...); };
    face.send_xmpp_message = [this](auto... a) { return send_xmpp_message(a...); };
    face.set_streaming = [this](auto... a) { return set_streaming(a...); };
    face.set_pano_picture = [this](auto... a) { return set_pano_picture(a...); };
    face.set_thumbnail = [this](auto... a) { return set_thumbnail(a...); };
    face.set_static_status = [this](auto... a) { return set_static_status(a...); };
    face.attach_stream_buffer_cb = [this](auto... a) { return attach_stream_buffer_cb(a...); };
    face.detach_stream_buffer_cb = [this](auto... a) { return detach_stream_buffer_cb(a...); };
    face.set_stream_buffer_cb = [this](auto... a) { return set_stream_buffer_cb(a...); };
    face.check_static_by_key = [this](auto... a) { return check_static_by_key(a...); };
    face.upload_event_picture = [this](auto... a) { return upload_event_picture(a...); };
    face.push_event_batch_pic_info = [this](auto... a) { return push_event_batch_pic_info(a...); };
    face.save_setting_by_paths = [this](auto... a) { return save_setting_by_paths(a...); };
    face.thread_key_create = [this](auto... a) { return thread_key_create(a...); };
    face.thread_key_delete = [this](auto... a) { return thread_key_delete(a...); };
    face.init = [this](auto... a) { return init(a...); };
    face.start = [this](auto... a) { return start(a...); };
    face.stop = [this](auto... a) { return stop(a...); };
    face.stop_stream = [this](auto... a) { return stop_stream(a...); };
    face.disconnect_server = [this](auto... a) { return disconnect_server(a...); };
    face.start_relay = [this](auto... a) { return start_relay(a...); };
    face.start_proxy = [this](auto... a) { return start_proxy(a...); };
    face.start_send_stream_data = [this](auto... a) { return start_send_stream_data(a...); };
    face.set_refresh_flags = [this](auto... a) { return set_refresh_flags(a...); };
    face.get_stream_param = [this](auto... a) { return get_stream_param(a...); };
    face.set_stream_param = [this](auto... a) { return set_stream_param(a...); };
    face.suspend = [this](auto... a) { return suspend(a...); };
    face.restore = [this](auto... a) { return restore(a...); };
    face.set_work_log_path = [this](auto... a) { return set_work_log_path(a...); };
    face.after_apply_setting = [this](auto... a) { return after_apply_setting(a...); };
    face.camera_add_v2 = [this](auto... a) { return camera_add_v2(a...); };
    face.free_camera_add_v2_result = [this](auto... a) { return free_camera_add_v2_result(a...); };
    face.get_wired_info_v3 = [this](auto... a) { return get_wired_info_v3(a...); };
    face.update_device_info = [this](auto... a) { return update_device_info(a...); };
    face.update_device_update_status = [this](auto... a) { return update_device_update_status(a...); };
    face.check_multi_camera_v2 = [this](auto... a) { return check_multi_camera_v2(a...); };
    face.free_multi_camera_info = [this](auto... a) { return free_multi_camera_info(a...); };
    face.get_current_setting = [this](auto... a) { return get_current_setting(a...); };
    face.get_device_entity = [this](auto... a) { return get_device_entity(a...); };
    face.set_device_entity = [this](auto... a) { return set_device_entity(a...); };
    face.free_device_entity = [this](auto... a) { return free_device_entity(a...); };
    face.free_current_setting = [this](auto... a) { return free_current_setting(a...); };
    face.save_setting_attr_by_paths = [this](auto... a) { return save_setting_attr_by_paths(a...); };
    return face;
}

std::vector<CloudCall> CRecordingCloudSession::Calls() {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
}

std::vector<CloudCall> CRecordingCloudSession::CallsOf(const std::string& fn) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<CloudCall> out;
    for (const CloudCall& call : calls_) {
        if (call.fn == fn) out.push_back(call);
    }
    return out;
}

void CRecordingCloudSession::ScriptResults(const std::string& fn, const std::vector<int>& results) {
    std::lock_guard<std::mutex> hold(mutex_);
    scripts_[fn].assign(results.begin(), results.end());
}

void CRecordingCloudSession::HoldCalls(const std::string& fn) {
    std::lock_guard<std::mutex> hold(mutex_);
    held_.insert(fn);
}

void CRecordingCloudSession::ReleaseCalls(const std::string& fn) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        held_.erase(fn);
    }
    released_.notify_all();
}

int CRecordingCloudSession::HeldCalls(const std::string& fn) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = waiting_.find(fn);
    return it == waiting_.end() ? 0 : it->second;
}

void CRecordingCloudSession::SetEventRecordReader(EventRecordReader reader) {
    std::lock_guard<std::mutex> hold(mutex_);
    eventReader_ = std::move(reader);
}

std::string CRecordingCloudSession::ReadEventRecord(int type, int notify, int mode, const void* record) {
    EventRecordReader reader;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        reader = eventReader_;
    }
    return reader ? reader(type, notify, mode, record) : "";
}

StreamCallbackParam CRecordingCloudSession::HostCallbacks() {
    std::lock_guard<std::mutex> hold(mutex_);
    return callbacks_;
}

void CRecordingCloudSession::Reset() {
    std::lock_guard<std::mutex> hold(mutex_);
    held_.clear();
    released_.notify_all();
    calls_.clear();
    scripts_.clear();
    callbacks_ = StreamCallbackParam{};
    talkPeer_.clear();
    frames_.clear();
    streamParam_ = StreamParam{};
    givenParam_ = StreamParam{};
    suspend_ = StreamSuspendInfo{};
    cameraAdd_ = CameraAddAnswer{};
    wired_ = WiredBindInfo{};
    staticAnswer_ = {0, 0, 0};
    bufferCallback_ = nullptr;
    buffer_ = nullptr;
    eventReader_ = nullptr;
    hasSetting_ = false;
    hasEntity_ = false;
    entity_.clear();
    entityTime_ = 0;
    entityUploads_.clear();
    setting_.clear();
    hasUpdate_ = false;
    update_ = UpdateAnswer{};
    updateId_ = "update-1";
}

void CRecordingCloudSession::SetUpdateAnswer(const UpdateAnswer& answer) {
    std::lock_guard<std::mutex> hold(mutex_);
    hasUpdate_ = true;
    update_ = answer;
}

bool CRecordingCloudSession::GetUpdateAnswer(UpdateAnswer* answer) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (hasUpdate_ && answer) *answer = update_;
    return hasUpdate_;
}

void CRecordingCloudSession::SetUpdateId(const std::string& id) {
    std::lock_guard<std::mutex> hold(mutex_);
    updateId_ = id;
}

std::string CRecordingCloudSession::UpdateId() {
    std::lock_guard<std::mutex> hold(mutex_);
    return updateId_;
}

void CRecordingCloudSession::SetCurrentSetting(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    hasSetting_ = true;
    setting_ = text;
}

void CRecordingCloudSession::ClearCurrentSetting() {
    std::lock_guard<std::mutex> hold(mutex_);
    hasSetting_ = false;
    setting_.clear();
}

bool CRecordingCloudSession::CurrentSetting(std::string* text) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (hasSetting_) *text = setting_;
    return hasSetting_;
}

void CRecordingCloudSession::SetDeviceEntity(const std::string& text, int64_t entityTime) {
    std::lock_guard<std::mutex> hold(mutex_);
    hasEntity_ = true;
    entity_ = text;
    entityTime_ = entityTime;
}

void CRecordingCloudSession::ClearDeviceEntity() {
    std::lock_guard<std::mutex> hold(mutex_);
    hasEntity_ = false;
    entity_.clear();
}

bool CRecordingCloudSession::DeviceEntity(std::string* text, int64_t* entityTime) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (hasEntity_) {
        *text = entity_;
        *entityTime = entityTime_;
    }
    return hasEntity_;
}

void CRecordingCloudSession::KeepEntityPairs(std::vector<std::pair<int, std::string>> pairs) {
    std::lock_guard<std::mutex> hold(mutex_);
    entityUploads_.push_back(std::move(pairs));
}

std::vector<std::vector<std::pair<int, std::string>>> CRecordingCloudSession::EntityUploads() {
    std::lock_guard<std::mutex> hold(mutex_);
    return entityUploads_;
}

StreamBufferFrameCb CRecordingCloudSession::AttachedBufferCallback() {
    std::lock_guard<std::mutex> hold(mutex_);
    return bufferCallback_;
}

void* CRecordingCloudSession::AttachedBuffer() {
    std::lock_guard<std::mutex> hold(mutex_);
    return buffer_;
}

void CRecordingCloudSession::KeepAttachedBuffer(StreamBufferFrameCb callback, void* buffer) {
    std::lock_guard<std::mutex> hold(mutex_);
    bufferCallback_ = callback;
    buffer_ = buffer;
}

void CRecordingCloudSession::SetCameraAddAnswer(const CameraAddAnswer& answer) {
    std::lock_guard<std::mutex> hold(mutex_);
    cameraAdd_ = answer;
}

CameraAddAnswer CRecordingCloudSession::GetCameraAddAnswer() {
    std::lock_guard<std::mutex> hold(mutex_);
    return cameraAdd_;
}

void CRecordingCloudSession::SetWiredInfo(const WiredBindInfo& info) {
    std::lock_guard<std::mutex> hold(mutex_);
    wired_ = info;
}

WiredBindInfo CRecordingCloudSession::GetWiredInfo() {
    std::lock_guard<std::mutex> hold(mutex_);
    return wired_;
}

void CRecordingCloudSession::SetStaticAnswer(uint32_t writeType, uint32_t tagSpan) {
    std::lock_guard<std::mutex> hold(mutex_);
    staticAnswer_ = {static_cast<int32_t>(writeType), static_cast<int32_t>(tagSpan), 0};
}

std::vector<int32_t> CRecordingCloudSession::StaticAnswer() {
    std::lock_guard<std::mutex> hold(mutex_);
    return staticAnswer_;
}

void CRecordingCloudSession::SetStreamParam(const StreamParam& param) {
    std::lock_guard<std::mutex> hold(mutex_);
    streamParam_ = param;
}

StreamParam CRecordingCloudSession::StoredStreamParam() {
    std::lock_guard<std::mutex> hold(mutex_);
    return streamParam_;
}

void CRecordingCloudSession::KeepStreamParam(const StreamParam& param) {
    std::lock_guard<std::mutex> hold(mutex_);
    givenParam_ = param;
}

StreamParam CRecordingCloudSession::GivenStreamParam() {
    std::lock_guard<std::mutex> hold(mutex_);
    return givenParam_;
}

void CRecordingCloudSession::SetSuspendInfo(const StreamSuspendInfo& info) {
    std::lock_guard<std::mutex> hold(mutex_);
    suspend_ = info;
}

StreamSuspendInfo CRecordingCloudSession::SuspendInfo() {
    std::lock_guard<std::mutex> hold(mutex_);
    return suspend_;
}

std::vector<StreamedFrame> CRecordingCloudSession::Frames() {
    std::lock_guard<std::mutex> hold(mutex_);
    return frames_;
}

std::string CRecordingCloudSession::Payload(int channel, int codec) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::string out;
    for (const StreamedFrame& frame : frames_) {
        if (frame.channel == channel && frame.header.codec == codec) out += frame.payload;
    }
    return out;
}

void CRecordingCloudSession::KeepFrame(StreamedFrame frame) {
    std::lock_guard<std::mutex> hold(mutex_);
    frames_.push_back(std::move(frame));
}

void CRecordingCloudSession::SetTalkPeer(const std::string& peer) {
    std::lock_guard<std::mutex> hold(mutex_);
    talkPeer_ = peer;
}

std::string CRecordingCloudSession::TalkPeer() {
    std::lock_guard<std::mutex> hold(mutex_);
    return talkPeer_;
}

int CRecordingCloudSession::NextRequestId() {
    std::lock_guard<std::mutex> hold(mutex_);
    return ++requestId_;
}

int CRecordingCloudSession::Record(const char* fn, std::vector<std::string> args, int usual) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (held_.count(fn)) {
        ++waiting_[fn];
        released_.wait(hold, [&] { return held_.count(fn) == 0; });
        --waiting_[fn];
    }
    calls_.push_back(CloudCall{fn, std::move(args)});
    auto script = scripts_.find(fn);
    if (script == scripts_.end() || script->second.empty()) return usual;
    const int result = script->second.front();
    script->second.pop_front();
    return result;
}

void CRecordingCloudSession::KeepCallbacks(const StreamCallbackParam& callbacks) {
    std::lock_guard<std::mutex> hold(mutex_);
    callbacks_ = callbacks;
}


// The library answers the number of sessions; this one has one.
int CRecordingCloudSession::set_callback_param(const StreamCallbackParam* callbacks) {
    CRecordingCloudSession& lib = *this;
    if (callbacks) lib.KeepCallbacks(*callbacks);
    return lib.Record("Brook_Stream_SetCallbackParam", {callbacks ? "record" : "null"}, callbacks ? 1 : 0);
}

// Arguments: the path and the file's bytes at the time of the call ("" when
// it cannot be read); the library answers 0 for a file it sent.
int CRecordingCloudSession::send_log_file(const char* path) {
    std::string content;
    std::ifstream in(Board::Path(path ? path : ""), std::ios::binary);
    if (in) content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return Record("Brook_Stream_SendLogFile", {path ? path : "null", content}, 0);
}

int CRecordingCloudSession::reset_work_log(int workLog) {
    return Record("Brook_Stream_ResetWorkLog", {std::to_string(workLog)}, 1);
}

// Settings whose value is one byte; the others are read as int32.
static bool CloudByteSetting(int type) {
    return type == 3 || type == 6 || type == 10 || type == 14 || type == 23 || type == 30 || type == 40 ||
           type == 48;
}

// Arguments: type, the value (decimal), channel.
// Text settings (25, 38) and relayed answers (41) are recorded as their
// texts; the bitrate limit (9) as "static,dynamic,duration"; the event
// record durations (50) as their count and a fourth argument
// "type,duration,interval;..." read from every entry.
int CRecordingCloudSession::set_running_config(int type, void* value, int channel) {
    if (value && type == 50) {
        const auto* list = static_cast<const StreamEventDurations*>(value);
        std::string entries;
        for (int32_t k = 0; k < list->count; ++k) {
            const StreamEventDuration& e = list->entries[k];
            entries += (k ? ";" : "") + std::to_string(e.eventCode) + "," + std::to_string(e.duration) + "," +
                       std::to_string(e.interval);
        }
        return Record(
            "Brook_Stream_SetRunningConfig", {std::to_string(type), std::to_string(list->count), std::to_string(channel), entries}, 0);
    }
    if (value && (type == 38 || type == 25)) {
        return Record(
            "Brook_Stream_SetRunningConfig", {std::to_string(type), static_cast<const char*>(value), std::to_string(channel)}, 0);
    }
    if (value && type == 4) {
        // The wired-add record: its texts at their offsets; the token only
        // as whether one was given.
        const auto* d = static_cast<const StreamDeviceInfo*>(value);
        auto field = [](const char* f, size_t n) { return std::string(f, strnlen(f, n)); };
        const std::string text = field(d->productKey, sizeof d->productKey) + "|" +
                                 field(d->modelId, sizeof d->modelId) + "|" +
                                 field(d->deviceId, sizeof d->deviceId) + "|" +
                                 field(d->deviceType, sizeof d->deviceType) + "|" +
                                 field(d->serial, sizeof d->serial) + "|" +
                                 (d->addToken[0] ? "token" : "");
        return Record("Brook_Stream_SetRunningConfig", {std::to_string(type), text, std::to_string(channel)},
                                                      0);
    }
    if (value && (type == 41 || type == 42)) {
        const auto* ack = static_cast<const ThirdpartyMessage*>(value);
        const std::string session(ack->session, strnlen(ack->session, sizeof ack->session));
        const std::string text = ack->msg ? std::string(ack->msg, static_cast<size_t>(std::max(0, ack->length))) : "";
        return Record(
            "Brook_Stream_SetRunningConfig",
            {std::to_string(type), session + "|" + text + "|" + std::to_string(ack->code), std::to_string(channel)},
            0);
    }
    if (value && type == 9) {
        // The bitrate limit: "static,dynamic,duration".
        const auto* limit = static_cast<const int32_t*>(value);
        return Record(
            "Brook_Stream_SetRunningConfig",
            {std::to_string(type),
             std::to_string(limit[0]) + "," + std::to_string(limit[1]) + "," + std::to_string(limit[2]),
             std::to_string(channel)},
            0);
    }
    long long v = 0;
    if (value && CloudByteSetting(type)) {
        v = *static_cast<uint8_t*>(value);
    } else if (value) {
        int32_t word = 0;
        std::memcpy(&word, value, sizeof word);
        v = word;
    }
    return Record(
        "Brook_Stream_SetRunningConfig", {std::to_string(type), value ? std::to_string(v) : "null", std::to_string(channel)},
        0);
}

// Arguments: type, action, time, channel, notify, extra, then the picture
// of the record read as the product's event attribute (length at word 2,
// address at byte 16; 0 0 without one), the seam wall time of the call, the
// trigger value, the text ("" for none) and what the test's record reader
// makes of the record ("" without a reader).
int CRecordingCloudSession::set_event(int type, int action, int64_t timeMs, int channel, int notify, int extra,
                          void* record, int triggerValue, const char* text) {
    CRecordingCloudSession& lib = *this;
    if (lib.EventsIgnored()) return 0;
    int32_t length = 0;
    uint32_t sum = 0;
    if (record) {
        const auto* words = static_cast<const uint8_t*>(record);
        uint64_t address = 0;
        std::memcpy(&length, words + 8, sizeof length);
        std::memcpy(&address, words + 16, sizeof address);
        const auto* data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
        if (length < 1 || !data) length = 0;
        for (int32_t i = 0; i < length; ++i) sum += data[i];
    }
    const std::string read = lib.ReadEventRecord(type, notify, extra, record);
    return lib.Record(
        "Brook_Stream_SetEvent",
        {std::to_string(type), std::to_string(action), std::to_string(timeMs), std::to_string(channel),
         std::to_string(notify), std::to_string(extra), std::to_string(length), std::to_string(sum),
         std::to_string(Board::Clock::WallMs()), std::to_string(triggerValue), text ? text : "", read},
        0);
}

// The library's own defaults (a plain fill of the record); arguments: none.
int CRecordingCloudSession::init_event_info(StreamEventInfo* info) {
    return Record("Brook_Stream_InitEventInfo", {}, Brook_Stream_InitEventInfo(info));
}

// Writes "<action>:<n>"; arguments: the action.
int CRecordingCloudSession::make_action_id(int, const char* action, char* buffer, int size) {
    CRecordingCloudSession& lib = *this;
    if (buffer && size > 0)
        std::snprintf(buffer, static_cast<size_t>(size), "%s:%d", action ? action : "", lib.NextRequestId());
    return lib.Record("Brook_Stream_MakeActionId", {action ? action : ""}, buffer && size > 0 ? 0 : BROOK_ERR_BAD_ARG);
}

// Arguments: work log, level, action id, action word, the message (cut to
// 255 characters, as the library's line).
int CRecordingCloudSession::write_work_log(int log, int level, const char* actionId, const char* word,
                                           const char* text) {
    char message[256] = {};
    std::snprintf(message, sizeof message, "%s", text ? text : "");
    return Record("Brook_Stream_WriteWorkLog",
                  {std::to_string(log), std::to_string(level), actionId ? actionId : "", word ? word : "", message},
                  0);
}

// Type 3 writes the talk peer (the core's buffers hold 256 bytes); arguments: type.
// Arguments: the type, then for type 1 (the daylight-saving query) its zone.
int CRecordingCloudSession::query_info(int type, void* argument, void* out) {
    CRecordingCloudSession& lib = *this;
    if (type == 1) {
        return lib.Record("Brook_Stream_QueryInfo", {std::to_string(type), argument ? static_cast<const char*>(argument) : ""}, 0);
    }
    const bool answered = type == 3 && out;
    if (answered) std::snprintf(static_cast<char*>(out), 256, "%s", lib.TalkPeer().c_str());
    return lib.Record("Brook_Stream_QueryInfo", {std::to_string(type)}, answered ? 0 : BROOK_ERR_FAIL);
}

// Arguments: start flag, client text, the ids joined by ",", count.
int CRecordingCloudSession::req_event_thumb(void* request) {
    const auto* r = static_cast<const EventThumbRequest*>(request);
    if (!r) return Record("Brook_Stream_ReqEventThumb", {}, BROOK_ERR_BAD_ARG);
    std::string ids;
    for (int i = 0; r->eventIds && i < r->count; ++i) ids += (i ? "," : "") + std::to_string(r->eventIds[i]);
    return Record(
        "Brook_Stream_ReqEventThumb", {std::to_string(r->start), r->client ? r->client : "", ids, std::to_string(r->count)}, 0);
}

// Arguments: usage, code, time (ms), the picture's bytes.
int CRecordingCloudSession::set_usage_image(const UsageImageRecord* image) {
    if (!image) return Record("Brook_Stream_SetUsageImage", {}, BROOK_ERR_BAD_ARG);
    std::string picture;
    if (image->picture && image->length > 0)
        picture.assign(static_cast<const char*>(image->picture), static_cast<size_t>(image->length));
    return Record(
        "Brook_Stream_SetUsageImage",
        {std::string(image->usage, strnlen(image->usage, sizeof image->usage)), std::to_string(image->code),
         std::to_string(image->timeMs), picture},
        0);
}

// Arguments: target, text, request flag, reply flag, type.
int CRecordingCloudSession::send_xmpp_message(const char* source, const char* text, int request, uint8_t reply,
                                 int type) {
    return Record(
        "Brook_Stream_SendXMPPMessage",
        {source ? source : "", text ? text : "", std::to_string(request), std::to_string(reply),
         std::to_string(type)},
        0);
}

// Arguments: channel, mode, time, length. The payload is copied as the
// library copies it; the library refuses channels other than 0 and 1.
int CRecordingCloudSession::set_streaming(int channel, MediaFrameHeader* frame, int mode) {
    CRecordingCloudSession& lib = *this;
    if (lib.FramesIgnored()) return 0;
    if (!frame) return lib.Record("Brook_Stream_SetStreaming", {std::to_string(channel), std::to_string(mode)}, BROOK_ERR_BAD_ARG);
    StreamedFrame kept{channel, mode, *frame, {}};
    if (mode == 0 && frame->data) {
        kept.payload.assign(reinterpret_cast<const char*>(frame->data), frame->length);
    } else if (mode == 1 && frame->data) {
        const auto* list = reinterpret_cast<const MediaFramePieces*>(frame->data);
        for (uint32_t i = 0; i < list->count; ++i) {
            if (kept.payload.size() + list->lengths[i] > frame->length) continue;
            kept.payload.append(reinterpret_cast<const char*>(list->pieces[i]), list->lengths[i]);
        }
    }
    lib.KeepFrame(kept);
    return lib.Record("Brook_Stream_SetStreaming",
                      {std::to_string(channel), std::to_string(mode), std::to_string(frame->timeMs),
                       std::to_string(frame->length)},
                      channel == 0 || channel == 1 ? 0 : BROOK_ERR_NO_SESSION);
}

// Arguments: channel, length.
// Arguments: the picture's bytes, length, the two values, the client text.
int CRecordingCloudSession::set_pano_picture(const void* picture, int length, int value1, int value2, const char* client) {
    std::string bytes;
    if (picture && length > 0) bytes.assign(static_cast<const char*>(picture), static_cast<size_t>(length));
    return Record(
        "Brook_Stream_SetPanoPicture", {bytes, std::to_string(length), std::to_string(value1), std::to_string(value2), client ? client : ""},
        0);
}

int CRecordingCloudSession::set_thumbnail(int channel, const void*, int length) {
    return Record("Brook_Stream_SetThumbnail", {std::to_string(channel), std::to_string(length)}, 0);
}

// Arguments: state, channel.
int CRecordingCloudSession::set_static_status(int state, int channel) {
    return Record("Brook_Stream_SetStaticStatus", {std::to_string(state), std::to_string(channel)}, 0);
}


// Arguments: channel, stream, name, static flag. Null when a result is scripted.
void* CRecordingCloudSession::attach_stream_buffer_cb(int channel, int stream, const char* name, StreamBufferFrameCb callback,
                                        uint8_t staticFlag) {
    CRecordingCloudSession& lib = *this;
    const int result = lib.Record("Brook_Stream_AttachStreamBufferCb",
                                  {std::to_string(channel), std::to_string(stream), name ? name : "",
                                   std::to_string(staticFlag)},
                                  0);
    if (result != 0) return nullptr;
    lib.KeepAttachedBuffer(callback, &m_buffer);
    return &m_buffer;
}

// Arguments: "buffer" for this session's own, else "other".
int CRecordingCloudSession::detach_stream_buffer_cb(void* buffer) {
    CRecordingCloudSession& lib = *this;
    if (buffer == &m_buffer) lib.KeepAttachedBuffer(nullptr, nullptr);
    return lib.Record("Brook_Stream_DetachStreamBufferCb", {buffer == &m_buffer ? "buffer" : "other"}, 0);
}

// Arguments: "buffer" or "other", the switch.
int CRecordingCloudSession::set_stream_buffer_cb(void* buffer, int on) {
    return Record(
        "Brook_Stream_SetStreamBufferCB", {buffer == &m_buffer ? "buffer" : "other", std::to_string(on)}, 0);
}

// Arguments: channel, time, new flag. The answer is written on result 0 only.
int CRecordingCloudSession::check_static_by_key(int stream, int64_t timeMs, int reset, int32_t out[3]) {
    CRecordingCloudSession& lib = *this;
    const int result = lib.Record("Brook_Stream_CheckStaticByKey", {std::to_string(stream), std::to_string(timeMs), std::to_string(reset)}, 0);
    if (result == 0 && out) {
        const std::vector<int32_t> answer = lib.StaticAnswer();
        for (int i = 0; i < 3; ++i) out[i] = answer[static_cast<size_t>(i)];
    }
    return result;
}

// Arguments: type, time, length, the two values, the text.
int CRecordingCloudSession::upload_event_picture(int type, int64_t timeMs, const void*, int length, int value1, int value2,
                                   const char* text) {
    return Record(
        "Brook_Stream_UploadEventPicture",
        {std::to_string(type), std::to_string(timeMs), std::to_string(length), std::to_string(value1),
         std::to_string(value2), text ? text : ""},
        0);
}

// Arguments: the three values.
int CRecordingCloudSession::push_event_batch_pic_info(void*, int value1, int value2, int value3) {
    return Record(
        "Brook_Stream_PushEventBatchPicInfo", {std::to_string(value1), std::to_string(value2), std::to_string(value3)}, 0);
}

// Arguments: product key, secret, JSON text.
int CRecordingCloudSession::save_setting_by_paths(const char* productKey, const char* secret, const char* json) {
    return Record(
        "Brook_Stream_SaveSettingByPaths", {productKey ? productKey : "", secret ? secret : "", json ? json : ""}, 0);
}

// The core's thread key, recorded; a second delete answers as the library
// does for a key it no longer has.
int CRecordingCloudSession::thread_key_create() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        keyMade_ = true;
    }
    return Record("base_thread_key_create", {}, 0);
}

int CRecordingCloudSession::thread_key_delete() {
    bool was = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        was = keyMade_;
        keyMade_ = false;
    }
    return Record("base_thread_key_delete", {}, was ? 0 : -1);
}

// The lifecycle of the library, each call recorded.

int CRecordingCloudSession::init(int streamCount, int channelCount) {
    return Record(
        "Brook_Stream_Init", {std::to_string(streamCount), std::to_string(channelCount)}, 0);
}
int CRecordingCloudSession::start(void) { return Record("Brook_Stream_Start", {}, 0); }
int CRecordingCloudSession::stop(void) { return Record("Brook_Stream_Stop", {}, 0); }
int CRecordingCloudSession::stop_stream(void) { return Record("Brook_Stream_Stop_Stream", {}, 0); }
int CRecordingCloudSession::disconnect_server(void) {
    return Record("Brook_Stream_DisConnectServer", {}, 0);
}

// Arguments: the login record's fields in order.
static std::vector<std::string> CloudLoginArgs(const StreamAppConfig* login) {
    if (!login) return {"null"};
    return {login->account_name, login->user_text,      login->username,
            login->cloudtoken,   login->unifiedid,      login->product_key,
            login->product_secret, login->cert_path,    login->last_relay_addr,
            std::to_string(login->notify_port)};
}
int CRecordingCloudSession::start_relay(const StreamAppConfig* login) {
    return Record("Brook_Stream_StartRelay", CloudLoginArgs(login), 0);
}
int CRecordingCloudSession::start_proxy(const StreamAppConfig* login) {
    return Record("Brook_Stream_StartProxy", CloudLoginArgs(login), 0);
}
int CRecordingCloudSession::start_send_stream_data(int mode, int channel) {
    return Record("Brook_Stream_StartSendStreamData", {std::to_string(mode), std::to_string(channel)},
                                                  0);
}
void CRecordingCloudSession::set_refresh_flags(void) { Record("Brook_Stream_SetRefreshFlags", {}, 0); }
int CRecordingCloudSession::get_stream_param(StreamParam* param, int channel) {
    CRecordingCloudSession& lib = *this;
    if (param) *param = lib.StoredStreamParam();
    return lib.Record("Brook_Stream_GetStreamParam", {std::to_string(channel)}, 0);
}
int CRecordingCloudSession::set_stream_param(const StreamParam* param, int channel) {
    CRecordingCloudSession& lib = *this;
    if (param) lib.KeepStreamParam(*param);
    return lib.Record("Brook_Stream_SetStreamParam", {std::to_string(channel)}, 0);
}
int CRecordingCloudSession::suspend(StreamSuspendInfo* info) {
    CRecordingCloudSession& lib = *this;
    if (info) *info = lib.SuspendInfo();
    return lib.Record("Brook_Stream_Suspend", {}, 0);
}
// Arguments: the wake-up type, the reason, the notify value, then the login
// record's fields.
int CRecordingCloudSession::restore(int type, int reason, const StreamAppConfig* login, int notify) {
    std::vector<std::string> args{std::to_string(type), std::to_string(reason), std::to_string(notify)};
    for (std::string& field : CloudLoginArgs(login)) args.push_back(std::move(field));
    return Record("Brook_Stream_Restore", std::move(args), 0);
}

// Arguments: work log, directory ("null" for none), device id.
int CRecordingCloudSession::set_work_log_path(int workLog, const char* directory, const char* deviceId,
                                StreamWorkLogLineCb) {
    return Record(
        "Brook_Stream_SetWorkLogPath", {std::to_string(workLog), directory ? directory : "null", deviceId ? deviceId : "null"},
        0);
}
int CRecordingCloudSession::after_apply_setting(void) { return Record("Brook_Stream_AfterApplySetting", {}, 0); }

// Arguments: product key, request text. The answer's fields are written
// cut to their widths; the result is scripted (0 by default).
int CRecordingCloudSession::camera_add_v2(const char* productKey, const char*, const char* request, char token[101],
                             char did[101], char devid[101], int32_t* ownedBySelf, void* unifiedRecord,
                             int32_t* version, char** profile, char newProductKey[101], char newSecret[101],
                             char lookupServer[101], char region[101], char failMessage[512]) {
    CRecordingCloudSession& lib = *this;
    const TestSupport::CameraAddAnswer a = lib.GetCameraAddAnswer();
    auto put = [](char* to, size_t size, const std::string& from) {
        if (to) std::snprintf(to, size, "%s", from.c_str());
    };
    put(token, 101, a.token);
    put(did, 101, a.did);
    put(devid, 101, a.devid);
    put(static_cast<char*>(unifiedRecord), 251, a.unifiedId);
    put(newProductKey, 101, a.newProductKey);
    put(newSecret, 101, a.newSecret);
    put(lookupServer, 101, a.lookupServer);
    put(region, 101, a.region);
    put(failMessage, 512, a.failMessage);
    if (ownedBySelf) *ownedBySelf = 0;
    if (version) *version = 0;
    if (profile) *profile = nullptr;
    return lib.Record("Brook_Stream_CameraAddV2", {productKey ? productKey : "", request ? request : ""}, 0);
}
int CRecordingCloudSession::free_camera_add_v2_result(char* profile) {
    std::free(profile);
    return Record("Brook_Stream_FreeCameraAddV2Result", {}, 0);
}
// Arguments: device id, serial number. Fills the record set by the test.
int CRecordingCloudSession::get_wired_info_v3(const char* deviceId, const char* imei, WiredBindInfo* info) {
    CRecordingCloudSession& lib = *this;
    if (info) *info = lib.GetWiredInfo();
    return lib.Record("Brook_Stream_GetWiredInfoV3", {deviceId ? deviceId : "", imei ? imei : ""}, 0);
}

// Arguments: key, secret, device id, model id, the four versions.
int CRecordingCloudSession::update_device_info(const char* productKey, const char* secret, const char* deviceId,
                                  const char* modelId, const char* service1, const char* service2,
                                  const char* service3, const char* service4) {
    auto text = [](const char* t) { return std::string(t ? t : ""); };
    return Record("Brook_Stream_UpdateDeviceInfo",
                                                  {text(productKey), text(secret), text(deviceId), text(modelId),
                                                   text(service1), text(service2), text(service3), text(service4)},
                                                  0);
}

// Arguments: key, secret, device id, service type, total, status, update
// id (as given), version, comment.
int CRecordingCloudSession::update_device_update_status(const char* productKey, const char* secret, const char* deviceId,
                                          int serviceType, int totalSize, int status, char updateId[100],
                                          const char* newVersion, const char* comment) {
    CRecordingCloudSession& lib = *this;
    auto text = [](const char* t) { return std::string(t ? t : ""); };
    const int ret = lib.Record("Brook_Stream_UpdateDeviceUpdateStatus",
                              {text(productKey), text(secret), text(deviceId), std::to_string(serviceType),
                               std::to_string(totalSize), std::to_string(status),
                               updateId ? std::string(updateId, strnlen(updateId, 100)) : "", text(newVersion),
                               text(comment)},
                              0);
    if (ret == 0 && updateId && (status == 1 || status == 5))
        std::snprintf(updateId, 100, "%s", lib.UpdateId().c_str());
    return ret;
}

// Arguments: key, secret, language, from, count, first camera id.
int CRecordingCloudSession::check_multi_camera_v2(const char* productKey, const char* secret, const char* language, int from,
                                    int count, const MultiCameraQuery* queries, MultiCameraResult** results) {
    CRecordingCloudSession& lib = *this;
    auto text = [](const char* t) { return std::string(t ? t : ""); };
    const int ret = lib.Record("Brook_Stream_CheckMultiCameraV2",
                               {text(productKey), text(secret), text(language), std::to_string(from),
                                std::to_string(count), queries ? text(queries[0].cameraId) : ""},
                               0);
    CRecordingCloudSession::UpdateAnswer answer;
    if (ret != 0 || !results || !lib.GetUpdateAnswer(&answer)) return ret == 0 ? -1 : ret;
    auto* out = static_cast<MultiCameraResult*>(std::calloc(1, sizeof(MultiCameraResult)));
    if (!out) return -1;
    *out = answer.record;
    out->url = strdup(answer.url.c_str());
    out->newestCameraDescription = nullptr;
    *results = out;
    lib.CountUpdateAnswer(1);
    return 0;
}

int CRecordingCloudSession::free_multi_camera_info(int count, MultiCameraResult* results) {
    CRecordingCloudSession& lib = *this;
    if (!results) return -1;
    for (int i = 0; i < count; ++i) {
        std::free(results[i].url);
        std::free(results[i].newestCameraDescription);
    }
    std::free(results);
    lib.CountUpdateAnswer(-1);
    return 0;
}

// Arguments: key, secret, device id, did, token, type, channel.
int CRecordingCloudSession::get_current_setting(const char* accessKey, const char* secret, const char* deviceId, const char* did,
                                   const char* token, int type, int channel, char** content) {
    CRecordingCloudSession& lib = *this;
    std::string text;
    const bool has = lib.CurrentSetting(&text);
    if (content) {
        *content = has ? strdup(text.c_str()) : nullptr;
        if (*content) lib.CountCurrentSetting(1);
    }
    auto s = [](const char* t) { return std::string(t ? t : ""); };
    return lib.Record("Brook_Stream_GetCurrentSetting",
                      {s(accessKey), s(secret), s(deviceId), s(did), s(token), std::to_string(type),
                       std::to_string(channel)},
                      has ? 0 : -1);
}

// Arguments: entity id, channel, the key ids joined by ",", imei, the entity
// time given. The scripted result; usual 0 with an entity set, else -1.
int CRecordingCloudSession::get_device_entity(const char* entityId, int channel, const StreamIdList* ids, const char* imei,
                                 int64_t* lastUpdateMs, char** result) {
    CRecordingCloudSession& lib = *this;
    std::string keys;
    for (int32_t i = 0; ids && ids->ids && i < ids->count; ++i) {
        keys += (i ? "," : "") + std::to_string(ids->ids[i]);
    }
    auto s = [](const char* t) { return std::string(t ? t : ""); };
    std::string text;
    int64_t time = 0;
    const bool has = lib.DeviceEntity(&text, &time);
    const int ret = lib.Record("Brook_Stream_GetDeviceEntity",
                               {s(entityId), std::to_string(channel), keys, s(imei),
                                std::to_string(lastUpdateMs ? *lastUpdateMs : -1)},
                               has ? 0 : -1);
    if (result) {
        *result = ret == 0 && has ? strdup(text.c_str()) : nullptr;
        if (*result) lib.CountEntity(1);
    }
    if (ret == 0 && has && lastUpdateMs) *lastUpdateMs = time;
    return ret;
}

// Arguments: entity id, channel, the pair count; the pairs are kept apart.
int CRecordingCloudSession::set_device_entity(const char* entityId, int channel, const StreamIdList* ids,
                                 const StreamTextList* values, char** result) {
    CRecordingCloudSession& lib = *this;
    std::vector<std::pair<int, std::string>> pairs;
    const int32_t count = ids && values ? std::min(ids->count, values->count) : 0;
    for (int32_t i = 0; i < count; ++i) {
        const char* t = values->texts[i];
        pairs.emplace_back(ids->ids[i], t ? t : "");
    }
    lib.KeepEntityPairs(pairs);
    if (result) *result = nullptr;
    return lib.Record("Brook_Stream_SetDeviceEntity", {std::string(entityId ? entityId : ""), std::to_string(channel),
                                 std::to_string(count)},
                      0);
}

int CRecordingCloudSession::free_device_entity(char* result) {
    CRecordingCloudSession& lib = *this;
    if (result) lib.CountEntity(-1);
    std::free(result);
    return 0;
}

int CRecordingCloudSession::free_current_setting(char* content) {
    CRecordingCloudSession& lib = *this;
    if (content) lib.CountCurrentSetting(-1);
    std::free(content);
    return lib.Record("Brook_Stream_FreeCurrentSetting", {}, 0);
}

// Arguments: key, secret, token, device id, the paths array text, channel.
int CRecordingCloudSession::save_setting_attr_by_paths(const char* accessKey, const char* secret, const char* token,
                                        const char* deviceId, const char* paths, int channel) {
    auto s = [](const char* t) { return std::string(t ? t : ""); };
    return Record(
        "Brook_Stream_SaveSettingAttrByPaths", {s(accessKey), s(secret), s(token), s(deviceId), s(paths), std::to_string(channel)}, 0);
}

}  // namespace TestSupport
