#include "private/mainprocess/StreamProcess.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "bases/common/crypto_wrappers.h"
#include "bases/common/sdk_log.h"
#include "private/mainprocess/cloud/CardRecorderFace.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "src/cg/board/clock.h"
#include "src/common/src/secure_zero.h"

namespace {

constexpr int kStreamFeatureTimeline = 542;
constexpr int kStreamFeatureSilentPeriod = 567;
constexpr int kStreamFeatureFaceFlag = 576;
constexpr int kStreamFeatureDirectUpload = 586;
// The same feature is the user's partner event switch: it starts the
// session's partner event reporter.
constexpr int kStreamFeatureCommonThirdEvent = 586;
constexpr int kStreamFeatureHeatMap = 575;
constexpr int kStreamFeatureRunning29 = 588;
constexpr int kStreamMaxFrameLimit = 1048576;
// In the config dir; kept by the product's start, restored by the adaptor.
constexpr const char* kStreamCloudIni = "cloud_sdk.ini";

// A key as a number; false when it cannot be read.
bool StreamKeyInt(int key, int* value) {
    char text[32] = {};
    if (core_settings().getParamText(key, text, sizeof text) != 0) return false;
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text) return false;
    *value = static_cast<int>(parsed);
    return true;
}

// A text key into out (empty when it cannot be read).
void StreamKeyText(int key, char* out, int size) {
    out[0] = '\0';
    if (core_settings().getParamText(key, out, size) != 0) out[0] = '\0';
}

int StreamNoticeFlag(int key) {
    int value = -1;
    if (!StreamKeyInt(key, &value)) return -1;
    return value;
}

// The login record from the stored account; the secret deciphered.
void StreamFillLogin(StreamAppConfig* login) {
    std::memset(login, 0, sizeof *login);
    StreamKeyText(CONFIG_USERNAME, login->account_name, sizeof login->account_name);
    std::snprintf(login->username, sizeof login->username, "%s", "camera");
    StreamKeyText(CONFIG_CLOUDTOKEN, login->cloudtoken, sizeof login->cloudtoken);
    StreamKeyText(CONFIG_UNIFIEDID, login->unifiedid, sizeof login->unifiedid);
    StreamKeyText(CONFIG_NEWPRODUCTKEY, login->product_key, sizeof login->product_key);
    char stored[kConfigStringMax + 1] = {};
    StreamKeyText(CONFIG_NEWSECRET, stored, sizeof stored);
    if (stored[0] != '\0' &&
        info_decipher_secret(stored, login->product_secret, sizeof login->product_secret) != 0) {
        login->product_secret[0] = '\0';
    }
    Crypto::Core::SecureZero(stored, sizeof stored);
    std::snprintf(login->cert_path, sizeof login->cert_path, "%s", info_get_ca_file_path());
}

// The bridge's event filter started on its cloud session, or stopped; nothing
// without one.
void StreamBridgeFilterStart() {
    const CStreamBridge::Links links = StreamBridgeLinks();
    if (links.filterStart) links.filterStart(StreamBridgeCloud());
}

void StreamBridgeFilterStop() {
    const CStreamBridge::Links links = StreamBridgeLinks();
    if (links.filterStop) links.filterStop();
}

int StreamStartRelayWith(const char* logLine) {
    StreamAppConfig login;
    StreamFillLogin(&login);
    SDK_LOG(3, "%s=%s.\n", logLine, login.cert_path);
    const int ret = StreamBridgeCloud()->start_relay(&login);
    Crypto::Core::SecureZero(&login, sizeof login);
    return ret;
}

int StreamStart() {
    const int ret = StreamBridgeCloud()->start();
    SDK_LOG(3, "Brook_Stream_Start ret=%d.\n", ret);
    return ret;
}

int StreamStop() {
    SDK_LOG(3, "Brook_Stream_Stop.\n");
    return StreamBridgeCloud()->stop();
}

int StreamStopSend() {
    StreamBridgeFilterStop();
    StreamBridgeCloud()->start_send_stream_data(0, 0);
    return 0;
}

int StreamStartSend() {
    StreamBridgeFilterStart();
    StreamBridgeCloud()->start_send_stream_data(1, 0);
    return 0;
}

// The outcome arrives later as notice 22, so the login always answers 1.
int StreamLogin() {
    SDK_LOG(3, "cloud login\n");
    StreamBridgeFilterStart();
    if (StreamState::loginEnabled.load()) StreamStartRelayWith("certificatepath");
    return 1;
}

int StreamLogout() {
    SDK_LOG(3, "logout\n");
    StreamBridgeFilterStop();
    StreamBridgeCloud()->stop();
    return 1;
}

int StreamStartProxy() {
    StreamAppConfig login;
    std::memset(&login, 0, sizeof login);
    std::snprintf(login.cert_path, sizeof login.cert_path, "%s", info_get_ca_file_path());
    const int ret = StreamBridgeCloud()->start_proxy(&login);
    SDK_LOG(3, "Brook_Stream_StartProxy ret=%d.\n", ret);
    return 1;
}

// Decodes a stored base64 key (at most 63 characters) into at most 64 bytes.
int StreamDecodeKey(int key, uint8_t* out, int capacity) {
    char text[64] = {};
    StreamKeyText(key, text, sizeof text);
    if (text[0] == '\0') return 0;
    int length = capacity;
    if (Crypto::Base64_Decode(text, static_cast<int>(std::strlen(text)), out, &length) < 0) return 0;
    return length;
}

// "host:port,host:port,...": at most four servers, the address before the
// last ':' (cut to 63 characters), a port strtol reads as 1..65535.
void StreamParseServers(const char* list, StreamKeepAlive* record) {
    std::string items(list);
    size_t begin = 0;
    int index = 0;
    while (begin <= items.size() && index < 4) {
        size_t comma = items.find(',', begin);
        if (comma == std::string::npos) comma = items.size();
        const std::string item = items.substr(begin, comma - begin);
        begin = comma + 1;
        SDK_LOG(3, "server[%d]:%s\n", index, item.c_str());
        ++index;
        const size_t colon = item.rfind(':');
        if (colon == std::string::npos) continue;
        const std::string portText = item.substr(colon + 1);
        char* end = nullptr;
        errno = 0;
        const long port = std::strtol(portText.c_str(), &end, 10);
        if (end == portText.c_str() || *end != '\0' || port < 1 || port > 65535) continue;
        StreamKeepAliveServer& server = record->servers[record->serverCount++];
        std::snprintf(server.address, sizeof server.address, "%.*s",
                      static_cast<int>(std::min<size_t>(colon, sizeof server.address - 1)), item.c_str());
        server.port = static_cast<int32_t>(port);
        if (comma == items.size()) break;
    }
}

int StreamSuspend(void* keepAlive) {
    auto* record = static_cast<StreamKeepAlive*>(keepAlive);
    if (!record) return -1;
    StreamSuspendInfo info{};
    const int ret = StreamBridgeCloud()->suspend(&info);
    if (ret != 0) {
        SDK_LOG(3, "suspend failed.\n");
        record->interval = 60;
    } else {
        record->interval = info.tcpPingSpan;
    }
    SDK_LOG(3, "suspend %d, %d.\n", ret, record->interval);

    record->pingLength = StreamDecodeKey(CONFIG_PINGDATA, record->pingData, sizeof record->pingData);
    SDK_LOG(3, "Suspend ping len === %d\n", record->pingLength);
    if (record->pingLength <= 0) {
        SDK_LOG(8, "can not get ping data!!!\n");
        return -1;
    }
    record->wakeupLength =
        StreamDecodeKey(CONFIG_WAKEUPDATA, record->wakeupData, sizeof record->wakeupData);
    SDK_LOG(3, "Suspend wakeup len === %d\n", record->wakeupLength);
    if (record->wakeupLength <= 0) {
        SDK_LOG(8, "can not get wakeup data!!!\n");
        return -1;
    }
    for (int i = 0; i < record->wakeupLength; ++i) SDK_LOG(3, "wakeup data==0x%x\n", record->wakeupData[i]);
    SDK_LOG(3, "\n========\n");

    char servers[256] = {};
    StreamKeyText(CONFIG_KEEPLIVESERVER, servers, sizeof servers);
    record->serverCount = 0;
    if (servers[0] != '\0') StreamParseServers(servers, record);
    return record->serverCount > 0 ? 0 : -1;
}

int64_t StreamNowSeconds() { return Board::Clock::WallMs() / 1000; }

int StreamRestore(void* restore, int value) {
    StreamAppConfig login;
    StreamFillLogin(&login);
    // The restored session takes only letters and digits of the secret.
    char* write = login.product_secret;
    for (const char* read = login.product_secret; *read; ++read) {
        if (std::isalnum(static_cast<unsigned char>(*read))) *write++ = *read;
    }
    std::memset(write, 0, sizeof login.product_secret - static_cast<size_t>(write - login.product_secret));
    StreamKeyText(CONFIG_LASTRELAYIPPORT, login.last_relay_addr, sizeof login.last_relay_addr);
    int port = 0;
    if (StreamKeyInt(CONFIG_RELAYUDPPORT, &port)) login.notify_port = port;
    SDK_LOG(3, "certificatepath=%s, lastrelayip:%s\n", login.cert_path, login.last_relay_addr);
    int notify = 0;
    if (info_check_device_feature(kStreamFeatureSilentPeriod)) {
        const int start = StreamNoticeFlag(CONFIG_SILENTSTART);
        const int stop = StreamNoticeFlag(CONFIG_SILENTSTOP);
        const int64_t now = StreamNowSeconds();
        notify = (start != -1 && start <= now && now < stop) ? 2 : 1;
        SDK_LOG(3, "notify:%d\n", notify);
    }
    // The restore record starts with the wake-up type the library takes.
    int32_t wakeType = 0;
    if (restore) std::memcpy(&wakeType, restore, sizeof wakeType);
    StreamBridgeCloud()->restore(wakeType, value, &login, notify);
    Crypto::Core::SecureZero(&login, sizeof login);
    return 0;
}

int StreamGetLiveCount() {
    StreamParam param{};
    StreamBridgeCloud()->get_stream_param(&param, 0);
    if (param.p2pViewers < 0) {
        SDK_LOG(3, "p2p live number error!\n");
        return -1;
    }
    return param.p2pViewers;
}

void StreamGetLoginStatus(int* online, int* service) {
    if (online) *online = StreamState::online.load();
    if (service) *service = StreamState::service.load();
}

int StreamStopStream() {
    SDK_LOG(3, "Brook_Stream_Stop_Stream.\n");
    return StreamBridgeCloud()->stop_stream();
}

int StreamSetLoginStatus(int flag) {
    StreamState::loginEnabled.store(flag);
    if (flag) {
        StreamStartRelayWith("relogin certificatepath");
    } else {
        StreamBridgeCloud()->set_refresh_flags();
    }
    return 1;
}

int StreamSetConnectStatus(int value) {
    int32_t word = value;
    return StreamBridgeCloud()->set_running_config(19, &word, 0);
}

int StreamDisConnectServer() {
    SDK_LOG(3, "DisConnectServer.\n");
    return StreamBridgeCloud()->disconnect_server();
}

int StreamGetRelayRtt() { return StreamState::online.load() ? StreamState::relayRtt.load() : 0; }

void StreamSetInt(int type, int value) {
    int32_t word = value;
    StreamBridgeCloud()->set_running_config(type, &word, 0);
}

void StreamSetByte(int type, int value) {
    uint8_t byte = static_cast<uint8_t>(value);
    StreamBridgeCloud()->set_running_config(type, &byte, 0);
}

void InitStreamMgr() {
    SDK_LOG(3, "InitStreamMgr\n");
    StreamBridgeCloud()->init(info_get_stream_count(), 1);
    StreamRegisterCallbacks();
    StreamProcessInit::ApplyStreamParams();
    StreamProcessInit::ApplyRunningSettings();
}

// The library is initialised once for the process, at the first call into
// it through either table.
void StreamReady() {
    static std::once_flag once;
    std::call_once(once, InitStreamMgr);
}

template <auto Operation, typename... Args>
auto StreamWhenReady(Args... args) {
    StreamReady();
    return Operation(args...);
}

const StreamProcessOps kStreamOps = {
    StreamStart,           StreamStop,         StreamStopSend,       StreamStartSend,
    StreamLogin,           StreamLogout,       StreamStartProxy,     StreamSuspend,
    StreamRestore,         StreamGetLiveCount, StreamGetLoginStatus, StreamStopStream,
    StreamSetLoginStatus,  StreamSetConnectStatus, StreamDisConnectServer, StreamGetRelayRtt};

const StreamProcessOps kStreamBridgeOps = {
    StreamWhenReady<StreamStart>,
    StreamWhenReady<StreamStop>,
    StreamWhenReady<StreamStopSend>,
    StreamWhenReady<StreamStartSend>,
    StreamWhenReady<StreamLogin>,
    StreamWhenReady<StreamLogout>,
    StreamWhenReady<StreamStartProxy>,
    StreamWhenReady<StreamSuspend, void*>,
    StreamWhenReady<StreamRestore, void*, int>,
    StreamWhenReady<StreamGetLiveCount>,
    StreamWhenReady<StreamGetLoginStatus, int*, int*>,
    StreamWhenReady<StreamStopStream>,
    StreamWhenReady<StreamSetLoginStatus, int>,
    StreamWhenReady<StreamSetConnectStatus, int>,
    StreamWhenReady<StreamDisConnectServer>,
    StreamWhenReady<StreamGetRelayRtt>};

int StreamAbsentCall() { return -1; }
int StreamAbsentPointer(void*) { return -1; }
int StreamAbsentRestore(void*, int) { return -1; }
int StreamAbsentValue(int) { return -1; }
void StreamAbsentLoginStatus(int* online, int* service) {
    if (online) *online = 0;
    if (service) *service = 0;
}

const StreamProcessOps kStreamAbsentOps = {
    StreamAbsentCall,    StreamAbsentCall,      StreamAbsentCall,        StreamAbsentCall,
    StreamAbsentCall,    StreamAbsentCall,      StreamAbsentCall,        StreamAbsentPointer,
    StreamAbsentRestore, StreamAbsentCall,      StreamAbsentLoginStatus, StreamAbsentCall,
    StreamAbsentValue,   StreamAbsentValue,     StreamAbsentCall,        StreamAbsentCall};

}  // namespace

namespace StreamProcessInit {

void ApplyStreamParams() {
    StreamParam param{};
    StreamBridgeCloud()->get_stream_param(&param, 0);
    param.flags.bSupportXMPP = 1;
    param.flags.bEnableRecord = 1;
    param.flags.bP2pLivePreview = 1;
    param.flags.bSupportLiveCtrl = 1;
    param.bufferSize = info_get_buffer_size();
    int recordTime = 0;
    param.eventSpan = (StreamKeyInt(CONFIG_RECORDTIME, &recordTime) && recordTime >= 15 && recordTime <= 60)
                          ? recordTime
                          : info_get_default_record_duration();
    if (info_support_sdcard_fill_timeline()) {
        param.flags.bTimelineFill = 1;
        SDK_LOG(3, "support sdcard fill timeline\n");
    }
    // The session plays the card back to viewers only with this switch.
    if (info_is_not_low_power_device()) {
        param.flags.bClientId = 1;
        SDK_LOG(3, "support relay playback\n");
    }
    param.flags.bConfigDirect = info_check_device_feature(kStreamFeatureDirectUpload) ? 1 : 0;
    param.flags.bFaceInStream = info_check_device_feature(kStreamFeatureFaceFlag) ? 1 : 0;
    param.flags.bCommonThirdEvent = info_check_device_feature(kStreamFeatureCommonThirdEvent) ? 1 : 0;
    param.maxFrameLen = info_get_max_frame_len();
    int configured = -1;
    if (StreamKeyInt(CONFIG_MAXFRAMELEN, &configured)) {
        SDK_LOG(3, "init max frame len:%d, configed max frame len:%d\n", param.maxFrameLen, configured);
        if (configured > 0 && configured < kStreamMaxFrameLimit && configured != param.maxFrameLen) {
            param.maxFrameLen = configured;
        }
    }
    // The identity texts the login message carries, cut to the record's widths.
    std::snprintf(param.deviceId, sizeof param.deviceId, "%s", info_get_device_id());
    std::snprintf(param.serial, sizeof param.serial, "%s", info_get_serial_number());
    std::snprintf(param.moduleId, sizeof param.moduleId, "%s", info_get_model_id());
    std::snprintf(param.fwVersion, sizeof param.fwVersion, "%s", info_get_firmware_version());
    std::snprintf(param.appVersion, sizeof param.appVersion, "%s", info_get_app_version());
    std::snprintf(param.deviceType, sizeof param.deviceType, "%s", info_get_device_type());
    // The product's cloud ini file names the relay's domain, which every
    // relay certificate must carry; without it no relay connection is made.
    std::snprintf(param.iniPath, sizeof param.iniPath, "%s/%s", info_get_config_path(), kStreamCloudIni);
    param.bufDuration = info_get_max_buffer_duration();
    SDK_LOG(3, "set max frame len:%d, max buf duration:%d(s)\n", param.maxFrameLen, param.bufDuration);
    StreamBridgeCloud()->set_stream_param(&param, 0);
}

void ApplyRunningSettings() {
    int value = 0;
    if (StreamKeyInt(CONFIG_HDTRANSFERFREQ, &value)) StreamSetInt(13, value);
    if (StreamKeyInt(CONFIG_HDPACKFREQ, &value)) StreamSetInt(15, value);
    if (StreamKeyInt(CONFIG_RELAYTOKEN, &value) && value != -1) StreamSetByte(40, value == 1);
    if (core_settings().getItemInt("faceInStream", &value) == 0) StreamSetByte(14, value != 0);
    StreamSetInt(1, info_is_low_power_device() ? 0 : 1);
    StreamSetInt(17, 1);
    if (info_check_product_define(12)) StreamSetInt(18, 1);
    if (info_check_product_define(16)) StreamSetInt(43, 1);
    StreamSetInt(20, info_check_device_feature(kStreamFeatureHeatMap) ? 1 : 0);
    if (StreamKeyInt(CONFIG_DIRECTIONALDATA, &value) && value != -1) StreamSetByte(23, value != 0);
    StreamSetInt(29, info_check_device_feature(kStreamFeatureRunning29) ? 1 : 0);
    const char* folder = info_get_raw_data_folder();
    if (folder && folder[0] != '\0') StreamBridgeCloud()->set_running_config(38, const_cast<char*>(folder), 0);
    if (info_get_raw_data_space() > 0) StreamSetInt(39, info_get_raw_data_space());
}

}  // namespace StreamProcessInit

int StreamProcessExceptionStatus() { return StreamState::exceptionStatus.load(); }

const CStreamBridge::Links& CStreamBridge::Product() {
    static const Links* const product = new Links(ProductLinks());
    return *product;
}

CStreamBridge::CStreamBridge(const Links& links) : m_links(links) {}

const StreamProcessOps& CStreamBridge::Ops() const { return kStreamBridgeOps; }

const StreamProcessOps* StreamProcessGetOps() {
    StreamReady();
    return &kStreamOps;
}

const StreamProcessOps* StreamProcessAbsent() { return &kStreamAbsentOps; }
