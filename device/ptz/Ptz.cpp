#include "device/ptz/Ptz.h"

#include <cstring>

#include "device/ptz/PtzGeometry.h"
#include "device/ptz/PtzMovePlan.h"
#include "device/ptz/PtzWait.h"
#include "plt/psdk_config.h"
#include "plt/psdk_motor.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"

namespace Device {
namespace Internal {

namespace {
constexpr int kPtzMotionWindowMs = 60000;
constexpr int64_t kPtzQuietAfterMs = 30000;  // ducking ends at the latest this long after a movement
constexpr int kPtzStableReads = 4;           // rest reads before the volume climbs back

bool PtzRemoveMotion() { return g_psdk_device_caps->ptz_remove_motion != 0; }
bool PtzCruiseOn() { return g_psdk_device_caps->ptz_cruise != 0; }
bool PtzPanoOn() { return g_psdk_device_caps->ptz_pano != 0; }
}  // namespace

CPtz::CPtz(std::shared_ptr<CPtzHost> host)
    : Base::CLoopThread("Ptz"),
      m_host(host ? std::move(host) : std::make_shared<CPtzHost>()),
      m_helper(this, m_host.get()),
      m_preset(this) {}

CPtz::~CPtz() {
    if (m_started) Stop();
    StopThread();
}

int CPtz::Start() {
    BASE_LOG(2, "tracepoint\n");
    const int ret = psdk_motor_open();
    BASE_LOG(3, "ret=%d\n", ret);
    m_started = true;
    m_helper.Start();
    StartThread();
    const std::string reboot = m_host->RebootType();
    m_helper.SetInitSilentMode(reboot != "power" && reboot != "none");
    m_helper.Reset(true);
    m_firstStart = false;
    return 1;
}

int CPtz::Stop() {
    BASE_LOG(2, "tracepoint\n");
    m_preset.Stop();
    if (PtzCruiseOn()) m_helper.CruiseStop(false);
    if (PtzPanoOn()) m_helper.PanoStop();
    m_helper.Stop();
    StopThread();
    const int ret = psdk_motor_close();
    m_started = false;
    BASE_LOG(3, "ret: %d\n", ret);
    return ret == 0 ? 1 : 0;
}

bool CPtz::Refused(const char* resettingText, const char* panoText) {
    if (m_helper.IsReset()) {
        BASE_LOG(7, "%s", resettingText);
        return true;
    }
    if (PtzPanoOn() && m_helper.PanoRunning()) {
        BASE_LOG(7, "%s", panoText);
        return true;
    }
    if (m_privacy) {
        BASE_LOG(7, "in privacy mode.\n");
        return true;
    }
    return false;
}

void CPtz::EndMotionWindow() {
    if (PtzRemoveMotion()) m_host->DisableMoment(0);
}

void CPtz::SetMoving(bool moving) {
    if (moving) ++m_moveSerial;
    m_moving = moving;
    if (moving) {
        if (PtzCruiseOn()) m_helper.SetCruiseInterrupt();
        if (PtzRemoveMotion()) m_host->DisableMoment(kPtzMotionWindowMs);
    } else {
        EndMotionWindow();
        // Where the head came to rest is read an idle time-out from now.
        m_helper.WatchPosition();
    }
}

void CPtz::WakeMuteCheck() {
    // Every move wakes this first: the helper then saves where the head rests.
    m_helper.WatchPosition();
    SignalThread(1);
}

int CPtz::MoveRelatively(const PtzPosition& p) {
    BASE_LOG(3, "x: %f, y: %f, zoom: %f\n", p.x, p.y, p.zoom);
    if (Refused("ptz is resetting, cruise and cancel\n", "ptz is resetting, pano and cancel\n")) return 0;
    PtzMove plan;
    if (!PlanPtzRelativeMove(p.x, p.y, m_helper.HRange(), m_helper.VRange(), m_rotated, &plan)) {
        BASE_LOG(8, "no step range (%d, %d): not calibrated\n", m_helper.HRange(), m_helper.VRange());
        return 0;
    }
    SetMoving(true);
    m_preset.Stop();
    if (plan.x == 0 && plan.y == 0) {
        m_moving = false;
        EndMotionWindow();
        return 1;
    }
    WakeMuteCheck();
    const psdk_motor_pos steps = {plan.x, plan.y};
    const int ret = psdk_motor_move_rel(psdk_motor_get_speed_normal(), plan.bits, &steps);
    BASE_LOG(3, "dir: %d, step.x: %d, step.y: %d, ret: %d\n", plan.bits, plan.x, plan.y, ret);
    // Watched again once the motor has the move: a read between the wake-up
    // above and the command would find the head still where it was.
    if (ret == 0) m_helper.WatchPosition();
    return ret == 0 ? 1 : 0;
}

int CPtz::MoveContinuously(const PtzPosition& p, const char* clientId) {
    if (clientId && clientId[0]) {
        std::lock_guard<std::mutex> lock(m_clientMutex);
        std::strncpy(m_clientId, clientId, sizeof(m_clientId) - 1);
        m_clientId[sizeof(m_clientId) - 1] = '\0';
    }
    BASE_LOG(3, "x %f, y %f, zoom %f\n", p.x, p.y, p.zoom);
    if (Refused("ptz is resetting and cancel\n", "ptz is resetting and cancel\n")) return 0;
    PtzMove plan;
    if (!PlanPtzContinuousMove(p.x, p.y, m_helper.HRange(), m_helper.VRange(), m_rotated, &plan)) {
        BASE_LOG(8, "no step range (%d, %d): not calibrated\n", m_helper.HRange(), m_helper.VRange());
        return 0;
    }
    m_preset.Stop();
    SetMoving(true);
    m_dirBits = plan.bits;
    WakeMuteCheck();
    const psdk_motor_pos target = {plan.x, plan.y};
    const int ret = psdk_motor_move_abs(psdk_motor_get_speed_normal(), plan.bits, &target);
    BASE_LOG(3, "step.x: %d, step.y: %d, ret: %d\n", plan.x, plan.y, ret);
    if (ret == 0) m_helper.WatchPosition();
    return ret == 0 ? 1 : 0;
}

int CPtz::StopMove() {
    if (Refused("ptz is resetting and cancel\n", "ptz is resetting and cancel\n")) return 0;
    m_moving = false;
    EndMotionWindow();
    m_preset.Stop();
    const int ret = psdk_motor_stop();
    BASE_LOG(3, "ret: %d\n", ret);
    return ret == 0 ? 1 : 0;
}

int CPtz::MoveAbsolutely(const PtzPosition& p) {
    BASE_LOG(3, "x: %f, y: %f, zoom: %f\n", p.x, p.y, p.zoom);
    if (Refused("ptz is resetting and cancel\n", "ptz is resetting and cancel\n")) return 0;
    m_preset.Stop();
    int x = 0, y = 0;
    bool ok = PtzAbsoluteSteps(p.x, m_helper.HRange(), &x);
    if (p.y == 2.0f) {
        psdk_motor_pos home = {};
        psdk_motor_get_home(&home);
        y = home.y;
    } else {
        ok = ok && PtzAbsoluteSteps(p.y, m_helper.VRange(), &y);
    }
    if (!ok) {
        BASE_LOG(8, "refused target (%f, %f) with step range (%d, %d)\n", p.x, p.y, m_helper.HRange(),
                 m_helper.VRange());
        return 0;
    }
    m_preset.SetTarget(x, y);
    m_preset.Start();
    BASE_LOG(3, "x: %d, y: %d\n", x, y);
    return 1;
}

int CPtz::MoveTrack(int directionBits, int xSteps, int ySteps) {
    BASE_LOG(3, "dir: %d, x: %d, y: %d\n", directionBits, xSteps, ySteps);
    if (Refused("ptz is resetting and cancel\n", "ptz is resetting and cancel\n")) return 0;
    ++m_moveSerial;
    m_moving = true;
    m_helper.WatchPosition();
    if (PtzCruiseOn()) m_helper.SetCruiseInterrupt();
    if (PtzRemoveMotion()) m_host->DisableMoment(kPtzMotionWindowMs);
    int ret = 0;
    for (int bit : {PSDK_MOTOR_LEFT, PSDK_MOTOR_RIGHT, PSDK_MOTOR_UP, PSDK_MOTOR_DOWN}) {
        if (!(directionBits & bit)) continue;
        const bool horizontal = bit == PSDK_MOTOR_LEFT || bit == PSDK_MOTOR_RIGHT;
        const psdk_motor_pos steps = {horizontal ? xSteps : 0, horizontal ? 0 : ySteps};
        ret = psdk_motor_move_rel(psdk_motor_get_speed_fast(), bit, &steps);
        if (ret != 0) {
            BASE_LOG(8, "move ret: %d\n", ret);
            continue;
        }
        PtzWaitForRest(nullptr, 100, 200, nullptr);
    }
    m_moving = false;
    EndMotionWindow();
    m_helper.WatchPosition();
    return ret == 0 ? 1 : 0;
}

int CPtz::GetPosition(PtzPosition& out) {
    if (PtzPanoOn() && m_helper.PanoRunning()) return 0;
    while (m_helper.IsReset()) Board::Clock::SleepUs(500 * 1000);
    psdk_motor_state at = {};
    const int rc = psdk_motor_get_state(&at);
    if (rc != 0) {
        BASE_LOG(8, "psdk_motor_get_status ret: %d\n", rc);
        return 0;
    }
    float x = 0, y = 0;
    if (!PtzNormalise(at.x, m_helper.HRange(), &x) || !PtzNormalise(at.y, m_helper.VRange(), &y)) {
        BASE_LOG(8, "no step range (%d, %d): not calibrated\n", m_helper.HRange(), m_helper.VRange());
        return 0;
    }
    out = {x, y, 0.0f};
    BASE_LOG(3, "x: %d -> %f, y: %d -> %f, z: %f\n", at.x, x, at.y, y, 0.0);
    return 1;
}

int CPtz::GetPtzStatus() {
    psdk_motor_state at = {};
    const int rc = psdk_motor_get_state(&at);
    if (rc != 0) {
        BASE_LOG(8, "psdk_motor_get_status ret: %d\n", rc);
        return 1;
    }
    if (at.moving || m_moving) return 1;
    return PtzPanoOn() && m_helper.PanoRunning() ? 1 : 0;
}

int CPtz::GotoHomePosition() {
    BASE_LOG(2, "tracepoint\n");
    m_preset.Stop();
    if (PtzPanoOn()) m_helper.PanoStop();
    m_helper.Reset(false);
    return 1;
}

void CPtz::WaitWhileBusy(bool withPano) {
    while (m_helper.IsReset() || (withPano && m_helper.PanoRunning())) Board::Clock::SleepUs(500 * 1000);
}

int CPtz::SetPrivacy(int on) {
    std::lock_guard<std::mutex> lock(m_privacyMutex);
    const bool wanted = on != 0;
    BASE_LOG(3, "set privacy: %s\n", wanted ? "on" : "off");
    if (wanted == m_privacy) {
        BASE_LOG(3, "same privacy setting: %s\n", wanted ? "on" : "off");
        return 1;
    }
    WaitWhileBusy(PtzPanoOn());
    m_preset.Stop();
    psdk_motor_stop();
    int x = 0, y = 0;
    if (wanted) {
        m_privacy = true;
        m_helper.SetSavePosition(false);
        PtzPosition here = {m_savedX, m_savedY, 0};
        if (GetPosition(here)) {
            m_savedX = here.x;
            m_savedY = here.y;
        }
        x = m_helper.HRange() / 2;
        y = m_helper.VRange();
    } else {
        PtzAbsoluteSteps(m_savedX, m_helper.HRange(), &x);
        PtzAbsoluteSteps(m_savedY, m_helper.VRange(), &y);
    }
    m_preset.SetTarget(x, y);
    m_preset.Start();
    if (!wanted) {
        m_helper.SetSavePosition(true);
        m_privacy = false;
    }
    BASE_LOG(3, "x: %d, x: %d\n", x, y);
    return 1;
}

int CPtz::ImageRotation(int degrees) {
    m_rotated = degrees % 360 == 180;
    BASE_LOG(3, "(%d) (%d)\n", degrees, m_rotated ? 1 : 0);
    return 1;
}

int CPtz::IsImageRotated() { return m_rotated ? 1 : 0; }

int CPtz::GetLensLevelAngle() { return psdk_motor_get_lens_level_angle(); }
int CPtz::GetLensVerticalAngle() { return psdk_motor_get_lens_vertical_angle(); }
int CPtz::GetLensElevationAngle() { return psdk_motor_get_lens_elevation_angle(); }
int CPtz::GetLensDepressionAngle() { return psdk_motor_get_lens_depression_angle(); }
int CPtz::GetMaxLevelAngle() { return psdk_motor_get_max_level_angle(); }
int CPtz::GetPanoOnceAngle() { return psdk_motor_get_pano_once_angle(); }

// ---- cruise and panorama: the worker runs them ------------------------------

int CPtz::SetRotationAngle(int degrees) { return m_helper.SetRotationAngle(degrees); }

int CPtz::SetPanoStatus(int on, int value, int direction) {
    if (on == 1) {
        if (m_helper.IsReset()) {
            BASE_LOG(7, "ptz is resetting and cancel\n");
            return 1;
        }
        m_helper.PanoStart(value, direction != 0);
    } else {
        m_helper.PanoStop();
    }
    return 1;
}

int CPtz::SetAutoCruisePoint(const PtzCruisePoint* points, int count) {
    m_helper.SetAutoCruisePoint(points, count);
    return 1;
}

int CPtz::SetAutoCruise(int on, int remove) {
    std::lock_guard<std::mutex> lock(m_cruiseMutex);
    if (on == 1) {
        m_helper.CruiseStart();
    } else {
        m_helper.CruiseStop(remove != 0);
    }
    return 1;
}

int CPtz::SetCruiseFlag(int flag) {
    m_helper.SetCruiseFlag(flag);
    return 1;
}

int CPtz::GetCruiseFlag() { return m_helper.GetCruiseFlag(); }

int CPtz::SetCruiseMode(int mode) {
    m_helper.SetCruiseMode(mode);
    return 1;
}

int CPtz::SetCruiseSpeed(int speed) {
    m_helper.SetCruiseSpeed(speed);
    return 1;
}

int CPtz::SetCruiseInterval(int minutes) {
    m_helper.SetCruiseInterval(minutes);
    return 1;
}

int CPtz::SetCruiseInterrupt() {
    m_helper.SetCruiseInterrupt();
    return 1;
}

// ---- the "Ptz" thread: microphone ducking and end of travel ---------------

bool CPtz::ReportTravelEnd() {
    Board::Clock::SleepUs(50 * 1000);
    psdk_motor_state at = {};
    if (psdk_motor_get_state(&at) != 0) return false;
    const PtzLimits limits = {psdk_motor_get_min_hstep(), psdk_motor_get_max_hstep(), psdk_motor_get_min_vstep(),
                              psdk_motor_get_max_vstep()};
    const int code = PtzEndOfTravelCode(m_dirBits, at.x, at.y, limits);
    if (code < 0) return false;
    char client[sizeof(m_clientId)];
    {
        std::lock_guard<std::mutex> lock(m_clientMutex);
        std::memcpy(client, m_clientId, sizeof(client));
    }
    PtzTravelEndRecord record = {1, code, 0, 0, client};
    BASE_LOG(3, "dir is %d m_dev_id is %s\n", code, client);
    m_host->NotifyDetect(1, 0, &record);
    return true;
}

void CPtz::ThreadProc() {
    int normal = 0;
    if (!m_host->GetMicVolume(&normal)) {
        BASE_LOG(8, "End___, cannot get mic volume!\n");
        return;
    }
    const int low = normal / 2;
    BASE_LOG(3, "Begin___, aivol(%d), lowvol(%d)\n", normal, low);
    int current = normal;
    int period = -1;
    bool travelCheck = false;
    int stable = 0;
    int64_t lastMoveMs = 0;
    unsigned seenSerial = m_moveSerial;
    // A move that began after the last wake is not this ramp's to end.
    auto endMoving = [this, &seenSerial] {
        if (m_moving && m_moveSerial == seenSerial) {
            m_moving = false;
            EndMotionWindow();
        }
    };
    for (;;) {
        const int sig = WaitSignal(period);
        if (sig < 0) break;
        if (sig == 1) {
            BASE_LOG(3, "start mute check\n");
            seenSerial = m_moveSerial;
            lastMoveMs = Board::Clock::MonotonicMs();
            if (current != low) {
                current = low;
                m_host->SetMicVolume(low);
                BASE_LOG(3, "ptz start, preset audio volume to %d\n", low);
            }
            travelCheck = true;
            stable = 0;
            period = 100;
        }
        if (period < 0) continue;
        if (Board::Clock::MonotonicMs() - lastMoveMs < kPtzQuietAfterMs) {
            psdk_motor_state at = {};
            if (psdk_motor_get_state(&at) == 0) {
                lastMoveMs = Board::Clock::MonotonicMs();
                if (at.moving) {
                    current = low;
                    m_host->SetMicVolume(low);
                    BASE_LOG(3, "ptz rolling, set audio volume to %d\n", low);
                    stable = 0;
                } else {
                    ++stable;
                }
            }
        }
        // One report per continuous move.
        if (travelCheck && m_moving && ReportTravelEnd()) travelCheck = false;
        if (stable <= kPtzStableReads && Board::Clock::MonotonicMs() - lastMoveMs < kPtzQuietAfterMs) continue;
        if (current + 2 > normal) {
            current = normal;
            m_host->SetMicVolume(normal);
            BASE_LOG(3, "reset mic vol to: %d and wait!\n", normal);
            period = -1;
        } else {
            current += 2;
            m_host->SetMicVolume(current);
            BASE_LOG(3, "increase mic vol to: %d\n", current);
            period = 50;
        }
        endMoving();
    }
    BASE_LOG(3, "exit by signal!\n");
    if (current != normal) {
        m_host->SetMicVolume(normal);
        endMoving();
        BASE_LOG(3, "reset audio volume to %d\n", normal);
    }
    BASE_LOG(3, "End___\n");
}

}  // namespace Internal
}  // namespace Device
