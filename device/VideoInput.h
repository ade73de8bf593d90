// The video inputs of the device. Only what the media layer needs so far:
// the number of local inputs, which the media component numbers its
// channels from (channels at or above it are remote).
#pragma once

namespace Device {

class CVideoInput {
public:
    // Local video inputs: this hardware has one.
    static int GetChannelCount() { return 1; }
};

}  // namespace Device
