#include "src/media/DeviceAccess.h"

#include "device/DeviceBox.h"

namespace Media {
namespace Detail {

bool DeviceStreamValue(const char* key, std::string* value) {
    Device::IDeviceBox* box = Device::IDeviceBox::Instance();
    if (box->GetStreamInfo(key, *value)) return true;
    // The box answers only the stream sizes and the record mode; the
    // device type and the remote channel count are capabilities of the
    // product, set (when at all) in the DEVINFO section of its
    // configuration.
    char text[64] = "";
    if (!box->GetConfig("DEVINFO", key, text, sizeof text)) return false;
    *value = text;
    return true;
}

void DeviceRestart(const char* cause) { Device::IDeviceBox::Instance()->write_reboot_cause(cause); }

}  // namespace Detail
}  // namespace Media
