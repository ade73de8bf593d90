#include "device/ptz/PtzHelper.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "device/ptz/PtzCruiseFile.h"
#include "device/ptz/PtzGeometry.h"
#include "device/ptz/PtzLastPosition.h"
#include "device/ptz/PtzMovePlan.h"
#include "plt/psdk_config.h"
#include "plt/psdk_motor.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_timer.h"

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
    DeleteCruiseTimer();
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

void CPtzHelper::WatchPosition() {
    m_moves.fetch_add(1);
    WakeThread();
}

void CPtzHelper::SetSavePosition(bool save) {
    m_savePosition = save;
    if (save) WatchPosition();
}

void CPtzHelper::ThreadProc() {
    // The place is read every idle time-out only while the head may move
    // or has not rested since it last did: a head at rest costs nothing.
    bool watching = true;
    uint64_t seenMoves = m_moves.load();
    for (;;) {
        const int sig = WaitSignal(watching ? kPtzHelperIdleMs : -1);
        if (sig == 0) {
            const uint64_t moves = m_moves.load();
            if (moves != seenMoves) {
                // A move began: its resting place is read an idle time-out on.
                seenMoves = moves;
                watching = true;
                continue;
            }
        } else {
            // Every signal's work moves the head.
            watching = true;
        }
        if (sig < 0) {
            m_panoRunning = false;
            m_stop.Raise();
            if (g_psdk_device_caps->ptz_cruise) {
                m_cruiseInterrupt = true;
                m_cruiseOn = false;
                DeleteCruiseTimer();
            }
            BASE_LOG(3, "End\n");
            return;
        }
        switch (sig) {
            case 0:
                if (watching) watching = !SaveIdlePosition();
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
                if (m_cruisePending && g_psdk_device_caps->ptz_cruise) RaiseCruiseSignal();
                break;
            }
            case 3:
                m_control->SetMoving(true);
                DoDerect2Home();
                m_control->SetMoving(false);
                break;
            case 4:
                BASE_LOG(3, "start auto cruise sig is %d\n", sig);
                if (!g_psdk_device_caps->ptz_cruise) break;
                if (m_stop.Raised()) {
                    DeleteCruiseTimer();
                } else if (!m_stop.Sleep(1000)) {
                    RunCruiseTour();
                    m_cruisePending = false;
                }
                break;
            case 5:
                BASE_LOG(3, "start pano sig is %d\n", sig);
                if (!g_psdk_device_caps->ptz_pano) break;
                {
                    m_panoRunning = true;
                    psdk_motor_state at = {};
                    m_panoHasReturn = psdk_motor_get_state(&at) == 0;
                    m_panoReturnX = at.x;
                    m_panoReturnY = at.y;
                    RunPanorama();
                    m_panoRunning = false;
                }
                break;
            case 6:
                if (g_psdk_device_caps->ptz_pano) ReturnFromPanorama();
                break;
            default:
                break;
        }
    }
}

bool CPtzHelper::SaveIdlePosition() {
    if (!(m_minH < m_maxH && m_minV < m_maxV) || !m_savePosition) return true;
    psdk_motor_state at = {};
    const int rc = psdk_motor_get_state(&at);
    if (rc != 0) {
        BASE_LOG(8, "psdk_motor_get_status ret: %d\n", rc);
        return false;
    }
    if (at.moving) return false;
    if (at.x == m_lastX && at.y == m_lastY) return true;
    if (m_positionPath.empty()) {
        BASE_LOG(7, "file not exist\n");
        return true;
    }
    float pan = 0, tilt = 0;
    PtzNormalise(at.x, HRange(), &pan);
    PtzNormalise(at.y, VRange(), &tilt);
    WritePtzLastPosition(m_positionPath, pan, tilt);
    m_lastX = at.x;
    m_lastY = at.y;
    return true;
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

// ---- cruise tours ----------------------------------------------------------

int CPtzHelper::CruiseSpeed() const {
    switch (m_cruiseSpeedSelector.load()) {
        case 1:
            return psdk_motor_get_speed_slow();
        case 2:
            return psdk_motor_get_speed_normal();
        default:
            return 200;
    }
}

void CPtzHelper::CruiseTimerExpired(cg_timer*, void* self) { static_cast<CPtzHelper*>(self)->RaiseCruiseSignal(); }

void CPtzHelper::RaiseCruiseSignal() {
    BASE_LOG(3, "m_cruise_signal is %d m_cruise_start is %d\n", m_cruisePending ? 1 : 0, m_cruiseOn ? 1 : 0);
    if (m_cruiseOn) {
        m_cruisePending = true;
        SignalThread(4);
    }
}

void CPtzHelper::DeleteCruiseTimer() {
    cg_timer* timer = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_timerMutex);
        std::swap(timer, m_cruiseTimer);
    }
    if (timer) cg_timer_destroy(timer);
}

void CPtzHelper::CruiseStart() {
    std::lock_guard<std::mutex> lock(m_cruiseMutex);
    if (m_cruiseOn) {
        BASE_LOG(3, "cruise had start\n");
        return;
    }
    m_cruiseInterrupt = false;
    m_cruiseOn = true;
    BASE_LOG(3, "cruise start timer\n");
    {
        std::lock_guard<std::mutex> timerLock(m_timerMutex);
        if (!m_cruiseTimer && cg_timer_create_named("cruise_timer", &m_cruiseTimer, &CruiseTimerExpired, this) != 0) {
            m_cruiseTimer = nullptr;
            BASE_LOG(8, "cruise timer not created\n");
        }
    }
    SignalThread(4);
}

void CPtzHelper::CruiseStop(bool remove) {
    {
        std::lock_guard<std::mutex> lock(m_cruiseMutex);
        BASE_LOG(3, "m_cruise_start is %d\n", m_cruiseOn ? 1 : 0);
        if (m_cruiseOn) {
            if (remove && !m_cruisePath.empty()) ::unlink(Board::Path(m_cruisePath).c_str());
            m_cruiseOn = false;
            DeleteCruiseTimer();
        } else {
            BASE_LOG(3, "Cruise had stop\n");
        }
    }
    m_host->DisableMoment(0);
    BASE_LOG(3, "End___\n");
}

void CPtzHelper::SetCruiseInterrupt() {
    BASE_LOG(2, "tracepoint\n");
    if (m_cruiseOn && m_cruiseRunning) {
        BASE_LOG(3, "interrupt cruise\n");
        m_cruiseInterrupt = true;
    }
}

void CPtzHelper::SetCruiseInterval(int minutes) {
    m_cruiseInterval = std::max(1, minutes);
    BASE_LOG(3, "interval is %d, m_cruise_start is %d, m_cruise_status is %d\n", m_cruiseInterval.load(),
             m_cruiseOn ? 1 : 0, m_cruiseRunning ? 1 : 0);
    if (m_cruiseOn && !m_cruiseRunning) RaiseCruiseSignal();
}

void CPtzHelper::SetCruiseMode(int mode) {
    m_cruiseMode = mode;
    BASE_LOG(3, "m_cruise_mode:%d\n", mode);
}

void CPtzHelper::SetCruiseSpeed(int speed) { m_cruiseSpeedSelector = speed; }

int CPtzHelper::SetAutoCruisePoint(const PtzCruisePoint* points, int count) {
    if (!points || m_cruisePath.empty()) return 0;
    return WritePtzCruiseFile(m_cruisePath, points, count) ? 1 : 0;
}

std::vector<PtzCruisePoint> CPtzHelper::CruisePoints() {
    if (m_cruiseMode == 1) return ReadPtzCruiseFile(m_cruisePath);
    std::vector<PtzCruisePoint> points;
    const int maxH = psdk_motor_get_max_hstep();
    const int maxV = psdk_motor_get_max_vstep();
    const int step = maxH / 6;
    if (step <= 0 || maxV <= 0) {
        BASE_LOG(8, "no cruise sweep with MotorMaxHstep %d, MotorMaxVstep %d\n", maxH, maxV);
        return points;
    }
    psdk_motor_state at = {};
    if (psdk_motor_get_state(&at) != 0) return points;
    std::vector<int> xs;
    for (int k = 1; k * step < at.x; ++k) xs.push_back(at.x - k * step);
    BASE_LOG(3, "cur_step is %d\n", at.x);
    for (int k = 0; k <= 5; ++k) xs.push_back(k * step);
    for (int k = 4; k >= 0 && k * step > at.x; --k) xs.push_back(k * step);
    constexpr size_t kCruiseSweepMaxPoints = 15;
    if (xs.size() > kCruiseSweepMaxPoints) xs.resize(kCruiseSweepMaxPoints);
    for (size_t j = 0; j < xs.size(); ++j) {
        BASE_LOG(3, "tmp_step is %d x is %d\n", step, xs[j]);
        PtzCruisePoint p;
        p.id = static_cast<int>(j);
        p.pan = xs[j] * 2.0 / maxH - 1;
        p.tilt = at.y * 2.0 / maxV - 1;
        points.push_back(p);
    }
    BASE_LOG(3, "j is %d\n", static_cast<int>(points.size()));
    return points;
}

bool CPtzHelper::CruiseWaitForRest() {
    for (;;) {
        if (m_stop.Sleep(50)) {
            m_cruiseInterrupt = true;
            m_cruiseOn = false;
            return false;
        }
        psdk_motor_state at = {};
        const int rc = psdk_motor_get_state(&at);
        if (rc != 0) {
            BASE_LOG(8, "psdk_motor_get_status ret: %d\n", rc);
            return false;
        }
        if (!at.moving) return true;
        if (m_cruiseInterrupt || !m_cruiseOn) return false;
    }
}

bool CPtzHelper::CruiseDwell(int ms) {
    for (int waited = 0; waited < ms; waited += 200) {
        if (m_cruiseInterrupt || !m_cruiseOn) return false;
        if (m_stop.Sleep(200)) {
            m_cruiseInterrupt = true;
            m_cruiseOn = false;
            return false;
        }
    }
    return true;
}

void CPtzHelper::RunCruiseTour() {
    BASE_LOG(2, "tracepoint\n");
    const int maxH = psdk_motor_get_max_hstep();
    const int maxV = psdk_motor_get_max_vstep();
    if (maxH <= 0 || maxV <= 0) {
        BASE_LOG(8, "no cruise with MotorMaxHstep %d, MotorMaxVstep %d\n", maxH, maxV);
        return;
    }
    psdk_motor_state start = {};
    psdk_motor_get_state(&start);
    const std::vector<PtzCruisePoint> points = CruisePoints();
    BASE_LOG(3, "num is %d m_cruise_info is %p\n", static_cast<int>(points.size()),
             static_cast<const void*>(points.data()));
    if (points.empty()) return;
    m_cruiseRunning = true;
    BASE_LOG(3, "m_cruise_start is %d, m_cruise_interrupt is %d, PtzStatus is %d\n", m_cruiseOn ? 1 : 0,
             m_cruiseInterrupt ? 1 : 0, m_control->GetPtzStatus());
    const int speed = CruiseSpeed();
    BASE_LOG(3, "cruise speed is %d\n", speed);
    for (size_t i = 0; i < points.size() && m_cruiseOn; ++i) {
        if (m_control->GetPtzStatus() || m_cruiseInterrupt) break;
        const psdk_motor_pos target = {static_cast<int>((points[i].pan + 1) * maxH * 0.5),
                                       static_cast<int>((points[i].tilt + 1) * maxV * 0.5)};
        BASE_LOG(3, "i is %d x is %d y is %d\n", static_cast<int>(i), target.x, target.y);
        m_control->WakeMuteCheck();
        m_host->DisableMoment(20000);
        psdk_motor_move_abs(speed, PSDK_MOTOR_RIGHT | PSDK_MOTOR_UP, &target);
        if (!CruiseWaitForRest()) break;
        if (!CruiseDwell(50 * 200)) break;
    }
    if (!m_cruiseInterrupt && m_control->GetPtzStatus() == 0) {
        const psdk_motor_pos back = {start.x, start.y};
        psdk_motor_move_abs(speed, PSDK_MOTOR_RIGHT | PSDK_MOTOR_UP, &back);
    }
    m_stop.Sleep(100);
    m_host->DisableMoment(0);
    BASE_LOG(3, "cruise interval is %d m_cruise_start is %d\n", m_cruiseInterval.load(), m_cruiseOn ? 1 : 0);
    m_cruiseRunning = false;
    m_cruiseInterrupt = false;
    if (m_cruiseOn) {
        const int seconds = m_cruiseInterval * 60;
        std::lock_guard<std::mutex> lock(m_timerMutex);
        if (m_cruiseTimer) cg_timer_set(m_cruiseTimer, false, int64_t{seconds} * 1000000, 0);
        BASE_LOG(3, "set cruise time is %d\n", seconds);
    }
}

// ---- the panorama sweep -----------------------------------------------------

int CPtzHelper::SetRotationAngle(int degrees) {
    BASE_LOG(3, "angle is %d\n", degrees);
    if (degrees < 0) return 0;
    m_panoAngle = degrees;
    return 1;
}

void CPtzHelper::PanoStart(int value, bool direction) {
    std::lock_guard<std::mutex> lock(m_panoMutex);
    if (m_panoRunning) {
        BASE_LOG(3, "Pano had start\n");
        return;
    }
    BASE_LOG(3, "pano start\n");
    m_host->ShowOsd(1, false);
    m_panoValue = value;
    m_panoDirection = direction;
    if (g_psdk_device_caps->ptz_cruise) SetCruiseInterrupt();
    m_stop.Sleep(350);
    SignalThread(5);
}

void CPtzHelper::PanoStop() {
    {
        std::lock_guard<std::mutex> lock(m_panoMutex);
        if (m_panoRunning) {
            BASE_LOG(3, "pano stop\n");
            m_panoRunning = false;
            m_control->StopMove();
            SignalThread(6);
            m_host->ShowOsd(1, true);
        } else {
            BASE_LOG(3, "Pano had stop\n");
        }
    }
    m_host->DisableMoment(0);
    BASE_LOG(3, "End___\n");
}

bool CPtzHelper::GetPanoStatus() {
    BASE_LOG(3, "m_pano_start is %d\n", m_panoRunning ? 1 : 0);
    return m_panoRunning;
}

bool CPtzHelper::MoveToAndWait(int mask, int x, int y, int speed) {
    const psdk_motor_pos to = {x, y};
    if (psdk_motor_move_abs(speed, mask, &to) != 0) return false;
    return PtzWaitForRest(&m_stop, 100, 200, nullptr) == PtzRest::kStands;
}

void CPtzHelper::RunPanorama() {
    const int levelAngle = psdk_motor_get_max_level_angle();
    const int maxH = psdk_motor_get_max_hstep();
    const int minH = psdk_motor_get_min_hstep();
    const int angle = m_panoAngle == 0 ? 60 : m_panoAngle.load();
    BASE_LOG(3, "max_level_angle is %d, max_step is %d m_pano_angle is %d\n", levelAngle, maxH, angle);
    if (levelAngle <= 0 || maxH <= 0) {
        BASE_LOG(8, "no panorama with MotorMaxLevelAngle %d, MotorMaxHstep %d\n", levelAngle, maxH);
        return;
    }
    const int pictures = levelAngle / angle == 0 ? 0 : levelAngle / angle + 1;
    if (pictures == 0) {
        BASE_LOG(7, "panorama angle %d wider than the travel: no pictures\n", angle);
        return;
    }
    const int step = static_cast<int>(int64_t{maxH} * angle / levelAngle);
    const int speed = psdk_motor_get_speed_normal();
    const bool up = m_panoDirection;
    m_control->WakeMuteCheck();
    m_host->DisableMoment(60000);
    psdk_motor_pos home = {};
    psdk_motor_get_home(&home);
    for (int y : {psdk_motor_get_max_vstep(), psdk_motor_get_min_vstep(), home.y}) {
        BASE_LOG(3, "Move to (%d,%d)... tmp_step is %d\n", 0, y, step);
        if (!MoveToAndWait(PSDK_MOTOR_UP, 0, y, speed)) return;
    }
    int x = up ? minH : maxH;
    m_control->WakeMuteCheck();
    m_host->DisableMoment(60000);
    BASE_LOG(3, "Move to (%d,%d)... \n", x, home.y);
    if (!MoveToAndWait(PSDK_MOTOR_RIGHT, x, 0, speed)) return;
    int index = 0;
    bool last = false;
    while (m_panoRunning) {
        // Let the picture settle after the move.
        if (m_stop.Sleep(10) || m_stop.Sleep(420)) {
            m_control->StopMove();
            return;
        }
        Base::CPacket picture = m_host->LastPicture();
        if (picture.Empty()) {
            BASE_LOG(8, "get jpeg fail\n");
            return;
        }
        if (picture.Size() > 0) {
            index = last ? pictures : index + 1;
            const PtzPanoramaRecord record = {index, pictures, picture.Size(), m_panoValue, picture.Data()};
            m_host->NotifyPanorama(record);
        }
        // The packet goes back only after the hub has had the picture.
        picture.Reset();
        if (index >= pictures || last) return;
        const int next = up ? std::min(x + step, maxH) : std::max(x - step, minH);
        BASE_LOG(3, "m_stand is %d m_pano_angle is %d\n", x, angle);
        m_control->WakeMuteCheck();
        m_host->DisableMoment(60000);
        if (!MoveToAndWait(PSDK_MOTOR_RIGHT, next, 0, speed)) return;
        BASE_LOG(3, "step.x is %d max_step is %d\n", next, maxH);
        x = next;
        // The end of travel gives the closing picture.
        last = x == (up ? maxH : minH);
    }
}

void CPtzHelper::ReturnFromPanorama() {
    BASE_LOG(3, "pano or cruise have stoped and go back, status is %d\n", m_panoHasReturn ? 1 : 0);
    if (m_panoHasReturn) {
        MoveToAndWait(PSDK_MOTOR_RIGHT | PSDK_MOTOR_UP, m_panoReturnX, m_panoReturnY, psdk_motor_get_speed_normal());
        m_panoHasReturn = false;
    }
    if (g_psdk_device_caps->ptz_cruise && m_cruisePending) RaiseCruiseSignal();
}

}  // namespace Internal
}  // namespace Device
