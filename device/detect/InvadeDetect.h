// The intrusion detector. The platform's video-detection calls have no
// behaviour on this chip, so the detector starts and stops them around a
// thread that ends at once, and never raises an event.
#pragma once

#include "src/base/src/LoopThread.h"

namespace Device {

class CInvadeDetect : private Base::CLoopThread {
public:
    static CInvadeDetect* Instance();
    CInvadeDetect();
    ~CInvadeDetect() override;

    // Prints the detection area (the analysis picture less 32 pixels on
    // every side) and starts the platform detection; 1.
    int Start();
    int Stop();
    // 1 when the platform takes the values (a nonzero answer), else 0.
    int SetInvadeParam(int sensitivity, int threshold, int interval);

private:
    void ThreadProc() override {}
};

}  // namespace Device
