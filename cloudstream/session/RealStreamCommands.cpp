// Message commands of the relay server (direct-storage information, NVR
// control of relay playback, query answers, command results, the wired
// binding answer), the server round's daylight-saving query and the host's
// small queries on a session.
#include <cstdlib>
#include <cstring>
#include <string>

#include "bases/common/secret_words.h"
#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/connection/ConnectMgr.h"
#include "cloudstream/connection/ProxyServerManager.h"
#include "cloudstream/session/RealStream.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/relay/RelayPlaybackPackets.h"
#include "cloudstream/config/StreamLimits.h"
#include "cloudstream/sdcard/RelayPlayback.h"
#include "src/cg/board/clock.h"

namespace {

constexpr uint32_t kCmdDirectUpload = 2;
constexpr uint32_t kCmdNvrControl = 4;
constexpr uint32_t kCmdQueryAnswer = 6;
constexpr uint32_t kCmdResult = 9;
constexpr uint32_t kCmdPartnerMessage = 11;
constexpr uint32_t kCmdWiredBind = 100;
constexpr int kUploadNone = 7;
constexpr int kHostCodeDst = 50;
constexpr int kHostCodeWiredBind = 65;
constexpr int kHostCodeCmdResult = 67;
constexpr int kCommandsRejectBytes = 2048;
constexpr size_t kCommandsUrlBytes = 1024;
constexpr size_t kCommandsTalkPeerBytes = 128;

// The record of host code 67.
struct CommandsResult {
    int64_t value;
    int32_t code;
};

const char* CommandsText(const char* text) { return text ? text : ""; }

// A storage parameter for the log: a secret key's value never, a JSON
// value with its secret members hidden.
std::string CommandsLoggable(const char* key, const char* value) {
    if (ContainsSensitiveName(CommandsText(key))) return "***";
    Internal::Json::Value parsed;
    if (value && *value == '{' && JsonParseText(value, &parsed)) return LoggableJson(parsed, false);
    return ContainsSensitiveName(CommandsText(value)) ? "***" : CommandsText(value);
}

bool CommandsNumber(const char* text, int64_t* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (*end) return false;
    *out = v;
    return true;
}

}  // namespace

int RealStream::HandleMessageCmd(const RelayMessage& message) {
    const MsgCmd& cmd = message.msg_cmd;
    SDK_LOG(2, "has message cmd %d\n", static_cast<int>(cmd.cmd));
    const StreamCallbackParam& host = config_.CallbackParam();
    switch (cmd.cmd) {
        case kCmdDirectUpload:
            HandleDirectUpload(message);
            return 0;
        case kCmdNvrControl:
            // The session plays the card back over the relay only with the
            // client-identifier switch (the login's x.8 versions).
            if (!m_settings.On(SessionSettings::kClientId)) {
                SDK_LOG(2, "ignore relay playback cmd.\n");
                return 0;
            }
            return HandleNVRControl(message);
        case kCmdQueryAnswer:
            HandleQueryInfo(message);
            return 0;
        case kCmdResult: {
            int64_t value = 0;
            if (!cmd.extra || !CommandsNumber(cmd.extra, &value) || value == 0) return 0;
            ParseMessageCmd(message);
            Internal::Json::Value result;
            int code = 0;
            if (JsonParseText(m_msgCmdResult, &result) && JsonReadNumber(JsonMember(result, "code"), &code) &&
                host.pfSetConfigCB) {
                CommandsResult record{value, code};
                host.pfSetConfigCB(kHostCodeCmdResult, &record);
            }
            return 0;
        }
        case kCmdWiredBind: {
            SDK_LOG(2, "cable:recv wired bind login response,wait for app bind now...\n");
            ParseMessageCmd(message);
            int one = 1;
            if (host.pfSetConfigCB) host.pfSetConfigCB(kHostCodeWiredBind, &one);
            return 0;
        }
        case kCmdPartnerMessage:
            return HandleThirdpartyDownMessage(message);
        default:
            return 0;
    }
}

void RealStream::ParseMessageCmd(const RelayMessage& message) {
    if (!message.has_msg_cmd) {
        SDK_LOG(2, "no msg cmd found\n");
        return;
    }
    const MsgCmd& cmd = message.msg_cmd;
    SDK_LOG(2, "msg cmd type: %d\n", static_cast<int>(cmd.cmd));
    for (pb_size_t i = 0; i < cmd.infos_count; ++i) {
        const MsgInfo& info = cmd.infos[i];
        SDK_LOG(2, "msg info type %d, properties_count %d\n", static_cast<int>(info.type),
                static_cast<int>(info.properties_count));
        for (pb_size_t j = 0; j < info.properties_count; ++j) {
            const KeyValue& kv = info.properties[j];
            SDK_LOG(2, "%s:%s\n", CommandsText(kv.key), CommandsLoggable(kv.key, kv.value).c_str());
            if (!kv.key) continue;
            if (std::strcmp(kv.key, "service_type") == 0) {
                m_serverEnv = std::atoi(CommandsText(kv.value));
            } else if (std::strcmp(kv.key, "result") == 0) {
                m_msgCmdResult = CommandsText(kv.value);
            }
        }
    }
}

int RealStream::GetUploadType(const char* text) {
    if (!text || !std::strstr(text, "storageProviderType")) return kUploadNone;
    Internal::Json::Value parsed;
    if (!JsonParseText(text, &parsed)) return kUploadNone;
    const Internal::Json::Value* member = JsonFind(parsed, "storageProviderType");
    if (!member || !member->isString()) return kUploadNone;
    const std::string name = member->asString();
    SDK_LOG(2, "storageProviderType:%s\n", name.c_str());
    static const struct {
        const char* name;
        int type;
    } kProviders[] = {{"ModeS3OBS", 1}, {"ModeS3OSS", 2}, {"ModeS3AWS", 4}, {"ModeS3COS", 5}, {"ModeS3BOS", 6}};
    for (const auto& p : kProviders) {
        if (name == p.name) return p.type;
    }
    return kUploadNone;
}

int RealStream::HandleDirectUpload(const RelayMessage& message) {
    const MsgCmd& cmd = message.msg_cmd;
    char certPath[260] = {};
    config_.GetConfig(kCfgCertPath, certPath);
    for (pb_size_t i = 0; i < cmd.infos_count; ++i) {
        const MsgInfo& info = cmd.infos[i];
        SDK_LOG(2, "msg info type %d, properties_count %d\n", static_cast<int>(info.type),
                static_cast<int>(info.properties_count));
        switch (info.type) {
            case 1:
                for (pb_size_t j = 0; j < info.properties_count; ++j) {
                    const KeyValue& kv = info.properties[j];
                    SDK_LOG(2, "key: %s, value: %s\n", CommandsText(kv.key), CommandsLoggable(kv.key, kv.value).c_str());
                    const int type = GetUploadType(kv.value);
                    if (type != kUploadNone) m_direct.Choose(type);
                    m_direct.SetParam(1, CommandsText(kv.key), CommandsText(kv.value), certPath);
                }
                break;
            case 2:
            case 3:
                for (pb_size_t j = 0; j < info.properties_count; ++j) {
                    const KeyValue& kv = info.properties[j];
                    m_direct.SetParam(static_cast<int>(info.type), CommandsText(kv.key), CommandsText(kv.value),
                                      certPath);
                }
                break;
            case 5:
                for (pb_size_t j = 0; j < info.properties_count; ++j) {
                    const KeyValue& kv = info.properties[j];
                    if (!kv.key || std::strcmp(kv.key, "begintime") != 0) continue;
                    int64_t begin = 0;
                    CommandsNumber(kv.value, &begin);
                    if (m_rawDataSave.HeadIndexInfoSended(0, begin)) {
                        m_indexTryTime = 0;
                        m_indexTryCount = 0;
                    }
                    break;
                }
                break;
            case 10:
                SDK_LOG(2, "relay switch upload mode to relay\n");
                WorkLog("notify", "mode,%d", 10);
                CheckUploadMode(false);
                break;
            case 11: {
                SDK_LOG(2, "relay switch upload mode to direct\n");
                const UploadStatus flags = GetUploadFlags();
                WorkLog("notify", "mode,%d|onlyrecord,%d|status,%d|support,%d|writable,%d|directdata,%d", 11,
                        flags.onlyRecord, flags.status, flags.support, flags.writable, flags.directData);
                CheckUploadMode(true);
                break;
            }
            default:
                break;
        }
    }
    return 0;
}

int RealStream::SendRejectPbCmd(const char* clientId) {
    if (!clientId || !*clientId) {
        SDK_LOG(2, "null client_id\n");
        return 1;
    }
    SDK_LOG(2, "will send reject playback command for %s\n", clientId);
    uint8_t buffer[kCommandsRejectBytes];
    int length = sizeof buffer;
    if (SerializeRejectPlaybackCmd(clientId, buffer, &length) != 0) return 0;
    return m_link.Connection() && m_link.Connection()->NonBlockingSend(buffer, length, kRelaySendLimitMs) ? 1 : 0;
}

int RealStream::HandleNVRControl(const RelayMessage& message) {
    const MsgCmd& cmd = message.msg_cmd;
    RelayPlaybackMgr& registry = m_playbackRegistry ? *m_playbackRegistry : RelayPlaybackMgr::Instance();
    for (pb_size_t i = 0; i < cmd.infos_count; ++i) {
        const MsgInfo& info = cmd.infos[i];
        SDK_LOG(2, "msg info type %d, properties_count %d\n", static_cast<int>(info.type),
                static_cast<int>(info.properties_count));
        const NvrControlEntry e = ParseMessageInfo(info);
        const char* client = e.clientId.c_str();
        bool refuse = false;
        switch (info.type) {
            case NvrControlEntry::kStart:
                if (e.startTime == 0) break;
                SDK_LOG(2, "start playback: channel=%d clientid=%s, starttime=%lld\n", e.channel, client,
                        static_cast<long long>(e.startTime));
                refuse = !registry.StartPlayback(e.channel, e.clientId, e.startTime, e.endTime);
                break;
            case NvrControlEntry::kPause:
                SDK_LOG(2, "pause playback: channel=%d clientid=%s\n", e.channel, client);
                break;
            case NvrControlEntry::kStop:
                SDK_LOG(2, "stop playback: channel=%d clientid=%s\n", e.channel, client);
                registry.StopPlayback(e.channel, e.clientId);
                break;
            case NvrControlEntry::kCreate:
                SDK_LOG(2, "create playback: channel=%d clientid=%s\n", e.channel, client);
                refuse = !registry.CreatePlayback(e.channel, e.clientId);
                break;
            case NvrControlEntry::kDestroy:
                SDK_LOG(2, "destroy playback: channel=%d clientid=%s\n", e.channel, client);
                registry.DestroyPlayback(e.channel, e.clientId);
                break;
            default:
                break;
        }
        if (refuse && !SendRejectPbCmd(client)) return -1;
    }
    return 0;
}

int RealStream::HandleQueryInfo(const RelayMessage& message) {
    const MsgCmd& cmd = message.msg_cmd;
    const StreamCallbackParam& host = config_.CallbackParam();
    for (pb_size_t i = 0; i < cmd.infos_count; ++i) {
        const MsgInfo& info = cmd.infos[i];
        SDK_LOG(2, "msg info type %d, properties_count %d\n", static_cast<int>(info.type),
                static_cast<int>(info.properties_count));
        if (info.type == 2) {
            SDK_LOG(2, "recv server DST info\n");
            for (pb_size_t j = 0; j < info.properties_count; ++j) {
                const KeyValue& kv = info.properties[j];
                if (!kv.key || std::strncmp(kv.key, "DST", 3) != 0) continue;
                SDK_LOG(2, "DST value:%s\n", CommandsText(kv.value));
                if (host.pfSetConfigCB) host.pfSetConfigCB(kHostCodeDst, const_cast<char*>(CommandsText(kv.value)));
            }
        } else if (info.type == 1) {
            SDK_LOG(2, "recv server url info\n");
            std::string putEvent = m_commands.PutEventUrl();
            for (pb_size_t j = 0; j < info.properties_count; ++j) {
                const KeyValue& kv = info.properties[j];
                if (kv.key && std::strcmp(kv.key, "put_event") == 0) {
                    putEvent = std::string(CommandsText(kv.value)).substr(0, kCommandsUrlBytes - 1);
                }
            }
            m_commands.SetPutEventUrl(putEvent);
            // The URL is signed: its query stays out of the log.
            const std::string url = putEvent.substr(0, putEvent.find('?'));
            SDK_LOG(2, "url_event %s\n", url.c_str());
        } else if (info.type == 5 && m_settings.On(SessionSettings::kCommonThirdEvent)) {
            HandleThirdEventAuth(info);
        }
    }
    return 0;
}

void RealStream::HandleThirdEventAuth(const MsgInfo& info) {
    SDK_LOG(2, "recv server common third event info\n");
    bool filter = false;
    bool auth = false;
    const char* answer = nullptr;
    for (pb_size_t j = 0; j < info.properties_count; ++j) {
        const KeyValue& kv = info.properties[j];
        if (!kv.key) continue;
        const char* value = CommandsText(kv.value);
        if (std::strcmp(kv.key, "spiName") == 0 && std::strcmp(value, "imFilter") == 0) filter = true;
        if (std::strcmp(kv.key, "action") == 0 && std::strcmp(value, "auth") == 0) auth = true;
        if (std::strcmp(kv.key, "response") == 0) answer = value;
    }
    if (!auth) {
        SDK_LOG(2, "no auth action\n");
        if (!filter) SDK_LOG(2, "not imFilter\n");
        return;
    }
    if (!filter) return;
    if (!answer || !*answer) {
        SDK_LOG(2, "null response\n");
        m_commonThirdEvent.ClearAuth();
        return;
    }
    if (m_thirdAuthNum != 3) m_thirdAuthNum = 0;
    if (!m_commonThirdEvent.UpdateAuth(answer)) m_commonThirdEvent.ClearAuth();
}

std::string RealStream::PutEventUrl() { return m_commands.PutEventUrl(); }

int RealStream::QueryInfo(int type, const void* input, void* output) {
    switch (type) {
        case 1:
            m_commands.AskDst(static_cast<const char*>(input));
            return 0;
        case 2:
            SDK_LOG(2, "server env:%d\n", m_serverEnv.load());
            if (output) *static_cast<int*>(output) = m_serverEnv;
            return 0;
        case 3: {
            const std::string peer = config_.GetAudioTalkSource();
            if (!peer.empty() && output) {
                char* out = static_cast<char*>(output);
                std::strncpy(out, peer.c_str(), kCommandsTalkPeerBytes - 1);
                out[kCommandsTalkPeerBytes - 1] = '\0';
                SDK_LOG(2, "query audiotalk peer id:%s\n", out);
            }
            return 0;
        }
        default:
            SDK_LOG(2, "invalid cmd type:%d\n", type);
            return 0;
    }
}

int RealStream::CheckDstInfoCmd(uint8_t* buffer, int size) {
    if (m_profileWaitUntil > Board::Clock::MonotonicMs()) return 1;
    if (!buffer || size <= 0) {
        SDK_LOG(2, "param invalid.\n");
        return 1;
    }
    if (!m_commands.DstPending()) return 1;
    const std::string zone = m_commands.DstZone();
    SDK_LOG(2, "will send dst info req message command for %s\n", zone.c_str());
    int length = size;
    if (SerializeTimeZoneCmd(zone.c_str(), buffer, &length) != 0) {
        m_commands.EndDstQuery();
        return 0;
    }
    const int sent = m_link.Connection() && m_link.Connection()->NonBlockingSend(buffer, length, kRelaySendLimitMs) ? 1 : 0;
    m_commands.EndDstQuery();
    return sent;
}

void* RealStream::GetLivePlayHandle() {
    P2pBuffer* p2p = LiveBuffer();
    return p2p ? p2p->GetPlayHandle() : nullptr;
}

P2pBuffer* RealStream::LiveBuffer() {
    StreamBufLock lock(m_streamBuf);
    return m_p2pBuffer;
}
