// Waits of the pan-tilt workers on the clock seam: a stop request that
// other threads raise ends them early, and the wait for the motor to come
// to rest polls the driver at the head's pace.
#pragma once

#include <condition_variable>
#include <mutex>

#include "plt/psdk_motor.h"

namespace Device {
namespace Internal {

class CPtzStopRequest {
public:
    explicit CPtzStopRequest(bool raised) : m_raised(raised) {}
    void Raise();
    void Clear();
    bool Raised();
    // Sleeps that long on the seam clock; true (at once) when a stop is
    // requested before or during the sleep.
    bool Sleep(int milliseconds);

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_raised;
};

enum class PtzRest { kStands, kStopped, kStatusError };

// Looks after firstMs, then every periodMs, until the motor stands; the
// last status read goes to *at. A status that cannot be read is logged
// ("psdk_motor_get_status ret: %d") and ends the wait. A null stop request
// waits until rest or error.
PtzRest PtzWaitForRest(CPtzStopRequest* stop, int firstMs, int periodMs, psdk_motor_state* at);

}  // namespace Internal
}  // namespace Device
