// What the relay server sends a cloud session: the read step of each
// server round (talk-back audio packages and the talk's watchdog among
// it), the login response, server commands (the address-clear
// and service notices, client messages and replies, web-interface replies,
// the websocket id, the log level and usage-image requests; the other types
// come with their features), client commands, the service status and record
// durations, and the camera settings of the login response and its callback.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/connection/ConnectMgr.h"
#include "cloudstream/session/RealStream.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/relay/RelayTables.h"
#include "cloudstream/config/StreamLimits.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int kServerFirstWaitMs = 100;
constexpr int kServerStatusRemoved = 44;
constexpr int kServerTypeServiceNotice = 7;
constexpr int kServerTypeRelayMessage = 10;
constexpr int kServerTypeClearRelay = 20;
constexpr int kServerTypeCustomer = 50;
constexpr int kServerTypeUsageImage = 53;
constexpr uint32_t kServerMediaTalkAudio = 1;
constexpr int kServerTypeEventStop = 110;
constexpr int kServerTypeSleepNotice = 22;
constexpr int kServerTypeThirdFaceRefused = 108;
constexpr int kServerTypeThirdFaceRefusedAgain = 109;
constexpr int kHostCodeSleepNotice = 35;
constexpr int kHostCodeThirdFace = 68;
constexpr int kThirdFaceRefused = -5966;
constexpr int kThirdFaceRefusedAgain = -5965;
constexpr int kHostCodeEsdCommand = 12;
constexpr int kHostCodeServerEvent = 90;
constexpr int kServerThirdFaceEvent = 31;
constexpr int kServerHistoryMaxDays = 30;
constexpr int kServerTypeWebsocket = 21;
constexpr int kServerTypeXmppMessage = 33;
constexpr int kServerTypeXmppResponse = 34;
constexpr int kServerTypeLogLevel = 35;
constexpr int kServerTypeProxyReply = 100;
constexpr int kServerMsgCmdDirectInfo = 2;
constexpr int kHostCodeServiceStatus = 5;
constexpr int kHostCodeSyncTime = 37;
constexpr int kHostCodeException = 69;
constexpr int kHostCodeForgetLookup = 77;
constexpr int kSettingUdpPing = 0;
constexpr int kSettingTcpPing = 1;
constexpr int kSettingUploadDelay = 2;
constexpr int kSettingLogLevel = 4;
constexpr int kSettingTokenExpiry = 5;
constexpr int kSettingActionSetting = 6;
constexpr int kSettingException = 7;

unsigned ServerId(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

int RealStream::NonBlockingReadRelayServer(int* loggedIn) {
    if (!m_link.Connection()) return -1;
    RelayMessage message;
    std::memset(&message, 0, sizeof message);
    int received = 0;
    const int firstWaitMs = m_link.Sending().framePending ? 0 : kServerFirstWaitMs;
    if (firstWaitMs > 0) m_serverWaitBeganMs = Board::Clock::MonotonicMs();
    // A frame written into the relay list ends the idle wait at once.
    const int r = m_link.Connection()->NonBlockingReadRelayServer(&message, &received, firstWaitMs, m_frameWakeFd);
    if (r == 0 && received && message.has_msg_cmd && HandleMessageCmd(message) != 0) {
        ReleaseRelayMessage(&message);
        return -1;
    }
    if (!received) {
        if (r != 0) return -1;
        m_talk.CheckStopped(ServerId(this));
        return 0;
    }
    int result = 0;
    switch (message.type) {
        case RELAY_MSG_LOGIN_RESPONSE: {
            ParseResponseInfo(message.login_response);
            if (m_bCameraRemoved) {
                WorkLogOff(7);
                result = -1;
                break;
            }
            if (m_streamIndex == 0) {
                int one = 1;
                config_.SetConfig(kCfgRelayLink, &one, m_channel);
            }
            m_onlineSince = Board::Clock::WallMs();
            if (m_usageImage.Count()) SDK_LOG(2, "clear expired usage image\n");
            m_usageImage.Clear();
            UpdateEventAndLive(m_liveCombineSpan);
            ResetEventStatus();
            m_bOnline = 1;
            m_online.NoteOnline(Board::Clock::WallMs());
            CheckRelayConnected(1);
            m_mixedThirdFace.SetSendEnabled(true);
            *loggedIn = 1;
            const bool directInfo = message.has_msg_cmd && message.msg_cmd.cmd == kServerMsgCmdDirectInfo;
            if (!directInfo) {
                SDK_LOG(2, "response has no direct-storage info\n");
                m_direct.Drop();
            }
            P2PPlayback::Instance().Init(0);
            P2PPlayback::Instance().StartP2P();
            break;
        }
        case RELAY_MSG_SERVER_CMD:
            if (message.has_server_cmd && HandleServerCmd(m_link.Connection(), message) != 0) result = -1;
            break;
        case RELAY_MSG_CLIENT_CMD:
            HandleClientCmd(message);
            break;
        case RELAY_MSG_MEDIA_PACKAGE:
            if (message.has_media_package && message.media_package.type == kServerMediaTalkAudio) {
                const RelayFrameBuffer* frame = m_link.Connection()->m_frameBuf;
                HandleAudioRelayPkg(message.media_package, frame ? frame->data : nullptr, frame ? frame->length : 0);
            }
            break;
        case RELAY_MSG_P2P_MSG:
            if (message.has_p2p_msg) {
                const P2PMsg& p = message.p2p_msg;
                const char* text = p.message ? p.message : "";
                P2PPlayback::Instance().HandleP2PMsg(static_cast<int>(p.type), text,
                                                     static_cast<int>(std::strlen(text)) + 1,
                                                     p.from ? p.from : "", 0);
            }
            break;
        default:
            break;
    }
    ReleaseRelayMessage(&message);
    if (result == 0) m_talk.CheckStopped(ServerId(this));
    return result;
}

int RealStream::HandleAudioRelayPkg(const MediaPackage& package, const uint8_t* data, uint32_t available) {
    m_talk.HandleAudioPackage(package, data, available, ServerId(this));
    return 0;
}

void RealStream::HandleClientCmd(const RelayMessage& message) {
    SDK_LOG(2, "%x: clientcmd package received with type %d\n", ServerId(this),
            message.has_client_cmd ? static_cast<int>(message.client_cmd.cmdtype) : -1);
}

int RealStream::HandleServerCmd(ConnectMgr* connection, const RelayMessage& message) {
    const ServerCmd& cmd = message.server_cmd;
    if (!message.has_server_cmd || !cmd.has_type) return 0;
    const unsigned self = ServerId(this);
    SDK_LOG(2, "%x: receive server cmd, type is %d\n", self, static_cast<int>(cmd.type));
    switch (cmd.type) {
        case kServerTypeServiceNotice: {
            if (!cmd.has_status) return 0;
            int days = 0;
            if (cmd.content) {
                SDK_LOG(2, "%x: server cmd 7, relay msg:%s.\n", self, cmd.content);
                Internal::Json::Value notice;
                bool special = false;
                if (JsonParseText(cmd.content, &notice) && notice.isObject()) {
                    const Internal::Json::Value* dvr = JsonFind(notice, "dvrDays");
                    int dvrDays = 0;
                    if (dvr && dvr->isNumeric()) {
                        if (JsonReadNumber(*dvr, &dvrDays, JsonReals::kTruncate)) {
                            days = dvrDays;
                            m_direct.SetDvrDays(days);
                        } else {
                            SDK_LOG(8, "%x: server cmd 7, dvrDays out of range, ignored.\n", self);
                        }
                    }
                    const Internal::Json::Value* dur = JsonFind(notice, "recordDur");
                    if (dur && dur->isString()) {
                        Internal::Json::Value list;
                        if (JsonParseText(dur->asString(), &list)) {
                            m_recordDurList = list;
                            special = list.isArray() && list.size() > 0;
                        }
                    }
                    const Internal::Json::Value* action = JsonFind(notice, "actionSetting");
                    if (action && action->isObject()) OnActionSetting(JsonToString(*action).c_str());
                }
                m_events.SetSpecialStorage(special);
            }
            if (cmd.status == kServerStatusRemoved && !m_bOnline) {
                SDK_LOG(2, "%x:camera still not login, ignore camera remove msg\n", self);
                return 0;
            }
            SetDeviceServiceStatus(static_cast<int>(cmd.status), days);
            if (m_bCameraRemoved) {
                SDK_LOG(2, "%x:camera is removed.\n", self);
                WorkLogOff(7);
                return -1;
            }
            return 0;
        }
        case kServerTypeClearRelay: {
            if (cmd.content) {
                SDK_LOG(2, "%x: remove ip:%s from cache.\n", self, cmd.content);
                RelayIpEntry entry{};
                if (connection) connection->GetConnectedAddress(entry.ip, &entry.port);
                cache_.RemoveIpInfo(entry);
            } else {
                SDK_LOG(2, "%x: recv server cmd to clear relay ip\n", self);
                cache_.Clear();
                const StreamCallbackParam& host = config_.CallbackParam();
                if (host.pfSetConfigCB) host.pfSetConfigCB(kHostCodeForgetLookup, nullptr);
            }
            WorkLog("svrcmd", "type,%d", kServerTypeClearRelay);
            return -1;
        }
        case kServerTypeRelayMessage: {
            if (!cmd.deviceid) return 0;
            SDK_LOG(2, "%x:receive server command for relay msg,device id is:%s\n", self, cmd.deviceid);
            const StreamCallbackParam& host = config_.CallbackParam();
            if (std::strcmp(cmd.deviceid, "esd_server_cmd") == 0) {
                if (host.pfSetConfigCB) host.pfSetConfigCB(kHostCodeEsdCommand, cmd.content);
            } else if (cmd.content && connection) {
                connection->HandleRelayMessage(cmd.content, m_channel);
            }
            return 0;
        }
        case kServerTypeCustomer: {
            const StreamCallbackParam& host = config_.CallbackParam();
            const SessionSettings::Switches switches = m_settings.Read();
            const int liveControlOnly =
                !switches.Has(SessionSettings::kXmpp) && switches.Has(SessionSettings::kLiveCtrl) ? 1 : 0;
            if (host.pfMessageCB) host.pfMessageCB("brisko_message", cmd.content ? cmd.content : "", liveControlOnly, 0);
            m_mixedThirdFace.SetSendEnabled(true);
            return 0;
        }
        case kServerTypeEventStop: {
            SDK_LOG(2, "recv servercmd to stop event, extra info:%s\n", cmd.extra_info ? cmd.extra_info : "");
            Internal::Json::Value extra;
            const Internal::Json::Value* event = nullptr;
            if (!cmd.extra_info || !JsonParseText(cmd.extra_info, &extra) || !(event = JsonFind(extra, "event"))) {
                return 0;
            }
            // Codes come as decimal texts; a number is taken as well.
            int64_t code = -1;
            if (event->isString()) {
                char* end = nullptr;
                const std::string text = event->asString();
                code = std::strtoll(text.c_str(), &end, 10);
                if (text.empty() || *end) code = -1;
            } else if (!JsonReadNumber(*event, &code)) {
                code = -1;
            }
            if (code < 0 || code > UINT32_MAX) return 0;
            int local = ConvertEventCodeToLocalEvent(static_cast<uint32_t>(code));
            if (local == kServerThirdFaceEvent) StopThirdFaceEvent();
            const StreamCallbackParam& host = config_.CallbackParam();
            if (local <= 49 && host.pfSetConfigCB) host.pfSetConfigCB(kHostCodeServerEvent, &local);
            return 0;
        }
        case kServerTypeSleepNotice: {
            const StreamCallbackParam& host = config_.CallbackParam();
            if (!host.pfSetConfigCB) return 0;
            int32_t notice[2] = {cmd.has_tipsid ? static_cast<int32_t>(cmd.tipsid) : -1,
                                 cmd.has_time_span ? static_cast<int32_t>(cmd.time_span) : -1};
            SDK_LOG(2, "%x: server sleep notify tipsid=%d, sleeps=%d\n", self, notice[0], notice[1]);
            host.pfSetConfigCB(kHostCodeSleepNotice, notice);
            return 0;
        }
        case kServerTypeThirdFaceRefused:
        case kServerTypeThirdFaceRefusedAgain: {
            SDK_LOG(2, "third face response %d\n", static_cast<int>(cmd.type));
            if (cmd.type == kServerTypeThirdFaceRefused) m_mixedThirdFace.SetSendEnabled(false);
            StopThirdFaceEvent();
            const StreamCallbackParam& host = config_.CallbackParam();
            int code = cmd.type == kServerTypeThirdFaceRefused ? kThirdFaceRefused : kThirdFaceRefusedAgain;
            if (host.pfSetConfigCB) host.pfSetConfigCB(kHostCodeThirdFace, &code);
            return 0;
        }
        case kServerTypeWebsocket:
            if (cmd.has_cmdid) m_commands.SetReceivedId(static_cast<int>(cmd.cmdid), self);
            return 0;
        case kServerTypeXmppMessage:
        case kServerTypeXmppResponse:
            HandleXmppCommand(cmd);
            return 0;
        case kServerTypeLogLevel:
            if (cmd.content) {
                SDK_LOG(2, "%x: recv server cmd 35, json str:%s.\n", self, cmd.content);
                Internal::Json::Value body;
                const Internal::Json::Value* level = nullptr;
                int value = 0;
                if (JsonParseText(cmd.content, &body) && (level = JsonFind(body, "log_level")) &&
                    level->isIntegral()) {
                    if (JsonReadNumber(*level, &value)) {
                        SetWorkLogLevel(static_cast<uint32_t>(value));
                    } else {
                        SDK_LOG(8, "%x: server cmd 35, log_level out of range, ignored.\n", self);
                    }
                }
            }
            return 0;
        case kServerTypeProxyReply:
            if (cmd.proxy_key) {
                const std::string key(reinterpret_cast<const char*>(cmd.proxy_key->bytes), cmd.proxy_key->size);
                SDK_LOG(2, "proxy resonse of data %s:%d received\n", key.c_str(), static_cast<int>(key.size()));
                m_msgBufList.ReceiveBufferResponse(key.c_str(), cmd.content);
                WakeThreads();
            }
            return 0;
        case 43:
            OnPictureResponse(cmd);
            return 0;
        case 51: {
            m_pictures.RequestLiveThumb(cmd.deviceid);
            return 0;
        }
        case kServerTypeUsageImage:
            return OnUsageImageReq(cmd.content);
        case 0:
        case 16:
        case 17:
            return HandleLiveCmd(message);
        default:
            // The other types are handled by the features that own them.
            return 0;
    }
}

void RealStream::HandleXmppCommand(const ServerCmd& cmd) {
    const unsigned self = ServerId(this);
    const SessionSettings::Switches switches = m_settings.Read();
    const bool xmpp = switches.Has(SessionSettings::kXmpp);
    const bool liveCtrl = switches.Has(SessionSettings::kLiveCtrl);
    if (!xmpp && !liveCtrl) return;
    const int liveControlOnly = !xmpp && liveCtrl ? 1 : 0;
    const StreamCallbackParam& host = config_.CallbackParam();
    Internal::Json::Value sender(Internal::Json::objectValue);
    if (cmd.type == kServerTypeXmppMessage) {
        if (!cmd.content) return;
        SDK_LOG(2, "%x: receive xmpp msg from %s, cmdid is %d:%d, channelno is %d\n", self,
                cmd.deviceid ? cmd.deviceid : "", cmd.has_cmdid ? static_cast<int>(cmd.cmdid) : 0,
                cmd.has_cmdid ? 1 : 0, cmd.has_channelno ? static_cast<int>(cmd.channelno) : -1);
        if (host.pfMessageCB) {
            if (cmd.deviceid) sender["deviceid"] = cmd.deviceid;
            if (cmd.has_cmdid) sender["cmdid"] = static_cast<Internal::Json::UInt>(cmd.cmdid);
            if (cmd.has_channelno && static_cast<int>(cmd.channelno) >= 0) {
                sender["channelno"] = static_cast<int>(cmd.channelno);
            }
            host.pfMessageCB(sender.toStyledString().c_str(), cmd.content, liveControlOnly, 0);
            CheckInternalMsg(cmd.content);
        }
        m_mixedThirdFace.SetSendEnabled(true);
        return;
    }
    if (!cmd.deviceid || !cmd.has_cmdid) return;
    SDK_LOG(2, "%x: receive xmpp response from %s\n", self, cmd.deviceid);
    if (host.pfMessageCB) {
        sender["deviceid"] = cmd.deviceid;
        host.pfMessageCB(sender.toStyledString().c_str(), cmd.content ? cmd.content : "", liveControlOnly, 1);
    }
}

void RealStream::SetDeviceServiceStatus(int status, int days) {
    if (m_streamIndex != 0) return;
    const StreamCallbackParam& host = config_.CallbackParam();
    // The host learns every status, not only a removal: the camera core
    // records to its card only once it knows the service it has.
    int code = status;
    if (host.pfSetConfigCB) host.pfSetConfigCB(kHostCodeServiceStatus, &code);
    if (status == kServerStatusRemoved) {
        m_bCameraRemoved = 1;
        if (m_settings.On(SessionSettings::kCommonThirdEvent)) m_commonThirdEvent.ClearAuth();
    } else if (!m_bEventDurTableSet) {
        // Record durations: a default for every slot, then the first entry
        // of the list that names the slot's event.
        const int fallback = m_events.SpecialStorage() ? 0 : -1;
        const Internal::Json::Value& list = m_recordDurList;
        m_events.EditDurations([&](SessionEvents::Durations* d) {
            for (int slot = 0; slot < kEventSlots; ++slot) d->duration[slot] = fallback;
            if (!list.isArray()) return;
            for (int slot = 0; slot < kEventSlots; ++slot) {
                for (const Internal::Json::Value& entry : list) {
                    int type = 0, dur = 0, interval = 0;
                    if (!JsonReadNumber(JsonMember(entry, "type"), &type) ||
                        !JsonReadNumber(JsonMember(entry, "dur"), &dur)) {
                        continue;
                    }
                    const int local = ConvertEventCodeToLocalEvent(static_cast<uint32_t>(type));
                    if (local >= kEventSlots || local != slot) continue;
                    d->duration[slot] = dur;
                    if (dur >= 1 && JsonReadNumber(JsonMember(entry, "interval"), &interval)) {
                        d->interval[slot] = interval;
                    }
                    SDK_LOG(2, "event:%d, record dur:%d, interval:%d\n", slot, d->duration[slot],
                            d->interval[slot]);
                    break;
                }
            }
        });
    }
    if (m_settings.On(SessionSettings::kTimelineFill) && days > 0) {
        m_direct.StartHistory(m_channel, days < kServerHistoryMaxDays ? days : kServerHistoryMaxDays, config_);
    }
    m_mixedThirdFace.SetSendEnabled(true);
}

// --- camera settings ---------------------------------------------------------

void RealStream::IPCameraSetting(int code, void* value, void* session) {
    RealStream* s = static_cast<RealStream*>(session);
    if (!s || !value) return;
    const unsigned self = ServerId(s);
    switch (code) {
        case kSettingUdpPing:
            s->m_settings.SetUdpPingSpan(*static_cast<int*>(value));
            SDK_LOG(2, "%x: update UDP ping span to %d\n", self, s->m_settings.UdpPingSpan());
            break;
        case kSettingTcpPing:
            s->m_settings.SetTcpPingSpan(*static_cast<int*>(value));
            SDK_LOG(2, "%x: update TCP ping span to %d\n", self, s->m_settings.TcpPingSpan());
            break;
        case kSettingUploadDelay:
            s->m_settings.SetUploadDelaySpan(*static_cast<int*>(value));
            SDK_LOG(2, "%x: update upload delay span to %d\n", self, s->m_settings.UploadDelaySpan());
            break;
        case kSettingLogLevel:
            s->SetWorkLogLevel(*static_cast<unsigned*>(value));
            break;
        case kSettingTokenExpiry:
            s->m_settings.SetRelayTokenExpiry(*static_cast<int64_t*>(value));
            break;
        case kSettingActionSetting:
            s->OnActionSetting(static_cast<const char*>(value));
            break;
        case kSettingException: {
            const StreamCallbackParam& host = s->config_.CallbackParam();
            if (s->m_streamIndex == 0 && s->m_channel == 0 && host.pfSetConfigCB) {
                int exception = *static_cast<int*>(value);
                host.pfSetConfigCB(kHostCodeException, &exception);
            }
            break;
        }
        default:
            break;
    }
}

void RealStream::ParseResponseInfo(const LoginResponse& response) {
    const unsigned self = ServerId(this);
    if (response.result == 0) {
        if (response.has_key_span && m_settings.On(SessionSettings::kStatic)) {
            SetStaticKeySpan(static_cast<int>(response.key_span));
            SDK_LOG(2, "%x: static key frame interval %d\n", self, static_cast<int>(response.key_span));
        }
        const int64_t serverTime = response.server_time ? std::strtoll(response.server_time, nullptr, 10) : 0;
        const StreamCallbackParam& host = config_.CallbackParam();
        SDK_LOG(2, "ConfigData::Instance()->CallbackParam().pfSetConfigCB ===== %x\n",
                host.pfSetConfigCB ? 1u : 0u);
        SDK_LOG(2, "%x: notify sync time:%lld\n", self, static_cast<long long>(serverTime));
        if (host.pfSetConfigCB && serverTime > 0) {
            int64_t time = serverTime;
            host.pfSetConfigCB(kHostCodeSyncTime, &time);
        }
    }
    // The last keep-alive time of the ipcam commands is reset by that
    // feature once it is built.
    if (response.has_service_status) SetDeviceServiceStatus(static_cast<int>(response.service_status), 0);
}

void RealStream::SetStaticKeySpan(int span) {
    if (m_settings.On(SessionSettings::kStatic)) {
        const unsigned self = ServerId(this);
        m_staticKeySpan = span;
        if (span < 1) {
            m_bStaticSaving = 0;
            SDK_LOG(2, "%x: static leave saving bandwidth mode\n", self);
        } else {
            m_bStaticSaving = 1;
            SDK_LOG(2, "%x: static enter saving bandwidth mode\n", self);
        }
        if (span != 0) m_lastStaticKeySpan = span;
    }
    m_rawDataSave.SetStaticKeySpan(span);
}

void RealStream::OnActionSetting(const char* text) {
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        delete m_actionSetting;
        m_actionSetting = nullptr;
    }
    if (!text || !*text) {
        SDK_LOG(8, "json string error!\n");
        return;
    }
    Internal::Json::Value* parsed = new Internal::Json::Value;
    if (!JsonParseText(text, parsed)) {
        SDK_LOG(8, "parse error!\n");
        delete parsed;
        return;
    }
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_actionSetting = parsed;
    SDK_LOG(2, "actionSetting updated\n");
}

bool RealStream::HasActionSetting() {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_actionSetting != nullptr;
}

void RealStream::SetWorkLogLevel(uint32_t level) {
    if (level <= 3) m_bSendDeviceLog = static_cast<int>(level);
    SDK_LOG(2, "%x: UploadLog log_level=%d->%d\n", ServerId(this), static_cast<int>(level),
            m_bSendDeviceLog.load());
}

void RealStream::CheckInternalMsg(const char* text) {
    if (!text) return;
    Internal::Json::Value body;
    if (!JsonParseText(text, &body)) return;
    const Internal::Json::Value* content = JsonFind(body, "msgContent");
    if (!content) return;
    // Any other request, a number of no 32-bit range among them, is not the one.
    int request = 0, sub = 0;
    if (!JsonReadNumber(JsonMember(*content, "request"), &request) ||
        !JsonReadNumber(JsonMember(*content, "subRequest"), &sub)) {
        return;
    }
    if (request != 1793 || sub != 160) return;
    const Internal::Json::Value& params = JsonMember(*content, "requestParams");
    SDK_LOG(2, "get call response:%d\n", GetJsonInt(params, "value", 0));
}
