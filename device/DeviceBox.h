// The device box: the facade of the device layer, one process-wide object.
//
// Constructing it reads the device's identity: the product directory, the
// answers of the product's version script (device id, module id, boot and
// firmware versions), the product name, the device configuration and the
// type of the last reboot.
#pragma once

#include <cstdint>
#include <string>

namespace Device {

class IDeviceBox {
   public:
    // The same object as CDeviceBox::Instance.
    static IDeviceBox* Instance();

    virtual ~IDeviceBox() = default;

    // The product directory: scripts, sounds and default files live there.
    virtual const char* GetAppPath() = 0;
    // The configuration directory, "/etc/conf".
    virtual const char* GetConfigPath() = 0;
    // A product setting (section, key) of the device configuration, copied
    // into value (size bytes, always terminated). False when absent.
    virtual bool GetConfig(const char* section, const char* key, char* value, int size) = 0;
    // Records a named fault; the first three occurrences reboot.
    virtual bool WriteException(const char* name) = 0;
    // Forgets a named fault (its service recovered).
    virtual bool DeleteException(const char* name) = 0;
};

class CDeviceBox : public IDeviceBox {
   public:
    // Built by the first call from the running executable; lives until exit.
    static CDeviceBox* Instance();

    // Reads the identity of the program at `executablePath` (a host path;
    // the product's version script is taken from its directory). The
    // product builds its one object through Instance; tests build their own.
    explicit CDeviceBox(const std::string& executablePath);
    ~CDeviceBox() override;
    CDeviceBox(const CDeviceBox&) = delete;
    CDeviceBox& operator=(const CDeviceBox&) = delete;

    const char* GetAppPath() override { return m_appPath.c_str(); }
    const char* GetConfigPath() override { return "/etc/conf"; }
    bool GetConfig(const char* section, const char* key, char* value, int size) override;
    bool WriteException(const char* name) override;
    bool DeleteException(const char* name) override;

    // The type of the last reboot as the boot loader left it: 0 none,
    // 1 watchdog, 2 reboot, 3 power, 4 reboot by command.
    int32_t ReadRebootType();

    const std::string& ModuleId() const { return m_moduleId; }
    const std::string& DeviceId() const { return m_deviceId; }
    const std::string& BootVersion() const { return m_bootVersion; }
    const std::string& FirmwareVersion() const { return m_firmwareVersion; }
    const std::string& ProductName() const { return m_productName; }
    int32_t RebootType() const { return m_rebootType; }

    // The executable the singleton reads its identity from, in place of
    // "/proc/self/exe" (unit tests run from the build tree). Must be set
    // before the first Instance call.
    static void SetExecutablePathHook(const std::string& path);
    // The program's own path: the hook, else the link "/proc/self/exe".
    static std::string ExecutablePath();

    static constexpr const char* kProgramName = "peLux";
    static constexpr const char* kProductDir = "/opt/pelux";
    static constexpr const char* kRebootTypeFile = "/sys/class/mstar/msys/REBOOT_TYPE";

   private:
    void ReadProductName();

    std::string m_appPath;  // device path, or the executable's own host directory
    bool m_appPathIsHost = false;
    std::string m_executableDir;  // host path
    std::string m_moduleId;
    std::string m_deviceId;
    std::string m_bootVersion;
    std::string m_firmwareVersion;
    std::string m_productName;
    int32_t m_rebootType = 0;
};

}  // namespace Device
