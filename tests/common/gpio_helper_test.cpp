// GPIO and PWM helpers on a fresh simulated board: what reaches the sysfs
// files, in which order, and the refusals.
#include "src/common/src/GpioHelper.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/cg/board/devnode/dev_node.h"
#include "tests/support/test_board.h"

namespace {

using TestSupport::BoardFile;
using TestSupport::ReadBoardFile;

class PinHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        TestSupport::MakeFreshBoard();
        TestSupport::WriteBoardFile(Board::kNodeWritesDevicePath, "");
    }
    // Every write that reached a pin file, in order (the board's record).
    static std::vector<std::string> Writes() { return Board::ReadNodeWrites(); }
};

TEST_F(PinHelpers, ActiveLowPinInvertsWritesAndReads) {
    GPIOHandle* pin = GPIOHelper::CreateSigned(-17, true);
    EXPECT_EQ(pin->number, 17);
    EXPECT_TRUE(pin->activeLow);
    ASSERT_TRUE(GPIOHelper::Open(pin));
    EXPECT_EQ(ReadBoardFile("/sys/class/gpio/gpio17/direction"), "out\n");
    struct Row {
        bool on;
        const char* file;
    } rows[] = {{true, "0\n"}, {false, "1\n"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.on);
        ASSERT_TRUE(GPIOHelper::SetValue(pin, row.on));
        EXPECT_EQ(ReadBoardFile("/sys/class/gpio/gpio17/value"), row.file);
        bool got = !row.on;
        ASSERT_TRUE(GPIOHelper::GetValue(pin, &got));
        EXPECT_EQ(got, row.on);
    }
    EXPECT_EQ(Writes().front(), "/sys/class/gpio/export=17");
    EXPECT_TRUE(GPIOHelper::Close(pin));
    EXPECT_FALSE(std::filesystem::exists(BoardFile("/sys/class/gpio/gpio17")));
    GPIOHelper::Destroy(pin);
}

TEST_F(PinHelpers, PinExportedBeforeStaysUsable) {
    TestSupport::WriteBoardFile("/sys/class/gpio/gpio9/direction", "in\n");
    TestSupport::WriteBoardFile("/sys/class/gpio/gpio9/value", "0\n");
    GPIOHandle* pin = GPIOHelper::Create(9, true, false);
    ASSERT_TRUE(GPIOHelper::Open(pin));  // the export write is refused (EBUSY)
    EXPECT_TRUE(pin->exported);
    EXPECT_EQ(ReadBoardFile("/sys/class/gpio/gpio9/direction"), "out\n");
    EXPECT_TRUE(GPIOHelper::SetValue(pin, true));
    EXPECT_EQ(ReadBoardFile("/sys/class/gpio/gpio9/value"), "1\n");
    GPIOHelper::Destroy(pin);
}

TEST_F(PinHelpers, NeverExportedPinDoesNothing) {
    // No gpio class at all: the export file cannot be opened.
    std::filesystem::remove_all(BoardFile("/sys/class/gpio"));
    GPIOHandle* pin = GPIOHelper::Create(4, false, false);
    EXPECT_FALSE(GPIOHelper::Open(pin));
    bool out = true;
    char raw = 'q';
    EXPECT_FALSE(GPIOHelper::GetValue(pin, &out));
    EXPECT_TRUE(out);  // untouched
    EXPECT_FALSE(GPIOHelper::ReadRaw(pin, &raw));
    EXPECT_EQ(raw, 'q');
    EXPECT_FALSE(GPIOHelper::SetValue(pin, true));
    EXPECT_FALSE(GPIOHelper::SetDirection(pin, true));
    EXPECT_FALSE(GPIOHelper::Close(pin));
    EXPECT_TRUE(Writes().empty());
    GPIOHelper::Destroy(pin);
}

TEST_F(PinHelpers, SimctlKeyPressReadsPressed) {
    GPIOHandle* key = GPIOHelper::CreateSigned(-83, false);
    ASSERT_TRUE(GPIOHelper::Open(key));
    bool pressed = true;
    const std::string simctl = TestSupport::SourceDir() + "/sim/tools/simctl --root '" +
                               TestSupport::BoardRoot() + "' key ";
    ASSERT_EQ(std::system((simctl + "release reset --pin -83").c_str()), 0);
    ASSERT_TRUE(GPIOHelper::GetValue(key, &pressed));
    EXPECT_FALSE(pressed);
    ASSERT_EQ(std::system((simctl + "hold reset --pin -83").c_str()), 0);
    ASSERT_TRUE(GPIOHelper::GetValue(key, &pressed));
    EXPECT_TRUE(pressed);
    GPIOHelper::Destroy(key);
}

TEST_F(PinHelpers, PwmOpenWritesPeriodDutyEnableInOrder) {
    PWMHandle* pwm = PWMHelper::Create(2, 1, 1000);
    ASSERT_TRUE(PWMHelper::Open(pwm));
    const std::vector<std::string> expected = {
        "/sys/class/pwm/pwmchip2/export=1",
        "/sys/class/pwm/pwmchip2/pwm1/period=1000",
        "/sys/class/pwm/pwmchip2/pwm1/duty_cycle=0",
        "/sys/class/pwm/pwmchip2/pwm1/enable=1",
    };
    EXPECT_EQ(Writes(), expected);
    ASSERT_TRUE(PWMHelper::SetDutyCycle(pwm, 400));
    EXPECT_EQ(ReadBoardFile("/sys/class/pwm/pwmchip2/pwm1/duty_cycle"), "400\n");
    ASSERT_TRUE(PWMHelper::SetPeriod(pwm, 2000));
    EXPECT_EQ(pwm->period, 2000);
    EXPECT_TRUE(PWMHelper::Close(pwm));
    EXPECT_FALSE(std::filesystem::exists(BoardFile("/sys/class/pwm/pwmchip2/pwm1")));
    PWMHelper::Destroy(pwm);
}

TEST_F(PinHelpers, PwmWithUnwritablePeriodIsNeverEnabled) {
    // Exported before, with "period" not a writable attribute.
    std::filesystem::create_directories(BoardFile("/sys/class/pwm/pwmchip0/pwm3/period"));
    TestSupport::WriteBoardFile("/sys/class/pwm/pwmchip0/pwm3/enable", "0\n");
    PWMHandle* pwm = PWMHelper::Create(0, 3, 500);
    EXPECT_FALSE(PWMHelper::Open(pwm));
    EXPECT_EQ(ReadBoardFile("/sys/class/pwm/pwmchip0/pwm3/enable"), "0\n");
    for (const auto& w : Writes()) EXPECT_EQ(w.find("enable"), std::string::npos) << w;
    PWMHelper::Destroy(pwm);
}

}  // namespace
