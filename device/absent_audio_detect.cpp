// Stand-in of sound detection: frames are taken and dropped until the
// detector is built.
#include "device/AudioDetect.h"
#include "src/base/Log.h"

namespace Device {

CAudioDetect* CAudioDetect::Instance() {
    static CAudioDetect detect;
    return &detect;
}

void CAudioDetect::OnAiFrame(int channel, const uint8_t* data, int length) {
    (void)channel;
    (void)data;
    (void)length;
    PELUX_NOT_BUILT();
}

}  // namespace Device
