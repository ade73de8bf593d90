#include "src/media/DeviceAccess.h"

#include "device/DeviceBox.h"
#include "device/ExceptionProc.h"

namespace Media {
namespace Detail {

bool DeviceStreamValue(const char* key, std::string* value) {
    // The device type and the remote channel count are capabilities of the
    // product, kept in the DEVINFO section of its configuration.
    char text[64] = "";
    if (!Device::IDeviceBox::Instance()->GetConfig("DEVINFO", key, text, sizeof text)) {
        return false;
    }
    *value = text;
    return true;
}

void DeviceRestart(const char* cause) {
    // The cause line first, then the restart, whatever the fault count.
    Device::CExceptionProc::Instance()->Reboot(cause);
}

}  // namespace Detail
}  // namespace Media
