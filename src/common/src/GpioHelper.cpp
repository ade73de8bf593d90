#include "src/common/src/GpioHelper.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/devnode/dev_node.h"

namespace {

const char* const kGpioClass = "/sys/class/gpio";
const char* const kPwmClass = "/sys/class/pwm";

// One short write through a node of its own; false when the file cannot be
// opened. The write's own result is returned through *written.
bool GpioWriteFile(const std::string& devicePath, const std::string& text,
                   bool* written = nullptr) {
    Board::DevNode node;
    if (!node.Open(devicePath, O_WRONLY)) return false;
    const ssize_t n = node.Write(text.data(), text.size());
    if (written) *written = n == static_cast<ssize_t>(text.size());
    return true;
}

bool GpioDirExists(const std::string& devicePath) {
    struct stat st;
    return ::stat(Board::Path(devicePath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string GpioPinDir(const GPIOHandle* handle) {
    return std::string(kGpioClass) + "/gpio" + std::to_string(handle->number);
}

std::string PwmChannelDir(const PWMHandle* handle) {
    return std::string(kPwmClass) + "/pwmchip" + std::to_string(handle->chip) + "/pwm" +
           std::to_string(handle->channel);
}

}  // namespace

GPIOHandle* GPIOHelper::Create(int number, bool output, bool activeLow) {
    GPIOHandle* handle = new GPIOHandle;
    handle->number = number;
    handle->output = output ? 1 : 0;
    handle->activeLow = activeLow;
    std::snprintf(handle->valuePath, sizeof(handle->valuePath), "%s/gpio%d/%s", kGpioClass,
                  number, "value");
    return handle;
}

GPIOHandle* GPIOHelper::CreateSigned(int signedNumber, bool output) {
    // The magnitude of INT_MIN does not fit; no pin has that number anyway.
    const int number = signedNumber == INT_MIN ? INT_MAX
                       : signedNumber < 0      ? -signedNumber
                                               : signedNumber;
    return Create(number, output, signedNumber < 0);
}

void GPIOHelper::Destroy(GPIOHandle* handle) { delete handle; }

bool GPIOHelper::Open(GPIOHandle* handle) {
    if (!handle) return false;
    BASE_LOG(3, "open gpio %d...\n", handle->number);
    if (GpioWriteFile(std::string(kGpioClass) + "/export", std::to_string(handle->number))) {
        handle->exported = true;  // a pin exported before refuses the write yet is usable
    }
    BASE_LOG(3, "check gpio %d...\n", handle->number);
    if (!GpioDirExists(GpioPinDir(handle))) return false;
    return SetDirection(handle, handle->output != 0);
}

bool GPIOHelper::Close(GPIOHandle* handle) {
    if (!handle) return false;
    BASE_LOG(3, "close gpio %d...\n", handle->number);
    if (!handle->exported) return false;
    GpioWriteFile(std::string(kGpioClass) + "/unexport", std::to_string(handle->number));
    BASE_LOG(3, "check gpio %d...\n", handle->number);
    return !GpioDirExists(GpioPinDir(handle));
}

bool GPIOHelper::SetDirection(GPIOHandle* handle, bool output) {
    if (!handle) return false;
    BASE_LOG(3, "set gpio %d direction to %s ...\n", handle->number, output ? "out" : "in");
    if (!handle->exported) return false;
    if (!GpioWriteFile(GpioPinDir(handle) + "/direction", output ? "out" : "in")) return false;
    handle->output = output ? 1 : 0;
    return true;
}

bool GPIOHelper::GetValue(GPIOHandle* handle, bool* on) {
    char raw = 0;
    if (!ReadRaw(handle, &raw)) return false;
    if (on) *on = handle->activeLow ? raw == '0' : raw == '1';
    return true;
}

bool GPIOHelper::SetValue(GPIOHandle* handle, bool on) {
    if (!handle || !handle->exported) return false;
    const bool level = handle->activeLow ? !on : on;
    return GpioWriteFile(handle->valuePath, level ? "1" : "0");
}

bool GPIOHelper::ReadRaw(GPIOHandle* handle, char* raw) {
    if (!handle || !handle->exported) return false;
    Board::DevNode node;
    if (!node.Open(handle->valuePath, O_RDONLY)) return false;
    char c = 0;
    if (node.Read(&c, 1) != 1) return false;
    if (raw) *raw = c;
    return true;
}

PWMHandle* PWMHelper::Create(int chip, int channel, int period) {
    PWMHandle* handle = new PWMHandle;
    handle->chip = static_cast<uint8_t>(chip);
    handle->channel = static_cast<uint8_t>(channel);
    handle->period = period;
    std::snprintf(handle->dutyPath, sizeof(handle->dutyPath), "%s/pwmchip%d/pwm%d/%s", kPwmClass,
                  handle->chip, handle->channel, "duty_cycle");
    return handle;
}

void PWMHelper::Destroy(PWMHandle* handle) { delete handle; }

bool PWMHelper::Open(PWMHandle* handle) {
    if (!handle) return false;
    BASE_LOG(3, "open pwm (%d:%d)...\n", handle->chip, handle->channel);
    const std::string chip = std::string(kPwmClass) + "/pwmchip" + std::to_string(handle->chip);
    if (GpioWriteFile(chip + "/export", std::to_string(handle->channel))) handle->exported = true;
    BASE_LOG(3, "check pwm (%d:%d)...\n", handle->chip, handle->channel);
    if (!GpioDirExists(PwmChannelDir(handle))) return false;
    if (!SetPeriod(handle, handle->period)) return false;
    if (!GpioWriteFile(handle->dutyPath, "0")) return false;
    SetEnable(handle, true);
    return true;
}

bool PWMHelper::Close(PWMHandle* handle) {
    if (!handle) return false;
    BASE_LOG(3, "close pwm (%d:%d)...\n", handle->chip, handle->channel);
    if (!handle->exported) return false;
    const std::string chip = std::string(kPwmClass) + "/pwmchip" + std::to_string(handle->chip);
    GpioWriteFile(chip + "/unexport", std::to_string(handle->channel));
    BASE_LOG(3, "check pwm (%d:%d)...\n", handle->chip, handle->channel);
    return !GpioDirExists(PwmChannelDir(handle));
}

bool PWMHelper::SetPeriod(PWMHandle* handle, int period) {
    if (!handle) return false;
    BASE_LOG(3, "set pwm (%d:%d) period to %d ...\n", handle->chip, handle->channel, period);
    if (!handle->exported) return false;
    if (!GpioWriteFile(PwmChannelDir(handle) + "/period", std::to_string(period))) return false;
    handle->period = period;
    return true;
}

bool PWMHelper::SetDutyCycle(PWMHandle* handle, int value) {
    if (!handle || !handle->exported) return false;
    return GpioWriteFile(handle->dutyPath, std::to_string(value));
}

bool PWMHelper::SetEnable(PWMHandle* handle, bool on) {
    if (!handle) return false;
    BASE_LOG(3, "set pwm (%d:%d) enable to %d ...\n", handle->chip, handle->channel, on ? 1 : 0);
    if (!handle->exported) return false;
    return GpioWriteFile(PwmChannelDir(handle) + "/enable", on ? "1" : "0");
}
