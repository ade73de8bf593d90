// Audio, service and device keys of the customer configuration: their rows
// in the key table and their handlers.
#include "private/mainprocess/setting/BriskoAudioServiceKeys.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bases/common/sdk_log.h"
#include "bases/common/sdk_util.h"
#include "bases/httpc/include/Httpc.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/basics/HttpDownload.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/cloud/CardRecorderFace.h"
#include "private/mainprocess/uploadlog/LogUpload.h"
#include "sdk/api/cc_product_records.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_base.h"
#include "src/common/src/secure_zero.h"

namespace {

using Internal::Json::Value;

constexpr int kAudioSvcParamSilentStart = 59;
constexpr int kAudioSvcParamSilentStop = 60;
constexpr int kAudioSvcParamInterval = 96;
constexpr int kAudioSvcParamWait = 97;
constexpr int kAudioSvcParamKeyPara = 103;
constexpr int kAudioSvcParamMaxFrameLen = 116;
constexpr int kAudioSvcParamUploadLog = 118;
constexpr int kAudioSvcParamRelayToken = 120;
constexpr int kAudioSvcParamUtcTime = 121;
constexpr int kAudioSvcParamRecordFormat = 124;
constexpr int kAudioSvcParamAlarmTime = 126;

constexpr int kAudioSvcRunQos = 31;
constexpr int kAudioSvcRunException = 32;
constexpr int kAudioSvcRunStream = 33;
constexpr int kAudioSvcRunMaxFrameLen = 35;
constexpr int kAudioSvcRunAuthNotice = 37;
constexpr int kAudioSvcRunRelayToken = 40;
constexpr int kAudioSvcRunRawCheck = 48;
constexpr int kAudioSvcRunDirectSpeed = 49;

constexpr int kAudioSvcFeatureRtmp = 605;
constexpr int kAudioSvcRtmpMinMs = 100;
constexpr int kAudioSvcMaxFrameLen = 1048575;
constexpr size_t kAudioSvcKeyParaMax = 31;
// The product's default texts fit 49 characters.
constexpr int kAudioSvcDefaultTextSize = 50;

const BriskoKeyEntry& AudioSvcRow(int row) { return BriskoKeyTable()[static_cast<size_t>(row)]; }
bool AudioSvcRowValid(int row) { return row >= 0 && static_cast<size_t>(row) < BriskoKeyTable().size(); }

// The service keys of the links' configuration do the work; none: nothing.
template <typename Work>
void AudioSvcKeys(const CCustomerConfig::Links& links, Work work) {
    const CCustomerConfig::State* state = links.state;
    if (state && state->serviceKeys) work(*state->serviceKeys);
}

int AudioSvcReadInt(int index, int fallback) {
    int32_t value = fallback;
    if (ConfigFileGetOps()->GetParamEx(index, &value, sizeof value) != 0) return fallback;
    return value;
}
void AudioSvcStoreInt(int index, int value) {
    int32_t v = value;
    ConfigFileGetOps()->SetParam(index, &v, sizeof v);
}

// An integer member, or -1 when it is missing or of another type.
int AudioSvcInt(const Value& object, const char* name) {
    int value = -1;
    return BriskoIntMember(object, name, &value) ? value : -1;
}

// A 64-bit integer member, or -1.
int64_t AudioSvcInt64(const Value& object, const char* name) {
    int64_t value = -1;
    return JsonReadNumber(JsonMember(object, name), &value, JsonReals::kRefuse) ? value : -1;
}

void AudioSvcRunningInt(const CloudSessionFace& cloud, int type, int value) {
    int32_t v = value;
    cloud.set_running_config(type, &v, -1);
}
void AudioSvcRunningByte(const CloudSessionFace& cloud, int type, bool on) {
    uint8_t v = on ? 1 : 0;
    cloud.set_running_config(type, &v, -1);
}

// --- volumes ------------------------------------------------------------------

const char* AudioSvcVolumeName(int row) {
    return AudioSvcRow(row).keyId == 1021 ? "doorbell_volume" : "speaker_volume";
}

// The volume of a value, stored: true and *volume set.
bool AudioSvcTakeVolume(const Value& value, int row, int* volume) {
    if (!BriskoIntMember(value, "vol", volume)) return false;
    SDK_LOG(3, "%s: %d\n", AudioSvcVolumeName(row), *volume);
    AudioSvcStoreInt(AudioSvcRow(row).paramIndex, *volume);
    return true;
}

void AudioSvcCallVolume(int row, int volume) {
    int32_t v = volume;
    AudioSvcRow(row).setter(AudioSvcRow(row).operation, &v);
}

int LoadBriskoVolumeCb(const CCustomerConfig::Links&, const Value& entity, int row) {
    if (!AudioSvcRowValid(row) || !BriskoRowEnabled(row)) return 0;
    SDK_LOG(3, "begin\n");
    int volume = 0;
    AudioSvcTakeVolume(BriskoEntityValue(entity, AudioSvcRow(row).keyId), row, &volume);
    return 0;
}

int NotifyBriskoVolumeCb(const CCustomerConfig::Links&, const Value& value, int row) {
    if (!AudioSvcRowValid(row) || !BriskoRowEnabled(row)) return 0;
    int volume = 0;
    if (AudioSvcTakeVolume(value, row, &volume)) AudioSvcCallVolume(row, volume);
    return 0;
}

int ApplyBriskoVolumeCb(const CCustomerConfig::Links&, int row) {
    if (!AudioSvcRowValid(row) || !BriskoRowEnabled(row)) return 0;
    const int volume = AudioSvcReadInt(AudioSvcRow(row).paramIndex, 0);
    SDK_LOG(3, "%s: %d\n", AudioSvcVolumeName(row), volume);
    if (volume != -1) AudioSvcCallVolume(row, volume);
    return 0;
}

int AudioSvcVolumeDefault(int* keyId, std::string* value, int row) {
    if (!AudioSvcRowValid(row) || !keyId || !value) return -1;
    SDK_LOG(3, "begin, idx=%d\n", row);
    char text[kAudioSvcDefaultTextSize] = {};
    if (device_get_feature_default_value(AudioSvcRow(row).defaultId, text, sizeof text - 1) != 0) return -1;
    if (text[0] == '\0') return -1;
    Value vol(Internal::Json::objectValue);
    vol["vol"] = std::atoi(text);
    *keyId = AudioSvcRow(row).keyId;
    *value = vol.toStyledString();
    return 0;
}

// --- silent period --------------------------------------------------------------

bool AudioSvcTakeSilent(const Value& value, cc_silent_period* period) {
    int start = 0;
    int end = 0;
    if (!BriskoIntMember(value, "starttime", &start) || !BriskoIntMember(value, "endtime", &end)) return false;
    SDK_LOG(3, "start_time: %d  end_time: %d\n", start, end);
    AudioSvcStoreInt(kAudioSvcParamSilentStart, start);
    AudioSvcStoreInt(kAudioSvcParamSilentStop, end);
    period->start = start;
    period->end = end;
    return true;
}

int LoadBriskoSilentCb(const CCustomerConfig::Links&, const Value& entity, int row) {
    if (!AudioSvcRowValid(row) || !BriskoRowEnabled(row)) return 0;
    cc_silent_period period{};
    AudioSvcTakeSilent(BriskoEntityValue(entity, AudioSvcRow(row).keyId), &period);
    return 0;
}

int NotifyBriskoSilentCb(const CCustomerConfig::Links&, const Value& value, int row) {
    if (!AudioSvcRowValid(row) || !BriskoRowEnabled(row)) return 0;
    cc_silent_period period{};
    if (AudioSvcTakeSilent(value, &period)) AudioSvcRow(row).setter(AudioSvcRow(row).operation, &period);
    return 0;
}

int ApplyBriskoSilentCb(const CCustomerConfig::Links&, int row) {
    if (!AudioSvcRowValid(row) || !BriskoRowEnabled(row)) return 0;
    cc_silent_period period{AudioSvcReadInt(kAudioSvcParamSilentStart, -1),
                            AudioSvcReadInt(kAudioSvcParamSilentStop, -1)};
    SDK_LOG(3, "start_time: %d  end_time: %d\n", period.start, period.end);
    if (period.start != -1 && period.end != -1) AudioSvcRow(row).setter(AudioSvcRow(row).operation, &period);
    return 0;
}

// --- alarm sound --------------------------------------------------------------

int NotifyAudioFileCb(const CCustomerConfig::Links&, const Value& value, int row) {
    if (!AudioSvcRowValid(row)) return 0;
    const int64_t remote = AudioSvcInt64(value, "updatetime");
    const std::string url = GetJsonString(value, "url");
    int64_t local = 0;
    if (ConfigFileGetOps()->GetParamEx(kAudioSvcParamAlarmTime, &local, sizeof local) != 0) local = 0;
    SDK_LOG(3, "updatetime:%lld localupdatetime:%lld\n", static_cast<long long>(remote),
            static_cast<long long>(local));
    if (url.empty() || local >= remote) return 0;

    char shown[256];
    httpc_url_for_log(url.c_str(), shown, sizeof shown);
    SDK_LOG(3, "download alarm audio: %s\n", BriskoLoggable(shown).c_str());
    char* buffer = nullptr;
    uint32_t length = 0;
    if (HttpDownloadFile(url.c_str(), &buffer, &length) != 0 || !buffer) return 0;
    int offset = GetWaveHeaderOffset(buffer, static_cast<int>(length));
    if (offset < 0) offset = 0;
    SDK_LOG(3, "wave_size:%d\n", offset);
    cc_alarm_audio record{buffer + offset, static_cast<int32_t>(length) - offset};
    const BriskoKeyEntry& entry = AudioSvcRow(row);
    if (entry.setter && entry.setter(entry.operation, &record) == 0) {
        SDK_LOG(3, "audio alarm data callback success\n");
        ConfigFileGetOps()->SetParam(kAudioSvcParamAlarmTime, &remote, sizeof remote);
    }
    cg_free(buffer);
    return 0;
}

int LoadBriskoAudioFileCb(const CCustomerConfig::Links& links, const Value& entity, int row) {
    if (!AudioSvcRowValid(row)) return 0;
    const Value& value = BriskoEntityValue(entity, AudioSvcRow(row).keyId);
    if (!value.isNull()) NotifyAudioFileCb(links, value, row);
    return 0;
}

// --- priorities, RTMP, update check, running parameters -----------------------

int LoadBriskoAudioPlayPriority(const CCustomerConfig::Links& links, const Value& entity, int row) {
    if (!AudioSvcRowValid(row)) return 0;
    SDK_LOG(3, "begin, arrIdx=%d\n", row);
    const Value& value = BriskoEntityValue(entity, AudioSvcRow(row).keyId);
    if (!value.isNull()) AudioSvcKeys(links, [&value](CBriskoServiceKeys& keys) { keys.AudioPlayPriority(value); });
    return 0;
}
int NotifyBriskoAudioPlayPriority(const CCustomerConfig::Links& links, const Value& value, int) {
    AudioSvcKeys(links, [&value](CBriskoServiceKeys& keys) { keys.AudioPlayPriority(value); });
    return 0;
}

int LoadBriskoRtmpAudioParams(const CCustomerConfig::Links& links, const Value& entity, int row) {
    if (!AudioSvcRowValid(row)) return 0;
    const Value& value = BriskoEntityValue(entity, AudioSvcRow(row).keyId);
    if (!value.isNull()) AudioSvcKeys(links, [&value](CBriskoServiceKeys& keys) { keys.RtmpAudioParams(value); });
    return 0;
}
int NotifyRtmpAudioParams(const CCustomerConfig::Links& links, const Value& value, int) {
    AudioSvcKeys(links, [&value](CBriskoServiceKeys& keys) { keys.RtmpAudioParams(value); });
    return 0;
}

int LoadBriskoUpdateCheckCb(const CCustomerConfig::Links& links, const Value& entity, int row) {
    if (!AudioSvcRowValid(row)) return 0;
    const Value& value = BriskoEntityValue(entity, AudioSvcRow(row).keyId);
    AudioSvcKeys(links, [&value](CBriskoServiceKeys& keys) { keys.UpdateCheck(value); });
    return 0;
}
int NotifyBriskoUpdateCheckCb(const CCustomerConfig::Links& links, const Value& value, int) {
    AudioSvcKeys(links, [&value](CBriskoServiceKeys& keys) { keys.UpdateCheck(value); });
    return 0;
}

// The value as the styled text the product and the running parameters get.
std::string AudioSvcStyled(const Value& value) { return value.toStyledString(); }

int LoadBriskoRunningParam(const CCustomerConfig::Links& links, const Value& entity, int row) {
    if (!AudioSvcRowValid(row)) return 0;
    const Value& value = BriskoEntityValue(entity, AudioSvcRow(row).keyId);
    if (value.isNull()) return 0;
    OnRunningParam(links, AudioSvcStyled(value).c_str());
    return 0;
}
int NotifyBriskoRunningParam(const CCustomerConfig::Links& links, const Value& value, int) {
    if (value.isNull()) return 0;
    OnRunningParam(links, AudioSvcStyled(value).c_str());
    return 0;
}

// --- key parameter ------------------------------------------------------------

// The key is a secret of the store: only its length reaches the log, and
// the copy is wiped once stored.
void AudioSvcStoreKeyPara(std::string* text) {
    ConfigFileGetOps()->SetParam(kAudioSvcParamKeyPara, text->c_str(), static_cast<int>(text->size() + 1));
    if (!text->empty()) Crypto::Core::SecureZero(&(*text)[0], text->size());
}

int LoadBriskoKeyParaCb(const CCustomerConfig::Links&, const Value& entity, int row) {
    if (!AudioSvcRowValid(row)) return 0;
    const Value* key = JsonFind(BriskoEntityValue(entity, AudioSvcRow(row).keyId), "key");
    if (!key || !key->isString()) return 0;
    std::string text = key->asString();
    SDK_LOG(3, "key para: (%zu bytes)\n", text.size());
    AudioSvcStoreKeyPara(&text);
    return 0;
}

int NotifyBriskoKeyParaCb(const CCustomerConfig::Links&, const Value& value, int) {
    const Value* key = JsonFind(value, "key");
    if (!key || !key->isString()) return 0;
    std::string text = key->asString();
    if (text.size() > kAudioSvcKeyParaMax) text.resize(kAudioSvcKeyParaMax);
    SDK_LOG(3, "key: (%zu bytes)\n", text.size());
    AudioSvcStoreKeyPara(&text);
    return 0;
}

// --- device parameters --------------------------------------------------------

void AudioSvcDeviceParam(const Value& value, int row) {
    if (value.isNull()) return;
    std::string text = AudioSvcStyled(value);
    SDK_LOG(3, ":%s\n", BriskoLoggable(text).c_str());
    const BriskoKeyEntry& entry = AudioSvcRow(row);
    if (entry.setter) entry.setter(entry.operation, &text[0]);
}

int LoadBriskoDeviceCommonParamCb(const CCustomerConfig::Links&, const Value& entity, int row) {
    if (!AudioSvcRowValid(row)) return 0;
    SDK_LOG(3, "begin, arrIdx=%d, key=%d\n", row, AudioSvcRow(row).keyId);
    AudioSvcDeviceParam(BriskoEntityValue(entity, AudioSvcRow(row).keyId), row);
    return 0;
}
int NotifyBriskoDeviceCommonParamCb(const CCustomerConfig::Links&, const Value& value, int row) {
    if (!AudioSvcRowValid(row)) return 0;
    AudioSvcDeviceParam(value, row);
    return 0;
}
int LoadBriskoDeviceParam(const CCustomerConfig::Links&, const Value& entity, int row) {
    if (!AudioSvcRowValid(row)) return 0;
    AudioSvcDeviceParam(BriskoEntityValue(entity, AudioSvcRow(row).keyId), row);
    return 0;
}
int NotifyBriskoDeviceParam(const CCustomerConfig::Links&, const Value& value, int row) {
    if (!AudioSvcRowValid(row)) return 0;
    AudioSvcDeviceParam(value, row);
    return 0;
}

// --- direct storage -----------------------------------------------------------

int NotifyDirectStorageParamCb(const CCustomerConfig::Links& links, const Value& value, int) {
    if (value.isNull()) return 0;
    int status = 0;
    if (BriskoIntMember(value, "status", &status)) {
        SDK_LOG(3, "status: %d\n", status);
        AudioSvcStoreInt(kAudioSvcParamRelayToken, status);
        if (status != -1) AudioSvcRunningByte(CloudSessionOr(links.cloud), kAudioSvcRunRelayToken, status == 1);
    }
    int check = 0;
    if (BriskoIntMember(value, "chkFile", &check)) {
        SDK_LOG(3, "chkFile: %d\n", check);
        if (check != -1) AudioSvcRunningByte(CloudSessionOr(links.cloud), kAudioSvcRunRawCheck, check == 1);
    }
    int speed = 0;
    if (BriskoIntMember(value, "uploadSpeed", &speed)) {
        SDK_LOG(3, "uploadSpeed: %d\n", speed);
        if (speed >= 0) AudioSvcRunningInt(CloudSessionOr(links.cloud), kAudioSvcRunDirectSpeed, speed);
    }
    return 0;
}

int LoadBriskoDirectStorageParamCb(const CCustomerConfig::Links& links, const Value& entity, int row) {
    if (!AudioSvcRowValid(row)) return 0;
    return NotifyDirectStorageParamCb(links, BriskoEntityValue(entity, AudioSvcRow(row).keyId), row);
}

// --- microSD recording ----------------------------------------------------------

int NotifySDCardRecordcb(const CCustomerConfig::Links& links, const Value& value, int) {
    const int mp4Dur = AudioSvcInt(value, "mp4Dur");
    const int rawDur = AudioSvcInt(value, "rawDur");
    const int deleteCount = AudioSvcInt(value, "deleteCount");
    const int sizeToDelete = AudioSvcInt(value, "sizeToDelete");
    const int fmt = AudioSvcInt(value, "fmt");
    SDK_LOG(3, "mp4Dur:%d rawDur:%d deleteCount:%d sizeToDelete:%d fmt:%d\n", mp4Dur, rawDur, deleteCount,
            sizeToDelete, fmt);
    if (const SDCardRecorderFace* recorder = links.recorder)
        recorder->set_record_params(mp4Dur, rawDur, sizeToDelete, deleteCount);
    if (fmt > 0) AudioSvcStoreInt(kAudioSvcParamRecordFormat, fmt);
    return 0;
}

int LoadBriskoSDCardRecordCb(const CCustomerConfig::Links& links, const Value& entity, int row) {
    if (!AudioSvcRowValid(row)) return 0;
    const Value& value = BriskoEntityValue(entity, AudioSvcRow(row).keyId);
    if (!value.isNull()) NotifySDCardRecordcb(links, value, row);
    return 0;
}

// --- car environment, third-event notice --------------------------------------

int NotifyBriskoCarEnvCb(const CCustomerConfig::Links&, const Value& value, int row) {
    if (!AudioSvcRowValid(row)) return 0;
    cc_car_env env{AudioSvcInt(value, "status"), AudioSvcInt(value, "position")};
    SDK_LOG(3, "status:%d position:%d\n", env.status, env.position);
    const BriskoKeyEntry& entry = AudioSvcRow(row);
    if (entry.setter) entry.setter(entry.operation, &env);
    return 0;
}

int LoadBriskoCarEnvCb(const CCustomerConfig::Links& links, const Value& entity, int row) {
    if (!AudioSvcRowValid(row)) return 0;
    SDK_LOG(3, "begin, arrIdx=%d\n", row);
    const Value& value = BriskoEntityValue(entity, AudioSvcRow(row).keyId);
    if (!value.isNull()) NotifyBriskoCarEnvCb(links, value, row);
    return 0;
}

int NotifyThirdEventAuth(const CCustomerConfig::Links& links, const Value&, int) {
    SDK_LOG(3, "begin\n");
    CloudSessionOr(links.cloud).set_running_config(kAudioSvcRunAuthNotice, nullptr, -1);
    return 0;
}

// --- rows ---------------------------------------------------------------------

BriskoKeyEntry AudioSvcDescribed(BriskoConfigKeyId key, int word, int bit, int feature, int param,
                                 BriskoSetter setter, int op, int defaultValue, BriskoLoadCb load,
                                 BriskoNotifyCb notify, BriskoApplyCb apply = nullptr,
                                 int defaultId = kBriskoNoDefaultId, BriskoDefaultValueCb defaultCb = nullptr) {
    return BriskoKeyEntry{key,    1,  word,      1u << bit,    feature, defaultId, param,
                          setter, op, defaultCb, defaultValue, load,    notify,    apply};
}

BriskoKeyEntry AudioSvcAlways(BriskoConfigKeyId key, int feature, int param, BriskoSetter setter, int op,
                              BriskoLoadCb load, BriskoNotifyCb notify) {
    return BriskoKeyEntry{key, 0, 0, 0, feature, kBriskoNoDefaultId, param, setter, op,
                          nullptr, -1, load, notify, nullptr};
}

}  // namespace

// --- the service keys ---------------------------------------------------------

BriskoServiceLinks BriskoServiceLinks::Of(const CCustomerConfig::Links& config) {
    BriskoServiceLinks links;
    links.setAudioPriority = config.setAudioPriority;
    links.setRtmpBufferMs = config.setRtmpBufferMs;
    links.startCheckUpdate = config.startUpdateCheck;
    const CloudSessionFace* cloud = config.cloud;
    links.uploadAppLog = [cloud] { UploadLogToServer(CloudSessionOr(cloud), 0, nullptr, 1); };
    links.registerFullLog = [cloud] { LogUploadRegisterFullCallback(CloudSessionOr(cloud)); };
    links.cloud = cloud;
    return links;
}

CBriskoServiceKeys::CBriskoServiceKeys(BriskoServiceLinks links) : m_links(std::move(links)) {}

void CBriskoServiceKeys::AudioPlayPriority(const Value& value) {
    static const char* const kNames[] = {"talk", "alarm", "iot", "broadcast", "appease", "schedule"};
    for (int i = 0; i < 6; ++i) {
        const int priority = AudioSvcInt(value, kNames[i]);
        if (priority > 0 && m_links.setAudioPriority) m_links.setAudioPriority(i + 1, priority);
    }
}

void CBriskoServiceKeys::RtmpAudioParams(const Value& value) {
    if (!info_check_device_feature(kAudioSvcFeatureRtmp)) return;
    const int buffer = AudioSvcInt(value, "buffer");
    if (buffer <= 0) return;
    if (m_links.setRtmpBufferMs) m_links.setRtmpBufferMs(buffer < kAudioSvcRtmpMinMs ? kAudioSvcRtmpMinMs : buffer);
}

void CBriskoServiceKeys::UpdateCheck(const Value& value) {
    int interval = 0;
    int wait = 0;
    if (!BriskoIntMember(value, "interval", &interval) || !BriskoIntMember(value, "wait", &wait)) return;
    SDK_LOG(3, "interval: %d\n", interval);
    SDK_LOG(3, "wait: %d\n", wait);
    AudioSvcStoreInt(kAudioSvcParamInterval, interval);
    AudioSvcStoreInt(kAudioSvcParamWait, wait);
    if (m_links.startCheckUpdate) m_links.startCheckUpdate();
}

void CBriskoServiceKeys::OnRunningParam(const char* text) {
    if (!text) return;
    SDK_LOG(3, ":%s\n", BriskoLoggable(text).c_str());
    Value value;
    if (!JsonParseText(text, std::strlen(text), &value) || !value.isObject()) return;

    const struct {
        const char* name;
        int type;
    } kSpans[] = {{"qosInterval", kAudioSvcRunQos},
                  {"excepInterval", kAudioSvcRunException},
                  {"streamInterval", kAudioSvcRunStream}};
    for (const auto& span : kSpans) {
        const int seconds = AudioSvcInt(value, span.name);
        if (seconds > 0) AudioSvcRunningInt(CloudSessionOr(m_links.cloud), span.type, seconds);
    }

    int until = AudioSvcInt(value, "upLoadLogUtcTime");
    if (until >= 1) {
        AudioSvcStoreInt(kAudioSvcParamUtcTime, until);
    } else {
        until = 0;
    }
    const int status = AudioSvcInt(value, "upLoadLogStatus");
    if (status >= 0) AudioSvcStoreInt(kAudioSvcParamUploadLog, status);
    if (status == 1) {
        sdk_log_set_level(1);
        if (m_links.registerFullLog) m_links.registerFullLog();
    }
    // Pull and push threads both get here: one test-and-set decides.
    const int64_t nowSeconds = Board::Clock::WallUs() / 1000000;
    if (AudioSvcInt(value, "uploadLogApp") == 1 && nowSeconds < until && !m_appLogStarted.exchange(true)) {
        SDK_LOG(3, "start upload app log\n");
        if (m_links.uploadAppLog) m_links.uploadAppLog();
    }

    const int maxFrameLen = AudioSvcInt(value, "maxFrameLen");
    const int stored = AudioSvcReadInt(kAudioSvcParamMaxFrameLen, -1);
    if (maxFrameLen >= 1 && maxFrameLen <= kAudioSvcMaxFrameLen) {
        if (maxFrameLen != stored) {
            AudioSvcStoreInt(kAudioSvcParamMaxFrameLen, maxFrameLen);
            AudioSvcRunningInt(CloudSessionOr(m_links.cloud), kAudioSvcRunMaxFrameLen, maxFrameLen);
        }
    } else if (stored != -1) {
        AudioSvcStoreInt(kAudioSvcParamMaxFrameLen, -1);
    }
}

void OnRunningParam(const CCustomerConfig::Links& links, const char* text) {
    AudioSvcKeys(links, [text](CBriskoServiceKeys& keys) { keys.OnRunningParam(text); });
}

int SpeakerVolumeDefaultValueCb(const CCustomerConfig::Links&, int* keyId, std::string* value, int row) {
    return AudioSvcVolumeDefault(keyId, value, row);
}
int DoorBellVolumeDefaultValueCb(const CCustomerConfig::Links&, int* keyId, std::string* value, int row) {
    return AudioSvcVolumeDefault(keyId, value, row);
}

std::vector<BriskoKeyEntry> BriskoAudioServiceKeys() {
    constexpr BriskoSetter kDevice = device_callback_call;
    constexpr BriskoSetter kVideo = device_video_call;
    constexpr BriskoSetter kAudio = device_audio_call;
    constexpr int kNo = kBriskoNoParam;
    constexpr int kNoOp = kBriskoNoOperation;
    constexpr int kNone = kBriskoFeatureNone;
    constexpr int kAlways = kBriskoFeatureAlways;
    return {
        AudioSvcDescribed(1017, 0, 27, 520, 65, kAudio, 4, -1, LoadBriskoVolumeCb, NotifyBriskoVolumeCb,
                          ApplyBriskoVolumeCb, 11, SpeakerVolumeDefaultValueCb),
        AudioSvcDescribed(1021, 1, 3, 579, 78, kAudio, 7, -1, LoadBriskoVolumeCb, NotifyBriskoVolumeCb,
                          ApplyBriskoVolumeCb, 65, DoorBellVolumeDefaultValueCb),
        AudioSvcDescribed(1012, 0, 25, 567, kAudioSvcParamSilentStart, kDevice, 60, -1, LoadBriskoSilentCb,
                          NotifyBriskoSilentCb, ApplyBriskoSilentCb),
        AudioSvcDescribed(1007, 3, 20, 643, kAudioSvcParamAlarmTime, kDevice, 120, -1, LoadBriskoAudioFileCb,
                          NotifyAudioFileCb),
        AudioSvcDescribed(1163, 4, 23, 259, kNo, nullptr, kNoOp, -1, LoadBriskoAudioPlayPriority,
                          NotifyBriskoAudioPlayPriority),
        AudioSvcDescribed(1092, 3, 4, kAudioSvcFeatureRtmp, kNo, nullptr, kNoOp, -1, LoadBriskoRtmpAudioParams,
                          NotifyRtmpAudioParams),
        AudioSvcDescribed(1040, 1, 17, kAlways, kAudioSvcParamInterval, nullptr, kNoOp, -1, LoadBriskoUpdateCheckCb,
                          NotifyBriskoUpdateCheckCb),
        AudioSvcAlways(1044, kAlways, kAudioSvcParamKeyPara, nullptr, kNoOp, LoadBriskoKeyParaCb,
                       NotifyBriskoKeyParaCb),
        AudioSvcAlways(1049, kNone, kNo, kVideo, 53, LoadBriskoDeviceCommonParamCb, NotifyBriskoDeviceCommonParamCb),
        AudioSvcAlways(1050, kNone, kNo, kVideo, 54, LoadBriskoDeviceCommonParamCb, NotifyBriskoDeviceCommonParamCb),
        AudioSvcAlways(1051, kNone, kNo, kVideo, 55, LoadBriskoDeviceCommonParamCb, NotifyBriskoDeviceCommonParamCb),
        AudioSvcAlways(1035, kNone, kNo, kDevice, 67, LoadBriskoDeviceParam, NotifyBriskoDeviceParam),
        AudioSvcAlways(1052, kNone, kAudioSvcParamUploadLog, nullptr, kNoOp, LoadBriskoRunningParam,
                       NotifyBriskoRunningParam),
        AudioSvcAlways(1066, kAlways, kAudioSvcParamRelayToken, nullptr, kNoOp, LoadBriskoDirectStorageParamCb,
                       NotifyDirectStorageParamCb),
        AudioSvcDescribed(1095, 3, 6, 260, kAudioSvcParamRecordFormat, nullptr, kNoOp, -1, LoadBriskoSDCardRecordCb,
                          NotifySDCardRecordcb),
        AudioSvcDescribed(1114, 3, 24, 629, kNo, kDevice, 130, 0, LoadBriskoCarEnvCb, NotifyBriskoCarEnvCb),
        AudioSvcDescribed(1155, 4, 20, 639, kNo, nullptr, kNoOp, -1, LoadBriskoIpaddrInfo, nullptr),
        AudioSvcAlways(1065, kNone, kNo, nullptr, kNoOp, nullptr, NotifyThirdEventAuth),
    };
}
