#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "src/cg/board/devnode/dev_node.h"
#include "src/cg/board/journal.h"
#include "tests/support/test_board.h"

namespace {

using TestSupport::WriteBoardFile;

constexpr const char* kBus = "/dev/i2c-7";

std::vector<std::string> I2cJournal() {
    std::vector<std::string> out;
    for (const auto& l : Board::ReadJournal()) {
        if (l.rfind("i2c ", 0) == 0) out.push_back(l);
    }
    return out;
}

class DevNodeI2c : public ::testing::Test {
protected:
    void SetUp() override {
        WriteBoardFile(kBus, R"({"devices": {
            "0x20": {"register_bytes": 1, "registers": {"0xfe": "0x01", "0xff": 2, "0x00": "0x03"}},
            "0x2d0": {"register_bytes": 2, "registers": {}}}})");
        WriteBoardFile("/sim/journal", "");
        ASSERT_TRUE(node_.Open(kBus, O_RDWR));
    }
    Board::DevNode node_;
};

TEST_F(DevNodeI2c, PointerAdvancesAndWrapsAcrossWritesAndReads) {
    ASSERT_EQ(node_.IoctlValue(I2C_SLAVE, 0x20), 0);
    const uint8_t store[] = {0x10, 0xAA, 0xBB, 0xCC};  // register 0x10, then three bytes
    EXPECT_EQ(node_.Write(store, sizeof(store)), 4);
    const uint8_t at[] = {0x11};
    EXPECT_EQ(node_.Write(at, 1), 1);
    uint8_t got[2] = {};
    EXPECT_EQ(node_.Read(got, 2), 2);
    EXPECT_EQ(got[0], 0xBB);
    EXPECT_EQ(got[1], 0xCC);

    // Combined transfer: pointer to 0xfe, then a read across the wrap.
    uint8_t reg = 0xFE;
    uint8_t three[3] = {};
    struct i2c_msg msgs[2] = {{0x20, 0, 1, &reg}, {0x20, I2C_M_RD, 3, three}};
    struct i2c_rdwr_ioctl_data data = {msgs, 2};
    EXPECT_EQ(node_.Ioctl(I2C_RDWR, &data), 2);
    EXPECT_EQ(std::vector<uint8_t>(three, three + 3), (std::vector<uint8_t>{1, 2, 3}));

    EXPECT_EQ(I2cJournal(), (std::vector<std::string>{
                                "i2c /dev/i2c-7 write {0x20 0x0000 4 10 aa bb cc}",
                                "i2c /dev/i2c-7 write {0x20 0x0000 1 11}",
                                "i2c /dev/i2c-7 read {0x20 0x0001 2 bb cc}",
                                "i2c /dev/i2c-7 rdwr {0x20 0x0000 1 fe} {0x20 0x0001 3 01 02 03}",
                            }));

    // Stored bytes outlive the node.
    Board::DevNode again;
    ASSERT_TRUE(again.Open(kBus, O_RDWR));
    ASSERT_EQ(again.IoctlValue(I2C_SLAVE, 0x20), 0);
    const uint8_t back[] = {0x12};
    ASSERT_EQ(again.Write(back, 1), 1);
    uint8_t one = 0;
    EXPECT_EQ(again.Read(&one, 1), 1);
    EXPECT_EQ(one, 0xCC);
}

TEST_F(DevNodeI2c, TenBitAddressesAndSixteenBitRegisters) {
    EXPECT_EQ(node_.IoctlValue(I2C_SLAVE, 0x2D0), -1);  // needs ten-bit mode
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(node_.IoctlValue(I2C_TENBIT, 1), 0);
    ASSERT_EQ(node_.IoctlValue(I2C_SLAVE, 0x2D0), 0);
    const uint8_t store[] = {0xFF, 0xFF, 0x11, 0x22};  // last register, then wrap to 0
    EXPECT_EQ(node_.Write(store, sizeof(store)), 4);
    const uint8_t at[] = {0x00, 0x00};
    EXPECT_EQ(node_.Write(at, 2), 2);
    uint8_t got = 0;
    EXPECT_EQ(node_.Read(&got, 1), 1);
    EXPECT_EQ(got, 0x22);
}

TEST_F(DevNodeI2c, RefusalsMatchTheKernelInterface) {
    uint8_t b = 0;
    struct i2c_msg one = {0x20, I2C_M_RD, 1, &b};
    std::vector<struct i2c_msg> many(43, one);
    struct i2c_rdwr_ioctl_data tooMany = {many.data(), 43};
    struct i2c_msg absent[2] = {{0x20, 0, 1, &b}, {0x21, I2C_M_RD, 1, &b}};
    struct i2c_rdwr_ioctl_data nack = {absent, 2};
    // Each call's errno is taken at once, before the next call runs.
    auto call = [](int r) { return std::make_pair(r, r < 0 ? errno : 0); };
    const struct {
        const char* what;
        std::pair<int, int> got;
        int error;
    } cases[] = {
        {"slave above 7 bits", call(node_.IoctlValue(I2C_SLAVE, 0x80)), EINVAL},
        {"43 messages", call(node_.Ioctl(I2C_RDWR, &tooMany)), EINVAL},
        {"second address absent", call(node_.Ioctl(I2C_RDWR, &nack)), ENXIO},
        {"smbus is not modelled", call(node_.Ioctl(I2C_SMBUS, nullptr)), ENOTTY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got, std::make_pair(-1, c.error));
    }
    EXPECT_EQ(I2cJournal().back(), "i2c /dev/i2c-7 rdwr {0x20 0x0000 1 00} {0x21 0x0001 1} nack");
}

TEST(DevNode, OpenFailuresAndPlainFiles) {
    Board::DevNode node;
    EXPECT_FALSE(node.Open("/dev/i2c-9", O_RDWR));
    EXPECT_EQ(errno, ENOENT);
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    for (const std::string& bus : {std::string("not json"), "{\"devices\": {\"0x20\": " + deep + "}}"}) {
        SCOPED_TRACE(bus.substr(0, 30));
        WriteBoardFile("/dev/i2c-8", bus);
        EXPECT_FALSE(node.Open("/dev/i2c-8", O_RDWR));
        EXPECT_EQ(errno, EIO);
        EXPECT_FALSE(node.IsOpen());
    }

    // Other nodes are the board's plain files.
    WriteBoardFile("/dev/plain", "abc");
    ASSERT_TRUE(node.Open("/dev/plain", O_RDONLY));
    char buf[4] = {};
    EXPECT_EQ(node.Read(buf, 3), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(node.IoctlValue(I2C_SLAVE, 0x20), -1);
    EXPECT_EQ(errno, ENOTTY);
}

}  // namespace
