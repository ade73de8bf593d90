#include "device/track/TrackWorker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "device/conf/DeviceConf.h"
#include "plt/psdk_motor.h"
#include "src/base/src/FactoryManager.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"

namespace Device {

namespace {

constexpr double kTrackPi = 3.14159265358979323846;

double TrackDegrees(double radians) { return radians * 180.0 / kTrackPi; }

// The angle off axis of a point `offset` pixels from the centre of a
// `half`-pixel half picture, with a lens of half angle `halfAngle` degrees.
double TrackOffAxis(double halfAngle, int offset, int half) {
    return TrackDegrees(std::atan(std::tan(halfAngle * kTrackPi / 180.0) * offset / half));
}

}  // namespace

CTrackWorker::CTrackWorker(Collaborators collaborators) : m_with(std::move(collaborators)) {
    if (!m_with.ptz) m_with.ptz = [] { return Base::Detail::GetComponent<IPtz>("Device::IPtz"); };
    if (!m_with.trackBack) m_with.trackBack = [] { return DeviceConfOptionOn("USERINFO", "MotionTrackBack"); };
}

CTrackWorker* CTrackWorker::Instance() {
    static CTrackWorker worker;
    return &worker;
}

void CTrackWorker::SetStayTime(int seconds) {
    m_stayTime = seconds;
    BASE_LOG(3, "set target track stay time %d s\n", seconds);
}

void CTrackWorker::Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_trackBack = m_with.trackBack();
    std::shared_ptr<IPtz> ptz = m_with.ptz();
    psdk_motor_state at = {};
    psdk_motor_get_state(&at);
    m_firstX = at.x;
    m_firstY = at.y;
    m_firstMoving = at.moving;
    BASE_LOG(3, "get first status.x:%d, status.y:%d\n", m_firstX, m_firstY);
    m_lastStepMs = m_checkMs = m_lastReturnMs = m_previousStepMs = 0;

    const int maxH = psdk_motor_get_max_hstep();
    const int maxV = psdk_motor_get_max_vstep();
    const int levelAngle = psdk_motor_get_max_level_angle();
    const int verticalAngle = psdk_motor_get_max_vertical_angle();
    const int lensH = psdk_motor_get_lens_level_angle();
    const int lensV = psdk_motor_get_lens_vertical_angle();
    m_usable = maxH > 0 && maxV > 0 && levelAngle > 0 && verticalAngle > 0 && lensH >= 1 && lensH <= 179 &&
               lensV >= 1 && lensV <= 179;
    if (!m_usable) {
        BASE_LOG(8, "no tracking: steps %d x %d, travel %d x %d degrees, lens %d x %d degrees\n", maxH, maxV,
                 levelAngle, verticalAngle, lensH, lensV);
        return;
    }
    // The product derives the horizontal clamp from the vertical range and
    // the vertical clamp from the horizontal one.
    m_clampX = maxV * 10 / 45;
    m_clampY = maxH * 100 / 355;
    m_margin = maxH / 70;
    m_verticalLimit =
        maxV * (psdk_motor_get_lens_elevation_angle() + psdk_motor_get_lens_depression_angle()) / verticalAngle;
    BASE_LOG(3, "vertical_max_step is %d\n", m_verticalLimit);
    if (!ptz) return;
    const int rotated = ptz->IsImageRotated();
    const bool rotateMove = rotated && m_verticalLimit < maxV - m_firstY;
    const bool normalMove = !rotated && m_verticalLimit < m_firstY;
    if (rotateMove || normalMove) {
        psdk_motor_pos home = {};
        psdk_motor_get_home(&home);
        BASE_LOG(3, "need move home, rotate:%d, motorv:%d, y:%d, maxv:%d, rotatemove:%d, normalmove:%d\n", rotated,
                 m_verticalLimit, m_firstY, maxV, rotateMove ? 1 : 0, normalMove ? 1 : 0);
        ptz->MoveTrack(PSDK_MOTOR_DOWN, 0, m_firstY - home.y);
    }
}

void CTrackWorker::ReturnToFirst(const std::shared_ptr<IPtz>& ptz) {
    psdk_motor_state at = {};
    psdk_motor_get_state(&at);
    m_currentX = at.x;
    m_currentY = at.y;
    if (ptz && (m_currentX != m_firstX || m_currentY != m_firstY)) {
        // Bits 1 and 8 negate the distances: the head goes back to the first place.
        ptz->MoveTrack(PSDK_MOTOR_LEFT | PSDK_MOTOR_DOWN, m_currentX - m_firstX, m_currentY - m_firstY);
    }
}

void CTrackWorker::Stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_usable) return;
    std::shared_ptr<IPtz> ptz = m_with.ptz();
    psdk_motor_state at = {};
    psdk_motor_get_state(&at);
    BASE_LOG(3, "first x is %d, first y is %d ptz x is %d ptz y is %d\n", m_firstX, m_firstY, at.x, at.y);
    ReturnToFirst(ptz);
}

int CTrackWorker::Step(int width, int height, int x, int y, int w, int h) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_usable) return 0;
    std::shared_ptr<IPtz> ptz = m_with.ptz();
    int result = 0;
    if (x != -1 && y != -1 && w != -1 && h != -1) {
        BASE_LOG(3, "%d %d %d %d %d %d \n", width, height, x, y, w, h);
        m_lastStepMs = Board::Clock::MonotonicMs();
        result = Go(ptz, width, height, x, y, w, h);
    }
    if (ptz && ptz->GetPtzStatus()) {
        psdk_motor_state at = {};
        psdk_motor_get_state(&at);
        m_busyX = at.x;
        m_busyY = at.y;
    }
    if (m_trackBack) {
        m_checkMs = Board::Clock::MonotonicMs();
        if (m_lastStepMs != m_lastReturnMs && m_checkMs - m_lastStepMs > int64_t{m_stayTime} * 1000) {
            m_lastReturnMs = m_lastStepMs;
            BASE_LOG(3, "start track back\n");
            ReturnToFirst(ptz);
        }
    }
    return result;
}

int CTrackWorker::Go(const std::shared_ptr<IPtz>& ptz, int width, int height, int x, int y, int w, int h) {
    if (width < 2 || height < 2) return 0;
    const int cx = x + (w + 1) / 2;
    const int cy = y + (h + 1) / 2;
    const int halfW = width / 2, halfH = height / 2;
    const double stepsPerDegreeH = static_cast<double>(psdk_motor_get_max_hstep()) / psdk_motor_get_max_level_angle();
    const double stepsPerDegreeV =
        static_cast<double>(psdk_motor_get_max_vstep()) / psdk_motor_get_max_vertical_angle();
    const double a = psdk_motor_get_lens_level_angle() / 2.0;
    const double b = psdk_motor_get_lens_vertical_angle() / 2.0;
    int bits = 0, xSteps = 0, ySteps = 0;
    if (cx > halfW) {
        xSteps = static_cast<int>(stepsPerDegreeH * TrackOffAxis(a, cx - halfW, halfW));
        bits |= PSDK_MOTOR_RIGHT;
    } else if (cx < halfW) {
        xSteps = static_cast<int>(stepsPerDegreeH * TrackOffAxis(a, halfW - cx, halfW));
        bits |= PSDK_MOTOR_LEFT;
    }
    if (cy > halfH) {
        ySteps = static_cast<int>(stepsPerDegreeV * TrackOffAxis(b, cy - halfH, halfH));
        bits |= PSDK_MOTOR_DOWN;
    } else if (cy < halfH) {
        ySteps = static_cast<int>(stepsPerDegreeV * TrackOffAxis(b, halfH - cy, halfH));
        bits |= PSDK_MOTOR_UP;
    }
    const int64_t now = Board::Clock::MonotonicMs();
    if (now - m_previousStepMs > kClampIntervalMs) {
        xSteps = std::min(xSteps, m_clampX);
        ySteps = std::min(ySteps, m_clampY);
    }
    m_previousStepMs = now;
    if (bits == 0) return 0;
    if (!ptz) {
        BASE_LOG(8, "Fail to Get Componet Instance of Ptz\n");
        return -1;
    }
    if (!Filter(ptz, width, height, cx, cy, &bits, &xSteps, &ySteps)) return 0;
    const int64_t begin = Board::Clock::MonotonicMs();
    ptz->MoveTrack(bits, xSteps, ySteps);
    const int64_t end = Board::Clock::MonotonicMs();
    BASE_LOG(3, " time: %lld ~ %lld.. %lld.\n", static_cast<long long>(begin), static_cast<long long>(end),
             static_cast<long long>(end - begin));
    return 1;
}

bool CTrackWorker::Filter(const std::shared_ptr<IPtz>& ptz, int width, int height, int cx, int cy, int* bits,
                          int* xSteps, int* ySteps) {
    const int w3 = width / 3, h3 = height / 3;
    if (w3 <= cx && cx <= 2 * w3 && h3 <= cy && cy <= 2 * h3) return false;
    if (ptz->GetPtzStatus()) return false;
    if (ptz->IsImageRotated()) {
        BASE_LOG(3, "dir is %04X\n", *bits);
        int swapped = 0;
        if (*bits & PSDK_MOTOR_LEFT) swapped |= PSDK_MOTOR_RIGHT;
        if (*bits & PSDK_MOTOR_RIGHT) swapped |= PSDK_MOTOR_LEFT;
        if (*bits & PSDK_MOTOR_UP) swapped |= PSDK_MOTOR_DOWN;
        if (*bits & PSDK_MOTOR_DOWN) swapped |= PSDK_MOTOR_UP;
        *bits = swapped;
        BASE_LOG(3, "dir is %04X after rotate\n", *bits);
    }
    psdk_motor_state at = {};
    psdk_motor_get_state(&at);
    BASE_LOG(3, "status.x[%d] status.y[%d] xstep[%d] ystep[%d] dir[%d]\n", at.x, at.y, *xSteps, *ySteps, *bits);
    const int maxH = psdk_motor_get_max_hstep();
    if (*bits & PSDK_MOTOR_LEFT) {
        if (at.x <= m_margin) {
            *xSteps = 0;
        } else if (at.x - *xSteps < m_margin) {
            *xSteps = at.x - m_margin;
        }
    }
    if (*bits & PSDK_MOTOR_RIGHT) {
        if (at.x >= maxH - m_margin) {
            *xSteps = 0;
        } else if (at.x + *xSteps > maxH - m_margin) {
            *xSteps = maxH - m_margin - at.x;
        }
    }
    if (*bits & PSDK_MOTOR_DOWN) {
        if (at.y <= m_margin) {
            *ySteps = 0;
        } else if (at.y - *ySteps < m_margin) {
            *ySteps = at.y - m_margin;
        }
    }
    if (*bits & PSDK_MOTOR_UP) {
        if (at.y >= m_verticalLimit) {
            *ySteps = 0;
        } else if (at.y + *ySteps > m_verticalLimit) {
            *ySteps = m_verticalLimit - at.y;
        }
    }
    BASE_LOG(3, "px is %d-%d py is %d-%d, xstep is %d ystep is %d\n", at.x, maxH - m_margin, at.y, m_verticalLimit,
             *xSteps, *ySteps);
    return true;
}

}  // namespace Device
