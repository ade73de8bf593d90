#include "device/DevicePending.h"

#include "src/base/Log.h"

namespace Device {

void DeviceWorkLog(int level, const char* tag, const char* subTag, const char* text) {
    PELUX_NOT_BUILT();
    BASE_LOG(3, "work log(%d, %s, %s, %s)\n", level, tag, subTag, text);
}

void DevicePlayTips(int id) {
    PELUX_NOT_BUILT();
    BASE_LOG(3, "play tips(%d)\n", id);
}

void DevicePlayFile(const char* path) {
    PELUX_NOT_BUILT();
    BASE_LOG(3, "play file(%s)\n", path ? path : "");
}

void DeviceSetLocale(const char* locale) {
    PELUX_NOT_BUILT();
    BASE_LOG(3, "set locale(%s)\n", locale ? locale : "NULL");
}

}  // namespace Device
