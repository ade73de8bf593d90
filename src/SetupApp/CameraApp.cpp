#include "src/SetupApp/CameraApp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "device/DeviceBox.h"
#include "device/audio/Speaker.h"
#include "src/SetupApp/FactoryService.h"
#include "src/SetupApp/LocalServer.h"
#include "src/SetupApp/SetupApp.h"
#include "src/adaptor/ICloudApp.h"
#include "src/base/src/BlockingQueue.h"
#include "src/base/src/FactoryManager.h"
#include "src/base/src/Function.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/manager/ConfigManager.h"
#include "src/manager/DetectManager.h"
#include "bases/bus/NoticeManager.h"
#include "bases/bus/Notices.h"
#include "src/manager/WorkLogManager.h"
#include "src/media/Media.h"

namespace Quennaris {
namespace {

enum : intptr_t { kMsgLoopQuit = 1, kMsgReset = 2 };

constexpr const char kConfigManagerKey[] = "Manager::IConfigManager";
constexpr const char kMediaKey[] = "Media::IMedia";
constexpr const char kClientManagerKey[] = "Iot::IClientManager";
// The protocol component's registry key is its type name.
constexpr const char kProtocolKey[] = "N10ZudovOzodi9TProtocolILi3EEE";
constexpr const char kStartCountVariable[] = "ORVIK_START_COUNT";
constexpr int64_t kWelcomeDelayUs = 2000000;

// The seven notices, in the order they are attached.
constexpr const char* kAppNotices[7] = {
    Manager::Notice::QrcodeReset, Manager::Notice::QrcodeSet,   Manager::Notice::QrcodeSetData,
    Manager::Notice::APModeSet,   Manager::Notice::ConfigReset, Manager::Notice::DeviceNetChg,
    Manager::Notice::FactoryReset};
// Detached in this order: indices into kAppNotices.
constexpr int kAppDetachOrder[7] = {5, 4, 2, 1, 3, 0, 6};

std::shared_ptr<CloudApp::ICloudApp> AppComponent() {
    return Base::Detail::GetComponent<CloudApp::ICloudApp>(CloudApp::kCloudAppKey);
}

// Components whose interfaces this build does not carry: a registered one
// is reported, an absent one skipped.
void AppOpaqueStep(const char* key, const char* what) {
    Base::Detail::CFactoryManager* fm =
        Base::Detail::CFactoryManagerHolder::Instance().GetFactoryManager();
    if (fm && fm->GetFactory(key)) {
        BASE_LOG(7, "%s component(%s): registered but not driven by this build\n", what, key);
    } else {
        BASE_LOG(3, "%s component(%s): absent, skipped\n", what, key);
    }
}

}  // namespace

class CCameraApp::Impl {
public:
    int NoticeCallback(const char* name, const void* data, int size);

    Base::CBlockingQueue queue;
    int handles[7] = {};
};

int CCameraApp::Impl::NoticeCallback(const char* name, const void* data, int size) {
    if (!name) return 0;
    auto app = AppComponent();
    if (std::strcmp(name, Manager::Notice::QrcodeReset) == 0) {
        BASE_LOG(3, "1 notice(%s)\n", name);
        // Only the pointer is tested: some publishers pass a flag in it.
        if (!data) queue.Push(kMsgReset);
        FactoryService::StopServers();
        if (!data && app) app->QrcodeReset();
    } else if (std::strcmp(name, Manager::Notice::QrcodeSet) == 0) {
        BASE_LOG(3, "2 notice(%s)\n", name);
        if (data && size > 0) {
            const char* text = static_cast<const char*>(data);
            std::string code(text, strnlen(text, static_cast<size_t>(size)));
            if (!code.empty()) {
                if (app) app->QrcodeSet(code.c_str());
                SetupApp::SetupByText(code.c_str());
            }
        }
    } else if (std::strcmp(name, Manager::Notice::QrcodeSetData) == 0) {
        BASE_LOG(3, "3 notice(%s)\n", name);
        SetupApp::SetupByCode(data, size);
    } else if (std::strcmp(name, Manager::Notice::DeviceNetChg) == 0) {
        BASE_LOG(3, "4 notice(%s)\n", name);
    } else if (std::strcmp(name, Manager::Notice::ConfigReset) == 0) {
        BASE_LOG(3, "notice(%s)\n", name);
        auto config = Base::Detail::GetComponent<Manager::IConfigManager>(kConfigManagerKey);
        if (config) config->Restore();
    } else if (std::strcmp(name, Manager::Notice::FactoryReset) == 0) {
        BASE_LOG(3, "notice(%s)\n", name);
        SetupApp::FactoryReset(0);
    }
    return 0;
}

CCameraApp& CCameraApp::Instance() {
    static CCameraApp app;
    return app;
}

CCameraApp::CCameraApp() : m_impl(new Impl) {
    BASE_LOG(2, "tracepoint\n");
    Manager::INoticeManager* bus = Manager::INoticeManager::Instance();
    for (int i = 0; i < 7; ++i) {
        bus->Attach(kAppNotices[i],
                    Manager::INoticeManager::Handler(Base::Bind(&Impl::NoticeCallback, m_impl)),
                    &m_impl->handles[i]);
    }
}

CCameraApp::~CCameraApp() {
    Manager::INoticeManager* bus = Manager::INoticeManager::Instance();
    for (int i : kAppDetachOrder) bus->Detach(kAppNotices[i], m_impl->handles[i]);
    BASE_LOG(2, "tracepoint\n");
    delete m_impl;
}

void CCameraApp::Config(const CameraAppConfig& config) {
    BASE_LOG(2, "tracepoint\n");
    auto app = AppComponent();
    if (!app) return;
    app->Config(config);
    FactoryService::SetProductKey(config.keyId, config.secret);
    FactoryService::SetVersion(config.version);
}

void CCameraApp::LoopRun() {
    BASE_LOG(3, "CCameraApp::loop(): entering loop!\n");
    BASE_LOG(2, "tracepoint\n");
    std::shared_ptr<CloudApp::ICloudApp> app = AppComponent();

    BASE_LOG(3, "start component(device box)\n");
    Device::IDeviceBox::Instance()->Start();

    BASE_LOG(2, "tracepoint\n");
    auto config = Base::Detail::GetComponent<Manager::IConfigManager>(kConfigManagerKey);
    if (config) {
        BASE_LOG(3, "start component(%s)\n", kConfigManagerKey);
        config->Start();
    }

    BASE_LOG(2, "tracepoint\n");
    auto detect = Base::Detail::GetComponent<Manager::IDetectManager>(Manager::kDetectManagerKey);
    if (detect) {
        BASE_LOG(3, "start component(%s)\n", Manager::kDetectManagerKey);
        detect->Start();
    }

    BASE_LOG(2, "tracepoint\n");
    AppOpaqueStep(kProtocolKey, "start");
    AppOpaqueStep(kClientManagerKey, "start");
    auto media = Base::Detail::GetComponent<Media::IMedia>(kMediaKey);
    if (media) {
        BASE_LOG(3, "start component(%s)\n", kMediaKey);
        media->Start();
    } else {
        AppOpaqueStep(kMediaKey, "start");
    }

    BASE_LOG(2, "tracepoint\n");
    if (app) {
        BASE_LOG(3, "start component(%s)\n", CloudApp::kCloudAppKey);
        app->Start();
    }

    BASE_LOG(2, "tracepoint\n");
    SetupApp::Start();

    BASE_LOG(2, "tracepoint\n");
    BASE_LOG(3, "start component(local server)\n");
    LocalServer::Instance().start();

    // The protocol component's worker would start here; it is never
    // registered in this program.

    const char* countText = std::getenv(kStartCountVariable);
    const int startCount = countText ? std::atoi(countText) : 0;
    BASE_LOG(3, "Orvik start count = %d\n", startCount);
    if (startCount == 1) {
        Board::Clock::SleepUs(kWelcomeDelayUs);
        Device::ISpeaker::Instance(0)->PlayTips(1);
    } else if (startCount > 1) {
        Manager::IWorkLogManager::Instance(1)->WriteWorkLog(11, "dsts", "launch", "exp,cnt_%d",
                                                            startCount);
    }

    for (;;) {
        intptr_t message = m_impl->queue.Pop(0);
        BASE_LOG(3, "message recieved! msgtype(%d) errno(%d)\n", static_cast<int>(message), errno);
        if (message == kMsgLoopQuit) break;
        if (message == kMsgReset && app) app->Reset();
    }

    BASE_LOG(3, "loop exiting\n");
    BASE_LOG(3, "stop component(local server)\n");
    LocalServer::Instance().stop();
    SetupApp::Stop();
    if (app) {
        BASE_LOG(3, "stop component(%s)\n", CloudApp::kCloudAppKey);
        app->Stop();
    }
    if (media) {
        BASE_LOG(3, "stop component(%s)\n", kMediaKey);
        media->Stop();
    } else {
        AppOpaqueStep(kMediaKey, "stop");
    }
    AppOpaqueStep(kProtocolKey, "stop");
    AppOpaqueStep(kClientManagerKey, "stop");
    detect = Base::Detail::GetComponent<Manager::IDetectManager>(Manager::kDetectManagerKey);
    if (detect) {
        BASE_LOG(3, "stop component(%s)\n", Manager::kDetectManagerKey);
        detect->Stop();
    }
    config = Base::Detail::GetComponent<Manager::IConfigManager>(kConfigManagerKey);
    if (config) {
        BASE_LOG(3, "stop component(%s)\n", kConfigManagerKey);
        config->Stop();
    }
    BASE_LOG(3, "stop component(device box)\n");
    Device::IDeviceBox::Instance()->Stop();
    BASE_LOG(3, "loop exited!\n");
}

void CCameraApp::LoopExit() {
    BASE_LOG(2, "tracepoint\n");
    m_impl->queue.Push(kMsgLoopQuit);
}

int CCameraApp::LedChangeByInsertSim() {
    auto app = AppComponent();
    return app ? app->LedChangeByInsertSim() : 1;
}

namespace {

template <class Call>
int AppForward(Call call) {
    BASE_LOG(2, "tracepoint\n");
    auto app = AppComponent();
    int result = app ? call(*app) : 0;
    BASE_LOG(2, "tracepoint\n");
    return result;
}

}  // namespace

int CCameraApp::SetupRegisterInfo(const char* info) {
    return AppForward([&](CloudApp::ICloudApp& a) { return a.SetupRegisterInfo(info); });
}
int CCameraApp::SetupById(const char* id) {
    return AppForward([&](CloudApp::ICloudApp& a) { return a.SetupById(id); });
}
int CCameraApp::Unsetup() {
    return AppForward([](CloudApp::ICloudApp& a) { return a.Unsetup(); });
}
int CCameraApp::Suspend() {
    return AppForward([](CloudApp::ICloudApp& a) { return a.Suspend(); });
}
int CCameraApp::Restore() {
    return AppForward([](CloudApp::ICloudApp& a) { return a.Restore(); });
}
int CCameraApp::Reserved3() {
    return AppForward([](CloudApp::ICloudApp& a) { return a.Reserved3(); });
}
int CCameraApp::Reserved4() {
    return AppForward([](CloudApp::ICloudApp& a) { return a.Reserved4(); });
}
int CCameraApp::Reserved5() {
    return AppForward([](CloudApp::ICloudApp& a) { return a.Reserved5(); });
}
int CCameraApp::Reserved6() {
    return AppForward([](CloudApp::ICloudApp& a) { return a.Reserved6(); });
}
int CCameraApp::FactoryReset(int flag) {
    return AppForward([&](CloudApp::ICloudApp& a) { return a.FactoryReset(flag); });
}
int CCameraApp::Reserved7() {
    return AppForward([](CloudApp::ICloudApp& a) { return a.Reserved7(); });
}
int CCameraApp::Reserved8() {
    return AppForward([](CloudApp::ICloudApp& a) { return a.Reserved8(); });
}

}  // namespace Quennaris
