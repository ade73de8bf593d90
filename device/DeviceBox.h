// The device box: the facade of the device layer, one process-wide object.
//
// Constructing it reads the device's identity: the product directory, the
// answers of the product's version script (device id, module id, boot and
// firmware versions), the product name, the device configuration and the
// type of the last reboot. Start and Stop bring the device services up and
// down in a fixed order; the box also holds the one detection callback
// through which the device layer's events reach the detection manager,
// follows the wired network and answers the device queries and commands of
// the application shell and the camera core.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "device/conf/IDeviceBox.h"
#include "device/dynsetting/DevDynSettingParams.h"
#include "src/base/src/Function.h"
#include "src/base/src/Mutex.h"

namespace Device {

class IPtz;

class CDeviceBox : public IDeviceBox {
   public:
    // The platform's, the video road's and the microphone road's start and
    // stop as the box calls them, and the pan-tilt head it starts, stops and
    // asks (empty: no head); a test swaps them for its own.
    struct Platform {
        int (*init)(const char* appDir, const char* confDir, const char* moduleName);
        int (*sysStart)();
        int (*sysStop)();
        int (*exit)();
        bool (*videoStart)();
        bool (*videoStop)();
        bool (*audioStart)();
        bool (*audioStop)();
        std::shared_ptr<IPtz> (*ptz)();
    };
    static Platform DefaultPlatform();

    // Built by the first call from the running executable; lives until exit.
    // A test whose code under test reaches the singleton puts its own box
    // in with Base::TestSeam<CDeviceBox>.
    static CDeviceBox* Instance();

    // Reads the identity of the program at `executablePath` (a host path;
    // the product's version script is taken from its directory). The
    // product builds its one object through Instance; tests build their own.
    explicit CDeviceBox(const std::string& executablePath);
    CDeviceBox(const std::string& executablePath, const Platform& platform);
    ~CDeviceBox() override;
    CDeviceBox(const CDeviceBox&) = delete;
    CDeviceBox& operator=(const CDeviceBox&) = delete;

    int Start() override;
    int Stop() override;
    const char* GetAppPath() override { return m_appPath.c_str(); }
    const char* GetConfigPath() override { return "/etc/conf"; }
    // The application directory as a device path: product data (prompts)
    // of a program run from a host directory is the product directory's.
    std::string DeviceAppPath() const { return m_appPathIsHost ? kProductDir : m_appPath; }
    bool GetDeviceInfo(const char* key, std::string& value) override;
    bool GetStreamInfo(const char* key, std::string& value) override;
    bool GetConfig(const char* section, const char* key, char* value, int size) override;
    int write_reboot_cause(const char* cause) override;
    bool PackLogFiles(std::string& path) override;
    bool FactoryWrite(const char* key, const char* value) override;
    int FactoryTest(const char* test, const char* argument) override;
    bool IsWiredConnected() override;
    int GetRtcTime(std::string& time) override;
    int StopSetup() override;
    int HandleAction(const char* action, const char* data) override;
    int SetDetectCallback(const DetectCallback& callback) override;
    int ClearDetectCallback() override;
    int SetPtzCruise(int on) override;
    int GetLensAngle(int32_t* maxLevel, int32_t* levelField, int32_t* verticalField,
                     int32_t* elevation, int32_t* depression, int32_t* pano) override;
    int NotifyDetect(int state, uint64_t timeMs, void* extra) override;
    int ApplyTimeZone(int zone) override;
    bool WriteException(const char* name) override;
    bool DeleteException(const char* name) override;
    int DeviceRegisterStop() override;
    int DeviceRegisterStart() override;
    bool IsWiredDetected() override;
    int SetWiredDetected(bool detected) override;
    int SetDevDynConfSetting(const char* json) override;
    int ClearDevDynConfSetting() override;
    int GetDeviceResourceInfo(const char* key, void* value, int size) override;
    int RaiseDetectEvent(int32_t type, int32_t action, uint64_t timeMs, int32_t value,
                         void* extra) override;

    // Handler of the notice "NetworkManager" (attached while the wired
    // interface is enabled): follows the wired interface. Returns 0.
    int NoticeCallback(const char* name, const void* data, int size);
    // The face board's alarm input went back to inactive: event 273 now.
    void RaiseAlarmInputEvent();
    int AutoQrcode();
    // The type of the last reboot as the boot loader left it: 0 none,
    // 1 watchdog, 2 reboot, 3 power, 4 reboot by command.
    int32_t ReadRebootType();
    // Start's dynamic-settings step on its own.
    bool LoadDevDynSettings();
    int GetDevDynConfSetting(const char* name, DevDynSettingParams* params);

    const std::string& ModuleId() const { return m_moduleId; }
    std::string DeviceId();
    // A script of the product directory as one shell word.
    std::string AppScript(const std::string& relative) const;
    // The executable's own directory (a host path).
    const std::string& ExecutableDir() const { return m_executableDir; }
    const std::string& BootVersion() const { return m_bootVersion; }
    const std::string& FirmwareVersion() const { return m_firmwareVersion; }
    const std::string& ProductName() const { return m_productName; }
    int32_t RebootType() const { return m_rebootType; }

    // The program's own path (the link "/proc/self/exe"): where the
    // singleton reads its identity.
    static std::string ExecutablePath();

    // Lines of ping's output that report a reply.
    static int CountPingReplies(const std::string& output);

    static constexpr const char* kProgramName = "peLux";
    static constexpr const char* kProductDir = "/opt/pelux";
    static constexpr const char* kRebootTypeFile = "/sys/class/mstar/msys/REBOOT_TYPE";
    static constexpr const char* kLogArchive = "/tmp/pelux.tar.gz";
    static constexpr const char* kFactoryScript = "/opt/sh/factory_cmd.sh";
    static constexpr const char* kPanoFile = "/etc/config/pano.cfg";

   private:
    void ReadProductName();
    void ApplyConfiguredScenes();
    // The version script's answer for key (directory: the executable's, or
    // the application directory). False when it gave none. Answers are
    // never logged: some keys are secrets.
    bool AskVersion(const char* function, bool fromAppDir, const char* key, std::string* answer);
    bool WiredTest(const char* address);
    bool SdCardTest();
    int KillRun4G();
    std::shared_ptr<IPtz> Ptz() const;
    void LinkUp(const char* interface, bool running);

    Platform m_platform;
    std::atomic<bool> m_systemStopped{false};
    std::string m_appPath;  // device path, or the executable's own host directory
    bool m_appPathIsHost = false;
    std::string m_executableDir;  // host path
    std::string m_moduleId;
    std::string m_mac;
    Base::CMutex m_deviceIdLock;  // the device id is asked again by queries
    std::string m_deviceId;
    std::string m_bootVersion;
    std::string m_firmwareVersion;
    Base::CMutex m_detectLock;  // guards m_detectCallback
    DetectCallback m_detectCallback;
    int m_noticeHandle = 0;
    // The wired interface as the network notices report it: written on the
    // network-change monitor's thread, read anywhere.
    std::atomic<bool> m_wiredConnected{false};
    std::atomic<bool> m_wiredDetected{false};
    std::string m_productName;
    int32_t m_rebootType = 0;
};

}  // namespace Device
