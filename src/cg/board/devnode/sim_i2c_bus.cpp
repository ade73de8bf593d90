#include "src/cg/board/devnode/sim_i2c_bus.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "bases/common/json/json_util.h"
#include "src/cg/board/journal.h"

namespace Board {
namespace {

// Limits of the kernel's i2c-dev, kept so that programs meet the same
// refusals here as on the camera.
constexpr size_t kSimI2cMaxMessages = I2C_RDWR_IOCTL_MAX_MSGS;
constexpr size_t kSimI2cMaxLength = 8192;

bool SimI2cNumber(const Json::Value& v, uint32_t* out) {
    if (v.isString()) {
        const std::string s = v.asString();
        if (s.empty()) return false;
        char* end = nullptr;
        errno = 0;
        unsigned long n = std::strtoul(s.c_str(), &end, 0);
        if (*end != '\0' || errno != 0 || n > 0xFFFFFFFFul) return false;
        *out = static_cast<uint32_t>(n);
        return true;
    }
    return JsonReadNumber(v, out);
}

std::string SimI2cHex(uint32_t v, int digits) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%0*x", digits, v);
    return text;
}

// One device of the bus file, as seen during one transfer.
struct SimI2cDevice {
    unsigned regBytes = 1;
    Json::Value* registers = nullptr;           // object in the file's tree
    std::map<uint32_t, std::string> names;      // register -> member name

    uint32_t Mask() const { return regBytes == 1 ? 0xFFu : 0xFFFFu; }

    uint8_t Get(uint32_t reg) const {
        auto it = names.find(reg);
        uint32_t v = 0;
        if (it != names.end()) SimI2cNumber((*registers)[it->second], &v);
        return static_cast<uint8_t>(v & 0xFF);
    }

    void Set(uint32_t reg, uint8_t value) {
        auto it = names.find(reg);
        if (it == names.end()) {
            it = names.emplace(reg, SimI2cHex(reg, regBytes * 2)).first;
        }
        (*registers)[it->second] = SimI2cHex(value, 2);
    }
};

// The bus file, opened and locked for the length of one transfer so that
// several programs on the board see each other's writes whole.
class SimI2cFile {
public:
    ~SimI2cFile() {
        if (fd_ >= 0) ::close(fd_);  // also drops the lock
    }

    bool Load(const std::string& hostPath) {
        fd_ = ::open(hostPath.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) return false;
        if (::flock(fd_, LOCK_EX) != 0) return false;
        std::string text;
        char chunk[4096];
        for (;;) {
            ssize_t n = ::read(fd_, chunk, sizeof(chunk));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) break;
            text.append(chunk, static_cast<size_t>(n));
        }
        if (!JsonParseText(text, &root_) || !JsonMember(root_, "devices").isObject()) {
            errno = EIO;
            return false;
        }
        return true;
    }

    // The device at this address, or null (errno EIO for a malformed entry).
    SimI2cDevice* Find(uint16_t addr) {
        auto cached = devices_.find(addr);
        if (cached != devices_.end()) return &cached->second;
        Json::Value& all = root_["devices"];
        for (const std::string& key : all.getMemberNames()) {
            uint32_t a = 0;
            if (!SimI2cNumber(Json::Value(key), &a) || a != addr) continue;
            Json::Value& entry = all[key];
            if (!entry.isObject()) break;
            SimI2cDevice dev;
            uint32_t width = 1;
            if (entry.isMember("register_bytes") &&
                !SimI2cNumber(entry["register_bytes"], &width)) {
                width = 0;
            }
            if (width != 1 && width != 2) break;
            dev.regBytes = width;
            Json::Value& regs = entry["registers"];
            if (regs.isNull()) regs = Json::Value(Json::objectValue);
            if (!regs.isObject()) break;
            dev.registers = &regs;
            for (const std::string& name : regs.getMemberNames()) {
                uint32_t r = 0;
                if (SimI2cNumber(Json::Value(name), &r)) dev.names.emplace(r & dev.Mask(), name);
            }
            return &devices_.emplace(addr, std::move(dev)).first->second;
        }
        return nullptr;
    }

    bool Save() {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "  ";
        const std::string text = Json::writeString(builder, root_) + "\n";
        if (::ftruncate(fd_, 0) != 0) return false;
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done,
                                 static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int fd_ = -1;
    Json::Value root_;
    std::map<uint16_t, SimI2cDevice> devices_;
};

}  // namespace

std::unique_ptr<SimI2cBus> SimI2cBus::Open(const std::string& devicePath,
                                           const std::string& hostPath) {
    SimI2cFile file;
    try {
        if (!file.Load(hostPath)) return nullptr;
    } catch (const std::exception&) {
        errno = EIO;
        return nullptr;
    }
    return std::unique_ptr<SimI2cBus>(new SimI2cBus(devicePath, hostPath));
}

int SimI2cBus::Ioctl(unsigned long request, unsigned long arg) {
    switch (request) {
    case I2C_TENBIT:
        tenBit_ = arg != 0;
        return 0;
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE:
        if (arg > (tenBit_ ? 0x3FFul : 0x7Ful)) {
            errno = EINVAL;
            return -1;
        }
        slave_ = static_cast<uint16_t>(arg);
        return 0;
    case I2C_RETRIES:
    case I2C_TIMEOUT:
        return 0;
    case I2C_FUNCS: {
        auto* funcs = reinterpret_cast<unsigned long*>(arg);
        if (!funcs) {
            errno = EFAULT;
            return -1;
        }
        *funcs = I2C_FUNC_I2C | I2C_FUNC_10BIT_ADDR;
        return 0;
    }
    case I2C_RDWR: {
        auto* data = reinterpret_cast<struct i2c_rdwr_ioctl_data*>(arg);
        if (!data || (data->nmsgs > 0 && !data->msgs)) {
            errno = EFAULT;
            return -1;
        }
        if (data->nmsgs > kSimI2cMaxMessages) {
            errno = EINVAL;
            return -1;
        }
        std::vector<Message> msgs(data->nmsgs);
        for (size_t i = 0; i < msgs.size(); ++i) {
            const struct i2c_msg& m = data->msgs[i];
            if (m.len > kSimI2cMaxLength) {
                errno = EINVAL;
                return -1;
            }
            if (m.len > 0 && !m.buf) {
                errno = EFAULT;
                return -1;
            }
            msgs[i] = Message{m.addr, m.flags, m.len, m.buf};
        }
        return Transfer("rdwr", msgs.data(), msgs.size());
    }
    default:
        errno = ENOTTY;
        return -1;
    }
}

ssize_t SimI2cBus::Read(void* data, size_t length) {
    if (length > kSimI2cMaxLength) length = kSimI2cMaxLength;
    Message m{slave_, static_cast<uint16_t>(I2C_M_RD | (tenBit_ ? I2C_M_TEN : 0)),
              static_cast<uint16_t>(length), static_cast<uint8_t*>(data)};
    if (Transfer("read", &m, 1) < 0) return -1;
    return static_cast<ssize_t>(length);
}

ssize_t SimI2cBus::Write(const void* data, size_t length) {
    if (length > kSimI2cMaxLength) length = kSimI2cMaxLength;
    Message m{slave_, static_cast<uint16_t>(tenBit_ ? I2C_M_TEN : 0),
              static_cast<uint16_t>(length),
              const_cast<uint8_t*>(static_cast<const uint8_t*>(data))};
    if (Transfer("write", &m, 1) < 0) return -1;
    return static_cast<ssize_t>(length);
}

int SimI2cBus::Transfer(const char* kind, Message* msgs, size_t count) {
    SimI2cFile file;
    std::string line = devicePath_ + " " + kind;
    int error = 0;
    bool changed = false;
    try {
        if (!file.Load(hostPath_)) return -1;
        for (size_t i = 0; i < count && error == 0; ++i) {
            Message& m = msgs[i];
            char head[48];
            std::snprintf(head, sizeof(head), " {0x%02x 0x%04x %u", m.addr, m.flags, m.len);
            line += head;
            const bool isRead = (m.flags & I2C_M_RD) != 0;
            SimI2cDevice* dev = file.Find(m.addr);
            if (dev) {
                uint32_t& ptr = pointers_[m.addr];
                size_t k = 0;
                if (isRead) {
                    for (; k < m.len; ++k) {
                        m.buf[k] = dev->Get(ptr);
                        ptr = (ptr + 1) & dev->Mask();
                    }
                } else if (m.len > 0) {
                    uint32_t p = 0;
                    for (; k < m.len && k < dev->regBytes; ++k) p = (p << 8) | m.buf[k];
                    ptr = p & dev->Mask();
                    for (; k < m.len; ++k) {
                        dev->Set(ptr, m.buf[k]);
                        ptr = (ptr + 1) & dev->Mask();
                        changed = true;
                    }
                }
            }
            if (!isRead || dev) {
                for (size_t k = 0; k < m.len; ++k) {
                    char byte[4];
                    std::snprintf(byte, sizeof(byte), " %02x", m.buf[k]);
                    line += byte;
                }
            }
            line += "}";
            if (!dev) {
                line += " nack";
                error = ENXIO;
            }
        }
        if (changed && !file.Save()) error = errno ? errno : EIO;
    } catch (const std::exception&) {
        error = EIO;
    }
    Journal("i2c", line);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return static_cast<int>(count);
}

}  // namespace Board
