// The simulated sysfs pin classes behind "/sys/class/gpio" and
// "/sys/class/pwm" on a simulated board (behaviour in dev_node.h).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "src/cg/board/devnode/dev_node.h"

namespace Board {

class SimSysfs : public DevNode::Model {
public:
    // True for device paths below the two pin classes.
    static bool Covers(const std::string& devicePath);
    // Null with errno set when the file is missing (ENOENT) or a directory
    // (EISDIR), as the kernel answers for an attribute that does not exist.
    static std::unique_ptr<SimSysfs> Open(const std::string& devicePath,
                                          const std::string& hostPath);

    int Ioctl(unsigned long request, unsigned long arg) override;
    ssize_t Read(void* data, size_t length) override;
    ssize_t Write(const void* data, size_t length) override;

private:
    SimSysfs(const std::string& devicePath, const std::string& hostPath)
        : devicePath_(devicePath), hostPath_(hostPath) {}

    ssize_t Export(const std::string& value, bool add);
    ssize_t SetAttribute(const std::string& value);

    std::string devicePath_;
    std::string hostPath_;
    off_t offset_ = 0;
};

}  // namespace Board
