// The product's device services with the links the box fills for them:
// what they need of the box (its folders, scripts, alarm event, stop) and
// of services above their own (the face board's speaker, setup thread,
// video manager and detection hub) is handed in here, so the services'
// folders include nothing above them. Each Instance() builds the
// product's one object on first use; tests construct their own.
#include "device/DeviceBox.h"

#include <memory>
#include <string>

#include "bases/bus/NoticeManager.h"
#include "device/audio/DevicePending.h"
#include "device/audio/IAudioEncoder.h"
#include "device/audio/Speaker.h"
#include "device/audio/SpeakerManager.h"
#include "device/conf/DeviceConf.h"
#include "device/detect/VideoDetect.h"
#include "device/face/FaceBoard.h"
#include "device/factory/FactoryTestManager.h"
#include "device/network/Network.h"
#include "device/ptz/IPtz.h"
#include "device/setup/SetupThread.h"
#include "device/upgrade/Upgrader.h"
#include "device/video/VideoManager.h"
#include "plt/psdk_board.h"
#include "plt/psdk_config.h"
#include "src/base/src/FactoryManager.h"
#include "src/cg/board/clock.h"
#include "src/common/src/NetInterface.h"

namespace Device {
namespace {

// The video manager takes a plain function: the product board's callback.
void FaceBoardLight(int on, int hold) { CFaceBoard::Instance()->LightCallback(on, hold); }

CFaceBoard::Links FaceBoardProductLinks() {
    CFaceBoard::Links links;
    links.rebootType = [] {
        std::string value;
        IDeviceBox::Instance()->GetDeviceInfo("RebootType", value);
        return value;
    };
    links.optionOn = [](const char* section, const char* key) { return DeviceConfOptionOn(section, key); };
    links.raiseAlarmInput = [] { CDeviceBox::Instance()->RaiseAlarmInputEvent(); };
    links.startVideo = [] { CVideoManager::Instance()->Start(); };
    links.skipSetupPrompt = [] { CSetupThread::Instance()->SkipNextPrompt(); };
    links.stopSetup = [] { CSetupThread::Instance()->Stop(); };
    links.startSetup = [] { CSetupThread::Instance()->Start(); };
    links.notify = [](const char* name, const void* data, int size) {
        Manager::INoticeManager::Instance()->Notify(name, data, size);
    };
    links.speakerPlaying = [] { return ISpeaker::Instance()->IsPlaying(); };
    links.configValue = [](const char* section, const char* key) {
        char text[64] = {};
        if (!IDeviceBox::Instance()->GetConfig(section, key, text, sizeof(text))) return std::string();
        return std::string(text);
    };
    links.dayNight = [](int mode, int pauseMs) { CVideoManager::Instance()->SetDayNightEx(mode, pauseMs, FaceBoardLight); };
    links.fullColor = [](int on) { CVideoManager::Instance()->SetFullColorNightMode(on, FaceBoardLight); };
    links.motionStatus = [] { return CVideoDetect::Instance()->GetMotionStatus(); };
    links.hasPeople = [] { return CVideoDetect::Instance()->HasPeople(); };
    links.playTips = [](int prompt, int times) { ISpeaker::Instance()->PlayTipsRepeat(prompt, times); };
    links.playFile = [](const char* path, int repeat, int intervalMs) {
        CSpeaker::Instance()->PlayFileWithInterval(path, repeat, intervalMs);
    };
    links.speakerStop = [] { ISpeaker::Instance()->Stop(); };
    links.repeatCount = [] { return 0; };
    links.clearRepeatCount = [] {};
    links.getVolume = [] {
        IAudioEncoder* encoder = IAudioEncoder::Instance(0);
        return encoder ? encoder->GetVolume() : 0;
    };
    links.setVolume = [](int volume) {
        if (IAudioEncoder* encoder = IAudioEncoder::Instance(0)) encoder->SetVolume(volume);
    };
    links.guardLamp = [](int duty) { psdk_board_set_guard_lamp(duty); };
    return links;
}

CSpeaker::Links SpeakerProductLinks() {
    CSpeaker::Links links;
    links.optionOn = [](const char* section, const char* key) { return DeviceConfOptionOn(section, key); };
    links.configPath = [] { return std::string(CDeviceBox::Instance()->GetConfigPath()); };
    links.appPath = [] { return CDeviceBox::Instance()->DeviceAppPath(); };
    links.manager = CSpeakerManager::Instance();
    return links;
}

void NetworkSleepMs(int ms) { Board::Clock::SleepUs(static_cast<int64_t>(ms) * 1000); }

std::shared_ptr<IPtz> FactoryPtz() { return Base::Detail::GetComponent<IPtz>("Device::IPtz"); }

}  // namespace

IFaceBoard* IFaceBoard::Instance() { return CFaceBoard::Instance(); }

CFaceBoard* CFaceBoard::Instance() {
    static CFaceBoard board(FaceBoardProductLinks());
    return &board;
}

CSpeaker* CSpeaker::Instance() {
    static CSpeaker speaker(SpeakerProductLinks());
    return &speaker;
}

CNetwork* CNetwork::Instance() {
    static CNetwork* network = new CNetwork(Links{
        [](const char* key) { return DeviceConfOptionOn("USERINFO", key); },
        [](const char* key) {
            char value[128] = {};
            if (DeviceConfGetProductConf("USERINFO", key, value, sizeof value) != 1) return std::string();
            return std::string(value);
        },
        [] { return std::string(CDeviceBox::Instance()->GetAppPath()); },
        [](const std::string& relative) { return CDeviceBox::Instance()->AppScript(relative); },
        [](const char* iface) {
            char mac[16] = {};
            return Utils::GetMacAddress(mac, iface) ? std::string(mac) : std::string();
        },
        [](int state) { IFaceBoard::Instance()->SetLedState(state); },
        &DevicePlayTips,
        [](const char* text) { DeviceWorkLog(11, "dsts", "net", text); },
        &NetworkSleepMs,
    });
    return network;
}

CFactoryTestManager* CFactoryTestManager::Instance() {
    static CFactoryTestManager* manager = new CFactoryTestManager(Links{
        [](const char* key) { return DeviceConfOptionOn("USERINFO", key); },
        [] { return g_psdk_device_caps->ptz_support != 0; },
        [](bool hold) { CFaceBoard::Instance()->HoldLeds(hold); },
        &DeviceSetLocale,
        &DevicePlayTips,
        &DevicePlayFile,
        [](int on, int mode) { IFaceBoard::Instance()->SetBuzzerState(on, mode); },
        [](int night) { psdk_board_set_ircut(night); },
        [](int red, int green, int blue) { psdk_board_set_led(red, green, blue); },
        [](int on) { psdk_board_set_white_light(on); },
        [] {
            if (std::shared_ptr<IPtz> ptz = FactoryPtz()) ptz->GotoHomePosition();
        },
        [] {
            std::string mac;
            INetwork::Instance()->GetMac(mac);
            return mac;
        },
        [] { return CDeviceBox::Instance()->ExecutableDir(); },
    });
    return manager;
}

IUpgrader* IUpgrader::Instance() {
    static Internal::CUpgrader upgrader(Internal::CUpgrader::Links{
        [](const std::string& relative) { return CDeviceBox::Instance()->AppScript(relative); },
        [] { CDeviceBox::Instance()->Stop(); },
        [](const char* text) { DeviceWorkLog(10, "upgd", "pre", text); },
    });
    return &upgrader;
}

}  // namespace Device
