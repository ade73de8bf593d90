#include "device/ptz/PtzPreset.h"

#include "plt/psdk_motor.h"
#include "src/base/src/Log.h"

namespace Device {
namespace Internal {

CPtzPreset::CPtzPreset(IPtzControl* control) : Base::CLoopThread("PtzPreset"), m_control(control) {}

CPtzPreset::~CPtzPreset() {
    Stop();
    StopThread();
}

void CPtzPreset::SetTarget(int x, int y) {
    m_targetX = x;
    m_targetY = y;
}

int CPtzPreset::Start() {
    BASE_LOG(2, "tracepoint\n");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_started) {
        m_started = true;
        m_stop.Clear();
        StartThread();
    }
    return 1;
}

int CPtzPreset::Stop() {
    BASE_LOG(2, "tracepoint\n");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_started) {
        m_started = false;
        m_stop.Raise();
        StopThread();
    }
    return 1;
}

// One axis to its target and the wait for rest; false when the move failed,
// was stopped or the status could not be read (all logged).
bool CPtzPreset::MoveAxis(int mask, psdk_motor_state* at) {
    m_control->WakeMuteCheck();
    const psdk_motor_pos to = {m_targetX.load(), m_targetY.load()};
    const int rc = psdk_motor_move_abs(psdk_motor_get_speed_normal(), mask, &to);
    if (rc != 0) {
        BASE_LOG(8, "End___Goto preset: %d, %d, ret: %d\n", to.x, to.y, rc);
        return false;
    }
    if (PtzWaitForRest(&m_stop, 200, 200, at) != PtzRest::kStands) {
        BASE_LOG(3, "End___Not finished\n");
        return false;
    }
    BASE_LOG(3, "moved, x: %d, y: %d\n", at->x, at->y);
    return true;
}

void CPtzPreset::ThreadProc() {
    BASE_LOG(3, "Begin\n");
    const int rc = psdk_motor_stop();
    if (rc != 0) {
        BASE_LOG(8, "End___Motor stop, ret: %d\n", rc);
        return;
    }
    if (m_stop.Sleep(100)) {
        BASE_LOG(3, "End___Not finished\n");
        return;
    }
    m_control->SetMoving(true);
    psdk_motor_state at = {};
    const int status = psdk_motor_get_state(&at);
    if (status != 0) {
        BASE_LOG(8, "End___psdk_motor_get_status ret: %d\n", status);
        m_control->SetMoving(false);
        return;
    }
    BASE_LOG(3, "horizontal move: %d -> %d\n", at.x, m_targetX.load());
    if (!MoveAxis(PSDK_MOTOR_RIGHT, &at)) {
        m_control->SetMoving(false);
        return;
    }
    BASE_LOG(3, "vertical move: %d -> %d\n", at.y, m_targetY.load());
    if (!MoveAxis(PSDK_MOTOR_UP, &at)) {
        m_control->SetMoving(false);
        return;
    }
    m_control->SetMoving(false);
    BASE_LOG(3, "End\n");
}

}  // namespace Internal
}  // namespace Device
