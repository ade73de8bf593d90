// The product callbacks the camera core calls for device, video and audio
// operations, feature defaults, running exceptions and the pan-tilt head
// (words 0, 1, 2, 5, 6, 12 and 13 of cc_product_callbacks). Each logs the request, calls the device
// service that does the work and returns; records are those of
// sdk/api/cc_product_records.h.
//
// Results: 0 unless an operation says otherwise (unhandled codes log
// "cmd[%d] not legality" and answer 0); -1 for a record the operation needs
// that is missing, or a snapshot that cannot be given. The shared values
// (LED switch state, push switches, private mode, talk state, volumes) are
// the adaptor's atomics; the overlay collectors are this object's.
#pragma once

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>

#include "device/video/IVideoEncoder.h"
#include "sdk/api/cc_api.h"

class SDKAdaptor;

namespace Device {
class IAudioDetect;
class IAudioEncoder;
class IFaceBoard;
class INetwork;
class IPtz;
class IVideoDetect;
}  // namespace Device

namespace Adaptor {

// Device services the callbacks call through one seam: the speaker, the
// motion track switch, the video input and the network service's Wi-Fi
// (the defaults forward to the device's own, turning the network's records
// into the core's). Tests record instead.
class IPendingDevices {
public:
    // network: the Wi-Fi service to use; null is the device's own.
    explicit IPendingDevices(Device::INetwork* network = nullptr) : m_network(network) {}
    virtual ~IPendingDevices() = default;

    virtual int PlayTips(int id);
    virtual int PlayTipsRepeat(int id, int times);
    virtual int PlayFile(const char* path);
    virtual int StopSpeaker();
    virtual bool SpeakerPlaying();
    // (null, 0) ends talk playback.
    virtual int PlayData(const void* data, int length);

    virtual int TrackEnable(int on);
    virtual int TrackStart();
    virtual int TrackStop();
    // Non-zero while tracking is switched on.
    virtual int TrackStatus();
    virtual int TrackStayTime(int seconds);

    virtual int SetNightMode(int mode);
    virtual int SetAntiFlicker(int value);
    virtual int Rotate(int value);
    virtual int SetPrivacyRegions(const void* regions, int count);
    virtual int ClearPrivacyRegions();
    // kind 1 payment, 2 off duty, 3 people.
    virtual int SetBodyDetectRegions(int kind, const void* regions, int count);
    virtual int SetBodyDetectStatus(int on);
    virtual int SetPayMentStatus(int value);
    virtual int SetPayMentTime(int seconds);
    virtual int SetOffDutyStatus(int value);
    virtual int SetOffDutyTime(int seconds);
    virtual int SetVideoParam(const char* json);

    // The first number field and the signal of the current Wi-Fi record;
    // false without one.
    virtual bool GetCurrentWifi(int* value, int* signal);
    // Networks in range: with a null list the count into *count; else at
    // most *count records, *count set to the number written. False on failure.
    virtual bool GetWifiList(CoreWifiInfo* list, int* count);
    // Joins the network (name, password, security mode, flag byte).
    virtual bool SwitchWifi(const CoreWifiInfo& wifi);
    // The name of the network joined; false without one.
    virtual bool GetWifiSSID(std::string* ssid);

private:
    Device::INetwork& Network() const;

    Device::INetwork* m_network;
};

// The services the callbacks call; a null pointer is a service the device
// lacks (its operations do nothing). The device box is always
// Device::IDeviceBox::Instance().
struct ProductServices {
    Device::IFaceBoard* faceBoard = nullptr;
    Device::IVideoEncoder* videoEncoder = nullptr;
    Device::IAudioEncoder* audioEncoder = nullptr;
    Device::IAudioDetect* audioDetect = nullptr;
    Device::IVideoDetect* videoDetect = nullptr;
    std::function<std::shared_ptr<Device::IPtz>()> ptz;
    IPendingDevices* pending = nullptr;
};

class CProductCallbacks {
public:
    // The product's own (SDKAdaptor::Instance() and the device's services),
    // or the object of a living Base::TestSeam<CProductCallbacks>.
    static CProductCallbacks& Current();
    static ProductServices DeviceServices();

    CProductCallbacks(SDKAdaptor& state, ProductServices services);
    // The product's: the device's services are looked up on first use,
    // never while the object is made (their making logs, and every log line
    // asks device operation 64 for the time).
    explicit CProductCallbacks(SDKAdaptor& state);

    int Device(int op, void* arg);
    int Video(int op, void* arg);
    int Audio(int op, void* arg);
    int FeatureDefault(int type, char* text, int size);
    int FeatureCapacity(int type, char* text, int size);
    int RunningException(int type);
    // The core's connection reports (0 registered, 1 registration failed,
    // 2 offline, 3 online, 4 removed from the account, 5, 6); 0.
    int ServerStatus(int status);
    // Notice handlers of registration and the reset key (name, data, size);
    // 0 (the access-point handler -1 when the Wi-Fi join fails).
    int QrcodeSet(const void* data, int size);
    int Apmode(const void* data, int size);
    int WPSmode(const void* data, int size);
    int QrcodeReset(const void* data, int size);
    int FactoryRestore();
    // Notice handlers of detections, device signals and the card
    // (DetectNotices.cpp); each 0 (the panorama's last piece -1 without a
    // pan-tilt head). Payloads of a detection notice other than a
    // Manager::DetectInfo are ignored.
    int Detect(const void* data, int size);
    int BodyDetect(const void* data, int size);
    int PtzDetect(const void* data, int size);
    int Pano(const void* data, int size);
    int GetDst();
    int WiredNetworkDetect(const void* data, int size);
    int KeyEvent(const void* data, int size);
    int Hotplug(const void* data, int size);
    // Network operations 0 to 11; -1 for the others and for most that
    // only act (the core's expectation).
    int Network(int op, void* arg);
    // Pan-tilt operations 0 to 12 (PtzCallback.cpp): 0; -1 without a head,
    // for a missing record and for a refused panorama angle.
    int Ptz(int op, void* arg);
    // Removes the account and Wi-Fi files of the config dir (and the name
    // overlay files of a GBK-font product) through the file layer.
    void RemoveConfigFiles();

    // Resolution bits of overlay bitmaps received and not yet applied.
    int NameBits() const { return m_nameBits.load(); }
    int LogoBits() const { return m_logoBits.load(); }

private:
    bool Config(const char* section, const char* key, std::string* value) const;
    bool ConfigIs(const char* section, const char* key, const char* wanted) const;
    IPendingDevices& Pending() const;
    const ProductServices& Services() const;

    int DeviceAcoustoOptic(int32_t* value);
    int DeviceDeviceAlarm(int32_t* value);
    void DevicePrivateMode(int value);
    void DeviceDefenceAlarm(const void* arg);
    void DeviceRegionHack(const void* arg);
    void DeviceAiRegion(const void* arg);
    int DeviceSnapshot(void* arg);
    void DeviceSetTime(int64_t ms);
    void DeviceMtu(int size);
    int DeviceResource(const char* name, void* arg);

    void VideoRegions(const void* arg);
    void VideoBitmap(const void* arg, bool logo);
    void VideoLocation(const void* arg, bool logo);
    void VideoNameList(const void* arg);
    void VideoEncodeParam(void* arg);
    void Refresh(int command);

    int AudioVolume(int value);
    void AudioTalkStart();

    void DescriptionText(char* text, int size) const;
    void StatusRemoved();
    int NetworkWifiList(void* arg);
    int NetworkSwitch(void* arg);
    void NetworkChannels(void* arg);
    void NetworkWps();
    void NetworkWired(int bound);
    void RemoveFiles(std::initializer_list<const char*> names);
    void RegisteredAtOnce();
    void RegistrationFailed(bool prompt);
    int EventPicture(cc_event_attribute& record, Base::CPacket& packet);

    SDKAdaptor& m_state;
    mutable ProductServices m_services;
    mutable std::once_flag m_resolved;
    bool m_lazy = false;
    std::atomic<int> m_nameBits{0};
    std::atomic<int> m_logoBits{0};
    std::mutex m_locationMutex;  // the two location records
    Device::OsdLocation m_nameLocation{};
    Device::OsdLocation m_logoLocation{};
};

// The text of a notice: up to its first zero, never read past its size;
// "" for no data.
std::string NoticeText(const void* data, int size);

// The record kind of a mounted card's status: 2 when the camera records
// MP4 files, else 1 (raw files).
int CardRecordKind();

// Puts the callbacks into their words of the table (0 to 6, 12, 13).
void FillProductCallbacks(cc_product_callbacks& table);

}  // namespace Adaptor

// The table's callbacks: each goes to CProductCallbacks::Current().
int cc_product_device_cb(int op, void* arg, void* user);
int cc_product_video_cb(int op, void* arg);
int cc_product_audio_cb(int op, void* arg);
int cc_product_get_feature_default_value_cb(int type, char* text, int size);
int cc_product_get_feature_capacity_cb(int type, char* text, int size);
int cc_running_exception_cb1(int type);
int cc_product_server_status_cb(int status);
int cc_product_network_cb(int op, void* arg);
int cc_product_ptz_cb(int op, void* arg);

// The adaptor's notice handlers ("QrcodeSet", "APModeSet", "WPSModeSet",
// "QrcodeReset", "OnFactoryRestore").
int QrcodeSetCallback(const char* name, const void* data, int size);
int ApmodeCallback(const char* name, const void* data, int size);
int WPSmodeCallback(const char* name, const void* data, int size);
int QrcodeResetCallback(const char* name, const void* data, int size);
int FactoryRestoreCallback(const char* name, const void* data, int size);
// "Detect", "bodyDetect", "ptzStatus", "PanoPicture", "getDst",
// "WiredNetworkDetect", "KeyEvent" and "Hotplug".
int DetectCallback(const char* name, const void* data, int size);
int BodyDetectCallback(const char* name, const void* data, int size);
int PtzDetectCallback(const char* name, const void* data, int size);
int PanoCallback(const char* name, const void* data, int size);
int GetDstCallback(const char* name, const void* data, int size);
int WiredNetworkDetectCallback(const char* name, const void* data, int size);
int KeyEventCallback(const char* name, const void* data, int size);
int OnHotplug(const char* name, const void* data, int size);
// The configuration removal of the account reset and the removal from the
// account.
void removeConfigFile();
