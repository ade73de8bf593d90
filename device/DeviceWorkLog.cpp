#include "device/DeviceWorkLog.h"

#include "src/base/Log.h"

namespace Device {

void DeviceWorkLog(int level, const char* tag, const char* subTag, const char* text) {
    PELUX_NOT_BUILT();
    BASE_LOG(3, "work log(%d, %s, %s, %s)\n", level, tag, subTag, text);
}

}  // namespace Device
