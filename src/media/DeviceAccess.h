// What the media layer asks of the device box, in one place.
#pragma once

#include <string>

namespace Media {
namespace Detail {

// A device value of the stream settings ("DeviceType", "RemoteChannels");
// false when the device has none.
bool DeviceStreamValue(const char* key, std::string* value);

// Records the restart cause and restarts the device.
void DeviceRestart(const char* cause);

}  // namespace Detail
}  // namespace Media
