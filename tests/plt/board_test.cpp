// The board's pins, ADC, ISP reports, buzzer, watchdog and motors on the
// simulated board's sysfs classes and driver nodes.
#include <linux/watchdog.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plt/psdk_board.h"
#include "plt/psdk_buzzer.h"
#include "plt/psdk_config.h"
#include "plt/psdk_motor.h"
#include "plt/psdk_sys.h"
#include "plt/psdk_watchdog.h"
#include "sim/mi/sim_control.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/devnode/dev_node.h"
#include "src/cg/board/journal.h"
#include "tests/plt/plt_fixture.h"
#include "tests/support/test_board.h"

namespace {

using TestSupport::BoardFile;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

std::vector<std::string> JournalOf(const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& line : Board::ReadJournal()) {
        if (line.rfind(kind + " ", 0) == 0) out.push_back(line);
    }
    return out;
}

// The board's pins and nodes as the template lays them, nothing exported.
void ResetBoardParts() {
    namespace fs = std::filesystem;
    for (const char* cls : {"/sys/class/gpio", "/sys/class/pwm"}) {
        fs::remove_all(BoardFile(cls));
        fs::copy(TestSupport::SourceDir() + "/sim/board" + cls, BoardFile(cls), fs::copy_options::recursive);
    }
    for (const char* node : {"/dev/mi_buzzer", "/dev/sar", "/dev/mi_moter", "/dev/watchdog"}) {
        fs::copy_file(TestSupport::SourceDir() + "/sim/board" + node, BoardFile(node),
                      fs::copy_options::overwrite_existing);
    }
    WriteBoardFile("/sim/journal", "");
}

class BoardParts : public ::testing::Test {
protected:
    void SetUp() override {
        PltTest::LogMark();
        ResetBoardParts();
        psdk_params_reset();
        WriteBoardFile(Board::kNodeWritesDevicePath, "");
    }
    void TearDown() override {
        std::filesystem::remove(BoardFile(Board::kNodeWritesDevicePath));
        psdk_board_stop();
        psdk_buzzer_close();
        psdk_watch_dog_stop();
        psdk_motor_close();
        psdk_params_reset();
    }
    // The pin writes since the last call (the board's record, emptied).
    std::vector<std::string> Take() {
        std::vector<std::string> out = Board::ReadNodeWrites();
        WriteBoardFile(Board::kNodeWritesDevicePath, "");
        return out;
    }
};

TEST_F(BoardParts, PinValuesMakeTheRightObjects) {
    g_psdk_config->red_led_pin = -23;
    g_psdk_config->green_led_pin = 88888;
    g_psdk_config->blue_led_pin = 0;
    g_psdk_config->key2_pin = 99999;
    g_psdk_config->irled_pin = 0x21;
    g_psdk_device_caps->irled_is_pwm = 1;
    ASSERT_EQ(psdk_board_start(), 0);
    EXPECT_EQ(ReadBoardFile("/sys/class/gpio/gpio23/value"), "1\n");  // red off, active low
    EXPECT_EQ(ReadBoardFile("/sys/class/gpio/gpio0/value"), "1\n");   // green on
    EXPECT_EQ(ReadBoardFile("/sys/class/pwm/pwmchip2/pwm1/period"), "1000\n");
    EXPECT_EQ(psdk_board_get_call_key(), 0);
    Take();
    psdk_board_set_led(1, 1, 1);
    EXPECT_EQ(ReadBoardFile("/sys/class/gpio/gpio23/value"), "0\n");
    EXPECT_EQ(Take(), std::vector<std::string>({"/sys/class/gpio/gpio23/value=0"}));  // green cached
    psdk_board_set_led(1, 1, 1);
    EXPECT_TRUE(Take().empty());
}

TEST_F(BoardParts, IrCutSinglePinTwoPinAndWarmBoot) {
    struct Row {
        int dayPin, inverse, night;
        std::vector<std::string> writes;
    } rows[] = {
        {0, 1, 0, {"/sys/class/gpio/gpio78/value=1"}},
        {0, 1, 1, {"/sys/class/gpio/gpio78/value=0"}},
        {0, 0, 1, {"/sys/class/gpio/gpio78/value=1"}},
        {77, 0, 1,
         {"/sys/class/gpio/gpio78/value=1", "/sys/class/gpio/gpio78/value=0",
          "/sys/class/gpio/gpio77/value=0"}},
        {77, 1, 0,
         {"/sys/class/gpio/gpio77/value=0", "/sys/class/gpio/gpio78/value=1",
          "/sys/class/gpio/gpio77/value=1"}},
    };
    g_psdk_config->irled_pin = 0;
    g_psdk_config->ircut_interval_ms = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.dayPin) + "/" + std::to_string(row.inverse) + "/" +
                     std::to_string(row.night));
        g_psdk_config->ircut_day_pin = row.dayPin;
        g_psdk_config->ircut_inverse = row.inverse;
        ASSERT_EQ(psdk_board_start(), 0);
        Take();
        psdk_board_set_ircut(row.night);
        EXPECT_EQ(Take(), row.writes);
        psdk_board_stop();
    }
    // A warm boot leaves the filter where it is.
    psdk_board_set_warm_boot(1);
    ASSERT_EQ(psdk_board_start(), 0);
    for (const auto& w : Take()) {
        EXPECT_EQ(w.find("gpio78/value"), std::string::npos) << w;
        EXPECT_EQ(w.find("gpio77/value"), std::string::npos) << w;
    }
    psdk_board_set_warm_boot(0);
}

TEST_F(BoardParts, AdcFromTheNode) {
    struct Row {
        const char* node;  // null: no node
        int expected;
    } rows[] = {{"{\"value\": 512}", 512}, {"{\"value\": 77}", 77}, {"{\"value\": \"x\"}", -1}, {nullptr, -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.node ? row.node : "none");
        if (row.node) {
            WriteBoardFile("/dev/sar", row.node);
        } else {
            std::filesystem::remove(BoardFile("/dev/sar"));
        }
        ASSERT_EQ(psdk_board_start(), 0);
        EXPECT_EQ(psdk_board_get_adc(), row.expected);
        psdk_board_stop();
    }
    EXPECT_EQ(psdk_board_get_adc(), -1);  // closed
}

TEST_F(BoardParts, ExposureAndWhiteBalanceReports) {
    ASSERT_EQ(psdk_sys_start(), 0);
    MI_ISP_AE_ExpoInfo_t info = {};
    ASSERT_EQ(MI_ISP_AE_QueryExposureInfo(0, &info), MI_SUCCESS);
    int32_t v[5] = {-7, -7, -7, -7, -7};
    ASSERT_EQ(psdk_board_get_ev(&v[0], &v[1], &v[2], &v[3], &v[4]), 0);
    EXPECT_EQ(std::vector<int32_t>(v, v + 5),
              std::vector<int32_t>({static_cast<int32_t>(info.u32SceneEV), static_cast<int32_t>(info.u32ShutterUs),
                                    static_cast<int32_t>(info.u32SceneTarget),
                                    static_cast<int32_t>(info.u32SensorGain),
                                    static_cast<int32_t>(info.u32IspGain)}));
    int32_t red = -7, blue = -7;
    ASSERT_EQ(psdk_board_get_awb_gain(&red, &blue), 0);
    auto stats = std::make_unique<MI_ISP_AWB_HwAvgStats_t>();
    ASSERT_EQ(MI_ISP_AWB_GetAwbHwAvgStats(0, stats.get()), MI_SUCCESS);
    const double g = stats->au8Rgb[0][1];
    const double cells = double(stats->u32Cols) * stats->u32Rows;
    EXPECT_EQ(red, static_cast<int32_t>((stats->au8Rgb[0][0] / g - 1) * cells * 1024));
    EXPECT_EQ(blue, static_cast<int32_t>((stats->au8Rgb[0][2] / g - 1) * cells * 1024));

    SimMi::FailCall("MI_ISP_AE_QueryExposureInfo", static_cast<MI_S32>(0xA0102004));
    SimMi::FailCall("MI_ISP_AWB_GetAwbHwAvgStats", static_cast<MI_S32>(0xA0102004));
    v[0] = -7;
    red = blue = -7;
    EXPECT_EQ(psdk_board_get_ev(&v[0], &v[1], &v[2], &v[3], &v[4]), static_cast<int>(0xA0102004));
    EXPECT_EQ(psdk_board_get_awb_gain(&red, &blue), -1);
    EXPECT_EQ(v[0], -7);
    EXPECT_EQ(red, -7);
    SimMi::ClearFailures();
    psdk_sys_stop();
}

TEST(BoardAwbSums, DarkCellsCountAsGreenOne) {
    auto stats = std::make_unique<MI_ISP_AWB_HwAvgStats_t>();
    stats->u32Cols = 2;
    stats->u32Rows = 1;
    const MI_U8 cells[] = {10, 0, 4, 30, 20, 10};  // G 0, then R/G 1.5, B/G 0.5
    std::copy(std::begin(cells), std::end(cells), stats->au8Rgb[0]);
    int32_t red = 0, blue = 0;
    ASSERT_EQ(psdk_board_awb_sums(stats.get(), &red, &blue), 0);
    EXPECT_EQ(red, static_cast<int32_t>((9 + 0.5) * 1024));
    EXPECT_EQ(blue, static_cast<int32_t>((3 - 0.5) * 1024));
}

TEST_F(BoardParts, BuzzerNeedsItsCapability) {
    ASSERT_EQ(psdk_buzzer_open(), 0);  // no BuzzerPower: nothing opened
    EXPECT_EQ(psdk_buzzer_on(), 0);
    EXPECT_TRUE(JournalOf("buzzer").empty());
    g_psdk_device_caps->buzzer_power = 1;
    ASSERT_EQ(psdk_buzzer_open(), 0);
    EXPECT_EQ(psdk_buzzer_on(), 0);
    EXPECT_NE(ReadBoardFile("/dev/mi_buzzer").find("true"), std::string::npos);
    EXPECT_EQ(psdk_buzzer_off(), 0);
    EXPECT_EQ(psdk_buzzer_close(), 0);
    EXPECT_EQ(psdk_buzzer_close(), 0);
    EXPECT_EQ(psdk_buzzer_on(), 0);  // after close: no call
    EXPECT_EQ(JournalOf("buzzer"), std::vector<std::string>({"buzzer on", "buzzer off"}));
}

TEST_F(BoardParts, WatchdogArmsFeedsAndExpires) {
    Board::Clock::ManualScope clock;
    const size_t mark = PltTest::LogMark();
    EXPECT_EQ(psdk_watch_dog_stop(), 0);
    EXPECT_TRUE(PltTest::Logged(PltTest::LogSince(mark), "watch_dog_stop -1"));
    ASSERT_EQ(psdk_watch_dog_start(), 0);
    ASSERT_EQ(psdk_watch_dog_start(), 0);
    EXPECT_EQ(psdk_watch_dog_set_timeout(5), 0);
    int timeout = 0;
    EXPECT_EQ(psdk_watch_dog_get_timeout(&timeout), 0);
    EXPECT_EQ(timeout, 5);
    EXPECT_EQ(psdk_watch_keepalive(), 0);
    Board::Clock::Advance(4900 * 1000);
    EXPECT_EQ(psdk_watch_keepalive(), 0);
    Board::Clock::Advance(6000 * 1000);
    EXPECT_EQ(psdk_watch_keepalive(), 0);
    EXPECT_EQ(psdk_watch_dog_stop(), 0);
    EXPECT_EQ(JournalOf("watchdog"),
              std::vector<std::string>({"watchdog enable", "watchdog timeout 5", "watchdog expired",
                                        "watchdog disable"}));
    EXPECT_NE(psdk_watch_keepalive(), 0);  // closed
}

TEST_F(BoardParts, MotorsMirrorFlipsAndSendTablesOnSpeedChanges) {
    Board::Clock::ManualScope clock;  // the head stays where it is
    g_psdk_config->motor_pan_max = 3000;
    g_psdk_analysis_config->motor_flip_horizontal = 1;
    WriteBoardFile("/dev/mi_moter",
                   "{\"range\": [3000, 630], \"position\": [100, 40], \"target\": [100, 40], \"speed\": 0}");
    ASSERT_EQ(psdk_motor_open(), 0);
    psdk_motor_pos pos = {};
    psdk_motor_get_status(&pos);
    EXPECT_EQ(pos.x, 2900);
    EXPECT_EQ(pos.y, 40);
    const psdk_motor_pos to = {2800, 600};
    psdk_motor_move_abs(301, PSDK_MOTOR_LEFT | PSDK_MOTOR_RIGHT, &to);
    psdk_motor_stop();
    const psdk_motor_pos here = {3000 - 100, 40};
    const size_t mark = PltTest::LogMark();
    psdk_motor_move_abs(301, PSDK_MOTOR_LEFT | PSDK_MOTOR_RIGHT, &here);
    EXPECT_TRUE(PltTest::Logged(PltTest::LogSince(mark), "move motor to (relatively), dir: 1, (0, 0)"));
    psdk_motor_set_speed(500);
    EXPECT_EQ(JournalOf("motor"),
              std::vector<std::string>({"motor table 80", "motor speed 301", "motor move 100 0",
                                        "motor stop", "motor move 0 0", "motor table 80",
                                        "motor speed 500"}));
}

TEST_F(BoardParts, MotorModelMovesAtSpeedWithinRange) {
    Board::Clock::ManualScope clock;
    ASSERT_EQ(psdk_motor_open(), 0);
    psdk_motor_init_step(0, 0);
    const psdk_motor_pos steps = {250, 50};
    psdk_motor_move_rel(100, PSDK_MOTOR_RIGHT | PSDK_MOTOR_UP, &steps);
    struct Row {
        int64_t advanceMs;
        int x, y;
    } rows[] = {{0, 0, 0}, {1000, 100, 50}, {1000, 200, 50}, {5000, 250, 50}};
    psdk_motor_pos pos = {};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.advanceMs);
        Board::Clock::Advance(row.advanceMs * 1000);
        psdk_motor_get_status(&pos);
        EXPECT_EQ(pos.x, row.x);
        EXPECT_EQ(pos.y, row.y);
    }
    const psdk_motor_pos far = {9000, 9000};
    psdk_motor_move_rel(100000, PSDK_MOTOR_RIGHT | PSDK_MOTOR_UP, &far);
    Board::Clock::Advance(1000 * 1000);
    psdk_motor_get_status(&pos);
    EXPECT_EQ(pos.x, g_psdk_config->motor_pan_max);
    EXPECT_EQ(pos.y, g_psdk_config->motor_tilt_max);
    EXPECT_NE(ReadBoardFile("/dev/mi_moter").find("\"moving\":0"), std::string::npos);
}

}  // namespace
