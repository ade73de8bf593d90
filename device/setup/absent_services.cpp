#include "device/setup/AbsentServices.h"

#include "src/base/Log.h"

namespace Device {
namespace SetupAbsent {

int PlayFile(const char*) {
    PELUX_NOT_BUILT();
    return 0;
}

int PlayTips(int) {
    PELUX_NOT_BUILT();
    return 0;
}

void ResetLocale() { PELUX_NOT_BUILT(); }

void AbortConnect() { PELUX_NOT_BUILT(); }

void FactoryTestStart(const char*) { PELUX_NOT_BUILT(); }

void FactoryTestStop() { PELUX_NOT_BUILT(); }

int SetNightMode(int) {
    PELUX_NOT_BUILT();
    return 0;
}

}  // namespace SetupAbsent
}  // namespace Device
