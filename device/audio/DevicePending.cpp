#include "device/audio/DevicePending.h"

#include "device/audio/Speaker.h"
#include "src/base/src/Log.h"

namespace Device {

void DeviceWorkLog(int level, const char* tag, const char* subTag, const char* text) {
    PELUX_NOT_BUILT();
    BASE_LOG(3, "work log(%d, %s, %s, %s)\n", level, tag, subTag, text);
}

void DevicePlayTips(int id) { ISpeaker::Instance()->PlayTips(id); }

void DevicePlayFile(const char* path) {
    if (path) ISpeaker::Instance()->PlayFile(path);
}

void DeviceSetLocale(const char* locale) { CSpeaker::Instance()->SetLocale(locale); }

}  // namespace Device
