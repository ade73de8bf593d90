#include "cloudstream/relay/RelayBuilders.h"

#include <pb_encode.h>

#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "bases/common/sdk_log.h"
#include "bases/common/secret_words.h"
#include "cloudstream/relay/StreamHelpers.h"

namespace {

// Property pairs over text copies that stay put while the list grows.
class BuilderProperties {
   public:
    void Add(const char* key, const char* value) {
        texts_.emplace_back(key);
        const std::string& k = texts_.back();
        texts_.emplace_back(value);
        pairs_.push_back(
            KeyValue{const_cast<char*>(k.c_str()), const_cast<char*>(texts_.back().c_str())});
    }
    // A fixed-width field of a record, which need not end within its width.
    template <size_t N>
    void AddField(const char* key, const char (&field)[N]) {
        Add(key, std::string(field, strnlen(field, N)).c_str());
    }
    void Attach(MsgInfo& info) {
        info.properties_count = static_cast<pb_size_t>(pairs_.size());
        info.properties = pairs_.empty() ? nullptr : pairs_.data();
    }

   private:
    std::deque<std::string> texts_;
    std::vector<KeyValue> pairs_;
};

RelayMessage BuilderMessageCmd(uint32_t cmd, const MsgInfo* infos, int count, const char* extra) {
    RelayMessage message{};
    message.type = RELAY_MSG_MESSAGE_CMD;
    message.has_msg_cmd = true;
    message.msg_cmd.cmd = cmd;
    message.msg_cmd.infos_count = static_cast<pb_size_t>(count);
    message.msg_cmd.infos = const_cast<MsgInfo*>(infos);
    message.msg_cmd.extra = const_cast<char*>(extra);
    return message;
}

bool BuilderEncode(const RelayMessage& message, uint8_t* out, int* length,
                   const char* function = __builtin_FUNCTION()) {
    return EncodeRelayPacket(RelayMessage_fields, &message, out, length, RelayEncodeSite::kCommon,
                             0, function);
}

// A message command of infos already filled: 0, or -1.
int BuilderCommand(uint32_t cmd, MsgInfo* infos, int count, uint8_t* out, int* length,
                   const char* function = __builtin_FUNCTION()) {
    RelayMessage message = BuilderMessageCmd(cmd, infos, count, nullptr);
    return BuilderEncode(message, out, length, function) ? 0 : -1;
}

// A command whose one info holds one property: 0, or -1.
int BuilderOneProperty(uint32_t cmd, uint32_t infoType, const char* key, const char* value,
                       uint8_t* out, int* length, const char* function = __builtin_FUNCTION()) {
    MsgInfo info{};
    info.type = infoType;
    KeyValue pair{const_cast<char*>(key), const_cast<char*>(value)};
    info.properties_count = 1;
    info.properties = &pair;
    return BuilderCommand(cmd, &info, 1, out, length, function);
}

void BuilderFileProperties(BuilderProperties& p, const RawFileInfo& file) {
    p.AddField("span", file.span);
    p.AddField("begintime", file.begintime);
    p.AddField("endtime", file.endtime);
    p.AddField("size", file.size);
    p.AddField("res", file.res);
    p.AddField("filetype", file.filetype);
    p.AddField("gopnum", file.gopnum);
    p.AddField("staticgopnum", file.staticgopnum);
}

}  // namespace

int SerializeProtobuf(uint32_t cmd, const MsgInfo* info, uint8_t* out, int* length) {
    return SerializeProtobuf(cmd, info, info ? 1 : 0, nullptr, out, length);
}

int SerializeProtobuf(uint32_t cmd, const MsgInfo* infos, int count, const char* extra,
                      uint8_t* out, int* length) {
    if (count < 0 || count > PB_SIZE_MAX || (count > 0 && !infos)) {
        SDK_LOG(8, "invalid info list of %d entries.\n", count);
        if (length) *length = 0;
        return 0;
    }
    RelayMessage message = BuilderMessageCmd(cmd, infos, count, extra);
    return BuilderEncode(message, out, length) ? 1 : 0;
}

int SerializeProtobuf(const RawFileInfo* file, const void* data, int dataLength, uint32_t fileId,
                      uint8_t* out, int* length) {
    if (!file && dataLength < 0) {
        if (length) *length = 0;
        return -1;
    }
    MsgInfo info{};
    info.type = 6;
    info.has_id = true;
    BuilderProperties properties;
    RelayBytes bytes{data, data ? static_cast<size_t>(dataLength) : 0};
    if (file) {
        BuilderFileProperties(properties, *file);
        properties.Attach(info);
    } else {
        info.id = fileId;
        SetRelayBytesField(info.data, bytes);
        info.has_data_size = true;
        info.data_size = static_cast<uint32_t>(dataLength);
    }
    return BuilderCommand(2, &info, 1, out, length);
}

int SetMediaPackageCmd(const void* data, int dataLength, uint8_t* out, int* length, uint32_t type,
                       uint32_t event, uint32_t frameType, uint32_t span, uint32_t starttime,
                       uint32_t seq, const char* audiotalkid, int64_t ipcamtime,
                       const char* extraInfo, uint32_t flags) {
    if (!length) return -1;
    if (!out || (data && dataLength < 0)) {
        *length = 0;
        return -1;
    }
    RelayMessage message{};
    message.type = RELAY_MSG_MEDIA_PACKAGE;
    message.has_media_package = true;
    MediaPackage& p = message.media_package;
    p.type = type;
    p.event = event;
    p.frame_type = frameType;
    p.span = span;
    p.size = data ? static_cast<uint32_t>(dataLength) : 0;
    p.starttime = starttime;
    p.seq = seq;
    RelayBytes bytes{data, p.size};
    SetRelayBytesField(p.data, bytes);
    p.audiotalkid = const_cast<char*>(audiotalkid ? audiotalkid : "");
    p.has_ipcamtime = true;
    p.ipcamtime = static_cast<uint64_t>(ipcamtime);
    if (extraInfo && *extraInfo) p.extra_info = const_cast<char*>(extraInfo);
    p.has_flags = flags != 0;
    p.flags = flags;
    return EncodeRelayPacket(RelayMessage_fields, &message, out, length,
                             RelayEncodeSite::kMediaPackage, static_cast<int>(p.size))
               ? 0
               : -1;
}

int ConstructAVCfgProtobuf(const StreamAudioConfig* audio, const StreamVideoConfig* video,
                           uint32_t starttime, int64_t ipcamtime, uint32_t event, bool flagBit,
                           uint8_t* out, int* length) {
    if (!length) return 0;
    int capacity = *length;
    *length = 0;
    if (!video || video->paramLen < 0 || video->paramLen > kStreamConfigBytes) {
        SDK_LOG(8, "serialize video config error!\n");
        return 0;
    }
    uint8_t payload[8 + kStreamConfigBytes];
    const int32_t audioCodec = audio ? audio->codec : 0;
    // The tag words travel as they are held in memory.
    std::memcpy(payload, &video->codec, 4);
    std::memcpy(payload + 4, &audioCodec, 4);
    std::memcpy(payload + 8, video->paramSets, static_cast<size_t>(video->paramLen));
    uint32_t span = video->extraLen | (flagBit ? 0x100u : 0u);
    SDK_LOG(1, "video config span:0x%x\n", span);
    int videoLength = capacity;
    if (SetMediaPackageCmd(payload, 8 + video->paramLen, out, &videoLength, 4, event, 0, span,
                           starttime, 1, "", ipcamtime, nullptr, 0) != 0) {
        SDK_LOG(8, "serialize video config error!\n");
        return 0;
    }
    int total = videoLength;
    if (audioCodec != 0) {
        if (audio->configLen < 0 || audio->configLen > kStreamConfigBytes) {
            SDK_LOG(8, "serialize audio config error!\n");
            return 0;
        }
        std::memcpy(payload + 8, audio->config, static_cast<size_t>(audio->configLen));
        int audioLength = capacity - videoLength;
        if (SetMediaPackageCmd(payload, 8 + audio->configLen, out + videoLength, &audioLength, 3,
                               event, 0, 0, starttime, 0, "", ipcamtime, nullptr, 0) != 0) {
            SDK_LOG(8, "serialize audio config error!\n");
            return 0;
        }
        total += audioLength;
    }
    *length = total;
    return 1;
}

int GetMessageCmdProtobuf(uint32_t cmd, uint32_t infoType,
                          const std::map<std::string, std::string>& properties, uint8_t* out,
                          int* length) {
    MsgInfo info{};
    info.type = infoType;
    BuilderProperties p;
    for (const auto& kv : properties) {
        // A binding token or key in a pair is never written to the log.
        SDK_LOG(2, "%s:%s\n", kv.first.c_str(),
                IsSensitiveName(kv.first) ? "***" : kv.second.c_str());
        p.Add(kv.first.c_str(), kv.second.c_str());
    }
    p.Attach(info);
    RelayMessage message = BuilderMessageCmd(cmd, &info, 1, nullptr);
    const bool built = BuilderEncode(message, out, length);
    SDK_LOG(2, "build msgcmd, cmd:%u,type:%u,outlen:%d\n", cmd, infoType, built && length ? *length : 0);
    return built ? 1 : 0;
}

int SerializeXmppMsg(bool isRequest, const char* text, const char* peerId, uint32_t value,
                     bool hasValue, const char* sourceId, int kind, uint8_t* out, int* length) {
    if (!length) return 0;
    if (!out || !text || *length <= 0) {
        *length = 0;
        return 0;
    }
    RelayMessage message{};
    if (kind == kXmppKindP2P) {
        message.type = RELAY_MSG_P2P_MSG;
        message.has_p2p_msg = true;
        message.p2p_msg.type = value;
        message.p2p_msg.version = 1;
        message.p2p_msg.to = const_cast<char*>(peerId);
        message.p2p_msg.from = const_cast<char*>(sourceId);
        message.p2p_msg.message = const_cast<char*>(text);
    } else {
        message.type = RELAY_MSG_IPCAM_CMD;
        message.has_ipcam_cmd = true;
        message.ipcam_cmd.type = isRequest ? 33 : 34;
        message.ipcam_cmd.message = const_cast<char*>(text);
        if (peerId && *peerId) message.ipcam_cmd.deviceid = const_cast<char*>(peerId);
        message.ipcam_cmd.has_cmdid = hasValue;
        message.ipcam_cmd.cmdid = value;
    }
    return EncodeRelayPacket(RelayMessage_fields, &message, out, length, RelayEncodeSite::kXmpp)
               ? 1
               : 0;
}

int SerializeStorageInfoCmd(bool first, bool second, uint8_t* out, int* length) {
    MsgInfo infos[2] = {};
    int count = 0;
    if (first) infos[count++].type = 1;
    if (second) infos[count++].type = 2;
    return BuilderCommand(2, infos, count, out, length);
}

int SerializeStorageIndex(const RawUploadResult* upload, const RawFileInfo* file, int kind,
                          uint8_t* out, int* length) {
    if (!upload || !file || (kind != 0 && kind != 1)) {
        SDK_LOG(8, "invalid storage index of kind %d.\n", kind);
        if (length) *length = 0;
        return -1;
    }
    MsgInfo info{};
    BuilderProperties p;
    if (kind == 0) {
        info.type = 5;
        BuilderFileProperties(p, *file);
    } else {
        info.type = 7;
        // A timed block carries its time and size in the record's first two fields.
        p.AddField("ipcamtime", file->span);
        p.AddField("size", file->begintime);
    }
    p.AddField("dvrdays", upload->dvrDays);
    p.AddField("cost", upload->cost);
    p.AddField("idx", upload->objectKey);
    p.AddField("encodetype", upload->encodeType);
    p.AddField("key", upload->key);
    p.Attach(info);
    return BuilderCommand(2, &info, 1, out, length);
}

int SerializeRelayTokenQuery(uint8_t* out, int* length) {
    MsgInfo info{};
    info.type = 1;
    return BuilderCommand(10, &info, 1, out, length);
}

int SerializeRelayTokenCancel(uint8_t* out, int* length) {
    MsgInfo info{};
    info.type = 2;
    return BuilderCommand(10, &info, 1, out, length);
}

int SerializeTimeZoneCmd(const char* timeZone, uint8_t* out, int* length) {
    return BuilderOneProperty(6, 2, "time_zone", timeZone, out, length);
}

int SerializeThirdEventAuth(const char* action, const char* request, uint8_t* out, int* length) {
    MsgInfo info{};
    info.type = 5;
    KeyValue pairs[3] = {{const_cast<char*>("spiName"), const_cast<char*>("imFilter")},
                         {const_cast<char*>("action"), const_cast<char*>(action)},
                         {const_cast<char*>("request"), const_cast<char*>(request)}};
    info.properties_count = 3;
    info.properties = pairs;
    return BuilderCommand(6, &info, 1, out, length) == 0 ? 1 : 0;
}

int SerializeRejectPlaybackCmd(const char* viewerId, uint8_t* out, int* length) {
    return BuilderOneProperty(4, 6, "client_id", viewerId, out, length);
}

namespace {

constexpr int32_t kFaceUnset = -10000;
constexpr uint16_t kFacePictureTag = 10100;
// Room of the face message beside its texts and blocks.
constexpr size_t kFaceMessageRoom = 1024;

bool FaceIntSet(int64_t value) { return value != kFaceUnset; }
bool FaceFloatSet(float value) { return value != static_cast<float>(kFaceUnset); }
int32_t FaceMilli(float value) { return static_cast<int32_t>(value * 1000); }
bool FaceBlockSet(const StreamFaceBlock& block) { return block.data && block.length > 0; }

// A fixed-width text of the host's record, which need not end within it.
template <size_t N>
std::string FaceText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Spans of the caller's memory sent as one bytes field.
struct FaceSpans {
    RelayBytes span[3];
    size_t Total() const { return span[0].length + span[1].length + span[2].length; }
};

bool FaceSpansEncode(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    const auto* spans = static_cast<const FaceSpans*>(*arg);
    if (!pb_encode_tag_for_field(stream, field) || !pb_encode_varint(stream, spans->Total())) return false;
    for (const RelayBytes& s : spans->span) {
        if (s.length && !pb_write(stream, static_cast<const pb_byte_t*>(s.data), s.length)) return false;
    }
    return true;
}

void FaceLog(const StreamFaceRecord& f) {
    SDK_LOG(2, "[version:%s] face size:%d,score:%f,angle:%f,id:%lld,age:%f, gender:%d,clarity:%f, quality:%f, trackid:%s\n",
            FaceText(f.version).c_str(), FaceBlockSet(f.picture) ? f.picture.length : 0, f.score, f.angle,
            static_cast<long long>(f.faceId), f.age, f.gender, f.clarity, f.quality, FaceText(f.trackId).c_str());
    SDK_LOG(2, "face loginfo:%s\n", FaceText(f.logInfo).c_str());
}

// The face message's texts, kept while it is encoded.
struct FaceTexts {
    std::string track, version, event, device;
    RelayBytes blocks[2];
};

void FaceFill(const StreamFaceRecord& f, int64_t timeMs, FaceTexts& t, CameraFaceMessage& m) {
    m.record_word = f.kind;
    m.start_time = f.startTime;
    m.record_value = f.value;
    FaceInfo& i = m.info;
    i.record_word_1 = f.infoWord1;
    i.record_word_2 = f.infoWord2;
    i.has_angle = FaceFloatSet(f.angle);
    i.angle = FaceMilli(f.angle);
    i.has_face_id = FaceIntSet(f.faceId);
    i.face_id = static_cast<uint32_t>(f.faceId);
    if (!t.track.empty()) i.track_id = &t.track[0];
    i.camera_time = static_cast<uint64_t>(timeMs);
    i.has_age = FaceFloatSet(f.age);
    i.age = static_cast<int32_t>(f.age);
    i.has_gender = true;
    i.gender = f.gender;
    i.has_clarity = FaceFloatSet(f.clarity);
    i.clarity = FaceMilli(f.clarity);
    i.has_score = FaceFloatSet(f.score);
    i.score = FaceMilli(f.score);
    i.has_picture_size = FaceBlockSet(f.picture);
    i.picture_size = f.picture.length;
    i.has_always_zero = true;
    i.has_quality = FaceFloatSet(f.quality);
    i.quality = FaceMilli(f.quality);
    i.has_face_value = FaceFloatSet(f.faceValue);
    i.face_value = FaceMilli(f.faceValue);
    i.has_event_value_1 = FaceFloatSet(f.eventValue1);
    i.event_value_1 = FaceMilli(f.eventValue1);
    i.has_event_value_2 = FaceFloatSet(f.eventValue2);
    i.event_value_2 = FaceMilli(f.eventValue2);
    i.device_id = &t.device[0];
    int32_t* ints[] = {&i.event_int_1, &i.event_int_2, &i.event_int_3, &i.event_int_4, &i.event_int_5};
    bool* has[] = {&i.has_event_int_1, &i.has_event_int_2, &i.has_event_int_3, &i.has_event_int_4,
                   &i.has_event_int_5};
    for (int n = 0; n < 5; ++n) {
        *has[n] = FaceIntSet(f.eventInts[n]);
        *ints[n] = f.eventInts[n];
    }
    for (int n = 0; n < 2; ++n) {
        const bool set = FaceBlockSet(f.blocks[n]);
        t.blocks[n] = {set ? f.blocks[n].data : nullptr, set ? static_cast<size_t>(f.blocks[n].length) : 0};
    }
    SetRelayBytesField(i.event_bytes_1, t.blocks[0]);
    SetRelayBytesField(i.event_bytes_2, t.blocks[1]);
    if (!t.event.empty()) i.event_text = &t.event[0];
    if (!t.version.empty()) i.library_version = &t.version[0];
    i.has_event_int_6 = FaceIntSet(f.eventInt6);
    i.event_int_6 = f.eventInt6;
}

void FaceProperties(const StreamFaceRecord& f, int64_t timeMs, int imgId, BuilderProperties& p) {
    auto add = [&p](const char* key, long long value) { p.Add(key, std::to_string(value).c_str()); };
    add("personAge", static_cast<long long>(f.age));
    add("personGender", f.gender);
    add("startTime", f.startTime);
    if (FaceFloatSet(f.quality)) add("quality", static_cast<long long>(f.quality) * 1000);
    add("ipcamTime", timeMs);
    const struct {
        const char* key;
        int16_t value;
    } box[] = {{"posx", f.x}, {"posy", f.y}, {"posw", f.width}, {"posh", f.height}};
    for (const auto& b : box) {
        if (FaceIntSet(b.value)) add(b.key, b.value);
    }
    if (FaceIntSet(f.isMark)) add("isMark", f.isMark);
    add("imgId", imgId);
    if (f.notify == 1 || f.notify == 2) p.Add("notify", f.notify == 1 ? "1" : "0");
}

}  // namespace

int SerializeCameraFaceProtobuf(const CameraFaceMessage* message, uint8_t* out, int* length) {
    return EncodeRelayPacket(CameraFaceMessage_fields, message, out, length, RelayEncodeSite::kCameraFace) ? 1
                                                                                                             : 0;
}

int SerializeFaceEvent(const StreamFaceRecord& face, int64_t timeMs, int imgId, const char* deviceId, uint8_t* out,
                       int* length) {
    if (!length) return 0;
    const int capacity = *length;
    *length = 0;
    FaceLog(face);
    try {
        FaceTexts texts{FaceText(face.trackId), FaceText(face.version), FaceText(face.eventText),
                        deviceId ? deviceId : "", {}};
        CameraFaceMessage message{};
        FaceFill(face, timeMs, texts, message);
        size_t room = kFaceMessageRoom + texts.track.size() + texts.version.size() + texts.event.size() +
                      texts.device.size() + texts.blocks[0].length + texts.blocks[1].length;
        std::vector<uint8_t> packet(room);
        int packetLength = static_cast<int>(room);
        if (!SerializeCameraFaceProtobuf(&message, packet.data(), &packetLength)) return 0;
        // The picture follows the face message as a tagged block.
        const bool picture = face.pictureOut && FaceBlockSet(face.picture);
        const uint32_t pictureLength = picture ? static_cast<uint32_t>(face.picture.length) : 0;
        uint8_t head[6] = {static_cast<uint8_t>(kFacePictureTag >> 8), static_cast<uint8_t>(kFacePictureTag)};
        WriteRelayLength(head + 2, pictureLength);
        FaceSpans spans{{{packet.data(), static_cast<size_t>(packetLength)},
                         {head, picture ? sizeof head : 0},
                         {face.picture.data, pictureLength}}};

        BuilderProperties properties;
        FaceProperties(face, timeMs, imgId, properties);
        MsgInfo info{};
        info.type = 1;
        properties.Attach(info);
        SDK_LOG(2, "there are %d properties, has mask %d, val %s.\n", static_cast<int>(info.properties_count),
                FaceIntSet(face.isMark) ? 1 : 0,
                FaceIntSet(face.isMark) ? std::to_string(face.isMark).c_str() : "NULL");
        info.data.funcs.encode = FaceSpansEncode;
        info.data.arg = &spans;
        info.has_data_size = true;
        info.data_size = static_cast<uint32_t>(spans.Total());
        int written = capacity;
        if (BuilderCommand(8, &info, 1, out, &written) != 0) {
            SDK_LOG(8, "serilize pb failed, offset:%d, buflen:%d\n", static_cast<int>(spans.Total()), capacity);
            return 0;
        }
        *length = written;
        return 1;
    } catch (const std::bad_alloc&) {
        SDK_LOG(8, "out of memory\n");
        return 0;
    }
}

int SetUsageImageMessageCmd(const UsageImageRecord& record, uint8_t* out, int* length) {
    if (!length) return -1;
    MsgInfo info{};
    info.type = 15;
    BuilderProperties p;
    const std::string usage(record.usage, strnlen(record.usage, sizeof record.usage));
    if (!usage.empty()) p.Add("usage", usage.c_str());
    Internal::Json::Value status(Internal::Json::objectValue);
    status["status"] = record.code;
    std::string cameraStatus = StyledJsonText(status);
    if (cameraStatus.size() > 127) cameraStatus.resize(127);
    p.Add("cameraStatus", cameraStatus.c_str());
    const std::string time = std::to_string(static_cast<long long>(record.timeMs));
    p.Add("ipcamTime", time.c_str());
    const bool picture = record.picture && record.length > 0;
    if (picture) {
        p.Add("fileType", "1");
        p.Add("upMode", "1");
    }
    p.Attach(info);
    SDK_LOG(2, "properties num=%d, usage:%s, cameraStatus:%s, ipcamTime:%s\n", static_cast<int>(info.properties_count),
            usage.c_str(), cameraStatus.c_str(), time.c_str());
    RelayBytes bytes{picture ? record.picture : nullptr, picture ? static_cast<size_t>(record.length) : 0};
    SetRelayBytesField(info.data, bytes);
    info.has_data_size = true;
    info.data_size = static_cast<uint32_t>(bytes.length);
    return BuilderCommand(8, &info, 1, out, length);
}
