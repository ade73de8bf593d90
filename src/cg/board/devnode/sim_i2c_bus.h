// The simulated I2C bus behind "/dev/i2c-N" on a simulated board (format
// and behaviour in dev_node.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "src/cg/board/devnode/dev_node.h"

namespace Board {

class SimI2cBus : public DevNode::Model {
public:
    // Null with errno set when the bus file is missing or not a bus.
    static std::unique_ptr<SimI2cBus> Open(const std::string& devicePath,
                                           const std::string& hostPath);

    int Ioctl(unsigned long request, unsigned long arg) override;
    ssize_t Read(void* data, size_t length) override;
    ssize_t Write(const void* data, size_t length) override;

    struct Message {
        uint16_t addr;
        uint16_t flags;
        uint16_t len;
        uint8_t* buf;
    };

private:
    SimI2cBus(const std::string& devicePath, const std::string& hostPath)
        : devicePath_(devicePath), hostPath_(hostPath) {}

    // Runs the messages as one transfer: the count on success, -1 with
    // errno set otherwise.
    int Transfer(const char* kind, Message* msgs, size_t count);

    std::string devicePath_;
    std::string hostPath_;
    bool tenBit_ = false;
    uint16_t slave_ = 0;
    std::map<uint16_t, uint32_t> pointers_;  // register pointer per device
};

}  // namespace Board
