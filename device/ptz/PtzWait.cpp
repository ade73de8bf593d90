#include "device/ptz/PtzWait.h"

#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"

namespace Device {
namespace Internal {

void CPtzStopRequest::Raise() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_raised = true;
    }
    m_cond.notify_all();
}

void CPtzStopRequest::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_raised = false;
}

bool CPtzStopRequest::Raised() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_raised;
}

bool CPtzStopRequest::Sleep(int milliseconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return Board::Clock::WaitFor(m_cond, lock, int64_t{milliseconds} * 1000, [this] { return m_raised; });
}

PtzRest PtzWaitForRest(CPtzStopRequest* stop, int firstMs, int periodMs, psdk_motor_state* at) {
    int pause = firstMs;
    for (;;) {
        if (stop) {
            if (stop->Sleep(pause)) return PtzRest::kStopped;
        } else {
            Board::Clock::SleepUs(int64_t{pause} * 1000);
        }
        pause = periodMs;
        psdk_motor_state state = {};
        const int rc = psdk_motor_get_state(&state);
        if (rc != 0) {
            BASE_LOG(8, "psdk_motor_get_status ret: %d\n", rc);
            return PtzRest::kStatusError;
        }
        if (at) *at = state;
        if (!state.moving) return PtzRest::kStands;
    }
}

}  // namespace Internal
}  // namespace Device
