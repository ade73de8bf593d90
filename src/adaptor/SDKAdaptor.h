// The adaptor to the camera core: gives the core its start values, the
// device description, the feature lists and the product callback table,
// starts and stops it, hands it every encoded frame (FrameHandoff) and runs
// two small threads: "sdkAdaptor" (microSD report, LED on a failed
// connection, page-cache drop) and, with a pan-tilt head, "private_proc"
// (privacy requests of the core).
//
// Results: 1 for success as the application component expects; Stop
// returns 1 when not started. The integer flags are single words shared
// without a lock between the adaptor's threads, the notice handlers and
// the core's callback threads (one writer each).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/api/cc_api.h"
#include "src/adaptor/CoreFace.h"
#include "src/base/src/LoopThread.h"

namespace Device {
class IVideoDetect;
}
namespace Adaptor {
class CFrameHandoff;
}
namespace Media {
class IMediaStream;
}

class SDKAdaptor : public Base::CLoopThread {
public:
    // What the adaptor asks of the device besides the registry's
    // components; the product's are RealLinks(), tests record instead.
    struct Links {
        std::function<int(int on)> ledSwitch;        // face board Switch
        std::function<int(int state)> ledState;      // face board SetLedState
        std::function<int()> qrcodeKey;              // face board RequestQrcodeKey
        std::function<void(int mode)> nightMode;     // day/night of the video input
        std::function<void()> ptzHome;               // pan-tilt head home
        std::function<int()> volume;                 // normal speaker volume
        std::function<std::string()> mac;            // the device's MAC text
        std::function<void(bool on)> localNetCheck;  // the local-network check
        std::function<void()> videoStop;             // the video encoder's Stop
        std::function<int()> cardState;              // microSD state 1..3, else nothing
        std::function<int()> privacy0;               // pan-tilt SetPrivacy(0)
        std::function<int()> privacy1;               // pan-tilt SetPrivacy(1)
        std::function<Device::IVideoDetect*()> detectHub;  // the no-motion status's source
    };
    static Links RealLinks();

    // Fills product-table words a later part of the program serves (the
    // storage and upgrade words); run by every SetCallback in the order
    // added.
    using TableFiller = void (*)(cc_product_callbacks& table);
    static void AddTableFiller(TableFiller filler);

    // The program's adaptor, over the core face its component library was
    // given (CloudApp.cpp).
    static SDKAdaptor& Instance();
    SDKAdaptor(Links links, Adaptor::CoreFace core);
    ~SDKAdaptor() override;

    void SetModuleId(const char* moduleId);
    void SetVersion(const char* version);
    void SetSecret(const char* secret);
    std::string ModuleId() const;
    std::string Version() const;

    int Start();
    int Stop();
    // Logs and returns 1.
    int Reset();
    // A SIM card came: the network changed; event 72. 1 when the core took it.
    int LedChangeByInsertSim();

    // Start's configuration steps.
    void Init();
    void SetDeviceInfo();
    void SetCapacity();
    void SetCallback();

    void StartStreamListener();
    void StopStreamListener();

    bool Started() const { return m_started.load(); }
    // Names of the notices subscribed now, in the order taken.
    std::vector<std::string> SubscribedNotices() const;
    // Whether the no-motion status listener is on the detection hub.
    bool StaticListening() const { return m_staticHandle != 0; }
    // Passes the loop thread has made since construction.
    int Passes() const { return m_passes.load(); }
    const cc_product_callbacks& Table() const { return m_table; }
    // The camera core this adaptor drives.
    const Adaptor::CoreFace& Core() const { return m_core; }

    // Shared flags (see the header's opening).
    std::atomic<int> m_running{0};
    std::atomic<int> m_resetting{0};
    std::atomic<int> m_connecting{0};
    std::atomic<int> m_serverStatus{0};      // 0 none, 2 offline, 3 online
    std::atomic<int> m_privacyRequest{2};    // 0 off, 1 on, 2 nothing pending
    std::atomic<int> m_stopRegister{0};
    std::atomic<int> m_connectionState{-1};  // -1 not yet online, 0 offline, 1 online
    std::atomic<int> m_cardReported{0};
    // Values the product callbacks and the notice handlers share.
    std::atomic<int> m_ledSwitchState{2};  // 0 or 1 from the core, 2 after a QR reset
    std::atomic<int> m_normalVolume{0};    // the speaker's volume at Start
    std::atomic<int> m_alarmVolume{0};
    std::atomic<int> m_talkState{0};       // 1 while the phone talks
    std::atomic<int> m_motionPush{1};      // detections reach the core while 1
    std::atomic<int> m_soundPush{1};
    std::atomic<int> m_regionHackPush{0};
    std::atomic<int> m_privateMode{0};
    std::atomic<int> m_panoramaRunning{0};
    std::atomic<int> m_justRegistered{0};  // registered, not yet online since
    // The local-network check on or off (nothing without the link).
    void CheckLocalNet(bool on) {
        if (m_links.localNetCheck) m_links.localNetCheck(on);
    }

protected:
    void ThreadProc() override;

private:
    class CPrivacyThread;
    struct Subscription {
        const char* name;
        int handle;
    };

    bool UserOn(const char* key) const;
    bool DevValue(const char* key, const char* value) const;
    bool Config(const char* section, const char* key, std::string* value) const;
    void RestoreCloudIni();
    void Subscribe();
    void Unsubscribe();
    void ReportCard(bool apmodePlay);
    void PrivacyPass();

    Links m_links;
    const Adaptor::CoreFace m_core;
    // Frames and pictures on their way to m_core; shared with the stream
    // callbacks while the listener runs.
    std::shared_ptr<const Adaptor::CFrameHandoff> m_handoff;
    mutable std::mutex m_mutex;  // the strings
    std::string m_moduleId;
    std::string m_version;
    std::string m_secret;  // never logged

    std::atomic<bool> m_started{false};
    bool m_initFailed = false;
    cc_product_callbacks m_table{};
    std::vector<Subscription> m_subscriptions;
    std::shared_ptr<Media::IMediaStream> m_snapstream;
    int m_snapHandle = 0;
    int m_hotplugHandle = 0;
    Device::IVideoDetect* m_staticHub = nullptr;
    int m_staticHandle = 0;
    std::unique_ptr<unsigned char[]> m_detectPicture;
    std::unique_ptr<unsigned char[]> m_detectPicture2;
    std::unique_ptr<CPrivacyThread> m_privacy;
    std::atomic<int> m_passes{0};
};
