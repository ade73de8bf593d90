// The kernel's rules for the GPIO and PWM classes, applied to the board's
// files.
#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/cg/board/devnode/dev_node.h"
#include "src/cg/board/journal.h"
#include "tests/support/test_board.h"

namespace {

using TestSupport::BoardFile;
using TestSupport::ReadBoardFile;

struct SysfsWrite {
    const char* path;
    const char* data;
    int error;  // 0: written whole
};

// Writes through a node of its own; 0 or the errno of the failure.
int SysfsWriteError(const std::string& path, const std::string& data) {
    Board::DevNode node;
    if (!node.Open(path, O_WRONLY)) return errno;
    return node.Write(data.data(), data.size()) == static_cast<ssize_t>(data.size()) ? 0 : errno;
}

TEST(DevNodeSysfs, ExportRulesAndJournal) {
    TestSupport::MakeFreshBoard();
    TestSupport::WriteBoardFile(Board::kNodeWritesDevicePath, "");
    const SysfsWrite table[] = {
        {"/sys/class/gpio/export", "17", 0},
        {"/sys/class/gpio/export", "17\n", EBUSY},
        {"/sys/class/gpio/export", "x1", EINVAL},
        {"/sys/class/gpio/gpio17/direction", "out", 0},
        {"/sys/class/gpio/gpio17/direction", "sideways", EINVAL},
        {"/sys/class/gpio/gpio17/value", "1", 0},
        {"/sys/class/gpio/gpio17/nothing", "1", ENOENT},
        {"/sys/class/gpio/unexport", "18", EINVAL},
        {"/sys/class/gpio/unexport", "17", 0},
        {"/sys/class/pwm/pwmchip2/export", "1", 0},
        {"/sys/class/pwm/pwmchip2/export", "1", EBUSY},
        {"/sys/class/pwm/pwmchip2/pwm1/period", "1000", 0},
        {"/sys/class/pwm/pwmchip2/pwm1/duty_cycle", "250", 0},
        {"/sys/class/pwm/pwmchip2/pwm1/enable", "2", EINVAL},
        {"/sys/class/pwm/pwmchip2/pwm1/enable", "1", 0},
        {"/sys/class/pwm/pwmchip9/export", "0", ENOENT},
        {"/sys/class/pwm/pwmchip2/pwm1", "0", EISDIR},
    };
    for (const SysfsWrite& row : table) {
        SCOPED_TRACE(std::string(row.path) + " <- " + row.data);
        EXPECT_EQ(SysfsWriteError(row.path, row.data), row.error);
    }
    const std::vector<std::string> seen = Board::ReadNodeWrites();
    std::filesystem::remove(BoardFile(Board::kNodeWritesDevicePath));
    EXPECT_EQ(0, SysfsWriteError("/sys/class/pwm/pwmchip2/pwm1/duty_cycle", "250"));
    EXPECT_FALSE(std::filesystem::exists(BoardFile(Board::kNodeWritesDevicePath))) << "no record once its file is gone";

    EXPECT_FALSE(std::filesystem::exists(BoardFile("/sys/class/gpio/gpio17")));
    EXPECT_EQ(ReadBoardFile("/sys/class/pwm/pwmchip2/pwm1/duty_cycle"), "250\n");
    EXPECT_EQ(ReadBoardFile("/sys/class/pwm/pwmchip2/pwm1/enable"), "1\n");
    const std::vector<std::string> journal = Board::ReadJournal();
    const std::vector<std::string> expected = {
        "gpio export 17",          "gpio direction 17 out",      "gpio unexport 17",
        "pwm export pwmchip2 1",   "pwm period pwmchip2 1 1000", "pwm enable pwmchip2 1 1",
    };
    std::vector<std::string> pins;
    for (const auto& line : journal) {
        if (line.rfind("gpio ", 0) == 0 || line.rfind("pwm ", 0) == 0) pins.push_back(line);
    }
    EXPECT_EQ(pins, expected);
    // The record holds every write that reached an open node, in order,
    // bytes outside printable ASCII escaped.
    ASSERT_EQ(seen.size(), 14u);
    EXPECT_EQ(seen[1], "/sys/class/gpio/export=17\\x0a");
    EXPECT_EQ(seen.front(), "/sys/class/gpio/export=17");
    EXPECT_EQ(seen.back(), "/sys/class/pwm/pwmchip2/pwm1/enable=1");
}

TEST(DevNodeSysfs, NewPinReadsInAndZero) {
    TestSupport::MakeFreshBoard();
    ASSERT_EQ(SysfsWriteError("/sys/class/gpio/export", "5"), 0);
    EXPECT_EQ(ReadBoardFile("/sys/class/gpio/gpio5/direction"), "in\n");
    Board::DevNode node;
    ASSERT_TRUE(node.Open("/sys/class/gpio/gpio5/value", O_RDONLY));
    char c = 0;
    EXPECT_EQ(node.Read(&c, 1), 1);
    EXPECT_EQ(c, '0');
    // A pin the board pulls up reads 1 once exported.
    TestSupport::WriteBoardFile("/sim/pins", "# pulled up\n83 = 1  # reset key\n");
    ASSERT_EQ(SysfsWriteError("/sys/class/gpio/export", "83"), 0);
    EXPECT_EQ(ReadBoardFile("/sys/class/gpio/gpio83/value"), "1\n");
}

}  // namespace
