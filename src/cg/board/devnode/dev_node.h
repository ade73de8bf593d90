// Device nodes opened through the board.
//
// On the camera a DevNode is the node itself: open(2), ioctl(2), read(2)
// and write(2) on its descriptor. On a simulated board the device path is
// resolved under the board root, and nodes that stand for hardware are
// modelled there:
//
//   "/dev/i2c-N"  a JSON file describing the devices on I2C bus N (below).
//                 I2C_TENBIT, I2C_SLAVE (and _FORCE), I2C_RDWR, read() and
//                 write() behave as on a bus of register devices; every
//                 transfer appends one "i2c" line to the board journal.
//
//   "/sys/class/gpio", "/sys/class/pwm"  the kernel's pin classes over the
//                 board's files. A number written to gpio "export" makes
//                 "gpioN" with "direction" ("in") and "value" ("0"), or fails
//                 with EBUSY when it exists; "unexport" removes it (EINVAL
//                 when absent). A channel written to a pwmchip's "export"
//                 makes "pwmN" with "period", "duty_cycle" and "enable" (all
//                 "0"), with the same refusals. An attribute write replaces
//                 the file's value (bad words fail with EINVAL); a missing
//                 attribute fails to open (ENOENT, EISDIR for a directory).
//                 Export, unexport, direction, period and enable writes are
//                 journaled ("gpio export 17", "pwm period pwmchip2 1 1000");
//                 value and duty writes show in the files only.
//
//   "/dev/mi_buzzer", "/dev/sar", "/dev/mi_moter"  the board's drivers,
//                 their state in the node file (sim_board_nodes.h).
//
// Any other path is the plain file under the board root.
//
// Simulated I2C bus file:
//
//   { "devices": {
//       "0x50": { "register_bytes": 1, "registers": { "0x10": "0x5a" } },
//       "0x3c": { "register_bytes": 2, "registers": { "0x3008": "0x02" } } } }
//
// Device keys are 7-bit (or 10-bit) addresses, register keys and values
// numbers in C notation (strings or JSON numbers). Registers not listed
// read as 0. A write message's first register_bytes bytes (high byte
// first) set the device's register pointer, further bytes are stored from
// the pointer on; a read message returns bytes from the pointer on. The
// pointer advances per byte and wraps within the register width; it lives
// as long as the open node. Stored bytes are written back to the file, so
// a later run reads them. An address with no device fails the transfer
// with ENXIO, as a NACK does. Journal line of a transfer:
//
//   i2c /dev/i2c-1 rdwr {0x50 0x0000 1 10} {0x50 0x0001 1 5a}
//
// one {address flags length bytes} per message; "nack" follows the
// message that was not acknowledged, and later messages are not listed.
//
// Write record: while a simulated board has the file "/sim/node_writes",
// every write through any node on it is appended there before it is done,
// one line "<device path>=<bytes>" per write (bytes other than printable
// ASCII, and the backslash, as \xNN). A test lays the file empty to watch
// writes that leave no trace in the board's files (a pin set to the level
// it had) and removes it to stop.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace Board {

// Device path of the write record (resolve with Board::Path).
constexpr const char* kNodeWritesDevicePath = "/sim/node_writes";
// The recorded writes, oldest first; empty when nothing is recorded.
std::vector<std::string> ReadNodeWrites();

class DevNode {
public:
    DevNode();
    ~DevNode();
    DevNode(const DevNode&) = delete;
    DevNode& operator=(const DevNode&) = delete;

    // Opens a device path ("/dev/i2c-1") with open(2) flags; false with
    // errno set on failure. An open node is closed first.
    bool Open(const std::string& devicePath, int flags);
    bool IsOpen() const;
    void Close();
    const std::string& DevicePath() const { return devicePath_; }

    // ioctl(2) with a pointer argument (I2C_RDWR) or a value (I2C_SLAVE,
    // I2C_TENBIT). -1 with errno set on failure.
    int Ioctl(unsigned long request, void* arg);
    int IoctlValue(unsigned long request, unsigned long value);

    ssize_t Read(void* data, size_t length);
    ssize_t Write(const void* data, size_t length);

    // A simulated device behind a node.
    class Model {
    public:
        virtual ~Model() = default;
        virtual int Ioctl(unsigned long request, unsigned long arg) = 0;
        virtual ssize_t Read(void* data, size_t length) = 0;
        virtual ssize_t Write(const void* data, size_t length) = 0;
    };

private:
    int fd_ = -1;
    std::unique_ptr<Model> model_;
    std::string devicePath_;
};

}  // namespace Board
