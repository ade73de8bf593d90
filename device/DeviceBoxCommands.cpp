// The device box's queries and commands: identity and stream values,
// resource usage, factory tests and writes, reboot with a recorded cause,
// log packing, the hardware clock, named actions, pan-tilt queries and the
// time zone. All run on the caller's thread.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/DeviceBox.h"
#include "device/face/FaceBoard.h"
#include "device/DeviceBoxSettings.h"
#include "device/conf/DeviceConf.h"
#include "device/reboot/ExceptionProc.h"
#include "device/ptz/IPtz.h"
#include "device/network/Network.h"
#include "device/audio/Speaker.h"
#include "device/time/TimeZone.h"
#include "device/video/VideoManager.h"
#include "device/setup/SetupThread.h"
#include "plt/psdk_config.h"
#include "src/base/src/Execute.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/command_runner.h"
#include "src/cg/board/host_calls.h"

namespace Device {
namespace {

// What the cloud server expects when a reading is not available.
constexpr int32_t kBoxCpuLoadFallback = 53;
constexpr int32_t kBoxMemLoadFallback = 83;
constexpr int32_t kBoxMemFreeFallback = 4068;
constexpr int32_t kBoxMemSizeFallback = 30868;

constexpr int64_t kBoxRebootPauseUs = 4000000;
constexpr size_t kBoxOutputLimit = 65536;

const psdk_stream_config* BoxStream(const char* key) {
    static const struct {
        const char* key;
        psdk_stream_entry entry;
    } kStreams[] = {{"VideoMain", PSDK_ENTRY_MAIN_NORMAL},
                    {"VideoMainLow", PSDK_ENTRY_MAIN_LOW},
                    {"VideoSeco", PSDK_ENTRY_SECOND},
                    {"VideoSnap", PSDK_ENTRY_SNAPSHOT}};
    for (const auto& s : kStreams) {
        if (std::strcmp(key, s.key) == 0) return &g_psdk_config->streams[s.entry];
    }
    return nullptr;
}

// CPU load since boot from the first line of "/proc/stat"; 53 when it
// cannot be read, 89 for anything above 90 and 53 for an idle device.
int32_t BoxCpuLoad() {
    FILE* file = std::fopen(Board::Path("/proc/stat").c_str(), "r");
    if (!file) {
        Base::LogPrint(8, __FILE__, __LINE__, "GetCpuUsage", "fopen /proc/stat failed\n");
        return kBoxCpuLoadFallback;
    }
    char name[32] = "";
    long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
    int got = std::fscanf(file, "%31s%ld%ld%ld%ld%ld%ld%ld", name, &user, &nice, &system, &idle,
                          &iowait, &irq, &softirq);
    std::fclose(file);
    if (got != 8) return kBoxCpuLoadFallback;
    long long total = static_cast<long long>(user) + nice + system + idle + iowait + irq + softirq;
    if (total == 0) total = 100;
    long long load = (total - idle) * 100 / total;
    if (load > 90) return 89;
    if (load <= 0) return kBoxCpuLoadFallback;
    return static_cast<int32_t>(load);
}

// MemTotal and MemFree, the first two lines of "/proc/meminfo" (kB).
bool BoxMemInfo(int64_t* total, int64_t* free) {
    FILE* file = std::fopen(Board::Path("/proc/meminfo").c_str(), "r");
    if (!file) {
        BASE_LOG(8, "open /proc/meminfo failed\n");
        return false;
    }
    char name[32] = "";
    long long t = 0, f = 0;
    bool ok = std::fscanf(file, "%31s %lld%*[^\n]", name, &t) == 2 &&
              std::fscanf(file, "%31s %lld", name, &f) == 2;
    std::fclose(file);
    if (!ok) return false;
    *total = t;
    *free = f;
    return true;
}

int32_t BoxMemLoad() {
    int64_t total = 0, free = 0;
    if (!BoxMemInfo(&total, &free)) return kBoxMemLoadFallback;
    BASE_LOG(2, "total_size is %lld, free_size is %lld\n", static_cast<long long>(total),
             static_cast<long long>(free));
    if (total <= 0) return kBoxMemLoadFallback;
    int64_t load = (total - free) * 100 / total;
    return load >= 10 && load <= 90 ? static_cast<int32_t>(load) : kBoxMemLoadFallback;
}

int32_t BoxMemValue(bool wantFree, int32_t fallback) {
    int64_t total = 0, free = 0;
    if (!BoxMemInfo(&total, &free)) return fallback;
    int64_t v = wantFree ? free : total;
    return v < INT32_MIN || v > INT32_MAX ? fallback : static_cast<int32_t>(v);
}

// Loss of the default route's interface in percent, as its packet counters
// show it. False when there is no default route or no answer.
bool BoxPacketLoss(int32_t* loss) {
    const char* routeCommand = "route | grep UG | sed -n '/1/p' | awk '{print $8}'";
    BASE_LOG(2, "cmdline1(%s)\n", routeCommand);
    char interface[8] = "";
    if (!Base::Execute(routeCommand, interface, sizeof interface)) return false;
    BASE_LOG(2, "interface is %s\n", interface);
    if (!*interface) return false;
    char command[256];
    int n = std::snprintf(command, sizeof command,
                          "echo -n `ifconfig %s | sed -n '/packets/p' | sed -n 's/:/ /pg'` | "
                          "awk '{printf \"%%d\", ($7+$18)*100/($3+$14)}'",
                          Board::ShellQuote(interface).c_str());
    if (n < 0 || n >= static_cast<int>(sizeof command)) return false;
    BASE_LOG(2, "cmdline2(%s)\n", command);
    char answer[64] = "";
    if (!Base::Execute(command, answer, sizeof answer)) return false;
    BASE_LOG(2, "loss is %s\n", answer);
    if (!*answer) return false;
    *loss = std::atoi(answer);
    return true;
}

// "touch": creates the file or renews its times.
void BoxTouch(const char* devicePath) {
    int fd = ::open(Board::Path(devicePath).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        BASE_LOG(8, "touch %s failed(%d)\n", devicePath, errno);
        return;
    }
    ::futimens(fd, nullptr);
    ::close(fd);
}

}  // namespace

// ---- identity and streams ------------------------------------------------

bool CDeviceBox::GetDeviceInfo(const char* key, std::string& value) {
    if (!key) return false;
    if (std::strcmp(key, "Firmware") == 0) {
        value = m_firmwareVersion;
        return true;
    }
    if (std::strcmp(key, "Board") == 0) {
        value = m_moduleId;
        return true;
    }
    if (std::strcmp(key, "BootLoader") == 0) {
        value = m_bootVersion;
        return true;
    }
    if (std::strcmp(key, "DeviceID") == 0) {
        std::string id;
        if (AskVersion("GetVerEx", false, "did", &id)) {
            std::lock_guard<Base::CMutex> guard(m_deviceIdLock);
            m_deviceId = id;
        }
        value = DeviceId();  // the one read before when the script gives none
        return true;
    }
    static const struct {
        const char* key;
        const char* question;
    } kAsked[] = {{"Appver", "app"}, {"Localver", "lv"}, {"DevKey", "key"}, {"Tid", "tid"}};
    for (const auto& a : kAsked) {
        if (std::strcmp(key, a.key) == 0) {
            std::string answer;
            AskVersion("GetVerEx", false, a.question, &answer);
            value = answer;
            return true;
        }
    }
    if (std::strcmp(key, "vKEY") == 0) {
        std::string answer;
        if (AskVersion("GetVerEx", false, "vkey", &answer)) value = answer;
        return true;
    }
    if (std::strcmp(key, "product") == 0) {
        if (m_productName.empty() || m_productName == "UNKNOWN") return false;
        value = m_productName;
        return true;
    }
    if (std::strcmp(key, "SensorName") == 0) {
        if (g_psdk_config->sensor_name.empty()) return false;
        value = g_psdk_config->sensor_name;
        return true;
    }
    if (std::strcmp(key, "RebootType") == 0) {
        static const char* const kTypes[] = {"none", "watchdog", "reboot", "power", "rebootbycmd"};
        value = m_rebootType >= 1 && m_rebootType <= 4 ? kTypes[m_rebootType] : kTypes[0];
        return true;
    }
    return false;
}

bool CDeviceBox::GetStreamInfo(const char* key, std::string& value) {
    if (!key) return false;
    if (std::strcmp(key, "RecodeMode") == 0) {
        int32_t mode = DevDyn::RecordMode();
        if (mode == 2) value = "Raw";
        if (mode == 1) value = "Mp4";
        return true;
    }
    const psdk_stream_config* stream = BoxStream(key);
    if (!stream) return false;
    char text[80];
    std::snprintf(text, sizeof text, "%dx%d", stream->width, stream->height);
    value = text;
    return true;
}

// ---- resources -----------------------------------------------------------

int CDeviceBox::GetDeviceResourceInfo(const char* key, void* value, int size) {
    if (!key || !value || size <= 0) return 0;
    if (std::strcmp(key, "SensorName") == 0) {
        const std::string& name = g_psdk_config->sensor_name;
        if (name.empty()) return 0;
        size_t n = std::min(name.size(), static_cast<size_t>(size) - 1);
        std::memcpy(value, name.data(), n);
        static_cast<char*>(value)[n] = '\0';
        return 1;
    }
    enum { kCpu, kMemLoad, kMemFree, kMemSize, kPktLoss, kUnknown } which = kUnknown;
    static const char* const kKeys[] = {"CpuLoad", "MemLoad", "MemFree", "MemSize", "PktLoss"};
    for (int i = 0; i < 5; ++i) {
        if (std::strcmp(key, kKeys[i]) == 0) which = static_cast<decltype(which)>(i);
    }
    if (which == kUnknown) {
        BASE_LOG(7, "type[%s] is not found\n", key);
        return 0;
    }
    // Every other answer is an int32: a smaller output has no room for it.
    if (size < static_cast<int>(sizeof(int32_t))) return 0;
    int32_t result = 0;
    switch (which) {
        case kCpu: result = BoxCpuLoad(); break;
        case kMemLoad: result = BoxMemLoad(); break;
        case kMemFree: result = BoxMemValue(true, kBoxMemFreeFallback); break;
        case kMemSize: result = BoxMemValue(false, kBoxMemSizeFallback); break;
        case kPktLoss:
            if (!BoxPacketLoss(&result)) return 0;
            break;
        default: return 0;
    }
    std::memcpy(value, &result, sizeof result);
    return 1;
}

// ---- factory -------------------------------------------------------------

int CDeviceBox::CountPingReplies(const std::string& output) {
    // A reply line carries "time=": the summary's "time 0ms" of a ping that
    // got no answer must not count.
    int count = 0;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        if (output.substr(start, end - start).find("time=") != std::string::npos) ++count;
        start = end + 1;
    }
    return count;
}

bool CDeviceBox::WiredTest(const char* address) {
    // Only a plain address is pinged; anything else runs nothing at all.
    unsigned char parsed[16];
    if (!address || (::inet_pton(AF_INET, address, parsed) != 1 &&
                     ::inet_pton(AF_INET6, address, parsed) != 1)) {
        BASE_LOG(8, "pcip is not an address\n");
        return false;
    }
    // The ping must leave through the wired link.
    const std::string wifi = CNetwork::Instance()->InterfaceName();
    Board::RunArgv({"ifconfig", wifi, "down"});
    BASE_LOG(3, "pcip(%s)\n", address);
    int count = -1;
    Board::CommandResult ping = Board::RunArgv({"ping", "-c", "1", address}, kBoxOutputLimit);
    if (ping.status >= 0) count = CountPingReplies(ping.output);
    BASE_LOG(3, "ifconfig  up ret (%d)\n", count);
    Board::RunArgv({"ifconfig", wifi, "up"});
    BASE_LOG(3, "ifconfig  up over\n");
    return count > 0;
}

bool CDeviceBox::SdCardTest() {
    int fd = ::open(Board::Path("/mnt/sdcard/test.txt").c_str(),
                    O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        BASE_LOG(8, "open file flase:!!!!\n");
        return false;
    }
    static const char kWritten[] = "hello word";  // 11 bytes with the terminator
    char read[sizeof kWritten] = {};
    ssize_t n = ::write(fd, kWritten, sizeof kWritten);
    if (n != static_cast<ssize_t>(sizeof kWritten)) {
        BASE_LOG(8, "write error(%d)\n", static_cast<int>(n));
    }
    ::lseek(fd, 0, SEEK_SET);
    n = ::read(fd, read, sizeof read);
    if (n != static_cast<ssize_t>(sizeof read)) {
        BASE_LOG(8, "read error(%d)\n", static_cast<int>(n));
    }
    ::close(fd);
    read[sizeof read - 1] = '\0';
    BASE_LOG(3, "wr(%s)rd(%s)\n", kWritten, read);
    return std::strcmp(kWritten, read) == 0;
}

int CDeviceBox::FactoryTest(const char* test, const char* argument) {
    if (!test) return 0;
    if (std::strcmp(test, "handlecapacity") == 0) {
        // An iperf3 server unless one runs. Its output goes nowhere: the
        // server outlives the command.
        const char* command =
            "[ x`ps | grep -v \"grep\" | grep \"iperf3\" | wc -l` = x0 ] && "
            "LD_LIBRARY_PATH=/usr/local/lib /usr/local/bin/iperf3 -s >/dev/null 2>&1 &";
        BASE_LOG(3, "cmdline(%s)\n", command);
        int res = Board::RunShell(command).status;
        BASE_LOG(3, "res = %d\n", res);
        return 1;
    }
    if (std::strcmp(test, "wiredtest") == 0) return WiredTest(argument) ? 1 : 0;
    if (std::strcmp(test, "sdcardtest") == 0) return SdCardTest() ? 1 : 0;
    if (std::strcmp(test, "fastircut") == 0) {
        const bool on = argument && std::strcmp(argument, "on") == 0;
        BASE_LOG(3, "fastircut %s\n", argument ? argument : "");
        CFaceBoard::Instance()->SetFastIRCut(on ? 1 : 0);
        return 0;
    }
    return 0;
}

bool CDeviceBox::FactoryWrite(const char* key, const char* value) {
    if (!key || !value) return false;
    // Key and value are the script's arguments as they are: no shell sees
    // them.
    const std::vector<std::string> argv = {kFactoryScript, key, value};
    const std::string shown = std::string(kFactoryScript) + " " + Board::ShellQuote(key) + " " +
                              Board::ShellQuote(value);
    if (shown.size() > 255) {
        BASE_LOG(8, "factory write too long\n");
        return false;
    }
    BASE_LOG(3, "cmdline(%s)\n", shown.c_str());
    return Board::RunArgv(argv, kBoxOutputLimit).status == 0;
}

// ---- reboot, logs, clock -------------------------------------------------

int CDeviceBox::write_reboot_cause(const char* cause) {
    const char* name = cause ? cause : "";
    const bool inPlace =
        g_psdk_device_caps->upgrade_in_place && std::strcmp(name, "reboot_by_update") == 0;
    CExceptionProc::Instance()->write_reboot_cause(name);
    if (std::strcmp(name, "reboot_by_cmd") == 0) {
        set_play_welcome_enable_flag(1);
        BoxTouch("/etc/rebootbycmd");
    } else if (std::strcmp(name, "FactoryUpgrade") != 0 &&
               std::strcmp(name, "Factory_set_MAC") != 0) {
        set_play_welcome_enable_flag(0);
    }
    if (inPlace) return 1;  // the update takes effect without a restart
    Board::SyncDisks();
    Board::Clock::SleepUs(kBoxRebootPauseUs);
    Board::Reboot(RB_AUTOBOOT);
    return 1;
}

bool CDeviceBox::PackLogFiles(std::string& path) {
    const std::string command = AppScript("packlog.sh") + " " + kLogArchive;
    BASE_LOG(3, "cmdline(%s)\n", command.c_str());
    if (Board::RunShell(command, kBoxOutputLimit).status != 0) return false;
    path = kLogArchive;
    return true;
}

int CDeviceBox::GetRtcTime(std::string& time) {
    // The clock tool's lines joined by blanks.
    const char* command = "/bin/hiRTC_test  -g time | sed ':a ; N;s/\\n/ / ; t a ;'";
    Base::LogPrint(2, __FILE__, __LINE__, "GetRTCtime", "cmdline(%s)\n", command);
    char answer[256] = "";
    if (Base::Execute(command, answer, sizeof answer)) {
        Base::LogPrint(2, __FILE__, __LINE__, "GetRTCtime", "(%s)\n", answer);
        time = answer;
    } else {
        time.clear();
    }
    return 1;
}

// ---- named actions -------------------------------------------------------

int CDeviceBox::KillRun4G() {
    DIR* dir = ::opendir(Board::Path("/proc").c_str());
    if (!dir) {
        BASE_LOG(8, "Cannot open /proc");
        return 0;
    }
    while (struct dirent* entry = ::readdir(dir)) {
        const char* id = entry->d_name;
        if (!std::isdigit(static_cast<unsigned char>(id[0]))) continue;
        char* end = nullptr;
        long pid = std::strtol(id, &end, 10);
        if (*end != '\0' || pid <= 0 || pid > INT_MAX) continue;
        FILE* status = std::fopen(Board::Path(std::string("/proc/") + id + "/status").c_str(), "r");
        if (!status) continue;  // the process is gone
        char name[64] = "";
        int got = std::fscanf(status, "Name: %63s", name);
        std::fclose(status);
        if (got == 1 && std::strcmp(name, "RUN4G") == 0) {
            Board::SendSignal(static_cast<pid_t>(pid), SIGUSR2);
        }
    }
    ::closedir(dir);
    return 1;
}

int CDeviceBox::HandleAction(const char* action, const char* data) {
    if (!action) return 0;
    BASE_LOG(3, "action(%s)\n", action);
    if (std::strcmp(action, "AutoRegisterStart") == 0) {
        CSetupThread* setup = CSetupThread::Instance();
        setup->Stop();
        CVideoManager::Instance()->Start();
        setup->SetSilent(1);
        setup->Start();
        return 0;
    }
    if (std::strcmp(action, "AutoRegisterStop") == 0) {
        CSetupThread::Instance()->SignalResult(CSetupThread::kFinishedElsewhere);
        return 0;
    }
    if (std::strcmp(action, "localeChanged") == 0) {
        CSpeaker::Instance()->SetLocale(data);
        return 0;
    }
    if (std::strcmp(action, "RUN4G") == 0) return KillRun4G();
    return 0;
}

// ---- pan-tilt and time zone ----------------------------------------------

int CDeviceBox::SetPtzCruise(int on) {
    const psdk_device_caps* caps = g_psdk_device_caps;
    if (caps->ptz_support && caps->ptz_cruise) {
        if (std::shared_ptr<IPtz> ptz = Ptz()) ptz->SetCruise(on, 0);
    }
    return 1;
}

int CDeviceBox::GetLensAngle(int32_t* maxLevel, int32_t* levelField, int32_t* verticalField,
                             int32_t* elevation, int32_t* depression, int32_t* pano) {
    if (!maxLevel || !levelField || !verticalField || !elevation || !depression || !pano) return 0;
    const psdk_device_caps* caps = g_psdk_device_caps;
    if (!caps->ptz_support || !(caps->motion_track || caps->ptz_pano)) return 0;
    // A head that does not know an angle answers 0 for it.
    std::shared_ptr<IPtz> ptz = Ptz();
    *maxLevel = ptz ? ptz->GetMaxLevelAngle() : 0;
    *levelField = ptz ? ptz->GetLensLevelFieldAngle() : 0;
    *verticalField = ptz ? ptz->GetLensVerticalFieldAngle() : 0;
    *elevation = ptz ? ptz->GetLensElevationAngle() : 0;
    *depression = ptz ? ptz->GetLensDepressionAngle() : 0;
    // The panorama angle the user chose wins over the configured one.
    int chosen = 0;
    bool fromFile = false;
    if (FILE* file = std::fopen(Board::Path(kPanoFile).c_str(), "r")) {
        fromFile = std::fscanf(file, "%d", &chosen) == 1;
        std::fclose(file);
    }
    *pano = fromFile ? chosen : (ptz ? ptz->GetPanoOnceDefaultAngle() : 0);
    BASE_LOG(3, "Angle %d %d %d %d %d %d\n", *maxLevel, *levelField, *verticalField, *elevation,
             *depression, *pano);
    return 1;
}

int CDeviceBox::ApplyTimeZone(int zone) {
    if (!DeviceConfOptionOn("USERINFO", "SetTimeZone")) return 0;
    BASE_LOG(3, "time zone offset(%d)\n", zone);
    return CTimeZone::Instance()->SetOffset(zone) ? 1 : 0;
}

}  // namespace Device
