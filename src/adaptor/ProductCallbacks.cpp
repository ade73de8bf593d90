#include "src/adaptor/ProductCallbacks.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device/detect/AudioDetect.h"
#include "device/DeviceBox.h"
#include "device/face/FaceBoard.h"
#include "device/audio/IAudioEncoder.h"
#include "device/ptz/IPtz.h"
#include "device/detect/MotionTrack.h"
#include "device/network/Network.h"
#include "device/audio/Speaker.h"
#include "device/detect/VideoDetect.h"
#include "device/video/VideoInput.h"
#include "src/adaptor/SDKAdaptor.h"
#include "src/base/src/FactoryManager.h"
#include "src/base/src/Log.h"
#include "src/base/src/TestSeam.h"
#include "src/cg/board/clock.h"
#include "src/common/src/secure_zero.h"

namespace Adaptor {

namespace {

Device::IVideoInput* AdaptorVideoInput() { return Device::IVideoInput::Instance(0); }
Device::IMotionTrack* AdaptorMotionTrack() { return Device::Internal::CMotionTrack::Instance(0); }

// Copies with the caller's size limit; nothing for a null or empty buffer.
void ProductPut(char* text, int size, const char* value) {
    if (!text || size <= 0) return;
    std::snprintf(text, static_cast<size_t>(size), "%s", value);
}

// Setting types and their fixed default texts.
struct ProductDefault {
    int type;
    const char* text;
};
constexpr ProductDefault kProductDefaults[] = {
    {0, "3"},   {8, "3"},   {9, "3"},   {1, "2"},   {2, "0"},   {10, "0"},  {15, "0"},  {19, "0"},
    {20, "0"},  {21, "0"},  {22, "0"},  {31, "0"},  {33, "0"},  {41, "0"},  {42, "0"},  {44, "0"},
    {3, "1"},   {12, "1"},  {14, "1"},  {34, "1"},  {35, "1"},  {38, "1"},  {68, "1"},  {13, "50"},
    {17, "50"}, {18, "50"}, {16, "30"}, {39, "15"}, {45, "300"},
};

// The network service's record and the core's share one layout, field for
// field: byte 392 is the scan's "connected" mark (the core's `kind`), the
// flag at 393 the hidden mark, the two trailing numbers the signal and noise
// levels.
#define ADAPTOR_SAME_PLACE(core, entry)                                                  \
    static_assert(offsetof(CoreWifiInfo, core) == offsetof(Device::WifiEntry, entry) && \
                      sizeof(CoreWifiInfo::core) == sizeof(Device::WifiEntry::entry),   \
                  "the Wi-Fi records differ at " #core)
ADAPTOR_SAME_PLACE(bssid, bssid);
ADAPTOR_SAME_PLACE(ssid, ssid);
ADAPTOR_SAME_PLACE(password, password);
ADAPTOR_SAME_PLACE(signal, signal);
ADAPTOR_SAME_PLACE(security, mode);
ADAPTOR_SAME_PLACE(kind, connected);
ADAPTOR_SAME_PLACE(connected, hidden);
ADAPTOR_SAME_PLACE(value1, signalLevel);
ADAPTOR_SAME_PLACE(value2, noiseLevel);
#undef ADAPTOR_SAME_PLACE
static_assert(sizeof(CoreWifiInfo) == sizeof(Device::WifiEntry), "the Wi-Fi records differ in size");

// One record in the other form; its texts always end.
template <class To, class From>
To WifiRecordAs(const From& from) {
    To to;
    std::memcpy(&to, &from, sizeof to);
    to.bssid[sizeof to.bssid - 1] = 0;
    to.ssid[sizeof to.ssid - 1] = 0;
    to.password[sizeof to.password - 1] = 0;
    return to;
}

}  // namespace

// --- the device services behind the seam ------------------------------------

int IPendingDevices::PlayTips(int id) { return Device::ISpeaker::Instance(0)->PlayTips(id) ? 1 : 0; }
int IPendingDevices::PlayTipsRepeat(int id, int times) {
    return Device::ISpeaker::Instance(0)->PlayTipsRepeat(id, times) ? 1 : 0;
}
int IPendingDevices::PlayFile(const char* path) { return Device::ISpeaker::Instance(0)->PlayFile(path) ? 1 : 0; }
int IPendingDevices::StopSpeaker() { return Device::ISpeaker::Instance(0)->Stop() ? 1 : 0; }
bool IPendingDevices::SpeakerPlaying() { return Device::ISpeaker::Instance(0)->IsPlaying(); }
int IPendingDevices::PlayData(const void* data, int length) {
    return Device::ISpeaker::Instance(0)->PlayData(static_cast<const uint8_t*>(data), length) ? 1 : 0;
}
int IPendingDevices::TrackEnable(int on) { return AdaptorMotionTrack()->Enable(on); }
int IPendingDevices::TrackStart() { return AdaptorMotionTrack()->Start(); }
int IPendingDevices::TrackStop() { return AdaptorMotionTrack()->Stop(); }
int IPendingDevices::TrackStatus() { return AdaptorMotionTrack()->IsEnabled(); }
int IPendingDevices::TrackStayTime(int seconds) { return AdaptorMotionTrack()->SetStayTime(seconds); }
int IPendingDevices::SetNightMode(int mode) { return AdaptorVideoInput()->SetNightMode(mode); }
int IPendingDevices::SetAntiFlicker(int value) { return AdaptorVideoInput()->SetAntiFlicker(value); }
int IPendingDevices::Rotate(int value) { return AdaptorVideoInput()->Rotate(value); }
int IPendingDevices::SetPrivacyRegions(const void* regions, int count) {
    return AdaptorVideoInput()->SetPrivacyRegions(static_cast<const Device::PrivacyRegion*>(regions), count);
}
int IPendingDevices::ClearPrivacyRegions() { return AdaptorVideoInput()->ClearPrivacyRegions(); }
int IPendingDevices::SetBodyDetectRegions(int kind, const void* regions, int count) {
    return AdaptorVideoInput()->SetBodyDetectRegions(kind, static_cast<const Device::BodyDetectRegion*>(regions), count);
}
int IPendingDevices::SetBodyDetectStatus(int on) { return AdaptorVideoInput()->setBodyDetectStatus(on); }
int IPendingDevices::SetPayMentStatus(int value) { return AdaptorVideoInput()->setPayMentStatus(value); }
int IPendingDevices::SetPayMentTime(int seconds) { return AdaptorVideoInput()->setPayMentTime(seconds); }
int IPendingDevices::SetOffDutyStatus(int value) { return AdaptorVideoInput()->setOffDutyStatus(value); }
int IPendingDevices::SetOffDutyTime(int seconds) { return AdaptorVideoInput()->setOffDutyTime(seconds); }
int IPendingDevices::SetVideoParam(const char* json) { return AdaptorVideoInput()->setVideoParam(json); }
Device::INetwork& IPendingDevices::Network() const {
    return m_network ? *m_network : *Device::INetwork::Instance();
}
bool IPendingDevices::GetCurrentWifi(int* value, int* signal) {
    Device::WifiEntry entry{};
    Device::WifiClearEntry(entry);
    if (!Network().GetCurrentWifi(entry)) return false;
    // The record's first number field is its signal value.
    if (value) *value = entry.signal;
    if (signal) *signal = entry.signal;
    return true;
}
bool IPendingDevices::GetWifiList(CoreWifiInfo* list, int* count) {
    if (!count) return false;
    if (!list) return Network().GetWifiList(nullptr, *count);
    if (*count <= 0) {
        *count = 0;
        return true;
    }
    std::vector<Device::WifiEntry> found(static_cast<size_t>(*count));
    for (Device::WifiEntry& entry : found) Device::WifiClearEntry(entry);
    int filled = *count;
    const bool ok = Network().GetWifiList(found.data(), filled);
    if (filled < 0) filled = 0;
    if (filled > *count) filled = *count;
    for (int i = 0; ok && i < filled; ++i) list[i] = WifiRecordAs<CoreWifiInfo>(found[static_cast<size_t>(i)]);
    for (Device::WifiEntry& entry : found) Crypto::Core::SecureZero(entry.password, sizeof entry.password);
    *count = ok ? filled : 0;
    return ok;
}
bool IPendingDevices::SwitchWifi(const CoreWifiInfo& wifi) {
    Device::WifiEntry entry = WifiRecordAs<Device::WifiEntry>(wifi);
    const bool joined = Network().SwitchWifi(entry);
    Crypto::Core::SecureZero(entry.password, sizeof entry.password);
    return joined;
}
bool IPendingDevices::GetWifiSSID(std::string* ssid) {
    std::string name;
    if (!Network().GetWifiSSID(name)) return false;
    if (ssid) *ssid = name;
    return true;
}

// --- the object -----------------------------------------------------------------

CProductCallbacks& CProductCallbacks::Current() {
    if (CProductCallbacks* seam = Base::TestSeam<CProductCallbacks>::Current()) return *seam;
    static CProductCallbacks callbacks(SDKAdaptor::Instance());
    return callbacks;
}

ProductServices CProductCallbacks::DeviceServices() {
    static IPendingDevices pending;
    ProductServices services;
    services.faceBoard = Device::IFaceBoard::Instance();
    services.videoEncoder = Device::IVideoEncoder::Instance(0);
    services.audioEncoder = Device::IAudioEncoder::Instance(0);
    services.audioDetect = Device::IAudioDetect::Instance();
    services.videoDetect = Device::IVideoDetect::Instance();
    services.ptz = [] { return Base::Detail::GetComponent<Device::IPtz>("Device::IPtz"); };
    services.pending = &pending;
    return services;
}

CProductCallbacks::CProductCallbacks(SDKAdaptor& state, ProductServices services)
    : m_state(state), m_services(std::move(services)) {}

CProductCallbacks::CProductCallbacks(SDKAdaptor& state) : m_state(state), m_lazy(true) {}

const ProductServices& CProductCallbacks::Services() const {
    if (m_lazy) std::call_once(m_resolved, [this] { m_services = DeviceServices(); });
    return m_services;
}

bool CProductCallbacks::Config(const char* section, const char* key, std::string* value) const {
    Device::IDeviceBox* box = Device::IDeviceBox::Instance();
    char text[256] = {0};
    if (!box || !box->GetConfig(section, key, text, sizeof text)) return false;
    *value = text;
    return true;
}

bool CProductCallbacks::ConfigIs(const char* section, const char* key, const char* wanted) const {
    std::string value;
    return Config(section, key, &value) && value == wanted;
}

IPendingDevices& CProductCallbacks::Pending() const {
    static IPendingDevices standIn;
    const ProductServices& services = Services();
    return services.pending ? *services.pending : standIn;
}

// --- features and exceptions ------------------------------------------------------

int CProductCallbacks::FeatureCapacity(int type, char* text, int size) {
    BASE_LOG(3, "%s: line(%d), type:0x%x.\n", __FUNCTION__, __LINE__, type);
    if (type == 0) ProductPut(text, size, "31");
    return 0;
}

void CProductCallbacks::DescriptionText(char* text, int size) const {
    std::string audio, mainStream, secondStream;
    Config("USERINFO", "AudioEncode", &audio);
    Config("USERINFO", "MainStream", &mainStream);
    Config("DEVINFO", "SecondStream", &secondStream);
    BASE_LOG(3, "AudioEncode(%s)\n", audio.c_str());
    BASE_LOG(3, "MainStream(%s)\n", mainStream.c_str());
    BASE_LOG(3, "SecondStream(%s)\n", secondStream.c_str());
    std::string description = audio == "G711A" ? "audio=2" : "audio=0";
    description += mainStream == "h264" ? ",videomain=1" : mainStream == "h265" ? ",videomain=2" : ",videomain=0";
    description += secondStream == "1" ? ",videosub=1" : secondStream == "2" ? ",videosub=2" : ",videosub=0";
    ProductPut(text, size, description.c_str());
    BASE_LOG(3, "CC_DEFAULT_SETTING_TYPE_DESCRIPTION (%s) len(%d)\n", text && size > 0 ? text : "",
             static_cast<int>(description.size()));
}

int CProductCallbacks::FeatureDefault(int type, char* text, int size) {
    BASE_LOG(3, "%s: line(%d), type:0x%x.\n", __FUNCTION__, __LINE__, type);
    for (const ProductDefault& entry : kProductDefaults) {
        if (entry.type == type) {
            ProductPut(text, size, entry.text);
            return 0;
        }
    }
    std::string value;
    switch (type) {
    case 5:
        ProductPut(text, size, ConfigIs("USERINFO", "DetecAudio", "On") ? "1" : "0");
        break;
    case 7:
        ProductPut(text, size, ConfigIs("DEFAULTINFO", "DefaultPeopleDetect", "0") ? "0" : "1");
        break;
    case 11:
        ProductPut(text, size, std::to_string(m_state.m_normalVolume.load()).c_str());
        break;
    case 23:
        ProductPut(text, size, Config("DEFAULTINFO", "DefaultSDRecodeMode", &value) ? value.c_str() : "3:2");
        break;
    case 24:
        ProductPut(text, size, ConfigIs("USERINFO", "1080P", "On") ? "1920x1080-640x360" : "1280x720-640x360");
        break;
    case 29:
        ProductPut(text, size, ConfigIs("DEFAULTINFO", "DefaultTimeOsd", "1") ? "1" : "0");
        break;
    case 30: {
        int32_t angles[6] = {0};
        Device::IDeviceBox* box = Device::IDeviceBox::Instance();
        if (box && box->GetLensAngle(&angles[0], &angles[1], &angles[2], &angles[3], &angles[4], &angles[5])) {
            char formatted[96];
            std::snprintf(formatted, sizeof formatted, "%d:%d:%d:%d:%d:%d", angles[0], angles[1], angles[2],
                          angles[3], angles[4], angles[5]);
            ProductPut(text, size, formatted);
            BASE_LOG(3, "%s: line(%d), des:%s\n", __FUNCTION__, __LINE__, formatted);
        }
        break;
    }
    case 37:
        DescriptionText(text, size);
        break;
    case 40:
        ProductPut(text, size,
                   Config("USERINFO", "AcoustoOpticAlarmFeature", &value) ? value.c_str() : "1");
        break;
    case 48:
        ProductPut(text, size, ConfigIs("DEFAULTINFO", "DefaultStaticFrame", "1") ? "1" : "0");
        break;
    case 60:
        if (ConfigIs("USERINFO", "FullColorNight", "On")) ProductPut(text, size, "2");
        break;
    default:
        ProductPut(text, size, "");
        break;
    }
    return 0;
}

int CProductCallbacks::RunningException(int type) {
    switch (type) {
    case 13:
        BASE_LOG(3, "running excep no viode\n");
        break;
    case 14:
        BASE_LOG(3, "running excep no audio\n");
        break;
    case 15:
        BASE_LOG(3, "running excep large frame !!!\n");
        break;
    case 16:
        BASE_LOG(3, "running excep unsync\n");
        break;
    default:
        BASE_LOG(3, "cmd[%d] not legality\n", type);
        break;
    }
    return 0;
}

void FillProductCallbacks(cc_product_callbacks& table) {
    table.cc_product_device_cb = &cc_product_device_cb;
    table.cc_product_video_cb = &cc_product_video_cb;
    table.cc_product_audio_cb = &cc_product_audio_cb;
    table.cc_product_get_feature_default_value_cb = &cc_product_get_feature_default_value_cb;
    table.cc_product_get_feature_capacity_cb = &cc_product_get_feature_capacity_cb;
    table.cc_running_exception_cb1 = &cc_running_exception_cb1;
    table.cc_product_server_status_cb = &cc_product_server_status_cb;
    table.cc_product_network_cb = &cc_product_network_cb;
    table.cc_product_ptz_cb = &cc_product_ptz_cb;
}

}  // namespace Adaptor

int cc_product_device_cb(int op, void* arg, void*) {
    // The time is asked for by every log line: answered without the object,
    // whose first making may log.
    if (op == 64 && arg) {
        const int64_t now = Board::Clock::WallMs();
        std::memcpy(arg, &now, sizeof now);
        return 0;
    }
    return Adaptor::CProductCallbacks::Current().Device(op, arg);
}
int cc_product_video_cb(int op, void* arg) { return Adaptor::CProductCallbacks::Current().Video(op, arg); }
int cc_product_audio_cb(int op, void* arg) { return Adaptor::CProductCallbacks::Current().Audio(op, arg); }
int cc_product_get_feature_default_value_cb(int type, char* text, int size) {
    return Adaptor::CProductCallbacks::Current().FeatureDefault(type, text, size);
}
int cc_product_get_feature_capacity_cb(int type, char* text, int size) {
    return Adaptor::CProductCallbacks::Current().FeatureCapacity(type, text, size);
}
int cc_running_exception_cb1(int type) { return Adaptor::CProductCallbacks::Current().RunningException(type); }
