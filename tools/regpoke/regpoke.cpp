// regpoke: reads or writes one register of an I2C device.
//
//   regpoke [BUS] r DEV REG          read; exit status is the byte read
//   regpoke [BUS] w DEV REG VALUE    write
//
// BUS is decimal (1 when left out); DEV, REG and VALUE take decimal, 0x
// hexadecimal or 0 octal. DEV is the 8-bit form of the address (the bus
// address is DEV >> 1); REG above 0xFF is sent as two bytes, high first.
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "src/cg/board/devnode/dev_node.h"

namespace {

void PrintUsage() {
    std::puts("usage:");
    std::puts("regpoke r dev_addr slave_addr");
    std::puts("regpoke w dev_addr slave_addr value");
}

// A number in C notation, kept to its low 16 bits.
bool ParseNumber(const char* text, uint16_t* out) {
    if (!text || !*text || *text == '-' || *text == '+') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 0);
    if (*end != '\0' || errno != 0) return false;
    *out = static_cast<uint16_t>(v);
    return true;
}

bool ParseBus(const char* text, int* bus) {
    if (!text || !*text) return false;
    long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > 9999) return false;
    }
    *bus = static_cast<int>(v);
    return true;
}

class I2cBus {
public:
    int Init(int bus) {
        if (open_) {
            std::puts("i2c had init!!!");
            return -1;
        }
        char path[32];
        std::snprintf(path, sizeof(path), "/dev/i2c-%d", bus);
        if (!node_.Open(path, O_RDWR)) {
            std::printf("open %s fail!\n", path);
            return -1;
        }
        if (node_.IoctlValue(I2C_TENBIT, 0) < 0) {
            std::puts("CMD_SET_TENBIT_WIDTH error!");
            node_.Close();
            return -1;
        }
        open_ = true;
        return 0;
    }

    void Exit() {
        if (!open_) {
            std::puts("i2c dev 1 had exit");
            return;
        }
        node_.Close();
        open_ = false;
    }

    // One combined transfer: the register address, then one byte read.
    bool ReadRegister(uint16_t dev, uint16_t reg, uint8_t* value) {
        const uint16_t addr = static_cast<uint16_t>(dev >> 1);
        if (!SetSlave(addr)) return false;
        const bool wide = reg > 0xFF;
        uint8_t regBytes[2];
        uint16_t regLen = 0;
        if (wide) regBytes[regLen++] = static_cast<uint8_t>(reg >> 8);
        regBytes[regLen++] = static_cast<uint8_t>(reg & 0xFF);
        struct i2c_msg msgs[2] = {};
        msgs[0].addr = addr;
        msgs[0].flags = 0;
        msgs[0].len = regLen;
        msgs[0].buf = regBytes;
        msgs[1].addr = addr;
        msgs[1].flags = I2C_M_RD;
        msgs[1].len = 1;
        msgs[1].buf = value;
        struct i2c_rdwr_ioctl_data data = {};
        data.msgs = msgs;
        data.nmsgs = 2;
        if (node_.Ioctl(I2C_RDWR, &data) < 0) {
            std::puts(wide ? "ioctl I2C_RDWR fail" : "read i2c error!!!");
            return false;
        }
        return true;
    }

    // One plain write: the register address, then the value.
    bool WriteRegister(uint16_t dev, uint16_t reg, uint8_t value) {
        const uint16_t addr = static_cast<uint16_t>(dev >> 1);
        if (!SetSlave(addr)) return false;
        uint8_t bytes[3];
        size_t len = 0;
        // A 16-bit register device takes both address bytes, as on a read;
        // its low byte alone would point somewhere else.
        if (reg > 0xFF) bytes[len++] = static_cast<uint8_t>(reg >> 8);
        bytes[len++] = static_cast<uint8_t>(reg & 0xFF);
        bytes[len++] = value;
        if (node_.Write(bytes, len) != static_cast<ssize_t>(len)) {
            std::puts("write value error!");
            return false;
        }
        return true;
    }

private:
    bool SetSlave(uint16_t addr) {
        if (node_.IoctlValue(I2C_SLAVE, addr) < 0) {
            std::puts("set i2c_slave fail!");
            return false;
        }
        return true;
    }

    Board::DevNode node_;
    bool open_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    int count = argc - 1;
    char** words = argv + 1;
    int bus = 1;
    // A first word of "r" or "w" means bus 1; otherwise it is the bus.
    if (count >= 1 && std::strcmp(words[0], "r") != 0 && std::strcmp(words[0], "w") != 0) {
        if (!ParseBus(words[0], &bus)) {
            PrintUsage();
            return 0;
        }
        ++words;
        --count;
    }
    const bool isRead = count == 3 && std::strcmp(words[0], "r") == 0;
    const bool isWrite = count == 4 && std::strcmp(words[0], "w") == 0;
    uint16_t dev = 0;
    uint16_t reg = 0;
    uint16_t value = 0;
    if ((!isRead && !isWrite) || !ParseNumber(words[1], &dev) || !ParseNumber(words[2], &reg) ||
        (isWrite && !ParseNumber(words[3], &value))) {
        PrintUsage();
        return 0;
    }

    I2cBus i2c;
    if (i2c.Init(bus) != 0) {
        std::puts("i2c init failed");
        return 0;
    }
    int status = 0;
    if (isRead) {
        uint8_t byte = 0;
        if (i2c.ReadRegister(dev, reg, &byte)) {
            std::printf("value is 0x%x\n", byte);
            status = byte;
        }
    } else {
        i2c.WriteRegister(dev, reg, static_cast<uint8_t>(value & 0xFF));
    }
    i2c.Exit();
    return status;
}
