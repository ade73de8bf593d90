#include "cloudstream/config/ConfigData.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bases/common/sdk_log.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/devicelog/IWorkLogManager.h"

namespace {

const int kConfigLogInfo = 2;
const int kConfigLogError = 8;

// Copies a text of at most width - 1 characters into its field, the rest
// zeroed; false (field untouched) when it does not fit.
bool ConfigStoreText(char* field, size_t width, const char* text) {
    size_t n = strnlen(text, width);
    if (n >= width) return false;
    std::memcpy(field, text, n);
    std::memset(field + n, 0, width - n);
    return true;
}

void ConfigCopyText(void* out, const char* field, size_t width) {
    size_t n = strnlen(field, width - 1);
    std::memcpy(out, field, n);
    static_cast<char*>(out)[n] = '\0';
}

}  // namespace

ConfigData* ConfigData::Instance() {
    // Never destroyed: sessions may still read it while the process ends.
    static ConfigData* instance =
        new ConfigData(RelayIpMgr::Instance(), BrookStream::GetWorkLogManager(1));
    return instance;
}

ConfigData::ConfigData(RelayIpMgr& relayCache, BrookStream::IWorkLogManager* workLog)
    : relayCache_(relayCache), workLog_(workLog) {}

bool ConfigData::TextFor(int key, char** field, size_t* width) {
    const struct {
        int key;
        char* field;
        size_t width;
    } texts[] = {
        {kCfgDeviceId, deviceId_, sizeof(deviceId_)},
        {kCfgText3, text3_, sizeof(text3_)},
        {kCfgVersion, version_, sizeof(version_)},
        {kCfgRelayDomain, relayDomain_, sizeof(relayDomain_)},
        {kCfgAuthServer, authServer_, sizeof(authServer_)},
        {kCfgCertPath, login_.cert_path, sizeof(login_.cert_path)},
        {kCfgSerial, serial_, sizeof(serial_)},
        {kCfgModuleId, moduleId_, sizeof(moduleId_)},
        {kCfgFwVersion, fwVersion_, sizeof(fwVersion_)},
        {kCfgAppVersion, appVersion_, sizeof(appVersion_)},
    };
    for (const auto& t : texts) {
        if (t.key == key) {
            *field = t.field;
            *width = t.width;
            return true;
        }
    }
    return false;
}

int ConfigData::SetConfig(int key, const void* value, int channel) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (key < kCfgLoginRecord || key > kCfgDirectSpeed) {
        SDK_LOG(kConfigLogError, "invalid config type:%d.\n", key);
        return 0;
    }
    if (!value) {
        SDK_LOG(kConfigLogError, "config type %d: no value.\n", key);
        return 0;
    }
    char* field = nullptr;
    size_t width = 0;
    if (key == kCfgAuthServer || TextFor(key, &field, &width)) return SetText(key, value);
    const int number = key == kCfgLoginRecord || key == kCfgCallbacks || key == kCfgFrameStore
                           ? 0
                           : *static_cast<const int*>(value);

    switch (key) {
        case kCfgLoginRecord:
            std::memcpy(&login_, value, sizeof(login_));
            return 1;
        case kCfgCallbacks:
            std::memcpy(&callbacks_, value, sizeof(callbacks_));
            return 1;
        case kCfgValue4:
            value4_ = number;
            return 1;
        case kCfgValue6:
            value6_ = number;
            return 1;
        case kCfgRateLimit:
            rateLimit_ = number;
            return 1;
        case kCfgEventSpan:
            eventSpan_ = number;
            return 1;
        case kCfgDirectSpeed:
            directSpeed_ = number;
            return 1;
        case kCfgBufferSize:
            if (number > 0) bufferSize_ = number;
            return 1;
        case kCfgFrameStore:
            frameStore_ = *static_cast<void* const*>(value);
            return 1;
        case kCfgRelayLink:
            if (!ValidChannel(channel)) {
                SDK_LOG(kConfigLogError, "invalid channel %d of config type:%d.\n", channel, key);
                return 0;
            }
            relayLink_[static_cast<size_t>(channel)] = static_cast<uint8_t>(number);
            return 1;
        case kCfgFwDirect:
            fwSupportDirect_ = static_cast<uint8_t>(number);
            SDK_LOG(kConfigLogInfo, "fw support direct is %d\n", fwSupportDirect_.load());
            return 1;
        case kCfgPbSpeed:
            pbSpeedSupport_ = static_cast<uint8_t>(number);
            SDK_LOG(kConfigLogInfo, "pb speed support is %d\n", pbSpeedSupport_.load());
            return 1;
        default:
            return 0;  // every key is handled above
    }
}

int ConfigData::SetText(int key, const void* value) {
    const char* text = static_cast<const char*>(value);
    if (key == kCfgAuthServer) {
        // The ini holds a bare host name; a longer one is cut, not refused.
        std::snprintf(authServer_, sizeof(authServer_), "https://%s", text);
        return 1;
    }
    char* field = nullptr;
    size_t width = 0;
    TextFor(key, &field, &width);
    if (!ConfigStoreText(field, width, text)) {
        SDK_LOG(kConfigLogError, "config type %d: text longer than its %d characters, refused.\n",
                key, static_cast<int>(width) - 1);
        return 0;
    }
    return 1;
}

int ConfigData::GetConfig(int key, void* out) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    char* field = nullptr;
    size_t width = 0;
    switch (key) {
        case kCfgDeviceId:
        case kCfgRelayLink:
        case kCfgRateLimit:
        case kCfgBufferSize:
        case kCfgFwDirect:
        case kCfgPbSpeed:
            // Read directly by their users.
            SDK_LOG(kConfigLogError, "invalid config type:%d.\n", key);
            return 0;
        default:
            break;
    }
    if (key < kCfgLoginRecord || key > kCfgDirectSpeed) {
        SDK_LOG(kConfigLogError, "invalid config type:%d.\n", key);
        return 0;
    }
    if (!out) {
        SDK_LOG(kConfigLogError, "config type %d: no output.\n", key);
        return 0;
    }
    switch (key) {
        case kCfgLoginRecord:
            std::memcpy(out, &login_, sizeof(login_));
            return 1;
        case kCfgCallbacks:
            std::memcpy(out, &callbacks_, sizeof(callbacks_));
            return 1;
        case kCfgValue4:
            *static_cast<int*>(out) = value4_;
            return 1;
        case kCfgValue6:
            *static_cast<int*>(out) = value6_;
            return 1;
        case kCfgEventSpan:
            *static_cast<int*>(out) = eventSpan_;
            return 1;
        case kCfgDirectSpeed:
            *static_cast<int*>(out) = directSpeed_;
            return 1;
        case kCfgFrameStore:
            *static_cast<void**>(out) = frameStore_;
            return 1;
        default:
            break;
    }
    TextFor(key, &field, &width);
    ConfigCopyText(out, field, width);
    return 1;
}

std::string ConfigData::DeviceId() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return std::string(deviceId_, strnlen(deviceId_, sizeof(deviceId_)));
}

int ConfigData::RateLimit() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return rateLimit_;
}

int ConfigData::BufferSize() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return bufferSize_;
}

bool ConfigData::FwSupportDirect() { return fwSupportDirect_.load() != 0; }
bool ConfigData::PbSpeedSupport() { return pbSpeedSupport_.load() != 0; }

// --- stream configuration lists ---------------------------------------------

int ConfigData::CreateStreamConfigList(int streamCount, int channelCount) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (streamCount <= 0 || channelCount <= 0) {
        SDK_LOG(kConfigLogError, "invalid stream %d or channel %d count.\n", streamCount,
                channelCount);
        return 0;
    }
    size_t sessions = static_cast<size_t>(streamCount) * static_cast<size_t>(channelCount);
    videoConfigs_.assign(sessions, StreamVideoConfig{});
    audioConfigs_.assign(sessions, StreamAudioConfig{});
    SDK_LOG(kConfigLogInfo, "create %d online list\n", channelCount);
    online_.assign(static_cast<size_t>(channelCount), 0);
    if (channelCount == 1) {
        online_[0] = 1;
    } else {
        for (int c = 0; c < channelCount; ++c) {
            SDK_LOG(kConfigLogInfo, "channel %d init online %d\n", c, 0);
        }
    }
    relayLink_.assign(static_cast<size_t>(channelCount), 0);
    streamCount_ = streamCount;
    channelCount_ = channelCount;
    SDK_LOG(kConfigLogInfo, "streamnum is %d, channel is %d\n", streamCount, channelCount);
    return 1;
}

void ConfigData::DestroyStreamConfigList() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    videoConfigs_.clear();
    audioConfigs_.clear();
    online_.clear();
    relayLink_.clear();
    streamCount_ = 0;
    channelCount_ = 0;
    SDK_LOG(kConfigLogInfo, "destroy config list\n");
}

bool ConfigData::ValidChannel(int channel) const { return channel >= 0 && channel < channelCount_; }

bool ConfigData::ValidSession(int stream, int channel) {
    if (stream < 0 || stream > 1 || stream >= streamCount_) {
        SDK_LOG(kConfigLogError, "invalid streamid %d.\n", stream);
        return false;
    }
    if (!ValidChannel(channel)) {
        SDK_LOG(kConfigLogError, "invalid channel %d.\n", channel);
        return false;
    }
    return true;
}

int ConfigData::SetStreamConfig(int stream, const StreamVideoConfig* video,
                                const StreamAudioConfig* audio, int channel) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!ValidSession(stream, channel)) return 0;
    size_t index = static_cast<size_t>(GetSessionIndex(stream, channel));
    if (video) videoConfigs_[index] = *video;
    if (audio) audioConfigs_[index] = *audio;
    return 1;
}

int ConfigData::GetStreamConfig(int stream, StreamVideoConfig* video, StreamAudioConfig* audio,
                                int channel) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!ValidSession(stream, channel)) return 0;
    SDK_LOG(kConfigLogInfo, "get stream-c%d.s%d config.\n", channel, stream);
    size_t index = static_cast<size_t>(GetSessionIndex(stream, channel));
    if (video) *video = videoConfigs_[index];
    if (audio) *audio = audioConfigs_[index];
    return 1;
}

int ConfigData::GetStreamConfigItem(int stream, void* out16, int channel) {
    StreamVideoConfig video;
    if (!out16 || !GetStreamConfig(stream, &video, nullptr, channel)) return 0;
    int extra = video.extraLen;
    int start = video.paramLen - extra;
    // A record whose lengths do not frame 16 bytes inside its parameter sets
    // has nothing to give.
    if (extra <= 0 || start < 0 || start + 16 > kStreamConfigBytes) return 0;
    std::memcpy(out16, video.paramSets + start, 16);
    return 1;
}

int ConfigData::IsHDMode(int stream, int channel) {
    StreamVideoConfig video;
    if (!GetStreamConfig(stream, &video, nullptr, channel)) return 0;
    return video.height == 720 || video.height == 1080 ? 1 : 0;
}

int ConfigData::GetSessionCount() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return streamCount_ * channelCount_;
}

int ConfigData::GetSessionIndex(int stream, int channel) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return stream + channel * streamCount_;
}

int ConfigData::GetStreamCount() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return streamCount_;
}

int ConfigData::GetChannelCount() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return channelCount_;
}

// --- online and relay-link bytes --------------------------------------------

int ConfigData::SetOnlineLocked(int channel, int value) {
    int ret = 0;
    if (ValidChannel(channel)) {
        online_[static_cast<size_t>(channel)] = static_cast<uint8_t>(value);
        ret = 1;
    }
    SDK_LOG(kConfigLogInfo, "Handle notify of online %d of channel %d, ret=%d\n", value, channel,
            ret);
    return ret;
}

int ConfigData::SetOnline(int channel, int value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return SetOnlineLocked(channel, value);
}

int ConfigData::GetOnline(int channel) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (channelCount_ == 1) return 1;
    return ValidChannel(channel) ? online_[static_cast<size_t>(channel)] : 0;
}

int ConfigData::ChannelCallback(const char* channelText, int length, int value) {
    if (!channelText || length < 0 ||
        strnlen(channelText, static_cast<size_t>(length) + 1) != static_cast<size_t>(length)) {
        SDK_LOG(kConfigLogError, "invalid channel text of length %d.\n", length);
        return 0;
    }
    char* end = nullptr;
    long channel = std::strtol(channelText, &end, 10);
    if (end == channelText || *end != '\0' || channel < 0 || channel > 0xffff) {
        SDK_LOG(kConfigLogError, "invalid channel text of length %d.\n", length);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return SetOnlineLocked(static_cast<int>(channel), value);
}

int ConfigData::IPCOnlineCallback(const char*, const char* channelText, int length) {
    return ChannelCallback(channelText, length, 1);
}

int ConfigData::IPCOfflineCallback(const char*, const char* channelText, int length) {
    return ChannelCallback(channelText, length, 0);
}

int ConfigData::PickByIndex(int channel) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return ValidChannel(channel) ? relayLink_[static_cast<size_t>(channel)] : 0;
}

// --- talk-back source ---------------------------------------------------------

int ConfigData::StartAudioTalk(const char* source) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const char* id = source ? source : "";
    if (!talkSource_.empty()) {
        if (talkSource_ == id) {
            ++talkRefs_;
            SDK_LOG(kConfigLogInfo, "audio talk from %s started with ref times %d!\n", id,
                    talkRefs_);
            return 1;
        }
        SDK_LOG(kConfigLogInfo, "ignore audio talk from %s, current %s, %d!\n", id,
                talkSource_.c_str(), talkRefs_);
        return 0;
    }
    if (!*id) {
        SDK_LOG(kConfigLogError, "audio talk has no deviceid!\n");
        return 0;
    }
    if (std::strlen(id) >= kTalkSourceSize) {
        // A cut id would compare equal to another viewer's.
        SDK_LOG(kConfigLogError, "audio talk id of %d characters refused!\n",
                static_cast<int>(std::strlen(id)));
        return 0;
    }
    talkSource_ = id;
    talkBytes_ = 0;
    talkRefs_ = 1;
    talkStartMs_ = sdk_get_monotonic_ms();
    SDK_LOG(kConfigLogInfo, "audio talk from %s started!\n", id);
    if (workLog_) {
        workLog_->WriteWorkLog(BrookStream::kWorkLogLevelSession, "srel", "talk", "act,1|src,%s",
                               id);
    }
    return 1;
}

void ConfigData::StopAudioTalk(const char* source) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (talkSource_.empty() || !source || talkSource_ != source) return;
    --talkRefs_;
    SDK_LOG(kConfigLogInfo, "audio talk from %s stopped, ref times %d!\n", source, talkRefs_);
    if (talkRefs_ > 0) return;
    if (workLog_) {
        workLog_->WriteWorkLog(BrookStream::kWorkLogLevelSession, "srel", "talk",
                               "act,0|dur,%lld|size,%d|src,%s",
                               static_cast<long long>(sdk_get_monotonic_ms() - talkStartMs_),
                               talkBytes_.load(), talkSource_.c_str());
    }
    talkSource_.clear();
    talkRefs_ = 0;
}

std::string ConfigData::GetAudioTalkSource() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return talkSource_;
}

void ConfigData::AddAudioTalkBytes(int count) { talkBytes_ += count; }

// --- modes, strategy and token switch -------------------------------------------

int ConfigData::SetDirectionalMode(int mode) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (mode == directionalMode_) return 0;
    directionalMode_ = mode;
    return 1;
}

int ConfigData::GetDirectionalMode() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return directionalMode_;
}

int ConfigData::SetRelayStrategy(const char* text) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const char* t = text ? text : "";
    if (relayStrategy_ != t) {
        SDK_LOG(kConfigLogInfo, "relay update now, origin %s\n", relayStrategy_.c_str());
    }
    relayStrategy_ = t;
    if (relayStrategy_.empty()) return 0;
    int relay = std::atoi(t);
    int needUpdate = relay != usedStrategy_ ? 1 : 0;
    SDK_LOG(kConfigLogInfo, "used %d, relay %d, need update is %d now\n", usedStrategy_, relay,
            needUpdate);
    return needUpdate;
}

std::string ConfigData::GetRelayStrategy() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return relayStrategy_;
}

void ConfigData::SetUsedStrategy(int number) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (number != usedStrategy_) {
        SDK_LOG(kConfigLogInfo, "used update now, origin %d\n", usedStrategy_);
    }
    usedStrategy_ = number;
}

int ConfigData::GetUsedStrategy() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return usedStrategy_;
}

void ConfigData::MarkRelayTokenTime() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    relayTokenTimeMs_ = sdk_get_monotonic_ms();
}

int64_t ConfigData::GetRelayTokenTime() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return relayTokenTimeMs_;
}

int ConfigData::SetTokenOnOff(int value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (value == tokenOnOff_) return 0;
    SetRelayStrategy("");
    relayCache_.Clear();
    tokenOnOff_ = value;
    ++tokenSwitchCount_;
    SDK_LOG(kConfigLogInfo, "switch token onoff %d, switch num %d\n", tokenOnOff_,
            tokenSwitchCount_);
    return 1;
}

int ConfigData::GetTokenOnOff() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return tokenOnOff_;
}

int ConfigData::GetTokenSwitchCount() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return tokenSwitchCount_;
}

// --- paths and device type ----------------------------------------------------

void ConfigData::SetDirectCheckFile(const char* path) {
    if (!path || !*path) return;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    directCheckFile_ = path;
    SDK_LOG(kConfigLogInfo, "create %s\n", path);
}

std::string ConfigData::GetDirectCheckFile() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return directCheckFile_;
}

void ConfigData::SetDeviceType(const char* type) {
    const char* t = type ? type : "";
    SDK_LOG(kConfigLogInfo, "device type:%s\n", t);
    lowPower_ = std::strcmp(t, "LowPowerCam") == 0 || std::strcmp(t, "Doorbell") == 0;
}

void ConfigData::SetMaxFrameLen(int bytes) {
    if (bytes == 0) return;
    if (bytes < 1 || bytes > kMaxFrameLenLimit) {
        SDK_LOGLN(8, "invalid max_len:%d", bytes);
        return;
    }
    maxFrameLen_ = bytes;
    SDK_LOGLN(2, "set max frame len:%d", bytes);
}
