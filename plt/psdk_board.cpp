#include "plt/psdk_board.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "plt/psdk_config.h"
#include "plt/psdk_log.h"
#include "sim/mi/mi_isp.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/devnode/dev_node.h"
#include "src/common/src/GpioHelper.h"

namespace {

constexpr int kBoardNoSecondKey = 99999;
constexpr int kBoardGpioZero = 88888;
constexpr int kBoardNoGuardLamp = 255;
constexpr int kBoardIrledPeriod = 1000;
constexpr unsigned long kBoardAdcStart = 0x6100;
constexpr unsigned long kBoardAdcRead = 0x6101;

struct BoardGpioDeleter {
    void operator()(GPIOHandle* h) const {
        GPIOHelper::Close(h);
        GPIOHelper::Destroy(h);
    }
};
struct BoardPwmDeleter {
    void operator()(PWMHandle* h) const {
        PWMHelper::Close(h);
        PWMHelper::Destroy(h);
    }
};
using BoardGpio = std::unique_ptr<GPIOHandle, BoardGpioDeleter>;
using BoardPwm = std::unique_ptr<PWMHandle, BoardPwmDeleter>;

struct BoardParts {
    BoardGpio resetKey, callKey, red, green, blue, whiteLight, photosensor, irledGpio;
    BoardGpio ircutDay, ircutNight, speakerPower, alarm;
    BoardPwm irledPwm, guardLamp;
    Board::DevNode adc;
    int ledCache[3] = {-1, -1, -1};
    int whiteCache = -1;
    int warmBoot = 0;
};

std::recursive_mutex g_boardMutex;
BoardParts g_board;

BoardGpio BoardMakeGpio(int value, bool output) {
    if (value == 0) return nullptr;
    int number = std::abs(value);
    if (number == kBoardGpioZero) number = 0;
    return BoardGpio(GPIOHelper::Create(number, output, value < 0));
}

BoardPwm BoardMakePwm(int value, int period) {
    return BoardPwm(PWMHelper::Create((value >> 4) & 0xF, value & 0xF, period));
}

bool BoardOpen(const BoardGpio& pin) { return pin && GPIOHelper::Open(pin.get()); }

void BoardSet(const BoardGpio& pin, bool on) {
    if (pin) GPIOHelper::SetValue(pin.get(), on);
}

int BoardRead(const BoardGpio& pin) {
    bool on = false;
    return pin && GPIOHelper::GetValue(pin.get(), &on) && on ? 1 : 0;
}

}  // namespace

int psdk_board_start() {
    std::lock_guard<std::recursive_mutex> lock(g_boardMutex);
    const psdk_config& c = *g_psdk_config;
    const psdk_device_caps& caps = *g_psdk_device_caps;
    BoardParts& b = g_board;
    // The pins are opened anew and may hold anything by now: the values an
    // earlier run wrote are forgotten, so the next write of each goes out.
    std::fill(std::begin(b.ledCache), std::end(b.ledCache), -1);
    b.whiteCache = -1;

    b.resetKey = BoardMakeGpio(c.reset_pin, false);
    if (c.key2_pin != kBoardNoSecondKey) b.callKey = BoardMakeGpio(c.key2_pin, false);
    b.red = BoardMakeGpio(c.red_led_pin, true);
    b.green = BoardMakeGpio(c.green_led_pin, true);
    b.blue = BoardMakeGpio(c.blue_led_pin, true);
    b.whiteLight = BoardMakeGpio(c.white_light_pin, true);
    b.photosensor = BoardMakeGpio(c.light_sensor_pin, false);
    if (c.irled_pin != 0) {
        if (caps.irled_is_pwm) {
            b.irledPwm = BoardMakePwm(c.irled_pin, kBoardIrledPeriod);
        } else {
            b.irledGpio = BoardMakeGpio(c.irled_pin, true);
        }
    }
    b.ircutDay = BoardMakeGpio(c.ircut_day_pin, true);
    b.ircutNight = BoardMakeGpio(c.ircut_night_pin, true);
    if (caps.speaker_power) {
        b.speakerPower = BoardMakeGpio(c.speaker_power_pin, true);
        BoardOpen(b.speakerPower);
    }
    if (caps.guard_lamp && c.guard_lamp_pwm != kBoardNoGuardLamp) {
        b.guardLamp = BoardMakePwm(c.guard_lamp_pwm, c.guard_lamp_period);
    }

    BoardOpen(b.resetKey);
    BoardOpen(b.callKey);
    if (BoardOpen(b.red)) BoardSet(b.red, false);
    if (BoardOpen(b.green)) BoardSet(b.green, true);
    if (BoardOpen(b.blue)) BoardSet(b.blue, false);
    BoardOpen(b.whiteLight);
    BoardOpen(b.photosensor);
    if (b.irledPwm) PWMHelper::Open(b.irledPwm.get());
    BoardOpen(b.irledGpio);
    BoardOpen(b.ircutDay);
    BoardOpen(b.ircutNight);
    if (b.guardLamp) PWMHelper::Open(b.guardLamp.get());
    if (caps.board_alarm) {
        b.alarm = BoardMakeGpio(c.alarm_pin, false);
        BoardOpen(b.alarm);
    }

    if (!caps.soft_photosensitive) {
        if (!b.adc.Open(c.adc_device, O_RDONLY)) {
            PSDK_ERROR("failed to open %s.\n", c.adc_device.c_str());
        } else {
            b.adc.IoctlValue(kBoardAdcStart, 0);
        }
    }
    if (caps.white_light) BoardSet(b.whiteLight, false);
    psdk_board_set_led(0, 1, 0);
    if (!b.warmBoot) {
        psdk_board_set_ircut(1);
        Board::Clock::SleepUs(500);
        psdk_board_set_ircut(0);
    }
    psdk_board_set_speaker_power(1);
    return 0;
}

int psdk_board_stop() {
    std::lock_guard<std::recursive_mutex> lock(g_boardMutex);
    BoardParts& b = g_board;
    b.adc.Close();
    b.alarm.reset();
    b.guardLamp.reset();
    b.speakerPower.reset();
    b.irledPwm.reset();
    b.irledGpio.reset();
    b.ircutDay.reset();
    b.ircutNight.reset();
    b.red.reset();
    b.green.reset();
    b.blue.reset();
    b.whiteLight.reset();
    b.photosensor.reset();
    b.resetKey.reset();
    b.callKey.reset();
    return 0;
}

int psdk_board_get_reset_key() {
    std::lock_guard<std::recursive_mutex> lock(g_boardMutex);
    return BoardRead(g_board.resetKey);
}

int psdk_board_get_call_key() {
    std::lock_guard<std::recursive_mutex> lock(g_boardMutex);
    return BoardRead(g_board.callKey);
}

int psdk_board_get_alarm() {
    std::lock_guard<std::recursive_mutex> lock(g_boardMutex);
    return BoardRead(g_board.alarm);
}

int psdk_board_get_auto_ircut(char* raw) {
    std::lock_guard<std::recursive_mutex> lock(g_boardMutex);
    if (g_board.photosensor) GPIOHelper::ReadRaw(g_board.photosensor.get(), raw);
    return 0;
}

int psdk_board_set_led(int red, int green, int blue) {
    std::lock_guard<std::recursive_mutex> lock(g_boardMutex);
    const int values[3] = {red, green, blue};
    const BoardGpio* pins[3] = {&g_board.red, &g_board.green, &g_board.blue};
    for (int i = 0; i < 3; ++i) {
        if (values[i] == g_board.ledCache[i]) continue;
        BoardSet(*pins[i], values[i] != 0);
        g_board.ledCache[i] = values[i];
    }
    return 0;
}

int psdk_board_set_white_light(int value) {
    std::lock_guard<std::recursive_mutex> lock(g_boardMutex);
    if (value == g_board.whiteCache || !g_board.whiteLight) return 0;
    BoardSet(g_board.whiteLight, value != 0);
    g_board.whiteCache = value;
    return 0;
}

int psdk_board_get_white_light() {
    std::lock_guard<std::recursive_mutex> lock(g_boardMutex);
    return g_board.whiteCache > 0 ? 1 : 0;
}

int psdk_board_set_ircut(int night) {
    std::lock_guard<std::recursive_mutex> lock(g_boardMutex);
    BoardParts& b = g_board;
    if (!b.ircutNight) return 0;
    const bool level = g_psdk_config->ircut_inverse < 1;
    if (b.ircutDay) {
        BoardSet(night ? b.ircutNight : b.ircutDay, level);
        Board::Clock::SleepUs(int64_t{g_psdk_config->ircut_interval_ms} * 1000);
        BoardSet(b.ircutNight, !level);
        BoardSet(b.ircutDay, !level);
    } else {
        BoardSet(b.ircutNight, night ? level : !level);
    }
    if (b.irledPwm) {
        PWMHelper::SetDutyCycle(b.irledPwm.get(), night == 1 ? g_psdk_config->irled_brightness : 0);
    } else {
        BoardSet(b.irledGpio, night == 1);
    }
    return 0;
}

int psdk_board_set_speaker_power(int on) {
    std::lock_guard<std::recursive_mutex> lock(g_boardMutex);
    BoardSet(g_board.speakerPower, on != 0);
    return 0;
}

int psdk_board_set_guard_lamp(int duty) {
    std::lock_guard<std::recursive_mutex> lock(g_boardMutex);
    if (g_board.guardLamp) PWMHelper::SetDutyCycle(g_board.guardLamp.get(), duty);
    return 0;
}

int psdk_board_set_warm_boot(int flag) {
    std::lock_guard<std::recursive_mutex> lock(g_boardMutex);
    g_board.warmBoot = flag;
    return 0;
}

int psdk_board_get_adc() {
    std::lock_guard<std::recursive_mutex> lock(g_boardMutex);
    if (!g_board.adc.IsOpen()) return -1;
    int32_t record[2] = {2, 0};
    if (g_board.adc.Ioctl(kBoardAdcRead, record) != 0) return -1;
    return record[1];
}

int psdk_board_get_ev(int32_t* ev, int32_t* shutter, int32_t* target, int32_t* sensorGain,
                      int32_t* ispGain) {
    MI_ISP_AE_ExpoInfo_t info = {};
    const MI_S32 rc = MI_ISP_AE_QueryExposureInfo(0, &info);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("[%s] fail\r\n", "psdk_board_get_ev");
        return rc;
    }
    if (ev) *ev = static_cast<int32_t>(info.u32SceneEV);
    if (shutter) *shutter = static_cast<int32_t>(info.u32ShutterUs);
    if (target) *target = static_cast<int32_t>(info.u32SceneTarget);
    if (sensorGain) *sensorGain = static_cast<int32_t>(info.u32SensorGain);
    if (ispGain) *ispGain = static_cast<int32_t>(info.u32IspGain);
    return 0;
}

int psdk_board_awb_sums(const MI_ISP_AWB_HwAvgStats_t* stats, int32_t* red, int32_t* blue) {
    const unsigned cols = std::min<unsigned>(stats->u32Cols, MI_ISP_AWB_STAT_ROW_BYTES / 3);
    const unsigned rows = std::min<unsigned>(stats->u32Rows, MI_ISP_AWB_STAT_MAX_ROWS);
    double sumRed = 0, sumBlue = 0;
    for (unsigned r = 0; r < rows; ++r) {
        for (unsigned col = 0; col < cols; ++col) {
            const MI_U8* cell = &stats->au8Rgb[r][col * 3];
            const double g = cell[1] ? cell[1] : 1;  // a dark cell counts as G 1
            sumRed += cell[0] / g - 1.0;
            sumBlue += cell[2] / g - 1.0;
        }
    }
    if (red) *red = static_cast<int32_t>(sumRed * 1024);
    if (blue) *blue = static_cast<int32_t>(sumBlue * 1024);
    return 0;
}

int psdk_board_get_awb_gain(int32_t* red, int32_t* blue) {
    auto stats = std::make_unique<MI_ISP_AWB_HwAvgStats_t>();
    if (MI_ISP_AWB_GetAwbHwAvgStats(0, stats.get()) != MI_SUCCESS) return -1;
    return psdk_board_awb_sums(stats.get(), red, blue);
}
