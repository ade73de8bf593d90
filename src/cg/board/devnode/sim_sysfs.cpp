#include "src/cg/board/devnode/sim_sysfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "src/cg/board/board_root.h"
#include "src/cg/board/journal.h"

namespace Board {
namespace {

const std::string kSysfsGpioClass = "/sys/class/gpio/";
const std::string kSysfsPwmClass = "/sys/class/pwm/";

bool SysfsStartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string SysfsLastPart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string SysfsParent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A written number as the kernel's kstrto* takes it: digits, one optional
// line feed after them, nothing else.
bool SysfsNumber(std::string text, long* out) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty() || text.size() > 10) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    *out = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

std::string SysfsTrim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

bool SysfsWriteFile(const std::string& hostPath, const std::string& content) {
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out.flush());
}

// The level a pin reads once exported: "/sim/pins" lists pins the board
// pulls up ("83 = 1"); every other pin reads 0.
std::string SysfsIdleLevel(long number) {
    std::ifstream in(Path("/sim/pins"));
    std::string line;
    while (std::getline(in, line)) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        long pin = -1, level = 0;
        if (std::sscanf(line.c_str(), " %ld = %ld", &pin, &level) == 2 && pin == number) {
            return level ? "1\n" : "0\n";
        }
    }
    return "0\n";
}

}  // namespace

bool SimSysfs::Covers(const std::string& devicePath) {
    return SysfsStartsWith(devicePath, kSysfsGpioClass) ||
           SysfsStartsWith(devicePath, kSysfsPwmClass);
}

std::unique_ptr<SimSysfs> SimSysfs::Open(const std::string& devicePath,
                                         const std::string& hostPath) {
    struct stat st;
    if (::stat(hostPath.c_str(), &st) != 0) return nullptr;  // errno from stat
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    return std::unique_ptr<SimSysfs>(new SimSysfs(devicePath, hostPath));
}

int SimSysfs::Ioctl(unsigned long, unsigned long) {
    errno = ENOTTY;
    return -1;
}

ssize_t SimSysfs::Read(void* data, size_t length) {
    const int fd = ::open(hostPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t n = ::pread(fd, data, length, offset_);
    ::close(fd);
    if (n > 0) offset_ += n;
    return n;
}

ssize_t SimSysfs::Write(const void* data, size_t length) {
    const std::string value(static_cast<const char*>(data), length);
    const std::string name = SysfsLastPart(devicePath_);
    if (name == "export") return Export(value, true);
    if (name == "unexport") return Export(value, false);
    const ssize_t done = SetAttribute(value);
    return done < 0 ? done : static_cast<ssize_t>(length);
}

// "export" and "unexport" of either class: the number names "gpioN" beside
// the file (gpio) or "pwmN" below the chip (pwm).
ssize_t SimSysfs::Export(const std::string& value, bool add) {
    long number = 0;
    if (!SysfsNumber(value, &number)) {
        errno = EINVAL;
        return -1;
    }
    const bool gpio = SysfsStartsWith(devicePath_, kSysfsGpioClass);
    const std::string dir = SysfsParent(hostPath_) + (gpio ? "/gpio" : "/pwm") +
                            std::to_string(number);
    std::error_code ec;
    const bool exists = std::filesystem::is_directory(dir, ec);
    if (add && exists) {
        errno = EBUSY;
        return -1;
    }
    if (!add && !exists) {
        errno = EINVAL;
        return -1;
    }
    if (add) {
        if (!std::filesystem::create_directory(dir, ec)) {
            errno = EIO;
            return -1;
        }
        bool ok = gpio ? SysfsWriteFile(dir + "/direction", "in\n") &&
                             SysfsWriteFile(dir + "/value", SysfsIdleLevel(number))
                       : SysfsWriteFile(dir + "/period", "0\n") &&
                             SysfsWriteFile(dir + "/duty_cycle", "0\n") &&
                             SysfsWriteFile(dir + "/enable", "0\n");
        if (!ok) {
            errno = EIO;
            return -1;
        }
    } else {
        std::filesystem::remove_all(dir, ec);
    }
    const char* verb = add ? "export" : "unexport";
    if (gpio) {
        Journal("gpio", std::string(verb) + " " + std::to_string(number));
    } else {
        Journal("pwm", std::string(verb) + " " + SysfsLastPart(SysfsParent(devicePath_)) + " " +
                           std::to_string(number));
    }
    return static_cast<ssize_t>(value.size());
}

// An attribute write replaces the file's value, as a store into sysfs does.
ssize_t SimSysfs::SetAttribute(const std::string& value) {
    const std::string name = SysfsLastPart(devicePath_);
    const std::string text = SysfsTrim(value);
    const bool gpio = SysfsStartsWith(devicePath_, kSysfsGpioClass);
    long number = 0;
    if (gpio && name == "direction" && text != "in" && text != "out" && text != "high" &&
        text != "low") {
        errno = EINVAL;
        return -1;
    }
    if (!gpio && (name == "period" || name == "duty_cycle" || name == "enable") &&
        !SysfsNumber(text, &number)) {
        errno = EINVAL;
        return -1;
    }
    if (!gpio && name == "enable" && number > 1) {
        errno = EINVAL;
        return -1;
    }
    const bool isEnable = !gpio && name == "enable";
    std::string stored = text;
    if (gpio && (text == "high" || text == "low")) stored = "out";
    if (!SysfsWriteFile(hostPath_, stored + "\n")) {
        errno = EIO;
        return -1;
    }
    if (gpio && text == "high") SysfsWriteFile(SysfsParent(hostPath_) + "/value", "1\n");
    if (gpio && text == "low") SysfsWriteFile(SysfsParent(hostPath_) + "/value", "0\n");
    const std::string owner = SysfsLastPart(SysfsParent(devicePath_));
    if (gpio && name == "direction") {
        Journal("gpio", "direction " + owner.substr(4) + " " + text);
    } else if (!gpio && (name == "period" || isEnable)) {
        const std::string chip = SysfsLastPart(SysfsParent(SysfsParent(devicePath_)));
        Journal("pwm", name + " " + chip + " " + owner.substr(3) + " " + text);
    }
    return static_cast<ssize_t>(value.size());
}

}  // namespace Board
