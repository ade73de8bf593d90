#include "device/DeviceBox.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "device/DeviceConf.h"
#include "device/ExceptionProc.h"
#include "src/base/Execute.h"
#include "src/base/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/command_runner.h"

namespace Device {
namespace {

constexpr int kDeviceBoxCommandMax = 260;  // the product's command buffer
constexpr int kDeviceBoxAnswerMax = 128;
constexpr int kDeviceBoxProductMax = 64;  // 63 characters of a product name

std::mutex g_deviceBoxHookLock;
std::string* g_deviceBoxExecutableHook = nullptr;

// Runs "<dir>/getver.sh <key>" and keeps its first output line; a lookup
// that fails or prints nothing leaves `out` empty. A host directory (the
// executable's own) is quoted so it is taken as it is, never re-rooted; the
// product directory is a device path the runner places on the board.
void DeviceBoxVersion(const char* function, const std::string& dir, bool hostDir, const char* key,
                      std::string* out) {
    out->clear();
    if (dir.empty()) return;  // the executable's directory is unknown
    const std::string script = dir + "/getver.sh";
    const std::string program = hostDir ? Board::ShellQuote(script) : script;
    char command[kDeviceBoxCommandMax];
    int n = std::snprintf(command, sizeof command, "%s %s", program.c_str(), key);
    if (n < 0 || n >= static_cast<int>(sizeof command)) {
        // A cut command line would run something else.
        BASE_LOG(8, "%s: command too long for key(%s)\n", function, key);
        return;
    }
    Base::LogPrint(2, __FILE__, __LINE__, function, "cmdline(%s)\n", command);
    char answer[kDeviceBoxAnswerMax] = "";
    if (Base::Execute(command, answer, sizeof answer)) *out = answer;
}

void DeviceBoxGetVerEx(const std::string& dir, const char* key, std::string* out) {
    DeviceBoxVersion("GetVerEx", dir, true, key, out);
}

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

}  // namespace

IDeviceBox* IDeviceBox::Instance() { return CDeviceBox::Instance(); }

CDeviceBox* CDeviceBox::Instance() {
    static CDeviceBox box(ExecutablePath());
    return &box;
}

void CDeviceBox::SetExecutablePathHook(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_deviceBoxHookLock);
    if (!g_deviceBoxExecutableHook) g_deviceBoxExecutableHook = new std::string;
    *g_deviceBoxExecutableHook = path;
}

std::string CDeviceBox::ExecutablePath() {
    {
        std::lock_guard<std::mutex> guard(g_deviceBoxHookLock);
        if (g_deviceBoxExecutableHook && !g_deviceBoxExecutableHook->empty()) {
            return *g_deviceBoxExecutableHook;
        }
    }
    // The running program's own file on the host: never re-rooted.
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    return path;
}

CDeviceBox::CDeviceBox(const std::string& executablePath) {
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
    std::string mac;
    DeviceBoxGetVerEx(m_executableDir, "mac", &mac);
    DeviceBoxGetVerEx(m_executableDir, "did", &m_deviceId);
    DeviceBoxGetVerEx(m_executableDir, "moduleid", &m_moduleId);
    if (m_moduleId.empty() || m_moduleId == "UNKNOWN") {
        DeviceBoxGetVerEx(m_executableDir, "board", &m_moduleId);
    }
    DeviceBoxGetVerEx(m_executableDir, "boot", &m_bootVersion);
    DeviceBoxGetVerEx(m_executableDir, "fw", &m_firmwareVersion);
    BASE_LOG(3, "mac(%s) did(%s)\n", mac.c_str(), m_deviceId.c_str());

    ReadProductName();
    DeviceConfSetProduct(m_productName.c_str());
    DeviceConfLoad();

    m_rebootType = ReadRebootType();
}

CDeviceBox::~CDeviceBox() { DeviceConfClose(); }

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
    DeviceBoxVersion("pipe_getver", m_appPath, m_appPathIsHost, "product", &m_productName);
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

}  // namespace Device
