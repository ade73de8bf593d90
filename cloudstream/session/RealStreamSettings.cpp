// The host's settings of a cloud session: its stream parameters, the keyed
// running settings, the profile and lost-login notices, and the login
// message of the wired binding.
#include "cloudstream/session/RealStream.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/connection/ConnectMgr.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/relay/RelayTables.h"
#include "cloudstream/buffers/StaticTagManager.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "cloudstream/config/StreamLimits.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int64_t kSettingsQuickReconnectMs = 1000;
constexpr int64_t kSettingsMinLogSpanMs = 600000;

// A fixed-width text of the host's record as a terminated text: the host
// may fill a field to its last byte.
template <size_t N>
std::string SettingsText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

unsigned SettingsId(const void* self) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(self));
}

// Keys every stream applies; the others are the first stream's.
bool SettingsForEveryStream(int key) {
    switch (key) {
        case RC_CONNECT_ALLOWED:
        case RC_RELEASE:
        case RC_QUICK_RECONNECT:
        case RC_MUTE:
        case RC_RELAY_TOKEN:
        case RC_RAWDATA_CHECK:
        case RC_DIRECT_SPEED:
            return true;
        default:
            return false;
    }
}

uint8_t SettingsByte(const void* value) { return value ? *static_cast<const uint8_t*>(value) : 0; }
int SettingsInt(const void* value) { return value ? *static_cast<const int32_t*>(value) : 0; }

}  // namespace

int RealStream::SetStreamParam(const StreamParam& next) {
    // The changes are measured against a copy; the record is replaced whole
    // at the end, so a reader sees the old one or the new one.
    const StreamParam current = m_settings.Get();
    PrintDiffParams(next, current);
    config_.SetConfig(kCfgEventSpan, &next.eventSpan);
    if (next.value6 != current.value6) config_.SetConfig(kCfgValue6, &next.value6);
    if (next.rateLimit != current.rateLimit) config_.SetConfig(kCfgRateLimit, &next.rateLimit);
    if (next.bufferSize != current.bufferSize) config_.SetConfig(kCfgBufferSize, &next.bufferSize);
    if (next.bufDuration != current.bufDuration) m_relayList.SetDuration(next.bufDuration * 1000);

    const std::string iniPath = SettingsText(next.iniPath);
    if (iniPath != SettingsText(current.iniPath) && !iniPath.empty()) {
        char value[kCloudIniValueSize];
        if (ParseCloudIniFile(iniPath.c_str(), "relay_server_domain_name", value)) {
            config_.SetConfig(kCfgRelayDomain, value);
        }
        if (ParseCloudIniFile(iniPath.c_str(), "cloud_auth_server_name", value)) {
            config_.SetConfig(kCfgAuthServer, value);
        }
    }
    const struct {
        int key;
        std::string next;
        std::string current;
    } texts[] = {
        {kCfgDeviceId, SettingsText(next.deviceId), SettingsText(current.deviceId)},
        {kCfgSerial, SettingsText(next.serial), SettingsText(current.serial)},
        {kCfgModuleId, SettingsText(next.moduleId), SettingsText(current.moduleId)},
        {kCfgFwVersion, SettingsText(next.fwVersion), SettingsText(current.fwVersion)},
        {kCfgAppVersion, SettingsText(next.appVersion), SettingsText(current.appVersion)},
    };
    for (const auto& text : texts) {
        if (text.next != text.current) config_.SetConfig(text.key, text.next.c_str());
    }
    if (next.maxFrameLen != current.maxFrameLen) config_.SetMaxFrameLen(next.maxFrameLen);
    const std::string deviceType = SettingsText(next.deviceType);
    if (deviceType != SettingsText(current.deviceType)) config_.SetDeviceType(deviceType.c_str());

    m_settings.Set(next);
    m_faceDetect.SetInsertFaceInfoFlag(m_settings.On(SessionSettings::kFaceInStream));
    CheckUploadMode(next.flags.bConfigDirect != 0);
    return 0;
}

int RealStream::GetStreamParam(StreamParam* out) {
    const int viewers = P2PPlayback::Instance().GetLiveClientCount();
    if (viewers >= 0) m_settings.SetP2pViewers(viewers);
    if (out) *out = m_settings.Get();
    return viewers;
}

void RealStream::SetCallbackParam(const StreamCallbackParam* callbacks) {
    if (callbacks) config_.SetConfig(kCfgCallbacks, callbacks);
}

void RealStream::CheckUploadMode(bool direct) {
    if (direct) {
        if (m_uploadMode != 2) SDK_LOG(2, "var upload mode is direct now\n");
        m_uploadMode = 2;
    } else {
        if (m_uploadMode == 2) SDK_LOG(2, "var upload mode is relay now\n");
        m_uploadMode = 1;
    }
}

void RealStream::ArmQuickReconnect() {
    if (m_bOnline && Board::Clock::WallMs() - m_onlineSince <= kSettingsQuickReconnectMs) {
        m_quickReconnectDeadline = Board::Clock::MonotonicMs() + kSettingsQuickReconnectMs;
    }
    m_bQuickReconnect = 1;
}

void RealStream::SetLogSpan(int key, int seconds) {
    const int64_t ms = seconds < 1 ? 0 : seconds < 600 ? kSettingsMinLogSpanMs : seconds * 1000LL;
    const char* name = key == RC_QOS_LOG_SPAN ? "qos_span" : key == RC_EXCEPTION_LOG_SPAN ? "excep_span" : "stream_span";
    std::atomic<int64_t>& span = key == RC_QOS_LOG_SPAN         ? m_qosLogSpan
                                 : key == RC_EXCEPTION_LOG_SPAN ? m_excepLogSpan
                                                                : m_streamLogSpan;
    span = ms;
    SDK_LOG(2, "%x: UploadLog %s=%ds->%lldms\n", SettingsId(this), name, seconds,
            static_cast<long long>(ms));
}

void RealStream::SetEventDurations(const StreamEventDurations* table) {
    const int count = table && table->entries ? table->count : 0;
    m_events.EditDurations([&](SessionEvents::Durations* d) {
        for (int slot = 0; slot < kEventSlots; ++slot) {
            d->duration[slot] = count > 0 ? 0 : -1;
            for (int i = 0; i < count; ++i) {
                const StreamEventDuration& entry = table->entries[i];
                if (ConvertEventCodeToLocalEvent(static_cast<uint32_t>(entry.eventCode)) != slot) continue;
                d->duration[slot] = entry.duration;
                if (entry.duration > 0) d->interval[slot] = entry.interval;
                SDK_LOG(2, "##event:%d, record dur:%d, interval:%d\n", slot, d->duration[slot], d->interval[slot]);
                break;
            }
        }
    });
    m_events.SetSpecialStorage(count > 0);
    m_bEventDurTableSet = true;
}

// Keys 22 and 25 to 28: the partner face settings; a value out of range is
// ignored, but keys 25 to 27 still enable partner face sending.
int RealStream::SetPartnerFaceSetting(int key, void* value) {
    const bool partner = m_settings.On(SessionSettings::kCommonThirdEvent);
    // Key 25 carries a text: its bytes are never read as a number.
    const int number = key == RC_THIRD_FACE_MODE ? 0 : SettingsInt(value);
    std::lock_guard<std::mutex> lock(m_stateLock);
    switch (key) {
        case RC_THIRD_FACE_MAX:
            m_mixedThirdFace.SetMaxDataNum(number);
            if (partner) m_commonThirdEvent.SetThirdFaceMaxDataNum(number);
            SDK_LOG(2, "third face max data num %d\n", number);
            return 0;
        case RC_THIRD_FACE_MODE:
            if (value) {
                m_thirdFaceRecogMode = static_cast<const char*>(value);
                SDK_LOG(2, "set third face recog mode to %s\n", m_thirdFaceRecogMode.c_str());
            }
            break;
        case RC_THIRD_FACE_UPLOAD:
            if (number >= 0 && number <= 2) {
                m_thirdFaceUploadMode = number;
                if (partner) m_commonThirdEvent.SetThirdFaceUploadMode(number);
                SDK_LOG(2, "set third face upload mode to %d\n", number);
            }
            break;
        case RC_THIRD_FACE_INTERVAL:
            if (number >= 0) {
                m_thirdFaceUploadInterval = number;
                if (partner) m_commonThirdEvent.SetThirdFaceUploadInterval(number);
                SDK_LOG(2, "set third face upload interval to %d\n", number);
            }
            break;
        case RC_THIRD_FACE_BUFFER:
            if (number >= 1) {
                m_mixedThirdFace.SetBufferMax(number);
                SDK_LOG(2, "set third face buffer max %d\n", number);
            }
            return 0;
        default:
            return 0;
    }
    m_mixedThirdFace.SetSendEnabled(true);
    return 0;
}

int RealStream::SetRunningConfig(int key, void* value) {
    SDK_LOG(2, "[stream-%d]: type %d\n", m_streamIndex, key);
    if (m_streamIndex != 0 && !SettingsForEveryStream(key)) return 0;
    const unsigned self = SettingsId(this);
    switch (key) {
        case RC_DIRECT_MODULES:
            SwitchDirectModules(SettingsByte(value) != 0);
            break;
        case RC_FW_DIRECT: {
            const int on = SettingsByte(value);
            config_.SetConfig(kCfgFwDirect, &on);
            break;
        }
        case RC_WIRED_ADD:
            m_bInWiredAddProc = SettingsByte(value);
            m_bNeedSendLoginMsg = SettingsByte(value);
            SDK_LOG(2, "m_bInWiredAddProc:%d\n", m_bInWiredAddProc.load());
            break;
        case RC_DEVICE_INFO:
            if (value) {
                StreamDeviceInfo device;
                std::memcpy(&device, value, sizeof device);
                m_commands.SetDevice(device);
            }
            break;
        case RC_NETWORK_CHANGE:
            NetworkStatusChange();
            break;
        case RC_VIDEO_RECORD:
            m_bVideoRecord = SettingsByte(value);
            SDK_LOG(2, "m_bVideoRecord:%d\n", m_bVideoRecord.load());
            break;
        case RC_BITRATE_CTRL:
            m_bBitrateCtrl = SettingsByte(value);
            SDK_LOG(2, "bitrateCtrl:%d\n", m_bBitrateCtrl.load());
            break;
        case RC_DOORBELL_STATUS:
            DoorbellStatusChange(SettingsInt(value));
            return 0;
        case RC_RATE_LIMIT:
            if (value) {
                const int32_t* limits = static_cast<const int32_t*>(value);
                m_rate.SetLimits({limits[0], limits[1], limits[2]});
                SDK_LOG(2, "update rate limit param, static:%d(bps), dynamic:%d(bps), dur:%d(s)\n",
                        limits[0], limits[1], limits[2]);
            }
            break;
        case RC_STATIC_ENGINE:
            if (m_settings.On(SessionSettings::kStatic)) m_staticEngine->SetOnoff(SettingsByte(value) != 0);
            break;
        case RC_DEVICE_ADDED: {
            cache_.Clear();
            config_.SetDirectionalMode(0);
            {
                std::lock_guard<std::mutex> lock(m_stateLock);
                m_thirdFaceRecogMode.clear();
                m_thirdFaceUploadMode = -1;
                if (m_settings.On(SessionSettings::kCommonThirdEvent)) {
                    m_commonThirdEvent.SetThirdFaceUploadMode(-1);
                    m_commonThirdEvent.SetThirdFaceUploadInterval(1000);
                }
                m_thirdFaceUploadInterval = 1000;
            }
            SetQuickReconnect(0);
            SDK_LOG(2, "device added and reconnect\n");
            break;
        }
        case RC_STOP_PROXY_QUERY:
            m_bStopProxyQuery = 1;
            SDK_LOG(2, "stop proxy query\n");
            break;
        case RC_HEATMAP_TRANSFER:
            m_heatMapTransferFreq = SettingsInt(value);
            SDK_LOG(2, "m_heatMapTransferFreq:%d\n", m_heatMapTransferFreq.load());
            break;
        case RC_FACE_IN_STREAM:
            m_settings.SetFaceInStream(SettingsInt(value) ? 1 : 0);
            m_faceDetect.SetInsertFaceInfoFlag(SettingsInt(value) != 0);
            SDK_LOG(2, "face in stream:%d\n", SettingsInt(value));
            break;
        case RC_HEATMAP_PACK:
            m_heatMapPackFreq = SettingsInt(value);
            SDK_LOG(2, "m_heatMapPackFreq:%d\n", m_heatMapPackFreq.load());
            break;
        case RC_CLOUD_FACE:
            m_cloudFaceDetect = SettingsInt(value) ? 1 : 0;
            SDK_LOG(2, "cloud face detect:%d\n", m_cloudFaceDetect.load());
            break;
        case RC_NEW_EVENT:
            m_bCanUseNewEvent = SettingsByte(value);
            SDK_LOG(2, "m_bCanUseNewEvent:%d\n", m_bCanUseNewEvent.load());
            break;
        case RC_OLD_THUMB_MODE:
            m_bNotUseNewThumbMode = SettingsByte(value);
            SDK_LOG(2, "m_bNotUseNewThumbMode:%d\n", m_bNotUseNewThumbMode.load());
            break;
        case RC_CONNECT_ALLOWED:
            m_bConnectAllowed = SettingsByte(value);
            SDK_LOG(2, "connect status:%d\n", m_bConnectAllowed.load());
            break;
        case RC_PLAYBACK_SPEED: {
            const int on = SettingsByte(value);
            config_.SetConfig(kCfgPbSpeed, &on);
            break;
        }
        case RC_NEW_EVENT_OPTION:
            m_newEventOption = SettingsByte(value);
            break;
        case RC_THIRD_FACE_MAX:
        case RC_THIRD_FACE_MODE:
        case RC_THIRD_FACE_UPLOAD:
        case RC_THIRD_FACE_INTERVAL:
        case RC_THIRD_FACE_BUFFER:
            return SetPartnerFaceSetting(key, value);
        case RC_DIRECTIONAL: {
            const int mode = SettingsByte(value);
            SDK_LOG(2, "directional data %d\n", mode);
            if (config_.SetDirectionalMode(mode)) {
                cache_.Clear();
                ArmQuickReconnect();
                SDK_LOG(2, "device directional data mode changed and reconnect, tick %lld\n",
                        static_cast<long long>(Board::Clock::MonotonicMs()));
            }
            break;
        }
        case RC_RELEASE:
            ReleaseStreamResource();
            break;
        case RC_FACE_AFTER_EVENT:
            m_bFaceRecogAfterEvent = SettingsByte(value);
            SDK_LOG(2, "face recog after event %d\n", m_bFaceRecogAfterEvent.load());
            break;
        case RC_QUICK_RECONNECT: {
            const int clear = SettingsByte(value);
            SDK_LOG(2, "quick reconnct, clear_relay_ip flag: %d\n", clear);
            if (clear && m_streamIndex == 0) cache_.Clear();
            m_link.SetQuickConnect();
            ArmQuickReconnect();
            break;
        }
        case RC_QOS_LOG_SPAN:
        case RC_EXCEPTION_LOG_SPAN:
        case RC_STREAM_LOG_SPAN:
            SetLogSpan(key, SettingsInt(value));
            break;
        case RC_MUTE: {
            const int mute = SettingsInt(value);
            const uint8_t before = m_settings.SetMute(static_cast<uint8_t>(mute));
            SDK_LOG(2, "%x: set bMute from %d to %d.\n", self, before, mute);
            break;
        }
        case RC_MAX_FRAME_LEN: {
            const int length = SettingsInt(value);
            SDK_LOG(2, "%x: update max frame len to %d\n", self, length);
            if (length != config_.MaxFrameLen()) {
                // Only a running write thread is restarted: a session not yet
                // relaying keeps its thread off.
                const bool running = WriteThreadRunning();
                StopWriteProc();
                config_.SetMaxFrameLen(length);
                if (running) StartWriteProc();
            }
            break;
        }
        case RC_SDCARD_READ_BEFORE: {
            const int64_t before = value ? *static_cast<const int64_t*>(value) : 0;
            SDK_LOG(2, "%x, stop sdcard read before time:%lld\n", self, static_cast<long long>(before));
            m_direct.StopHistoryBefore(before);
            break;
        }
        case RC_AUTH_NOTICE:
            m_thirdAuthNum = 3;
            m_commonThirdEvent.ResetCanAuth();
            SDK_LOG(2, "%x: notify auth, auth_num %d\n", self, m_thirdAuthNum.load());
            break;
        case RC_RAWDATA_FOLDER:
            if (value && *static_cast<const char*>(value)) {
                SDK_LOG(2, "%x: change folder to %s\n", self, static_cast<const char*>(value));
                m_rawDataSave.SetFolder(static_cast<const char*>(value));
            }
            break;
        case RC_RAWDATA_SPACE:
            m_rawDataSave.SetDiskSpace(SettingsInt(value));
            break;
        case RC_RELAY_TOKEN:
            if (config_.SetTokenOnOff(SettingsByte(value))) ArmQuickReconnect();
            break;
        case RC_THIRD_DOWN_ACK:
            return ConstructThirdpartyDownMessageAck(static_cast<const ThirdpartyMessage*>(value));
        case RC_THIRD_UP_MESSAGE:
            return ConstructThirdpartyUpMessage(static_cast<const ThirdpartyMessage*>(value));
        case RC_HIGH_PRIO:
            m_bHighPrio = SettingsByte(value);
            SDK_LOG(2, "high prio status:%d\n", m_bHighPrio.load());
            break;
        case RC_THIRD_EVENT_INTERVAL:
            m_commonThirdEvent.SetReportInterval(SettingsInt(value));
            SDK_LOG(2, "set third event report interval:%d(s)\n", SettingsInt(value));
            break;
        case RC_CALL_ANSWER:
            return OnCallAnswer(SettingsInt(value));
        case RC_RAWDATA_CHECK:
            m_rawDataSave.SetFileCheck(SettingsByte(value) != 0);
            break;
        case RC_DIRECT_SPEED: {
            const int speed = SettingsInt(value);
            config_.SetConfig(kCfgDirectSpeed, &speed);
            SDK_LOG(2, "direct upload speed set to %d(KB/s)\n", speed);
            break;
        }
        case RC_EVENT_DURATIONS:
            SetEventDurations(static_cast<const StreamEventDurations*>(value));
            break;
        default:
            break;
    }
    return 0;
}

void RealStream::AfterApplySetting() {
    m_profileWaitUntil = 0;
    SDK_LOG(2, "loaded profile\n");
    m_commands.ProfileApplied(m_settings.On(SessionSettings::kXmpp) ? 1 : 0);
}

int RealStream::WebsocketFlag() { return m_commands.WebsocketFlag(); }

int RealStream::CommandIdCounter() { return m_commands.CommandId(); }

void RealStream::SetRefreshFlags() {
    m_bInQuickUpload = 1;
    m_bRestored = 1;
    m_bSendBacklog = 1;
    m_bNetworkChanged = 1;
}

bool RealStream::CheckSendLoginMessageCmd(uint8_t* buffer, int length) {
    if (!m_bNeedSendLoginMsg) return true;
    std::map<std::string, std::string> properties;
    {
        const StreamDeviceInfo device = m_commands.Device();
        char version[20] = {};
        config_.GetConfig(kCfgVersion, version);
        properties["version"] = version;
        properties["product_key"] = SettingsText(device.productKey);
        properties["model_id"] = SettingsText(device.modelId);
        properties["device_id"] = SettingsText(device.deviceId);
        properties["device_type"] = SettingsText(device.deviceType);
        properties["sn"] = SettingsText(device.serial);
        properties["addToken"] = SettingsText(device.addToken);
    }
    properties["send_wired_quest"] = "0";
    properties["channel_name"] = "720p";
    properties["channel_no"] = std::to_string(m_channel);
    int encoded = length;
    const bool built = GetMessageCmdProtobuf(100, 1, properties, buffer, &encoded) != 0;
    const bool sent = built && m_link.Connection()->NonBlockingSend(buffer, encoded, kRelaySendLimitMs);
    if (sent) m_bNeedSendLoginMsg = 0;
    SDK_LOG(2, "cable:send login cmd %s, len:%d\n", sent ? "ok" : "fail", built ? encoded : 0);
    return sent;
}
