#include "device/ptz/PtzHelper.h"

#include <cstdlib>

#include "device/ptz/PtzGeometry.h"
#include "device/ptz/PtzLastPosition.h"
#include "device/ptz/PtzMovePlan.h"
#include "plt/psdk_config.h"
#include "plt/psdk_motor.h"
#include "src/base/Log.h"
#include "src/cg/board/clock.h"

namespace Device {
namespace Internal {

namespace {
constexpr int kPtzHelperIdleMs = 200;
}  // namespace

CPtzHelper::CPtzHelper(IPtzControl* control, CPtzHost* host)
    : Base::CLoopThread("PtzHelper"), m_control(control), m_host(host) {}

CPtzHelper::~CPtzHelper() {
    m_stop.Raise();
    StopThread();
}

int CPtzHelper::Start() {
    const std::string folder = m_host->ConfigPath();
    BASE_LOG(3, "config path(%s)\n", folder.c_str());
    m_positionPath = folder.empty() ? "" : folder + "/" + kPtzLastPositionName;
    m_cruisePath = folder.empty() ? "" : folder + "/ptz_cruise.cfg";
    m_stop.Clear();
    StartThread();
    return 1;
}

int CPtzHelper::Stop() {
    m_stop.Raise();
    m_panoRunning = false;
    if (g_psdk_device_caps->ptz_cruise) {
        SetCruiseInterrupt();
        CruiseStop(false);
    }
    m_control->StopMove();
    StopThread();
    return 1;
}

void CPtzHelper::Reset(bool first) {
    BASE_LOG(2, "tracepoint\n");
    Board::Clock::SleepUs(500 * 1000);
    std::lock_guard<std::mutex> lock(m_resetMutex);
    if (!m_resetting) {
        m_resetFirst = first;
        SignalThread(first ? 1 : 2);
    } else if (first != m_resetFirst) {
        if (!first) SignalThread(3);
        m_resetFirst = first;
    }
}

bool CPtzHelper::IsReset() {
    std::lock_guard<std::mutex> lock(m_resetMutex);
    return m_resetting;
}

void CPtzHelper::SetInitSilentMode(bool silent) {
    m_silent = silent;
    BASE_LOG(3, "m_silent_mode %d\n", silent ? 1 : 0);
}

void CPtzHelper::ThreadProc() {
    for (;;) {
        const int sig = WaitSignal(kPtzHelperIdleMs);
        if (sig < 0) {
            m_panoRunning = false;
            m_stop.Raise();
            BASE_LOG(3, "End\n");
            return;
        }
        switch (sig) {
            case 0:
                SaveIdlePosition();
                break;
            case 1:
            case 2: {
                {
                    std::lock_guard<std::mutex> lock(m_resetMutex);
                    m_resetting = true;
                }
                m_control->SetMoving(true);
                DoReset(sig == 1);
                {
                    std::lock_guard<std::mutex> lock(m_resetMutex);
                    m_resetting = false;
                }
                m_control->SetMoving(false);
                break;
            }
            case 3:
                m_control->SetMoving(true);
                DoDerect2Home();
                m_control->SetMoving(false);
                break;
            default:
                // Cruise tours (4), the panorama sweep (5) and the return
                // from it (6).
                PELUX_NOT_BUILT();
                break;
        }
    }
}

void CPtzHelper::SaveIdlePosition() {
    if (!(m_minH < m_maxH && m_minV < m_maxV) || !m_savePosition) return;
    psdk_motor_state at = {};
    const int rc = psdk_motor_get_state(&at);
    if (rc != 0) {
        BASE_LOG(8, "psdk_motor_get_status ret: %d\n", rc);
        return;
    }
    if (at.moving || (at.x == m_lastX && at.y == m_lastY)) return;
    if (m_positionPath.empty()) {
        BASE_LOG(7, "file not exist\n");
        return;
    }
    float pan = 0, tilt = 0;
    PtzNormalise(at.x, HRange(), &pan);
    PtzNormalise(at.y, VRange(), &tilt);
    WritePtzLastPosition(m_positionPath, pan, tilt);
    m_lastX = at.x;
    m_lastY = at.y;
}

bool CPtzHelper::MoveAndWait(int bit, int steps) {
    m_control->WakeMuteCheck();
    const bool horizontal = (bit & (PSDK_MOTOR_LEFT | PSDK_MOTOR_RIGHT)) != 0;
    const psdk_motor_pos by = {horizontal ? steps : 0, horizontal ? 0 : steps};
    const int rc = psdk_motor_move_rel(psdk_motor_get_speed_normal(), bit, &by);
    if (rc != 0) {
        BASE_LOG(8, "move ret: %d\n", rc);
        return false;
    }
    return PtzWaitForRest(&m_stop, 100, 200, nullptr) == PtzRest::kStands;
}

bool CPtzHelper::MoveAxisTo(bool horizontal, int target, const char* text) {
    psdk_motor_state at = {};
    const int rc = psdk_motor_get_state(&at);
    if (rc != 0) {
        BASE_LOG(8, "psdk_motor_get_status ret: %d\n", rc);
        return false;
    }
    const int now = horizontal ? at.x : at.y;
    if (now == target) return true;
    BASE_LOG(3, "%s", text);
    const int up = horizontal ? PSDK_MOTOR_RIGHT : PSDK_MOTOR_UP;
    const int down = horizontal ? PSDK_MOTOR_LEFT : PSDK_MOTOR_DOWN;
    return MoveAndWait(target > now ? up : down, std::abs(target - now));
}

bool CPtzHelper::DoReset(bool restore) {
    BASE_LOG(3, "Start to reset...\n");
    m_minH = psdk_motor_get_min_hstep();
    m_maxH = psdk_motor_get_max_hstep();
    m_minV = psdk_motor_get_min_vstep();
    m_maxV = psdk_motor_get_max_vstep();
    const int hRange = HRange();
    const int vRange = VRange();
    psdk_motor_pos home = {};
    psdk_motor_get_home(&home);
    int targetX = home.x, targetY = home.y;
    if (restore) {
        PtzLastPosition saved;
        restore = ReadPtzLastPosition(m_positionPath, &saved) && PtzLastPositionUsable(&saved) &&
                  PtzAbsoluteSteps(saved.pan, hRange, &targetX) && PtzAbsoluteSteps(saved.tilt, vRange, &targetY);
        if (!restore) {
            targetX = home.x;
            targetY = home.y;
        } else if (m_silent) {
            // The head kept its place through the restart: no sweep.
            psdk_motor_init_step(targetX, targetY);
            SetInitSilentMode(false);
            return true;
        }
    }
    bool ok = true;
    if (g_psdk_device_caps->ptz_sdk_reset) {
        ok = psdk_motor_reset() == 0;
        psdk_motor_state at = {};
        ok = ok && PtzWaitForRest(&m_stop, 100, 200, &at) == PtzRest::kStands;
        if (ok) BASE_LOG(3, "moved, x: %d, y: %d\n", at.x, at.y);
    } else {
        psdk_motor_reset();
        struct Leg {
            const char* text;
            int bit;
            int steps;
        } const legs[] = {
            {"Move to right...\n", PSDK_MOTOR_RIGHT, hRange},
            {"Move to left...\n", PSDK_MOTOR_LEFT, hRange},
            {"Move to home(horizontal)...\n", PSDK_MOTOR_RIGHT, home.x - m_minH},
            {"Move to top...\n", PSDK_MOTOR_UP, vRange},
            {"Move to bottom...\n", PSDK_MOTOR_DOWN, vRange},
            {"Move to home(vertical)...\n", PSDK_MOTOR_UP, home.y - m_minV},
        };
        for (const Leg& leg : legs) {
            if (!ok) break;
            BASE_LOG(3, "%s", leg.text);
            ok = MoveAndWait(leg.bit, leg.steps);
        }
    }
    // The sweep already stands at home unless a place is to be restored.
    if (ok && (restore || g_psdk_device_caps->ptz_sdk_reset)) {
        ok = MoveAxisTo(true, targetX, "Move to x last position...\n") &&
             MoveAxisTo(false, targetY, "Move to y last position...\n");
    }
    const int ret = ok ? 0 : -1;
    BASE_LOG(3, "PTZ param: l: %d, r: %d, b: %d, t: %d, x: %d, y: %d, ret: %d\n", m_minH.load(),
             m_maxH.load(), m_minV.load(), m_maxV.load(), -1, -1, ret);
    m_lastX = -1;
    m_lastY = -1;
    return ok;
}

bool CPtzHelper::DoDerect2Home() {
    BASE_LOG(3, "begin sigle...\n");
    BASE_LOG(3, "Move to home()...\n");
    psdk_motor_pos home = {};
    psdk_motor_get_home(&home);
    BASE_LOG(3, "Move to home(%d,%d)...\n", home.x, home.y);
    m_control->WakeMuteCheck();
    const int speed = psdk_motor_get_speed_normal();
    psdk_motor_state at = {};
    bool ok = psdk_motor_move_abs(speed, PSDK_MOTOR_RIGHT, &home) == 0 &&
              PtzWaitForRest(&m_stop, 100, 200, &at) == PtzRest::kStands;
    if (ok) {
        BASE_LOG(3, "moved, x: %d, y: %d\n", at.x, at.y);
        BASE_LOG(3, "Move to home(%d,%d)...\n", home.x, home.y);
        ok = psdk_motor_move_abs(speed, PSDK_MOTOR_UP, &home) == 0 &&
             PtzWaitForRest(&m_stop, 100, 200, &at) == PtzRest::kStands;
    }
    BASE_LOG(3, "Move to up...\n");
    BASE_LOG(3, "begin end...\n");
    return ok;
}

// ---- cruise tours and the panorama sweep ---------------------------------

void CPtzHelper::CruiseStart() { PELUX_NOT_BUILT(); }

void CPtzHelper::CruiseStop(bool remove) {
    (void)remove;
    PELUX_NOT_BUILT();
}

void CPtzHelper::SetCruiseInterrupt() { PELUX_NOT_BUILT(); }

void CPtzHelper::SetCruiseInterval(int minutes) {
    (void)minutes;
    PELUX_NOT_BUILT();
}

void CPtzHelper::SetCruiseMode(int mode) {
    (void)mode;
    PELUX_NOT_BUILT();
}

void CPtzHelper::SetCruiseSpeed(int speed) {
    (void)speed;
    PELUX_NOT_BUILT();
}

int CPtzHelper::SetAutoCruisePoint(const PtzCruisePoint* points, int count) {
    (void)points;
    (void)count;
    PELUX_NOT_BUILT();
    return 1;
}

void CPtzHelper::SetRotationAngle(int degrees) {
    (void)degrees;
    PELUX_NOT_BUILT();
}

void CPtzHelper::PanoStart(int value, bool direction) {
    (void)value;
    (void)direction;
    PELUX_NOT_BUILT();
}

void CPtzHelper::PanoStop() { PELUX_NOT_BUILT(); }

bool CPtzHelper::GetPanoStatus() {
    BASE_LOG(3, "m_pano_start is %d\n", m_panoRunning ? 1 : 0);
    return m_panoRunning;
}

}  // namespace Internal
}  // namespace Device
