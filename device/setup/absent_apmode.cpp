#include "device/setup/AbsentServices.h"

#include "src/base/src/Log.h"

namespace Device {

CTavroSdkApMode* CTavroSdkApMode::Instance() {
    static CTavroSdkApMode apMode;
    return &apMode;
}

bool CTavroSdkApMode::Start() {
    PELUX_NOT_BUILT();
    return false;
}

bool CTavroSdkApMode::Stop() {
    PELUX_NOT_BUILT();
    return true;
}

int CTavroSdkApMode::GetResult(char* text, int size) {
    PELUX_NOT_BUILT();
    if (text && size > 0) text[0] = '\0';
    return 0;
}

}  // namespace Device
