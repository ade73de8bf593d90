#include "src/cg/board/devnode/dev_node.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "src/cg/board/board_root.h"
#include "src/cg/board/journal.h"
#include "src/cg/board/devnode/sim_board_nodes.h"
#include "src/cg/board/devnode/sim_i2c_bus.h"
#include "src/cg/board/devnode/sim_sysfs.h"

namespace Board {
namespace {

bool DevNodeIsI2cBus(const std::string& devicePath) {
    static const std::string prefix = "/dev/i2c-";
    if (devicePath.compare(0, prefix.size(), prefix) != 0) return false;
    if (devicePath.size() == prefix.size()) return false;
    for (size_t i = prefix.size(); i < devicePath.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(devicePath[i]))) return false;
    }
    return true;
}

// Appends one line to the board's write record when the board keeps one.
void DevNodeRecordWrite(const std::string& devicePath, const void* data, size_t length) {
    if (!IsSimulated()) return;
    const int fd = ::open(Path(kNodeWritesDevicePath).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    std::string line = devicePath + "=";
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = bytes[i];
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            line += static_cast<char>(c);
        } else {
            static const char kHex[] = "0123456789abcdef";
            line += "\\x";
            line += kHex[c >> 4];
            line += kHex[c & 0xf];
        }
    }
    line += '\n';
    // One write per line: O_APPEND keeps lines of several threads whole.
    const ssize_t n = ::write(fd, line.data(), line.size());
    (void)n;
    ::close(fd);
}

}  // namespace

std::vector<std::string> ReadNodeWrites() { return ReadRecordLines(kNodeWritesDevicePath); }

DevNode::DevNode() = default;

DevNode::~DevNode() { Close(); }

bool DevNode::Open(const std::string& devicePath, int flags) {
    Close();
    const std::string hostPath = Path(devicePath);
    if (IsSimulated() && DevNodeIsI2cBus(devicePath)) {
        model_ = SimI2cBus::Open(devicePath, hostPath);
        if (!model_) return false;
    } else if (SimBoardNode::Kind kind; IsSimulated() && SimBoardNode::KindOf(devicePath, &kind)) {
        model_ = SimBoardNode::Open(kind, hostPath);
        if (!model_) return false;
    } else if (IsSimulated() && SimSysfs::Covers(devicePath)) {
        model_ = SimSysfs::Open(devicePath, hostPath);
        if (!model_) return false;
    } else {
        fd_ = ::open(hostPath.c_str(), flags | O_CLOEXEC);
        if (fd_ < 0) return false;
    }
    devicePath_ = devicePath;
    return true;
}

bool DevNode::IsOpen() const { return fd_ >= 0 || model_ != nullptr; }

void DevNode::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    model_.reset();
    devicePath_.clear();
}

int DevNode::Ioctl(unsigned long request, void* arg) {
    if (model_) return model_->Ioctl(request, reinterpret_cast<unsigned long>(arg));
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    return ::ioctl(fd_, request, arg);
}

int DevNode::IoctlValue(unsigned long request, unsigned long value) {
    if (model_) return model_->Ioctl(request, value);
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    return ::ioctl(fd_, request, value);
}

ssize_t DevNode::Read(void* data, size_t length) {
    if (model_) return model_->Read(data, length);
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    return ::read(fd_, data, length);
}

ssize_t DevNode::Write(const void* data, size_t length) {
    if (IsOpen()) DevNodeRecordWrite(devicePath_, data, length);
    if (model_) return model_->Write(data, length);
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    return ::write(fd_, data, length);
}

}  // namespace Board
