// What the adaptor tells the camera core about the device at start: the
// device feature and product-define lists, and the start values of the
// core's init record, decided from the device's configuration (sections
// "USERINFO" and "DEVINFO") and its stream descriptions.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Adaptor {

// A configuration value: false when the section has no such key.
using ConfigReader = std::function<bool(const char* section, const char* key, std::string* value)>;
// A stream's resolution text ("1280x720"): false when the stream is unknown.
using StreamReader = std::function<bool(const char* stream, std::string* resolution)>;

struct DeviceCapacity {
    std::vector<int> features;  // in the core's order; an id may repeat
    std::vector<int> defines;
};
DeviceCapacity BuildDeviceCapacity(const ConfigReader& config);

// The start values of the core's init record that come from DEVINFO and the
// streams.
struct InitValues {
    int bufferSize;       // "MaxBufferSize", else 1048576
    int maxLogLines;      // "MaxLogLines", else 8000
    int maxFrameSize;     // "MaxFrameSize", else 430080
    int resolutions;      // one bit per picture size of the five streams
    int streamPathSpace;  // "StreamPathSpace", else 0
};
InitValues BuildInitValues(const ConfigReader& config, const StreamReader& streams);

// 1, plus 1 with a "SecondStream", plus 1 more with a "ThirdStream" beside it.
int BuildChannelCount(const ConfigReader& config);

}  // namespace Adaptor
