// The pan-tilt head's long-running worker, thread "PtzHelper": calibrates
// the head after start and on request, drives it home, and keeps its last
// resting place in "ptz.cfg" so that a restart can go back there (or,
// after a watchdog or ordered restart, tell the driver where it stands
// without moving). It also runs the cruise (a tour over the user's points
// or a generated sweep, repeated by the "cruise_timer") and the panorama
// sweep (pictures across the horizontal travel for the detection hub).
// Signals: 1 calibrate and restore, 2 calibrate and go home, 3 go home
// without calibrating, 4 a cruise tour, 5 the panorama sweep, 6 back to
// where the head stood before it; the 200 ms idle time-out saves the
// position. That time-out runs only while the head may move: after any of
// the worker's own moves, and after WatchPosition (every move the
// controller and the preset mover start), until the head rests and its
// place is kept.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "device/ptz/IPtz.h"
#include "device/ptz/PtzHost.h"
#include "device/ptz/PtzWait.h"
#include "src/base/src/LoopThread.h"

struct cg_timer;

namespace Device {
namespace Internal {

class CPtzHelper : public Base::CLoopThread {
public:
    CPtzHelper(IPtzControl* control, CPtzHost* host);
    ~CPtzHelper() override;

    int Start();
    int Stop();
    // first: the start after boot (restore the saved place); otherwise a
    // full calibration that ends at home.
    void Reset(bool first);
    bool IsReset();
    // Silent: the next restore tells the driver the saved place instead of
    // sweeping (the head did not lose power).
    void SetInitSilentMode(bool silent);
    // Off while privacy holds the head somewhere the user did not choose.
    void SetSavePosition(bool save);
    // The head is about to move: its resting place is saved once it rests.
    void WatchPosition();

    // The step limits of the last calibration.
    int HRange() const { return m_maxH.load() - m_minH.load(); }
    int VRange() const { return m_maxV.load() - m_minV.load(); }

    // Cruise tours and the panorama sweep.
    void CruiseStart();
    void CruiseStop(bool remove);
    void SetCruiseInterrupt();
    void SetCruiseInterval(int minutes);
    void SetCruiseMode(int mode);
    void SetCruiseSpeed(int speed);
    int SetAutoCruisePoint(const PtzCruisePoint* points, int count);
    // Below 0 refused (0), the angle kept; 0 means 60.
    int SetRotationAngle(int degrees);
    void PanoStart(int value, bool direction);
    void PanoStop();
    bool GetPanoStatus();
    // Panorama running, without the log line.
    bool PanoRunning() const { return m_panoRunning; }
    void SetCruiseFlag(int flag) { m_cruiseFlag = static_cast<unsigned char>(flag); }
    int GetCruiseFlag() const { return m_cruiseFlag; }

    const std::string& PositionPath() const { return m_positionPath; }
    const std::string& CruisePath() const { return m_cruisePath; }
    bool CruiseOn() const { return m_cruiseOn; }
    bool CruiseRunning() const { return m_cruiseRunning; }
    int CruiseInterval() const { return m_cruiseInterval; }
    // The tour's speed for the selector: slow, normal or 200.
    int CruiseSpeed() const;
    // The points of a tour: the file in mode 1, else the generated sweep
    // from the head's current place (at most 15 points).
    std::vector<PtzCruisePoint> CruisePoints();

protected:
    void ThreadProc() override;

private:
    bool DoReset(bool restore);
    bool DoDerect2Home();
    // Saves where the head rests when that changed; false while it moves
    // or its state cannot be read (looked at again after the idle time).
    bool SaveIdlePosition();
    // Relative move of one axis at normal speed and the wait for rest.
    bool MoveAndWait(int bit, int steps);
    // One axis to the target by a relative move, logged with its text.
    bool MoveAxisTo(bool horizontal, int target, const char* text);

    void RaiseCruiseSignal();
    void DeleteCruiseTimer();
    void RunCruiseTour();
    void RunPanorama();
    void ReturnFromPanorama();
    // Polls until the motor stands; a stop request ends the cruise.
    bool CruiseWaitForRest();
    // Waits `ms` in 200 ms steps unless the tour is interrupted or switched
    // off; false when it ended early.
    bool CruiseDwell(int ms);
    // Absolute move of the given axes at that speed and the wait for rest.
    bool MoveToAndWait(int mask, int x, int y, int speed);
    static void CruiseTimerExpired(::cg_timer* timer, void* self);

    IPtzControl* m_control;
    CPtzHost* m_host;
    std::mutex m_resetMutex;
    bool m_resetFirst = true;
    std::atomic<bool> m_resetting{false};
    CPtzStopRequest m_stop{true};
    std::atomic<bool> m_savePosition{true};
    std::atomic<uint64_t> m_moves{0};  // WatchPosition calls
    std::atomic<int> m_minH{0}, m_maxH{0}, m_maxV{0}, m_minV{0};
    int m_lastX = -1, m_lastY = -1;
    std::string m_positionPath;
    std::string m_cruisePath;
    std::atomic<bool> m_panoRunning{false};
    std::atomic<unsigned char> m_cruiseFlag{0};
    std::atomic<bool> m_silent{false};

    std::mutex m_cruiseMutex;
    std::mutex m_panoMutex;
    std::atomic<bool> m_cruiseOn{false};
    std::atomic<bool> m_cruiseRunning{false};
    std::atomic<bool> m_cruiseInterrupt{false};
    std::atomic<bool> m_cruisePending{false};
    std::atomic<int> m_cruiseSpeedSelector{1};
    std::atomic<int> m_cruiseInterval{60};  // minutes
    std::atomic<int> m_cruiseMode{0};
    std::mutex m_timerMutex;
    ::cg_timer* m_cruiseTimer = nullptr;  // guarded by m_timerMutex

    std::atomic<int> m_panoAngle{0};
    std::atomic<int> m_panoValue{0};
    std::atomic<bool> m_panoDirection{true};
    bool m_panoHasReturn = false;  // the worker thread's own
    int m_panoReturnX = 0, m_panoReturnY = 0;
};

}  // namespace Internal
}  // namespace Device
