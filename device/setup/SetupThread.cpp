#include "device/setup/SetupThread.h"

#include <cstdint>

#include "device/conf/IDeviceBox.h"
#include "device/conf/DeviceConf.h"
#include "device/face/FaceBoard.h"
#include "device/factory/FactoryTestManager.h"
#include "device/network/Network.h"
#include "device/audio/Speaker.h"
#include "device/audio/SpeakerManager.h"
#include "device/setup/ApMode.h"
#include "device/setup/QrcodeThread.h"
#include "src/base/src/Log.h"
#include "src/base/src/TestSeam.h"
#include "src/cg/board/clock.h"
#include "bases/bus/NoticeManager.h"
#include "bases/bus/Notices.h"

namespace Device {

namespace {

// Texts that pass the device-key check whatever the key: factory and
// vendor codes.
constexpr const char* kSetupExempt[] = {"xxx1", "xxx3", "xxx4"};
constexpr const char kSetupFactoryPrefix[] = "xxx4";

bool SetupBeginsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

CSetupThread::Links SetupProductLinks() {
    CSetupThread::Links links;
    links.config = DeviceConfGetProductText;
    links.faceBoard = [] { return IFaceBoard::Instance(); };
    links.appPath = [] { return std::string(IDeviceBox::Instance()->GetAppPath()); };
    links.playFile = [](const char* path) { CSpeakerManager::Instance()->PlayFile(path, 1); };
    links.playTips = [](int id) { ISpeaker::Instance()->PlayTips(id); };
    links.resetLocale = [] { CSpeaker::Instance()->SetLocale(nullptr); };
    links.abortConnect = [] { CNetwork::Instance()->AbortConnect(); };
    links.factoryTestStart = [](const char* code) { CFactoryTestManager::Instance()->start(code); };
    links.factoryTestStop = [] { CFactoryTestManager::Instance()->Stop(); };
    links.notify = [](const char* name, const void* data, int size) {
        Manager::INoticeManager::Instance()->Notify(name, data, size);
    };
    links.qrStart = [] { CQrcodeThread::Instance()->Start(); };
    links.qrStop = [] { CQrcodeThread::Instance()->Stop(); };
    links.qrResult = [](std::string* text) { CQrcodeThread::Instance()->GetResult(text); };
    links.qrScrambledResult = [](std::string* text) {
        CQrcodeThread::Instance()->GetScrambledResult(text);
    };
    links.apStart = [] { CTavroSdkApMode::Instance()->Start(); };
    links.apStop = [] { CTavroSdkApMode::Instance()->Stop(); };
    links.apResult = [](std::string* text) {
        char buf[1024] = "";
        CTavroSdkApMode::Instance()->GetResult(buf, sizeof buf);
        *text = buf;
    };
    return links;
}

}  // namespace

CSetupThread* CSetupThread::Instance() {
    if (CSetupThread* seam = Base::TestSeam<CSetupThread>::Current()) return seam;
    static CSetupThread thread(SetupProductLinks());
    return &thread;
}

CSetupThread::CSetupThread(Links links)
    : Base::CLoopThread("SetupThread"), m_links(std::move(links)) {}

CSetupThread::~CSetupThread() { StopThread(); }

bool CSetupThread::Start() { return StartThread(); }

bool CSetupThread::Stop() {
    if (m_links.abortConnect) m_links.abortConnect();
    return StopThread();
}

bool CSetupThread::SignalResult(int code) {
    BASE_LOG(3, "result signal(%d)\n", code);
    return SignalThread(code);
}

bool CSetupThread::OptionOn(const char* section, const char* key) const {
    std::string value;
    return m_links.config && m_links.config(section, key, &value) && value == "On";
}

void CSetupThread::PlayPrompt(const char* name) {
    if (!m_links.playFile) return;
    const std::string dir = m_links.appPath ? m_links.appPath() : std::string();
    m_links.playFile((dir + name).c_str());
}

void CSetupThread::SetLed(int state) {
    if (IFaceBoard* board = m_links.faceBoard ? m_links.faceBoard() : nullptr) {
        board->SetLedState(state);
    }
}

void CSetupThread::LockLed(int flag) {
    if (IFaceBoard* board = m_links.faceBoard ? m_links.faceBoard() : nullptr) {
        board->LockLedState(flag);
    }
}

void CSetupThread::Publish(const char* name, const void* data, int size) {
    if (m_links.notify) m_links.notify(name, data, size);
}

void CSetupThread::ThreadProc() {
    BASE_LOG(3, "__begin\n");
    if (IFaceBoard* board = m_links.faceBoard ? m_links.faceBoard() : nullptr) {
        board->Switch(1);
        board->SetLedState(12);
    }
    LockLed(1);
    if (OptionOn("USERINFO", "UnifiedVer") && m_links.resetLocale) m_links.resetLocale();
    const int silent = m_silent.load();
    if (!silent) {
        if (m_skipPrompt.exchange(0) != 1) PlayPrompt(kStartPrompt);
    }
    // The flag travels in place of the data pointer: receivers never
    // dereference a block of size 0.
    Publish(Manager::Notice::QrcodeReset,
            reinterpret_cast<const void*>(static_cast<intptr_t>(silent)), 0);
    if (m_links.factoryTestStop) m_links.factoryTestStop();
    Board::Clock::SleepUs(int64_t{kPauseMs} * 1000);

    if (OptionOn("USERINFO", "APMode") && m_links.apStart) m_links.apStart();
    if (OptionOn("USERINFO", "QrcodeAutoRegister") && m_links.qrStart) m_links.qrStart();

    BASE_LOG(2, "tracepoint\n");
    int code = 0;
    while (code == 0) code = WaitSignal(-1);

    if (OptionOn("USERINFO", "APMode") && m_links.apStop) m_links.apStop();
    if (OptionOn("USERINFO", "QrcodeAutoRegister") && m_links.qrStop) m_links.qrStop();
    LockLed(0);
    BASE_LOG(3, "sig(%d)\n", code);

    switch (code) {
        case kQrcode: OnQrcode(); break;
        case kEzlink: OnEzlink(); break;
        case kTextlink: OnTextlink(); break;
        case kApMode: OnAPMode(); break;
        case kFinishedElsewhere: OnFinishedElsewhere(); break;
        case -1: SetLed(0); break;
        default: break;
    }
    BASE_LOG(3, "__end\n");
    m_silent.store(0);
}

bool CSetupThread::KeyAllows(const std::string& text) {
    if (!OptionOn("USERINFO", "UseQRcodeKey")) return true;
    std::string key;
    if (!m_links.config || !m_links.config("DEVINFO", "QRKey", &key) || key.empty()) return true;
    if (SetupBeginsWith(text, key.c_str())) return true;
    for (const char* prefix : kSetupExempt) {
        if (SetupBeginsWith(text, prefix)) return true;
    }
    BASE_LOG(7, "app choice add camera type error, device key: %s!\n", key.c_str());
    SetLed(0);
    if (m_links.playTips) m_links.playTips(kTipsWrongDevice);
    return false;
}

bool CSetupThread::OnQrcode() {
    std::string text;
    if (m_links.qrResult) m_links.qrResult(&text);
    // The text carries the Wi-Fi password and the account's token.
    BASE_LOG(3, "result(%zu characters)\n", text.size());
    if (text.empty()) return false;
    if (!KeyAllows(text)) return false;
    if (SetupBeginsWith(text, kSetupFactoryPrefix)) {
        SetLed(0);
        if (m_links.factoryTestStart) m_links.factoryTestStart(text.c_str());
        return false;
    }
    SetLed(6);
    PlayPrompt(kSuccessPrompt);
    if (OptionOn("USERINFO", "QrOriginalData") && m_links.qrScrambledResult) {
        m_links.qrScrambledResult(&text);
        BASE_LOG(3, "Original result(%zu characters)\n", text.size());
    }
    Publish(Manager::Notice::QrcodeSet, text.c_str(), static_cast<int>(text.size() + 1));
    return true;
}

bool CSetupThread::OnEzlink() {
    BASE_LOG(2, "tracepoint\n");
    // No sound or light link delivers a text on this device.
    const std::string text;
    BASE_LOG(3, "result(%zu characters)\n", text.size());
    BASE_LOG(3, "info is empty!\n");
    SetLed(0);
    if (m_links.playTips) m_links.playTips(kTipsNoSsid);
    return false;
}

bool CSetupThread::OnTextlink() {
    BASE_LOG(2, "tracepoint\n");
    SetLed(6);
    // No text-link bytes are collected on this device.
    Publish(Manager::Notice::QrcodeSetData, nullptr, 0);
    return true;
}

bool CSetupThread::OnAPMode() {
    if (!OptionOn("USERINFO", "APMode")) return true;
    std::string text;
    if (m_links.apResult) m_links.apResult(&text);
    BASE_LOG(7, "result(%zu characters)\n", text.size());
    if (text.empty()) return false;
    SetLed(6);
    Board::Clock::SleepUs(int64_t{kPauseMs} * 1000);
    PlayPrompt(kSuccessPrompt);
    Publish(Manager::Notice::APModeSet, text.c_str(), static_cast<int>(text.size() + 1));
    return true;
}

void CSetupThread::OnFinishedElsewhere() {
    BASE_LOG(2, "tracepoint\n");
    LockLed(0);
    SetLed(6);
    PlayPrompt(kSuccessPrompt);
    Publish(Manager::Notice::QrcodeSet, "", 0);
}

}  // namespace Device
