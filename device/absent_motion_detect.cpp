// Stand-in of the motion detector: nothing is detected until it is built.
#include "device/MotionDetect.h"
#include "src/base/Log.h"

namespace Device {

CMotionDetect* CMotionDetect::Instance() {
    static CMotionDetect detect;
    return &detect;
}

bool CMotionDetect::Start() {
    PELUX_NOT_BUILT();
    return true;
}

bool CMotionDetect::Stop() {
    PELUX_NOT_BUILT();
    return true;
}

void CMotionDetect::DisableMoment(int milliseconds) {
    (void)milliseconds;
    PELUX_NOT_BUILT();
}

void CMotionDetect::SetDayNight(bool night, bool day) {
    (void)night;
    (void)day;
    PELUX_NOT_BUILT();
}

}  // namespace Device
