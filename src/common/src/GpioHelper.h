// General-purpose pins and PWM channels through the kernel's sysfs classes
// "/sys/class/gpio" and "/sys/class/pwm". Each operation opens the file it
// needs through Board::DevNode, reads or writes a few characters and closes
// it again; no descriptor stays open. Results are true on success.
#pragma once

#include <cstdint>

struct GPIOHandle {
    int32_t number = 0;
    int32_t output = 0;
    int32_t fd = -1;  // not used: every operation opens its own file
    char valuePath[256] = {};
    bool activeLow = false;
    bool exported = false;
};

struct PWMHandle {
    uint8_t chip = 0;
    uint8_t channel = 0;
    int32_t fd = -1;  // not used
    int32_t period = 0;
    char dutyPath[256] = {};
    bool exported = false;
};

class GPIOHelper {
public:
    static GPIOHandle* Create(int number, bool output, bool activeLow);
    // A negative number means active low; its magnitude is the pin.
    static GPIOHandle* CreateSigned(int signedNumber, bool output);
    static void Destroy(GPIOHandle* handle);

    // Exports the pin (one exported before stays usable) and sets the
    // direction.
    static bool Open(GPIOHandle* handle);
    // Unexports; true once "gpioN" is gone.
    static bool Close(GPIOHandle* handle);
    static bool SetDirection(GPIOHandle* handle, bool output);
    // The level as the pin's user sees it (active low inverted).
    static bool GetValue(GPIOHandle* handle, bool* on);
    static bool SetValue(GPIOHandle* handle, bool on);
    // The value file's first character as it stands.
    static bool ReadRaw(GPIOHandle* handle, char* raw);
};

class PWMHelper {
public:
    static PWMHandle* Create(int chip, int channel, int period);
    static void Destroy(PWMHandle* handle);

    // Exports the channel, writes the period, duty 0, then enables it.
    static bool Open(PWMHandle* handle);
    static bool Close(PWMHandle* handle);
    static bool SetPeriod(PWMHandle* handle, int period);
    static bool SetDutyCycle(PWMHandle* handle, int value);
    static bool SetEnable(PWMHandle* handle, bool on);
};
