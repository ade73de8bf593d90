// The login of a relay connection: the LoginRequest, its response and
// what the response sets (clock check, host notifications, ping and wake
// data, camera settings), and the connection statistics of the work log.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "bases/common/crypto_wrappers.h"
#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/connection/ConnectMgr.h"
#include "cloudstream/connection/JsonAccess.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/config/StreamLimits.h"
#include "src/cg/board/clock.h"
#include "src/common/src/secure_zero.h"

namespace {

const int kLoginPacketBytes = 1024;
const int64_t kLoginBudgetMs = 30000;
const int64_t kLoginReadMs = 15000;
const int64_t kLoginBackoffMs = 80000;
const int64_t kLoginLowPowerBackoffMs = 200;
const int64_t kLoginClockToleranceMs = 1800000;
const int kLoginDataHeld = 128;
const int kLoginStatLineMax = 256;
const size_t kLoginSettingMaxBytes = 65536;

enum {
    kLoginRefusedRetry = 2001,
    kLoginRefusedRetryToo = 2008,
    kLoginDeleted = 2026,
    kLoginClearRelays = 2027,
    kLoginBadMac = 2030,
};

// Host queries of the login request.
enum {
    kLoginQuerySdkVersion = 66,
    kLoginQuerySdkVersionNew = 76,
    kLoginQuerySimCard = 87,
};

// Host notifications of the login response.
enum {
    kLoginNoteCombineSpan = 3,
    kLoginNoteSettingStatus = 16,
    kLoginNoteSoundThreshold = 23,
    kLoginNoteWatermark = 33,
    kLoginNotePingData = 38,
    kLoginNoteWakeData = 39,
    kLoginNoteClearLookup = 77,
    kLoginNoteServerTime = 84,
    kLoginNoteClockOff = 32,  // the host sets its clock to the server time given
    kLoginReportTimeCheck = 16,
};

// A camera setting text as JSON, through the one bounded entry.
bool LoginParseJson(const char* text, Internal::Json::Value* out) {
    const size_t length = std::strlen(text);
    if (length > kLoginSettingMaxBytes) return false;
    return JsonParseText(text, length, out);
}

// Base64 of bytes, for the host's ping and wake data.
std::string LoginBase64(const uint8_t* data, int length) {
    std::string text(static_cast<size_t>(length) * 4 / 3 + 8, '\0');
    int outLength = static_cast<int>(text.size());
    if (Crypto::Base64_Encode(data, length, &text[0], &outLength) != 0) return "";
    text.resize(static_cast<size_t>(outLength));
    return text;
}

}  // namespace

int ConnectMgr::SendRequest(bool wait) {
    void* self = static_cast<void*>(this);
    const int64_t startWall = Board::Clock::WallMs();
    const int64_t loginStart = Board::Clock::MonotonicMs();
    ReloadAppConfig();
    if (!UpdateStreamInfo(m_connType == kConnSecond ? 1 : 0)) {
        RecordStepError(kStepTcp, "strm_err");
        return -1;
    }
    const std::string deviceId = config_.DeviceId();
    const StreamCallbackParam& host = config_.CallbackParam();

    LoginRequest request = LoginRequest_init_default;
    std::string clientId;
    if (m_bHasClientId) {
        clientId = m_clientId;
        SDK_LOGLN(2, "%p[%s:%d]: current clientid is %s, SocketID(%d)", self, Name(), m_channel,
                  clientId.c_str(), m_sock);
    }
    char empty[] = "";
    char codecName[] = "ipcamcodec01";
    char rawFile[128];
    std::snprintf(rawFile, sizeof rawFile, "%lld_%s.raw",
                  static_cast<long long>(startWall / 1000), deviceId.c_str());
    request.clientid = &clientId[0];
    request.unused_2 = empty;
    request.username = m_appConfig.username;
    request.cloudtoken = m_appConfig.cloudtoken;
    if (m_appConfig.unifiedid[0]) request.unifiedid = m_appConfig.unifiedid;
    request.product_key = m_appConfig.product_key;
    request.product_secret = m_appConfig.product_secret;
    request.device_id = const_cast<char*>(deviceId.c_str());
    request.raw_file_name = rawFile;
    request.codec_name = codecName;
    request.login_kind = 1;
    request.version = m_version;
    SDK_LOGLN(2, "version is %s.", m_version);
    request.channel_name = m_channelName;
    request.has_main_stream = true;
    request.main_stream = m_bMainStream != 0;
    request.has_request_version = true;
    request.request_version = 4;
    request.has_width = true;
    request.width = m_width;
    request.has_height = true;
    request.height = m_height;
    request.has_support_flag = true;
    request.support_flag = true;

    char sdkVersion[51] = {};
    char simCard[513] = {};
    int64_t sdkVersionNew = 0;
    if (host.pfGetConfigCB) {
        // The host writes a text of up to 1023 characters; the request
        // takes the first 50 and 512 of them.
        char answer[1024] = {};
        host.pfGetConfigCB(kLoginQuerySdkVersion, answer);
        std::snprintf(sdkVersion, sizeof sdkVersion, "%.50s", answer);
        host.pfGetConfigCB(kLoginQuerySdkVersionNew, &sdkVersionNew);
        std::memset(answer, 0, sizeof answer);
        host.pfGetConfigCB(kLoginQuerySimCard, answer);
        std::snprintf(simCard, sizeof simCard, "%.512s", answer);
    }
    SDK_LOGLN(2, "sdk_version:%s", sdkVersion);
    SDK_LOGLN(2, "sdk_version_new: 0x%llx", static_cast<unsigned long long>(sdkVersionNew));
    SDK_LOGLN(2, "simcardinfo:%s", simCard);
    request.sdk_version = sdkVersion;
    request.has_sdk_version_new = true;
    request.sdk_version_new = static_cast<uint64_t>(sdkVersionNew);
    request.simcardinfo = simCard;
    if (m_encode != 0) {
        request.has_encode = true;
        request.encode = m_encode;
    }
    uint32_t capability = 1u << 3;
    if (!m_bNotUseNewThumbMode) capability |= 1u << 0;
    if (m_bCanUseNewEvent) capability |= 1u << 1;
    if (m_bTokenSupported && m_tokenOnOff) capability |= 1u << 4;
    request.has_capability = true;
    request.capability = capability;

    SDK_LOGLN(2, "%p[%s]: start to interact with relay server, SocketID(%d)", self, Name(), m_sock);
    SDK_LOGLN(2, "product_key(%s),channel_name(%s),device_id(%s),version(%s), capability(0x%x)",
              m_appConfig.product_key, m_channelName, deviceId.c_str(), m_version, capability);
    SDK_LOGLN(2, "%p[%d:%s]: send request to relay server, encode:%d, width:%d,height:%d,device id: %s, SocketID(%d)",
              self, m_channel, Name(), m_encode, m_width, m_height, deviceId.c_str(), m_sock);

    RelayMessage message = RelayMessage_init_default;
    message.type = RELAY_MSG_LOGIN_REQUEST;
    message.has_login_request = true;
    message.login_request = request;
    uint8_t packet[kLoginPacketBytes];
    int length = sizeof packet;
    const bool encoded = SerializeProtobuf(&message, packet, &length) == 1;
    // The packet holds the secret and the token: wiped once it is written.
    if (!encoded) {
        SDK_LOGLN(8, "%p: serialize request info error, SocketID(%d), %s...", self, m_sock, "encode");
        RecordStepError(kStepInteract, "pb_req");
        return BROOK_ERR_CODEC;
    }
    const int64_t left = kLoginBudgetMs - (Board::Clock::WallMs() - startWall);
    if (left <= 0) {
        SDK_LOGLN(8, "%p: write request info left timeout is %lld, SocketID(%d)!", self,
                  static_cast<long long>(left), m_sock);
        RecordStepError(kStepInteract, "timeout");
        Crypto::Core::SecureZero(packet, sizeof packet);
        return BROOK_ERR_TIMEOUT;
    }
    const int written = NonBlockingSend(packet, length, static_cast<int>(left));
    Crypto::Core::SecureZero(packet, sizeof packet);
    if (!written) {
        SDK_LOGLN(8, "%p: cannot send request info, with time %lld, SocketID(%d)!", self,
                  static_cast<long long>(left), m_sock);
        RecordStepError(kStepInteract, "write_fail");
        return BROOK_ERR_SEND;
    }
    m_loginStart = loginStart;
    if (!wait) return 0;
    return WaitResponse();
}

bool ConnectMgr::LoginResponseOverdue() {
    const int64_t waited = Board::Clock::MonotonicMs() - m_loginStart;
    if (waited < kLoginBudgetMs) return false;
    SDK_LOGLN(8, "%p[%s]: no login response within %lld ms, SocketID(%d)!", static_cast<void*>(this), Name(),
              static_cast<long long>(waited), m_sock);
    RecordStepError(kStepInteract, "timeout");
    ReportReason(kReasonReadTimeout);
    return true;
}

int ConnectMgr::ReadPacket(RelayMessage* message, int firstWaitMs, int wakeFd) {
    void* self = static_cast<void*>(this);
    uint8_t head[kRelayLengthBytes];
    int r = NonBlockingSSLRead(head, kRelayLengthBytes, static_cast<int>(kLoginReadMs), firstWaitMs, wakeFd);
    if (r == 0) return 0;
    if (r < 0) {
        SDK_LOGLN(8, "%p: cannot read info size from server, with time %lld, SocketID(%d)!", self,
                  static_cast<long long>(kLoginReadMs), m_sock);
        return BROOK_ERR_READ_PACKET;
    }
    const uint32_t length = ReadRelayLength(head);
    if (length > kMaxPacketBody) {
        // Nothing of it is read: the stream is out of step from here, so
        // the connection goes.
        SDK_LOGLN(8, "%p: packet length %u from server refused, SocketID(%d)", self, length, m_sock);
        WorkLog("off", "reason,%d|exp,%d|val,%u", 4, 2, length);
        ReportReason(kReasonReadError);
        CloseLink();
        m_bConnected = 0;
        return BROOK_ERR_READ_PACKET;
    }
    std::unique_ptr<uint8_t[]> body(new (std::nothrow) uint8_t[length ? length : 1]);
    if (!body) return BROOK_ERR_NO_MEMORY;
    if (length > 0 && NonBlockingSSLRead(body.get(), static_cast<int>(length),
                                         static_cast<int>(kLoginReadMs), -1) != 1) {
        SDK_LOGLN(8, "%p: cannot read info from server, with time %lld!,recvlen=%d, SocketID(%d)",
                  self, static_cast<long long>(kLoginReadMs), static_cast<int>(length), m_sock);
        return BROOK_ERR_READ_PACKET;
    }
    if (!DecodeRelayMessage(body.get(), length, message, m_frameBuf)) {
        WorkLog("off", "reason,%d|fun,read", 2);
        return BROOK_ERR_CODEC;
    }
    return 1;
}

int ConnectMgr::WaitResponse() {
    RelayMessage message;
    int r = ReadPacket(&message, -1);
    if (r != 1) {
        SDK_LOGLN(8, "reveive=%d", r);
        if (r == BROOK_ERR_CODEC) {
            RecordStepError(kStepInteract, "pb_res");
            return r;
        }
        if (r == BROOK_ERR_NO_MEMORY) {
            RecordStepError(kStepInteract, "mem_err");
            return r;
        }
        RecordStepError(kStepInteract, "read_fail");
        return BROOK_ERR_READ_PACKET;
    }
    int result = -1;
    if (message.type == RELAY_MSG_LOGIN_RESPONSE && message.has_login_response) {
        result = HandleResponse(message);
    }
    ReleaseRelayMessage(&message);
    return result;
}

int ConnectMgr::HandleResponse(const RelayMessage& message) {
    void* self = static_cast<void*>(this);
    const LoginResponse& response = message.login_response;
    const StreamCallbackParam& host = config_.CallbackParam();
    int result = static_cast<int>(response.result);
    SDK_LOGLN(2, "%p[%s]: receive and parse response info,result:%d ", self, Name(), result);
    // A test hook of the product's relay tests; never set on a device.
    if (const char* mock = std::getenv("MOCK_RELAY_RESPONSE_CODE")) {
        result = std::atoi(mock);
        SDK_LOGLN(7, "for test, response change to %d", result);
    }

    if (result != 0) {
        if (result == kLoginRefusedRetry || result == kLoginRefusedRetryToo) {
            const int64_t waitStart = Board::Clock::MonotonicUs();
            SDK_LOGLN(7, "%p[%s]: error:%d, will sleep 80s for reconnect, SocketID(%d)", self,
                      Name(), result, m_sock);
            if (config_.IsLowPowerDevice()) {
                StepWait(kLoginLowPowerBackoffMs, false, waitStart);
            } else if (!m_bStop && !m_bQuickConnect) {
                StepWait(kLoginBackoffMs, true, waitStart);
            }
        } else if (result == kLoginDeleted) {
            SDK_LOGLN(7, "%p[%s]: camera is deleted.", self, Name());
            return 0;
        } else if (result == kLoginBadMac) {
            SDK_LOGLN(8, "[%d:%s]: validate ipc mac failed.", m_channel, Name());
            config_.SetOnline(m_channel, 0);
        } else if (result == kLoginClearRelays) {
            cache_.Clear();
            if (host.pfSetConfigCB) host.pfSetConfigCB(kLoginNoteClearLookup, nullptr);
            m_bRelayIpsCleared = 1;
        }
        SDK_LOGLN(8, "%p[%s]: login relay failed, response is %d, error code is %d, SocketID(%d)!",
                  self, Name(), result, response.has_error_code ? static_cast<int>(response.error_code) : 0,
                  m_sock);
        RecordStepError(kStepInteract, "res_err", result);
        ReportReason(kReasonLoginRefused);
        return BROOK_ERR_LOGIN_REFUSED;
    }

    const int64_t now = Board::Clock::MonotonicMs();
    m_loginCost = now - m_loginStart;
    m_startTick = now - m_startTick;
    WriteConnectionStatistics();
    if (m_connType != kConnMain) return 0;

    int64_t serverTime = response.server_time ? std::strtoll(response.server_time, nullptr, 10) : 0;
    const int64_t delta = Board::Clock::WallMs() - serverTime;
    SDK_LOGLN(2, "%p[%s]: delta of IPCamera and relay server time is %lld, SocketID(%d)", self,
              Name(), static_cast<long long>(delta), m_sock);
    if (host.pfSetConfigCB) {
        // The host may correct the server time in place.
        host.pfSetConfigCB(kLoginNoteServerTime, &serverTime);
        if (serverTime > kStreamFirstValidWallMs &&
            (delta > kLoginClockToleranceMs || delta < -kLoginClockToleranceMs)) {
            SDK_LOGLN(8, "camera time error:%lld, server time:%lld,  need to synchronize with server again.",
                      static_cast<long long>(delta), static_cast<long long>(serverTime));
            RecordStepError(kStepInteract, "time_err");
            ReportReason(kReasonClock);
            if (host.pfStatusReportCB) host.pfStatusReportCB(kLoginReportTimeCheck, nullptr);
            // The relay refuses every login until the clock agrees with
            // it: the host sets the clock from the server's time, so the
            // next login goes through.
            host.pfSetConfigCB(kLoginNoteClockOff, &serverTime);
            cache_.Clear();
            return BROOK_ERR_TIME;
        }
        if (response.has_combinespan) {
            int value = static_cast<int>(response.combinespan);
            SDK_LOGLN(2, "%p: combinespan is %d, SocketID(%d)", self, value, m_sock);
            host.pfSetConfigCB(kLoginNoteCombineSpan, &value);
        }
        if (response.has_setting_status) {
            int value = static_cast<int>(response.setting_status);
            SDK_LOGLN(2, "%p: setting status is %d, SocketID(%d)", self, value, m_sock);
            host.pfSetConfigCB(kLoginNoteSettingStatus, &value);
        }
        if (response.has_sound_threshold) {
            int value = static_cast<int>(response.sound_threshold);
            SDK_LOGLN(2, "%p: sound threshold is %d, SocketID(%d)", self, value, m_sock);
            host.pfSetConfigCB(kLoginNoteSoundThreshold, &value);
        }
        SDK_LOGLN(2, "%p: info.response().data_size(%d)", self,
                  response.has_data_size ? static_cast<int>(response.data_size) : 0);
        ApplyLoginData(response);
    }
    if (response.has_ping_pong_check_count) {
        m_pingPongCheckCount = static_cast<int>(response.ping_pong_check_count);
        SDK_LOGLN(2, "%p:[%s]: ping pong check count is %d.", self, Name(), m_pingPongCheckCount);
    }
    if (response.has_relay_ip_ttl) {
        // Hours from the server: bounded so that the seconds fit an int.
        const uint32_t hours = std::min<uint32_t>(response.relay_ip_ttl, INT32_MAX / 3600);
        m_relayIpTtl = static_cast<int>(hours) * 3600;
        SDK_LOGLN(2, "%p:[%s]: relay ip ttl is %d(s).", self, Name(), m_relayIpTtl);
    }
    if (response.camera_setting) ApplyCameraSetting(response.camera_setting);
    if (response.region && response.region[0]) {
        m_region = response.region;
        SDK_LOGLN(2, "region is %s", m_region.c_str());
    }
    if (response.has_notice_value) {
        int value = static_cast<int>(response.notice_value);
        Report(kCbNoticeValue, &value);
    }
    if (response.has_log_level) {
        int value = static_cast<int>(response.log_level);
        Report(kCbLogLevel, &value);
    }
    return 0;
}

void ConnectMgr::ApplyLoginData(const LoginResponse& response) {
    if (!response.data || !response.has_data_size || response.data_size == 0) return;
    const StreamCallbackParam& host = config_.CallbackParam();
    // At most 128 bytes, and never past the bytes that came.
    int held = static_cast<int>(response.data_size);
    if (held > static_cast<int>(response.data->size)) held = static_cast<int>(response.data->size);
    if (held > kLoginDataHeld) held = kLoginDataHeld;
    const uint8_t* bytes = response.data->bytes;
    if (held < 1) return;
    const int pingLength = bytes[0];
    SDK_LOGLN(2, "ping len === %d", pingLength);
    if (1 + pingLength > held) return;
    std::string ping = LoginBase64(bytes + 1, pingLength);
    SDK_LOGLN(2, "CFG_RTSP2MP4CB_SET_PING_DATA value========%s", ping.c_str());
    host.pfSetConfigCB(kLoginNotePingData, &ping[0]);
    const int wakeAt = 1 + pingLength;
    if (wakeAt >= held) return;
    const int wakeLength = bytes[wakeAt];
    SDK_LOGLN(2, "wake len === %d", wakeLength);
    if (wakeAt + 1 + wakeLength > held) return;
    std::string wake = LoginBase64(bytes + wakeAt + 1, wakeLength);
    host.pfSetConfigCB(kLoginNoteWakeData, &wake[0]);
}

void ConnectMgr::ApplyCameraSetting(const char* text) {
    void* self = static_cast<void*>(this);
    SDK_LOGLN(2, "%p:[%s]: camera_setting is %s.", self, Name(), text);
    Internal::Json::Value setting;
    if (!LoginParseJson(text, &setting) || !setting.isObject()) return;
    m_cameraSetting = setting;
    const StreamCallbackParam& host = config_.CallbackParam();
    auto positive = [&](const char* name, int code) {
        if (!setting.isMember(name)) return;
        int value = BrookStream::GetJsonInt(setting, name);
        if (value > 0) Report(code, &value);
    };
    positive("udpPingSpan", kCbUdpPingSpan);
    positive("tcpPingSpan", kCbTcpPingSpan);
    if (setting.isMember("watermarkHash")) {
        std::string hash = GetJsonString(setting, "watermarkHash");
        if (hash.empty()) {
            SDK_LOGLN(7, "Cannot get hashcode");
        } else if (host.pfSetConfigCB) {
            host.pfSetConfigCB(kLoginNoteWatermark, &hash[0]);
        }
    }
    if (setting.isMember("motionStartSpan")) {
        m_motionStartSpan = BrookStream::GetJsonInt64(setting, "motionStartSpan") * 60000;
        SDK_LOGLN(2, "get construct motionStartSpan %lldms", static_cast<long long>(m_motionStartSpan));
    }
    if (setting.isMember("soundStartSpan")) {
        m_soundStartSpan = BrookStream::GetJsonInt64(setting, "soundStartSpan") * 60000;
        SDK_LOGLN(2, "get construct soundStartSpan %lldms", static_cast<long long>(m_soundStartSpan));
    }
    positive("uploadDelaySpan", kCbUploadDelay);
    if (setting.isMember("callTimeout")) {
        m_callTimeout = BrookStream::GetJsonInt(setting, "callTimeout");
        SDK_LOGLN(2, "callTimeout:%d", m_callTimeout);
    }
    const Internal::Json::Value& action = setting["actionSetting"];
    if ((action.isObject() || action.isArray()) && m_callback) {
        std::string styled = action.toStyledString();
        Report(kCbActionSetting, &styled[0]);
    }
}

void ConnectMgr::WriteConnectionStatistics() {
    static const char* const kStepNames[kSteps] = {"asgn", "dns", "tcp", "ssl", "intact"};
    bool anyError = false;
    for (const StepError& e : m_stepError) anyError = anyError || e.count > 0;
    if (anyError) {
        char line[kLoginStatLineMax];
        int used = std::snprintf(line, sizeof line, "chn,%d|name,%s|try,%d", m_channel, Name(),
                                 m_connectTries);
        for (int step = 0; step < kSteps; ++step) {
            if (m_stepError[step].count <= 0) continue;
            char part[kLoginStatLineMax * 2];
            int n = std::snprintf(part, sizeof part, "|%s,%d|%s_err,%s", kStepNames[step],
                                  m_stepError[step].count, kStepNames[step], m_stepError[step].text);
            if (used + n >= kLoginStatLineMax) continue;
            std::memcpy(line + used, part, static_cast<size_t>(n) + 1);
            used += n;
        }
        WorkLog("on", "%s", line);
    }
    for (StepError& e : m_stepError) e = StepError{};

    std::string line;
    char part[128];
    std::snprintf(part, sizeof part, "chn,%d|name,%s|methd,%d", m_channel, Name(), m_connectMethod);
    line = part;
    const struct {
        const char* name;
        int64_t value;
    } costs[] = {{"asgn_cst", m_assignCost}, {"dns_cst", m_dnsCost}, {"conn_cst", m_connCost},
                 {"inact_cst", m_loginCost}, {"all_cst", m_startTick}};
    for (const auto& cost : costs) {
        if (cost.value <= 0) continue;
        std::snprintf(part, sizeof part, "|%s,%lld", cost.name, static_cast<long long>(cost.value));
        line += part;
    }
    if (m_connType == kConnMain && m_bTokenSupported && !m_bIsProxy && !m_bHasClientId) {
        std::snprintf(part, sizeof part, "|%s,%lld", "strategy",
                      static_cast<long long>(config_.GetUsedStrategy()));
        line += part;
    }
    WorkLog("on", "%s", line.c_str());
}
