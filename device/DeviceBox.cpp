#include "device/DeviceBox.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "device/detect/AudioDetect.h"
#include "device/audio/AudioManager.h"
#include "device/DeviceBoxSettings.h"
#include "device/dynsetting/DevDynSetting.h"
#include "device/conf/DeviceConf.h"
#include "device/reboot/ExceptionProc.h"
#include "device/face/FaceBoard.h"
#include "device/ptz/IPtz.h"
#include "device/video/IVideoEncoder.h"
#include "device/audio/Speaker.h"
#include "device/audio/SpeakerPower.h"
#include "device/time/TimeZone.h"
#include "device/video/VideoInput.h"
#include "device/setup/SetupThread.h"
#include "plt/psdk_config.h"
#include "plt/psdk_sys.h"
#include "src/base/src/Execute.h"
#include "src/base/src/FactoryManager.h"
#include "src/base/src/Log.h"
#include "src/base/src/TestSeam.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/command_runner.h"
#include "bases/bus/NetworkManager.h"
#include "bases/bus/NoticeManager.h"
#include "bases/bus/Notices.h"

namespace Device {
namespace {

constexpr int kDeviceBoxCommandMax = 260;  // the product's command buffer
constexpr size_t kDeviceBoxAnswerMax = 127;
constexpr size_t kDeviceBoxOutputLimit = 4096;
constexpr int kDeviceBoxProductMax = 64;  // 63 characters of a product name
constexpr int kDeviceBoxSceneMax = 80;

// The first line of a device file, at most 63 characters, without its line
// end. False when the file does not open.
bool DeviceBoxFirstLine(const char* devicePath, std::string* out) {
    FILE* file = std::fopen(Board::Path(devicePath).c_str(), "r");
    if (!file) return false;
    char line[kDeviceBoxProductMax] = "";
    if (!std::fgets(line, sizeof line, file)) line[0] = '\0';
    std::fclose(file);
    line[std::strcspn(line, "\r\n")] = '\0';
    *out = line;
    return true;
}

std::shared_ptr<IPtz> DeviceBoxPtz() {
    return Base::Detail::GetComponent<IPtz>("Device::IPtz");
}

}  // namespace

IDeviceBox* IDeviceBox::Instance() { return CDeviceBox::Instance(); }

CDeviceBox* CDeviceBox::Instance() {
    if (CDeviceBox* seam = Base::TestSeam<CDeviceBox>::Current()) return seam;
    static CDeviceBox box(ExecutablePath());
    return &box;
}

namespace {
bool DeviceBoxVideoStart() { return IVideoEncoder::Instance(0)->Start(); }
bool DeviceBoxVideoStop() { return IVideoEncoder::Instance(0)->Stop(); }
bool DeviceBoxAudioStart() { return CAudioManager::Instance()->Start(); }
bool DeviceBoxAudioStop() { return CAudioManager::Instance()->Stop(); }
}  // namespace

CDeviceBox::Platform CDeviceBox::DefaultPlatform() {
    return {&psdk_init,           &psdk_sys_start,     &psdk_sys_stop,      &psdk_exit,
            &DeviceBoxVideoStart, &DeviceBoxVideoStop, &DeviceBoxAudioStart, &DeviceBoxAudioStop,
            &DeviceBoxPtz};
}

std::shared_ptr<IPtz> CDeviceBox::Ptz() const {
    return m_platform.ptz ? m_platform.ptz() : nullptr;
}

std::string CDeviceBox::ExecutablePath() {
    // The running program's own file on the host: never re-rooted.
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    return path;
}

CDeviceBox::CDeviceBox(const std::string& executablePath)
    : CDeviceBox(executablePath, DefaultPlatform()) {}

CDeviceBox::CDeviceBox(const std::string& executablePath, const Platform& platform)
    : m_platform(platform) {
    // The executable's directory; only the product's own program uses it
    // as the application directory, anything else the product directory.
    size_t slash = executablePath.rfind('/');
    std::string fileName = executablePath;
    if (slash != std::string::npos) {
        m_executableDir = executablePath.substr(0, slash);
        fileName = executablePath.substr(slash + 1);
    }
    if (fileName == kProgramName && slash != std::string::npos) {
        m_appPath = m_executableDir;
        m_appPathIsHost = true;
    } else {
        m_appPath = kProductDir;
        m_appPathIsHost = false;
    }

    // The version script always comes from beside the executable.
    AskVersion("GetVerEx", false, "mac", &m_mac);
    AskVersion("GetVerEx", false, "did", &m_deviceId);
    if (!AskVersion("GetVerEx", false, "moduleid", &m_moduleId) || m_moduleId == "UNKNOWN") {
        AskVersion("GetVerEx", false, "board", &m_moduleId);
    }
    AskVersion("GetVerEx", false, "boot", &m_bootVersion);
    AskVersion("GetVerEx", false, "fw", &m_firmwareVersion);
    BASE_LOG(3, "mac(%s) did(%s)\n", m_mac.c_str(), m_deviceId.c_str());

    ReadProductName();
    DeviceConfSetProduct(m_productName.c_str());
    DeviceConfLoad();

    m_rebootType = ReadRebootType();
}

CDeviceBox::~CDeviceBox() {
    // A box that was never stopped must not leave its handler on the bus.
    if (m_noticeHandle != 0) {
        Manager::INoticeManager::Instance()->Detach(Manager::Notice::NetworkManager,
                                                    m_noticeHandle);
    }
    DeviceConfClose();
}

bool CDeviceBox::AskVersion(const char* function, bool fromAppDir, const char* key,
                            std::string* answer) {
    answer->clear();
    const std::string& dir = fromAppDir ? m_appPath : m_executableDir;
    const bool hostDir = fromAppDir ? m_appPathIsHost : true;
    if (dir.empty()) return false;  // the executable's directory is unknown
    // A host directory (the executable's own) is quoted so it is taken as
    // it is, never re-rooted; the product directory is a device path the
    // runner places on the board.
    const std::string script = dir + "/getver.sh";
    const std::string command = (hostDir ? Board::ShellQuote(script) : script) + " " + key;
    if (command.size() >= static_cast<size_t>(kDeviceBoxCommandMax)) {
        // A cut command line would run something else.
        BASE_LOG(8, "%s: command too long for key(%s)\n", function, key);
        return false;
    }
    Base::LogPrint(2, __FILE__, __LINE__, function, "cmdline(%s)\n", command.c_str());
    // Run here rather than through Base::Execute, which logs what it reads:
    // the device keys must not reach the log.
    Board::CommandResult result = Board::RunShell(command, kDeviceBoxOutputLimit);
    if (result.status < 0) return false;
    std::string line = result.output.substr(0, result.output.find_first_of("\r\n"));
    if (line.size() > kDeviceBoxAnswerMax) line.resize(kDeviceBoxAnswerMax);
    *answer = line;
    return !line.empty();
}

std::string CDeviceBox::AppScript(const std::string& relative) const {
    const std::string path = m_appPath + "/" + relative;
    return m_appPathIsHost ? Board::ShellQuote(path) : path;
}

void CDeviceBox::ReadProductName() {
    if (DeviceBoxFirstLine("/tmp/factorymode", &m_productName)) {
        Base::LogPrint(2, __FILE__, __LINE__, "is_factory", "factory (%s)\n",
                       m_productName.c_str());
        return;
    }
    if (DeviceBoxFirstLine("/opt/conf/customproduct", &m_productName)) {
        Base::LogPrint(2, __FILE__, __LINE__, "is_custom_product", "custom product (%s)\n",
                       m_productName.c_str());
        return;
    }
    AskVersion("pipe_getver", true, "product", &m_productName);
    if (m_productName.size() >= static_cast<size_t>(kDeviceBoxProductMax)) {
        m_productName.resize(kDeviceBoxProductMax - 1);
    }
}

int32_t CDeviceBox::ReadRebootType() {
    FILE* file = std::fopen(Board::Path(kRebootTypeFile).c_str(), "r");
    if (!file) return 0;
    int type = 0;
    if (std::fscanf(file, "Reboot_Type: %d", &type) != 1) type = 0;
    std::fclose(file);
    return type;
}

std::string CDeviceBox::DeviceId() {
    std::lock_guard<Base::CMutex> guard(m_deviceIdLock);
    return m_deviceId;
}

bool CDeviceBox::GetConfig(const char* section, const char* key, char* value, int size) {
    if (!section || !key || !value || size <= 0) return false;
    return DeviceConfGetProductConf(section, key, value, size) == 1;
}

bool CDeviceBox::WriteException(const char* name) {
    return CExceptionProc::Instance()->WriteException(name);
}

bool CDeviceBox::DeleteException(const char* name) {
    return CExceptionProc::Instance()->DeleteException(name);
}

// ---- start and stop ------------------------------------------------------
//
// One ordered list each way. A service that is not part of the device layer
// yet keeps its place as a comment naming the call; its own change puts the
// call there.

int CDeviceBox::Start() {
    BASE_LOG(2, "tracepoint\n");
    // 1. Reboot causes: the record file goes into GetConfigPath.
    CExceptionProc::Instance()->Start();
    // 2. The platform's context.
    m_platform.init(m_appPath.c_str(), GetConfigPath(), m_moduleId.c_str());
    // 3. Image scenes.
    ApplyConfiguredScenes();
    // 4. Dynamic settings.
    LoadDevDynSettings();
    // 5. The chip's media system.
    int rc = m_platform.sysStart();
    if (rc < 0) {
        BASE_LOG(8, "psdk_sys_start() failed\n");
        // Only this failure is one a restart cures.
        if (rc == -1) WriteException("reboot_by_init_fail");
        return 1;
    }
    // 6. The media system runs: an earlier failure is cured.
    DeleteException("reboot_by_init_fail");
    // 7. Face board.
    CFaceBoard::Instance()->Start();
    // 8. No welcome prompt after a watchdog or ordered restart.
    if (m_rebootType == 1 || m_rebootType == 2) {
        BASE_LOG(3, " reboottype(%d)\n", m_rebootType);
        set_play_welcome_enable_flag(0);
    }
    // 9. Speaker power.
    CSpeakerPower::Instance()->Start();
    // 10. Video encoder service: starts the video manager and the pipeline.
    m_platform.videoStart();
    // 11. Audio manager.
    m_platform.audioStart();
    // 12. Audio detection.
    IAudioDetect::Instance()->Start();
    // 13. Night mode 2: automatic day and night.
    IVideoInput::Instance(0)->SetNightMode(2);
    // 14. Pan-tilt head.
    if (g_psdk_device_caps->ptz_support) {
        if (std::shared_ptr<IPtz> ptz = Ptz()) ptz->Start();
    }
    // 15. Speaker.
    ISpeaker::Instance()->Start();
    // 16. Wired network.
    if (DeviceConfOptionOn("USERINFO", "WiredNic")) {
        if (m_noticeHandle == 0) {
            Manager::INoticeManager::Instance()->Attach(
                Manager::Notice::NetworkManager,
                Manager::INoticeManager::Handler(Base::Bind(&CDeviceBox::NoticeCallback, this)),
                &m_noticeHandle);
        }
        Manager::INetworkManager::Instance()->Start();
    }
    // 17. Time zone.
    if (DeviceConfOptionOn("USERINFO", "SetTimeZone")) CTimeZone::Instance()->Start();
    return 1;
}

int CDeviceBox::Stop() {
    BASE_LOG(2, "tracepoint\n");
    // On-device setup first: an attempt left running would reach the
    // encoder, the face board and the chip's QR channel after they are gone.
    // The face board's QR key starts an attempt and the video manager: held
    // before, or a press during the steps below restarts them behind them.
    CFaceBoard::Instance()->HoldQrcodeKey();
    CSetupThread::Instance()->Stop();
    // 1. Wired network.
    if (DeviceConfOptionOn("USERINFO", "WiredNic")) {
        if (m_noticeHandle != 0) {
            Manager::INoticeManager::Instance()->Detach(Manager::Notice::NetworkManager,
                                                        m_noticeHandle);
            m_noticeHandle = 0;
        }
        Manager::INetworkManager::Instance()->Stop();
    }
    // 2. Time zone.
    if (DeviceConfOptionOn("USERINFO", "SetTimeZone")) CTimeZone::Instance()->Stop();
    // 3. Speaker power.
    CSpeakerPower::Instance()->Stop();
    // 4. Speaker.
    ISpeaker::Instance()->Stop();
    // 5. Pan-tilt head.
    if (g_psdk_device_caps->ptz_support) {
        if (std::shared_ptr<IPtz> ptz = Ptz()) ptz->Stop();
    }
    // 6. Audio detection.
    IAudioDetect::Instance()->Stop();
    // 7. Audio manager.
    m_platform.audioStop();
    // 8. Video encoder service.
    m_platform.videoStop();
    // 9. Face board.
    CFaceBoard::Instance()->Stop();
    // 10. Dynamic settings.
    DeinitDevDynSetting();
    // 11. The chip's media system, once.
    if (!m_systemStopped.exchange(true) && m_platform.sysStop() != 0) {
        BASE_LOG(8, "psdk_sys_stop() failed\n");
        return 1;
    }
    // 12. The platform's context.
    m_platform.exit();
    // 13. Reboot causes.
    CExceptionProc::Instance()->Stop();
    return 1;
}

void CDeviceBox::ApplyConfiguredScenes() {
    const std::string day = g_psdk_config->day_iq_scene.substr(0, kDeviceBoxSceneMax);
    DeviceBoxSetScene(0, day.c_str());
    // This sensor's colour night mode uses its day scene.
    if (day == "f37") DeviceBoxSetScene(1, day.c_str());
    const std::string night = g_psdk_config->night_iq_scene.substr(0, kDeviceBoxSceneMax);
    if (!night.empty()) DeviceBoxSetScene(2, night.c_str());
}

bool CDeviceBox::LoadDevDynSettings() {
    InitDevDynSetting();
    const std::vector<DevDyn::Entry> registered = DevDyn::Registrations();
    for (const DevDyn::Entry& entry : registered) {
        RegisterDevDynSettingCallback(entry.name, entry.callback);
    }
    // The stored values reach the receivers once, in their own order.
    for (const DevDyn::Entry& entry : DevDyn::ApplyOrder(registered)) {
        DevDynSettingParams params{};
        GetDevDynSettingParams(entry.name, &params);
        entry.callback(&params);
    }
    DevDyn::SetSettingsReady(true);
    return true;
}

int CDeviceBox::GetDevDynConfSetting(const char* name, DevDynSettingParams* params) {
    BASE_LOG(2, "dyn setting(%s)\n", name ? name : "");
    return GetDevDynSettingParams(name, params);
}

int CDeviceBox::SetDevDynConfSetting(const char* json) {
    BASE_LOG(3, "set DevDyn %s\n", json ? json : "");
    return SetDevDynSetting(json);
}

int CDeviceBox::ClearDevDynConfSetting() {
    BASE_LOG(2, "tracepoint\n");
    return ClearDevDynSetting();
}

// ---- detection callback --------------------------------------------------
//
// The detection manager replaces the callback while the face board may be
// raising an event on its own thread: the callback is copied under the
// lock and the copy called outside it, so a caller never sees it torn and
// never calls it with the lock held.

int CDeviceBox::SetDetectCallback(const DetectCallback& callback) {
    if (&callback == &m_detectCallback) return 1;
    DetectCallback copy(callback);
    {
        std::lock_guard<Base::CMutex> guard(m_detectLock);
        std::swap(copy, m_detectCallback);
    }
    return 1;  // the old callback is released here, outside the lock
}

int CDeviceBox::ClearDetectCallback() {
    DetectCallback old;
    {
        std::lock_guard<Base::CMutex> guard(m_detectLock);
        std::swap(old, m_detectCallback);
    }
    return 1;
}

int CDeviceBox::RaiseDetectEvent(int32_t type, int32_t action, uint64_t timeMs, int32_t value,
                                 void* extra) {
    DetectCallback callback;
    {
        std::lock_guard<Base::CMutex> guard(m_detectLock);
        callback = m_detectCallback;
    }
    if (callback.Empty()) return 0;
    callback(type, action, timeMs, value, extra);
    return 1;
}

int CDeviceBox::NotifyDetect(int state, uint64_t timeMs, void* extra) {
    if (state == 1) return RaiseDetectEvent(271, 1, timeMs, 1, extra);
    if (state == 0) return RaiseDetectEvent(271, 2, timeMs, 0, extra);
    std::lock_guard<Base::CMutex> guard(m_detectLock);
    return m_detectCallback.Empty() ? 0 : 1;
}

void CDeviceBox::RaiseAlarmInputEvent() {
    RaiseDetectEvent(273, 0, static_cast<uint64_t>(Base::GetTimeMs()), 0, nullptr);
}

int CDeviceBox::AutoQrcode() {
    BASE_LOG(2, "tracepoint\n");
    return 1;
}

// ---- wired network -------------------------------------------------------

bool CDeviceBox::IsWiredConnected() { return m_wiredConnected.load(); }

bool CDeviceBox::IsWiredDetected() { return m_wiredDetected.load(); }

int CDeviceBox::SetWiredDetected(bool detected) {
    m_wiredDetected.store(detected);
    return 1;
}

void CDeviceBox::LinkUp(const char* interface, bool running) {
    const std::string command = AppScript("../network/eth_cmd.sh") +
                                (running ? " start " : " stop ") + interface +
                                " >/dev/null; echo $?";
    if (command.size() > 255) {
        BASE_LOG(8, "command too long for the wired script\n");
        return;
    }
    BASE_LOG(2, "cmdline(%s)\n", command.c_str());
    char status[16] = "";
    Base::Execute(command.c_str(), status, sizeof status);
}

int CDeviceBox::NoticeCallback(const char* name, const void* data, int size) {
    BASE_LOG(3, "notice(%s)\n", name ? name : "");
    if (!name || std::strcmp(name, Manager::Notice::NetworkManager) != 0) return 0;
    if (!data || size < Manager::Notice::kNetworkChangeSize) {
        BASE_LOG(7, "network notice of %d bytes ignored\n", size);
        return 0;
    }
    Manager::NetworkChange record;
    std::memcpy(&record, data, sizeof record);
    for (char* text : record.text) text[Manager::NetworkChange::kTextSize - 1] = '\0';

    using Change = Manager::NetworkChange;
    Manager::INoticeManager* bus = Manager::INoticeManager::Instance();
    BASE_LOG(3, "NetworkManager stat type: %d\n", record.type);
    switch (record.type) {
        case Change::kLinkUp:
            BASE_LOG(3, "NetworkManager link up: %s\n", record.LinkName());
            if (std::strcmp(record.LinkName(), "eth0") == 0) LinkUp("eth0", record.LinkRunning());
            break;
        case Change::kLinkDown:
            BASE_LOG(3, "NetworkManager link down: %s\n", record.LinkName());
            break;
        case Change::kAddressAdded:
        case Change::kAddressRemoved: {
            // IPv6 addresses carry no label: their interface names them.
            const char* label =
                *record.AddressLabel() ? record.AddressLabel() : record.AddressInterface();
            BASE_LOG(3, "NetworkManager address add: %s - %s(%s)\n", record.Address(),
                     record.AddressInterface(), record.AddressLabel());
            const bool eth0 = std::strcmp(label, "eth0") == 0;
            if (std::strcmp(label, "lo") != 0) {
                bus->Notify(Manager::Notice::DeviceNetChg, nullptr, 0);
            }
            if (record.type == Change::kAddressAdded) {
                if (eth0) {
                    m_wiredConnected.store(true);
                    m_wiredDetected.store(true);
                    bus->Notify(Manager::Notice::WiredNetworkDetect, nullptr, 0);
                }
            } else {
                if (eth0) m_wiredConnected.store(false);
                BASE_LOG(7, "info type: %d\n", record.type);
            }
            break;
        }
        case Change::kRouteAdded:
        case Change::kRouteRemoved:
        case Change::kNone:
            BASE_LOG(7, "info type: %d\n", record.type);
            break;
        default:
            break;
    }
    return 0;
}

// ---- provisioning --------------------------------------------------------

int CDeviceBox::StopSetup() {
    BASE_LOG(2, "tracepoint\n");
    CSetupThread::Instance()->Stop();
    return 1;
}

int CDeviceBox::DeviceRegisterStop() {
    BASE_LOG(3, "deviceRegister end\n");
    CSetupThread::Instance()->SignalResult(6);
    CSetupThread::Instance()->Stop();
    return 1;
}

int CDeviceBox::DeviceRegisterStart() {
    BASE_LOG(3, "Register!\n");
    CSetupThread::Instance()->Stop();
    CSetupThread::Instance()->Start();
    return 1;
}

}  // namespace Device
