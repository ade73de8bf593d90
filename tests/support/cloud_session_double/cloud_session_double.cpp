#include "tests/support/cloud_session_double/cloud_session_double.h"

#include "cloudstream/avpacket/av_packet.h"
#include "cloudstream/include/brook_stream.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include <pthread.h>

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

void CCloudSessionDouble::SetEventRecordReader(EventRecordReader reader) {
    std::lock_guard<std::mutex> hold(mutex_);
    eventReader_ = std::move(reader);
}

std::string CCloudSessionDouble::ReadEventRecord(int type, int notify, int mode, const void* record) {
    EventRecordReader reader;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        reader = eventReader_;
    }
    return reader ? reader(type, notify, mode, record) : "";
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

void CCloudSessionDouble::SetUpdateAnswer(const UpdateAnswer& answer) {
    std::lock_guard<std::mutex> hold(mutex_);
    hasUpdate_ = true;
    update_ = answer;
}

bool CCloudSessionDouble::GetUpdateAnswer(UpdateAnswer* answer) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (hasUpdate_ && answer) *answer = update_;
    return hasUpdate_;
}

void CCloudSessionDouble::SetUpdateId(const std::string& id) {
    std::lock_guard<std::mutex> hold(mutex_);
    updateId_ = id;
}

std::string CCloudSessionDouble::UpdateId() {
    std::lock_guard<std::mutex> hold(mutex_);
    return updateId_;
}

void CCloudSessionDouble::SetCurrentSetting(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    hasSetting_ = true;
    setting_ = text;
}

void CCloudSessionDouble::ClearCurrentSetting() {
    std::lock_guard<std::mutex> hold(mutex_);
    hasSetting_ = false;
    setting_.clear();
}

bool CCloudSessionDouble::CurrentSetting(std::string* text) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (hasSetting_) *text = setting_;
    return hasSetting_;
}

void CCloudSessionDouble::SetDeviceEntity(const std::string& text, int64_t entityTime) {
    std::lock_guard<std::mutex> hold(mutex_);
    hasEntity_ = true;
    entity_ = text;
    entityTime_ = entityTime;
}

void CCloudSessionDouble::ClearDeviceEntity() {
    std::lock_guard<std::mutex> hold(mutex_);
    hasEntity_ = false;
    entity_.clear();
}

bool CCloudSessionDouble::DeviceEntity(std::string* text, int64_t* entityTime) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (hasEntity_) {
        *text = entity_;
        *entityTime = entityTime_;
    }
    return hasEntity_;
}

void CCloudSessionDouble::KeepEntityPairs(std::vector<std::pair<int, std::string>> pairs) {
    std::lock_guard<std::mutex> hold(mutex_);
    entityUploads_.push_back(std::move(pairs));
}

std::vector<std::vector<std::pair<int, std::string>>> CCloudSessionDouble::EntityUploads() {
    std::lock_guard<std::mutex> hold(mutex_);
    return entityUploads_;
}

StreamBufferFrameCb CCloudSessionDouble::AttachedBufferCallback() {
    std::lock_guard<std::mutex> hold(mutex_);
    return bufferCallback_;
}

void* CCloudSessionDouble::AttachedBuffer() {
    std::lock_guard<std::mutex> hold(mutex_);
    return buffer_;
}

void CCloudSessionDouble::KeepAttachedBuffer(StreamBufferFrameCb callback, void* buffer) {
    std::lock_guard<std::mutex> hold(mutex_);
    bufferCallback_ = callback;
    buffer_ = buffer;
}

void CCloudSessionDouble::SetCameraAddAnswer(const CameraAddAnswer& answer) {
    std::lock_guard<std::mutex> hold(mutex_);
    cameraAdd_ = answer;
}

CameraAddAnswer CCloudSessionDouble::GetCameraAddAnswer() {
    std::lock_guard<std::mutex> hold(mutex_);
    return cameraAdd_;
}

void CCloudSessionDouble::SetWiredInfo(const WiredBindInfo& info) {
    std::lock_guard<std::mutex> hold(mutex_);
    wired_ = info;
}

WiredBindInfo CCloudSessionDouble::GetWiredInfo() {
    std::lock_guard<std::mutex> hold(mutex_);
    return wired_;
}

void CCloudSessionDouble::SetStaticAnswer(uint32_t writeType, uint32_t tagSpan) {
    std::lock_guard<std::mutex> hold(mutex_);
    staticAnswer_ = {static_cast<int32_t>(writeType), static_cast<int32_t>(tagSpan), 0};
}

std::vector<int32_t> CCloudSessionDouble::StaticAnswer() {
    std::lock_guard<std::mutex> hold(mutex_);
    return staticAnswer_;
}

void CCloudSessionDouble::SetStreamParam(const StreamParam& param) {
    std::lock_guard<std::mutex> hold(mutex_);
    streamParam_ = param;
}

StreamParam CCloudSessionDouble::StoredStreamParam() {
    std::lock_guard<std::mutex> hold(mutex_);
    return streamParam_;
}

void CCloudSessionDouble::KeepStreamParam(const StreamParam& param) {
    std::lock_guard<std::mutex> hold(mutex_);
    givenParam_ = param;
}

StreamParam CCloudSessionDouble::GivenStreamParam() {
    std::lock_guard<std::mutex> hold(mutex_);
    return givenParam_;
}

void CCloudSessionDouble::SetSuspendInfo(const StreamSuspendInfo& info) {
    std::lock_guard<std::mutex> hold(mutex_);
    suspend_ = info;
}

StreamSuspendInfo CCloudSessionDouble::SuspendInfo() {
    std::lock_guard<std::mutex> hold(mutex_);
    return suspend_;
}

std::vector<StreamedFrame> CCloudSessionDouble::Frames() {
    std::lock_guard<std::mutex> hold(mutex_);
    return frames_;
}

std::string CCloudSessionDouble::Payload(int channel, int codec) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::string out;
    for (const StreamedFrame& frame : frames_) {
        if (frame.channel == channel && frame.header.codec == codec) out += frame.payload;
    }
    return out;
}

void CCloudSessionDouble::KeepFrame(StreamedFrame frame) {
    std::lock_guard<std::mutex> hold(mutex_);
    frames_.push_back(std::move(frame));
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
using TestSupport::StreamedFrame;

extern "C" {

// The library answers the number of sessions; the double has one.
int Brook_Stream_SetCallbackParam(const StreamCallbackParam* callbacks) {
    CCloudSessionDouble& lib = CCloudSessionDouble::Instance();
    if (callbacks) lib.KeepCallbacks(*callbacks);
    return lib.Record(__func__, {callbacks ? "record" : "null"}, callbacks ? 1 : 0);
}

// Arguments: the path and the file's bytes at the time of the call ("" when
// it cannot be read); the library answers 0 for a file it sent.
int Brook_Stream_SendLogFile(const char* path) {
    std::string content;
    std::ifstream in(Board::Path(path ? path : ""), std::ios::binary);
    if (in) content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return CCloudSessionDouble::Instance().Record(__func__, {path ? path : "null", content}, 0);
}

int Brook_Stream_ResetWorkLog(int workLog) {
    return CCloudSessionDouble::Instance().Record(__func__, {std::to_string(workLog)}, 1);
}

// Settings whose value is one byte; the double reads the others as int32.
static bool CloudByteSetting(int type) {
    return type == 3 || type == 6 || type == 10 || type == 14 || type == 23 || type == 30 || type == 40 ||
           type == 48;
}

// Arguments: type, the value (decimal), channel.
// Text settings (25, 38) and relayed answers (41) are recorded as their
// texts; the bitrate limit (9) as "static,dynamic,duration"; the event
// record durations (50) as their count and a fourth argument
// "type,duration,interval;..." read from every entry.
int Brook_Stream_SetRunningConfig(int type, void* value, int channel) {
    if (value && type == 50) {
        const auto* list = static_cast<const StreamEventDurations*>(value);
        std::string entries;
        for (int32_t k = 0; k < list->count; ++k) {
            const StreamEventDuration& e = list->entries[k];
            entries += (k ? ";" : "") + std::to_string(e.eventCode) + "," + std::to_string(e.duration) + "," +
                       std::to_string(e.interval);
        }
        return CCloudSessionDouble::Instance().Record(
            __func__, {std::to_string(type), std::to_string(list->count), std::to_string(channel), entries}, 0);
    }
    if (value && (type == 38 || type == 25)) {
        return CCloudSessionDouble::Instance().Record(
            __func__, {std::to_string(type), static_cast<const char*>(value), std::to_string(channel)}, 0);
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
        return CCloudSessionDouble::Instance().Record(__func__, {std::to_string(type), text, std::to_string(channel)},
                                                      0);
    }
    if (value && (type == 41 || type == 42)) {
        const auto* ack = static_cast<const ThirdpartyMessage*>(value);
        const std::string session(ack->session, strnlen(ack->session, sizeof ack->session));
        const std::string text = ack->msg ? std::string(ack->msg, static_cast<size_t>(std::max(0, ack->length))) : "";
        return CCloudSessionDouble::Instance().Record(
            __func__,
            {std::to_string(type), session + "|" + text + "|" + std::to_string(ack->code), std::to_string(channel)},
            0);
    }
    if (value && type == 9) {
        // The bitrate limit: "static,dynamic,duration".
        const auto* limit = static_cast<const int32_t*>(value);
        return CCloudSessionDouble::Instance().Record(
            __func__,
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
    return CCloudSessionDouble::Instance().Record(
        __func__, {std::to_string(type), value ? std::to_string(v) : "null", std::to_string(channel)},
        0);
}

// Arguments: type, action, time, channel, notify, extra, then the picture
// of the record read as the product's event attribute (length at word 2,
// address at byte 16; 0 0 without one), the seam wall time of the call, the
// trigger value, the text ("" for none) and what the test's record reader
// makes of the record ("" without a reader).
int Brook_Stream_SetEvent(int type, int action, int64_t timeMs, int channel, int notify, int extra,
                          void* record, int triggerValue, const char* text) {
    CCloudSessionDouble& lib = CCloudSessionDouble::Instance();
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
        __func__,
        {std::to_string(type), std::to_string(action), std::to_string(timeMs), std::to_string(channel),
         std::to_string(notify), std::to_string(extra), std::to_string(length), std::to_string(sum),
         std::to_string(Board::Clock::WallMs()), std::to_string(triggerValue), text ? text : "", read},
        0);
}

// The session's defaults; arguments: none.
int Brook_Stream_InitEventInfo(StreamEventInfo* info) {
    if (info) {
        constexpr int kUnset = -10000;
        info->value0[0] = info->value0[1] = 0;
        info->shortValue = 0;
        info->longValue = 0;
        info->text0[0] = '\0';
        info->byteValue = 0;
        for (int32_t& v : info->value1) v = 0;
        info->threshold = 20.0;
        info->value2 = kUnset;
        for (double& v : info->box) v = kUnset;
        info->text1[0] = '\0';
        info->value3[0] = info->value3[2] = kUnset;
        info->value3[1] = info->value3[3] = -1;
        info->text2[0] = '\0';
        for (int32_t& v : info->value4) v = kUnset;
        info->real0 = kUnset;
        for (int32_t& v : info->value5) v = kUnset;
        std::memset(info->bytes, 0, sizeof info->bytes);
        info->value6[0] = info->value6[1] = 0;
        info->value7 = kUnset;
        info->value8[0] = info->value8[1] = 0;
        info->real1[0] = info->real1[1] = kUnset;
        info->value9[0] = info->value9[1] = 0;
        info->text3[0] = '\0';
        info->triggerValue = kUnset;
    }
    return CCloudSessionDouble::Instance().Record(__func__, {}, info ? BROOK_OK : BROOK_ERR_BAD_ARG);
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
// Arguments: the type, then for type 1 (the daylight-saving query) its zone.
int Brook_Stream_QueryInfo(int type, void* argument, void* out) {
    CCloudSessionDouble& lib = CCloudSessionDouble::Instance();
    if (type == 1) {
        return lib.Record(__func__, {std::to_string(type), argument ? static_cast<const char*>(argument) : ""}, 0);
    }
    const bool answered = type == 3 && out;
    if (answered) std::snprintf(static_cast<char*>(out), 256, "%s", lib.TalkPeer().c_str());
    return lib.Record(__func__, {std::to_string(type)}, answered ? 0 : BROOK_ERR_FAIL);
}

// Arguments: start flag, client text, the ids joined by ",", count.
int Brook_Stream_ReqEventThumb(void* request) {
    const auto* r = static_cast<const EventThumbRequest*>(request);
    if (!r) return CCloudSessionDouble::Instance().Record(__func__, {}, BROOK_ERR_BAD_ARG);
    std::string ids;
    for (int i = 0; r->eventIds && i < r->count; ++i) ids += (i ? "," : "") + std::to_string(r->eventIds[i]);
    return CCloudSessionDouble::Instance().Record(
        __func__, {std::to_string(r->start), r->client ? r->client : "", ids, std::to_string(r->count)}, 0);
}

// Arguments: usage, code, time (ms), the picture's bytes.
int Brook_Stream_SetUsageImage(const UsageImageRecord* image) {
    if (!image) return CCloudSessionDouble::Instance().Record(__func__, {}, BROOK_ERR_BAD_ARG);
    std::string picture;
    if (image->picture && image->length > 0)
        picture.assign(static_cast<const char*>(image->picture), static_cast<size_t>(image->length));
    return CCloudSessionDouble::Instance().Record(
        __func__,
        {std::string(image->usage, strnlen(image->usage, sizeof image->usage)), std::to_string(image->code),
         std::to_string(image->timeMs), picture},
        0);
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

// Arguments: channel, mode, time, length. The payload is copied as the
// library copies it; the library refuses channels other than 0 and 1.
int Brook_Stream_SetStreaming(int channel, MediaFrameHeader* frame, int mode) {
    CCloudSessionDouble& lib = CCloudSessionDouble::Instance();
    if (lib.FramesIgnored()) return 0;
    if (!frame) return lib.Record(__func__, {std::to_string(channel), std::to_string(mode)}, BROOK_ERR_BAD_ARG);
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
    return lib.Record(__func__,
                      {std::to_string(channel), std::to_string(mode), std::to_string(frame->timeMs),
                       std::to_string(frame->length)},
                      channel == 0 || channel == 1 ? 0 : BROOK_ERR_NO_SESSION);
}

// Arguments: channel, length.
// Arguments: the picture's bytes, length, the two values, the client text.
int Brook_Stream_SetPanoPicture(const void* picture, int length, int value1, int value2, const char* client) {
    std::string bytes;
    if (picture && length > 0) bytes.assign(static_cast<const char*>(picture), static_cast<size_t>(length));
    return CCloudSessionDouble::Instance().Record(
        __func__, {bytes, std::to_string(length), std::to_string(value1), std::to_string(value2), client ? client : ""},
        0);
}

int Brook_Stream_SetThumbnail(int channel, const void*, int length) {
    return CCloudSessionDouble::Instance().Record(__func__, {std::to_string(channel), std::to_string(length)}, 0);
}

// Arguments: state, channel.
int Brook_Stream_SetStaticStatus(int state, int channel) {
    return CCloudSessionDouble::Instance().Record(__func__, {std::to_string(state), std::to_string(channel)}, 0);
}

// The one buffer the double hands out; attaching again gives it again.
static int g_cloudDoubleBuffer;

// Arguments: channel, stream, name, static flag. Null when a result is scripted.
void* Brook_Stream_AttachStreamBufferCb(int channel, int stream, const char* name, StreamBufferFrameCb callback,
                                        uint8_t staticFlag) {
    CCloudSessionDouble& lib = CCloudSessionDouble::Instance();
    const int result = lib.Record(__func__,
                                  {std::to_string(channel), std::to_string(stream), name ? name : "",
                                   std::to_string(staticFlag)},
                                  0);
    if (result != 0) return nullptr;
    lib.KeepAttachedBuffer(callback, &g_cloudDoubleBuffer);
    return &g_cloudDoubleBuffer;
}

// Arguments: "buffer" for the double's own, else "other".
int Brook_Stream_DetachStreamBufferCb(void* buffer) {
    CCloudSessionDouble& lib = CCloudSessionDouble::Instance();
    if (buffer == &g_cloudDoubleBuffer) lib.KeepAttachedBuffer(nullptr, nullptr);
    return lib.Record(__func__, {buffer == &g_cloudDoubleBuffer ? "buffer" : "other"}, 0);
}

// Arguments: "buffer" or "other", the switch.
int Brook_Stream_SetStreamBufferCB(void* buffer, int on) {
    return CCloudSessionDouble::Instance().Record(
        __func__, {buffer == &g_cloudDoubleBuffer ? "buffer" : "other", std::to_string(on)}, 0);
}

// Arguments: channel, time, new flag. The answer is written on result 0 only.
int Brook_Stream_CheckStaticByKey(int stream, int64_t timeMs, int reset, int32_t out[3]) {
    CCloudSessionDouble& lib = CCloudSessionDouble::Instance();
    const int result = lib.Record(__func__, {std::to_string(stream), std::to_string(timeMs), std::to_string(reset)}, 0);
    if (result == 0 && out) {
        const std::vector<int32_t> answer = lib.StaticAnswer();
        for (int i = 0; i < 3; ++i) out[i] = answer[static_cast<size_t>(i)];
    }
    return result;
}

// Arguments: type, time, length, the two values, the text.
int Brook_Stream_UploadEventPicture(int type, int64_t timeMs, const void*, int length, int value1, int value2,
                                   const char* text) {
    return CCloudSessionDouble::Instance().Record(
        __func__,
        {std::to_string(type), std::to_string(timeMs), std::to_string(length), std::to_string(value1),
         std::to_string(value2), text ? text : ""},
        0);
}

// Arguments: the three values.
int Brook_Stream_PushEventBatchPicInfo(void*, int value1, int value2, int value3) {
    return CCloudSessionDouble::Instance().Record(
        __func__, {std::to_string(value1), std::to_string(value2), std::to_string(value3)}, 0);
}

// Arguments: product key, secret, JSON text.
int Brook_Stream_SaveSettingByPaths(const char* productKey, const char* secret, const char* json) {
    return CCloudSessionDouble::Instance().Record(
        __func__, {productKey ? productKey : "", secret ? secret : "", json ? json : ""}, 0);
}

}  // extern "C"

// The core's thread key, recorded; a real key behind it so values still
// travel per thread.
namespace {
std::mutex g_doubleKeyMutex;
pthread_key_t g_doubleKey;
bool g_doubleKeyMade = false;
}  // namespace

int base_thread_key_create() {
    std::lock_guard<std::mutex> lock(g_doubleKeyMutex);
    bool made = g_doubleKeyMade || pthread_key_create(&g_doubleKey, nullptr) == 0;
    g_doubleKeyMade = made;
    return CCloudSessionDouble::Instance().Record(__func__, {}, made ? 0 : -1);
}

int base_thread_key_delete() {
    std::lock_guard<std::mutex> lock(g_doubleKeyMutex);
    const bool was = g_doubleKeyMade;
    if (was) pthread_key_delete(g_doubleKey);
    g_doubleKeyMade = false;
    return CCloudSessionDouble::Instance().Record(__func__, {}, was ? 0 : -1);
}

int base_thread_key_set(void* value) {
    std::lock_guard<std::mutex> lock(g_doubleKeyMutex);
    return g_doubleKeyMade && pthread_setspecific(g_doubleKey, value) == 0 ? 0 : -1;
}

void* base_thread_key_get() {
    std::lock_guard<std::mutex> lock(g_doubleKeyMutex);
    return g_doubleKeyMade ? pthread_getspecific(g_doubleKey) : nullptr;
}

// The lifecycle of the library, each call recorded.
extern "C" {

int Brook_Stream_Init(int streamCount, int channelCount) {
    return CCloudSessionDouble::Instance().Record(
        __func__, {std::to_string(streamCount), std::to_string(channelCount)}, 0);
}
int Brook_Stream_Start(void) { return CCloudSessionDouble::Instance().Record(__func__, {}, 0); }
int Brook_Stream_Stop(void) { return CCloudSessionDouble::Instance().Record(__func__, {}, 0); }
int Brook_Stream_Stop_Stream(void) { return CCloudSessionDouble::Instance().Record(__func__, {}, 0); }
int Brook_Stream_DisConnectServer(void) {
    return CCloudSessionDouble::Instance().Record(__func__, {}, 0);
}

// Arguments: the login record's fields in order.
static std::vector<std::string> CloudLoginArgs(const StreamAppConfig* login) {
    if (!login) return {"null"};
    return {login->account_name, login->user_text,      login->username,
            login->cloudtoken,   login->unifiedid,      login->product_key,
            login->product_secret, login->cert_path,    login->last_relay_addr,
            std::to_string(login->notify_port)};
}
int Brook_Stream_StartRelay(const StreamAppConfig* login) {
    return CCloudSessionDouble::Instance().Record(__func__, CloudLoginArgs(login), 0);
}
int Brook_Stream_StartProxy(const StreamAppConfig* login) {
    return CCloudSessionDouble::Instance().Record(__func__, CloudLoginArgs(login), 0);
}
int Brook_Stream_StartSendStreamData(int mode, int channel) {
    return CCloudSessionDouble::Instance().Record(__func__, {std::to_string(mode), std::to_string(channel)},
                                                  0);
}
void Brook_Stream_SetRefreshFlags(void) { CCloudSessionDouble::Instance().Record(__func__, {}, 0); }
int Brook_Stream_GetStreamParam(StreamParam* param, int channel) {
    CCloudSessionDouble& lib = CCloudSessionDouble::Instance();
    if (param) *param = lib.StoredStreamParam();
    return lib.Record(__func__, {std::to_string(channel)}, 0);
}
int Brook_Stream_SetStreamParam(const StreamParam* param, int channel) {
    CCloudSessionDouble& lib = CCloudSessionDouble::Instance();
    if (param) lib.KeepStreamParam(*param);
    return lib.Record(__func__, {std::to_string(channel)}, 0);
}
int Brook_Stream_Suspend(StreamSuspendInfo* info) {
    CCloudSessionDouble& lib = CCloudSessionDouble::Instance();
    if (info) *info = lib.SuspendInfo();
    return lib.Record(__func__, {}, 0);
}
// Arguments: the wake-up type, the reason, the notify value, then the login
// record's fields.
int Brook_Stream_Restore(int type, int reason, const StreamAppConfig* login, int notify) {
    std::vector<std::string> args{std::to_string(type), std::to_string(reason), std::to_string(notify)};
    for (std::string& field : CloudLoginArgs(login)) args.push_back(std::move(field));
    return CCloudSessionDouble::Instance().Record(__func__, std::move(args), 0);
}

// Arguments: work log, directory ("null" for none), device id.
int Brook_Stream_SetWorkLogPath(int workLog, const char* directory, const char* deviceId,
                                StreamWorkLogLineCb) {
    return CCloudSessionDouble::Instance().Record(
        __func__, {std::to_string(workLog), directory ? directory : "null", deviceId ? deviceId : "null"},
        0);
}
int Brook_Stream_AfterApplySetting(void) { return CCloudSessionDouble::Instance().Record(__func__, {}, 0); }

// Arguments: product key, request text. The answer's fields are written
// cut to their widths; the result is scripted (0 by default).
int Brook_Stream_CameraAddV2(const char* productKey, const char*, const char* request, char token[101],
                             char did[101], char devid[101], int32_t* ownedBySelf, void* unifiedRecord,
                             int32_t* version, char** profile, char newProductKey[101], char newSecret[101],
                             char lookupServer[101], char region[101], char failMessage[512]) {
    CCloudSessionDouble& lib = CCloudSessionDouble::Instance();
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
    return lib.Record(__func__, {productKey ? productKey : "", request ? request : ""}, 0);
}
int Brook_Stream_FreeCameraAddV2Result(char* profile) {
    std::free(profile);
    return CCloudSessionDouble::Instance().Record(__func__, {}, 0);
}
// Arguments: device id, serial number. Fills the record set by the test.
int Brook_Stream_GetWiredInfoV3(const char* deviceId, const char* imei, WiredBindInfo* info) {
    CCloudSessionDouble& lib = CCloudSessionDouble::Instance();
    if (info) *info = lib.GetWiredInfo();
    return lib.Record(__func__, {deviceId ? deviceId : "", imei ? imei : ""}, 0);
}

// Arguments: key, secret, device id, model id, the four versions.
int Brook_Stream_UpdateDeviceInfo(const char* productKey, const char* secret, const char* deviceId,
                                  const char* modelId, const char* service1, const char* service2,
                                  const char* service3, const char* service4) {
    auto text = [](const char* t) { return std::string(t ? t : ""); };
    return CCloudSessionDouble::Instance().Record(__func__,
                                                  {text(productKey), text(secret), text(deviceId), text(modelId),
                                                   text(service1), text(service2), text(service3), text(service4)},
                                                  0);
}

// Arguments: key, secret, device id, service type, total, status, update
// id (as given), version, comment.
int Brook_Stream_UpdateDeviceUpdateStatus(const char* productKey, const char* secret, const char* deviceId,
                                          int serviceType, int totalSize, int status, char updateId[100],
                                          const char* newVersion, const char* comment) {
    CCloudSessionDouble& lib = CCloudSessionDouble::Instance();
    auto text = [](const char* t) { return std::string(t ? t : ""); };
    const int ret = lib.Record(__func__,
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
int Brook_Stream_CheckMultiCameraV2(const char* productKey, const char* secret, const char* language, int from,
                                    int count, const MultiCameraQuery* queries, MultiCameraResult** results) {
    CCloudSessionDouble& lib = CCloudSessionDouble::Instance();
    auto text = [](const char* t) { return std::string(t ? t : ""); };
    const int ret = lib.Record(__func__,
                               {text(productKey), text(secret), text(language), std::to_string(from),
                                std::to_string(count), queries ? text(queries[0].cameraId) : ""},
                               0);
    CCloudSessionDouble::UpdateAnswer answer;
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

int Brook_Stream_FreeMultiCameraInfo(int count, MultiCameraResult* results) {
    CCloudSessionDouble& lib = CCloudSessionDouble::Instance();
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
int Brook_Stream_GetCurrentSetting(const char* accessKey, const char* secret, const char* deviceId, const char* did,
                                   const char* token, int type, int channel, char** content) {
    CCloudSessionDouble& lib = CCloudSessionDouble::Instance();
    std::string text;
    const bool has = lib.CurrentSetting(&text);
    if (content) {
        *content = has ? strdup(text.c_str()) : nullptr;
        if (*content) lib.CountCurrentSetting(1);
    }
    auto s = [](const char* t) { return std::string(t ? t : ""); };
    return lib.Record(__func__,
                      {s(accessKey), s(secret), s(deviceId), s(did), s(token), std::to_string(type),
                       std::to_string(channel)},
                      has ? 0 : -1);
}

// Arguments: entity id, channel, the key ids joined by ",", imei, the entity
// time given. The scripted result; usual 0 with an entity set, else -1.
int Brook_Stream_GetDeviceEntity(const char* entityId, int channel, const StreamIdList* ids, const char* imei,
                                 int64_t* lastUpdateMs, char** result) {
    CCloudSessionDouble& lib = CCloudSessionDouble::Instance();
    std::string keys;
    for (int32_t i = 0; ids && ids->ids && i < ids->count; ++i) {
        keys += (i ? "," : "") + std::to_string(ids->ids[i]);
    }
    auto s = [](const char* t) { return std::string(t ? t : ""); };
    std::string text;
    int64_t time = 0;
    const bool has = lib.DeviceEntity(&text, &time);
    const int ret = lib.Record(__func__,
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
int Brook_Stream_SetDeviceEntity(const char* entityId, int channel, const StreamIdList* ids,
                                 const StreamTextList* values, char** result) {
    CCloudSessionDouble& lib = CCloudSessionDouble::Instance();
    std::vector<std::pair<int, std::string>> pairs;
    const int32_t count = ids && values ? std::min(ids->count, values->count) : 0;
    for (int32_t i = 0; i < count; ++i) {
        const char* t = values->texts[i];
        pairs.emplace_back(ids->ids[i], t ? t : "");
    }
    lib.KeepEntityPairs(pairs);
    if (result) *result = nullptr;
    return lib.Record(__func__, {std::string(entityId ? entityId : ""), std::to_string(channel),
                                 std::to_string(count)},
                      0);
}

int Brook_Stream_FreeDeviceEntity(char* result) {
    CCloudSessionDouble& lib = CCloudSessionDouble::Instance();
    if (result) lib.CountEntity(-1);
    std::free(result);
    return 0;
}

int Brook_Stream_FreeCurrentSetting(char* content) {
    CCloudSessionDouble& lib = CCloudSessionDouble::Instance();
    if (content) lib.CountCurrentSetting(-1);
    std::free(content);
    return lib.Record(__func__, {}, 0);
}

// Arguments: key, secret, token, device id, the paths array text, channel.
int Brook_Stream_SaveSettingAttrByPaths(const char* accessKey, const char* secret, const char* token,
                                        const char* deviceId, const char* paths, int channel) {
    auto s = [](const char* t) { return std::string(t ? t : ""); };
    return CCloudSessionDouble::Instance().Record(
        __func__, {s(accessKey), s(secret), s(token), s(deviceId), s(paths), std::to_string(channel)}, 0);
}
}  // extern "C"
