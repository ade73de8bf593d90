#include "cloudstream/RelayBuilders.h"

#include <cstring>
#include <deque>
#include <vector>

#include "bases/common/sdk_log.h"
#include "bases/common/secret_words.h"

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
