// The pan-tilt head's long-running worker, thread "PtzHelper": calibrates
// the head after start and on request, drives it home, and keeps its last
// resting place in "ptz.cfg" so that a restart can go back there (or,
// after a watchdog or ordered restart, tell the driver where it stands
// without moving). Signals: 1 calibrate and restore, 2 calibrate and go
// home, 3 go home without calibrating; the 200 ms idle time-out saves the
// position.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "device/IPtz.h"
#include "device/ptz/PtzHost.h"
#include "device/ptz/PtzWait.h"
#include "src/base/LoopThread.h"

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
    void SetSavePosition(bool save) { m_savePosition = save; }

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
    void SetRotationAngle(int degrees);
    void PanoStart(int value, bool direction);
    void PanoStop();
    bool GetPanoStatus();
    // Panorama running, without the log line.
    bool PanoRunning() const { return m_panoRunning; }
    void SetCruiseFlag(int flag) { m_cruiseFlag = static_cast<unsigned char>(flag); }
    int GetCruiseFlag() const { return m_cruiseFlag; }

    const std::string& PositionPath() const { return m_positionPath; }

protected:
    void ThreadProc() override;

private:
    bool DoReset(bool restore);
    bool DoDerect2Home();
    void SaveIdlePosition();
    // Relative move of one axis at normal speed and the wait for rest.
    bool MoveAndWait(int bit, int steps);
    // One axis to the target by a relative move, logged with its text.
    bool MoveAxisTo(bool horizontal, int target, const char* text);

    IPtzControl* m_control;
    CPtzHost* m_host;
    std::mutex m_resetMutex;
    bool m_resetFirst = true;
    std::atomic<bool> m_resetting{false};
    CPtzStopRequest m_stop{true};
    std::atomic<bool> m_savePosition{true};
    std::atomic<int> m_minH{0}, m_maxH{0}, m_maxV{0}, m_minV{0};
    int m_lastX = -1, m_lastY = -1;
    std::string m_positionPath;
    std::string m_cruisePath;
    std::atomic<bool> m_panoRunning{false};
    std::atomic<unsigned char> m_cruiseFlag{0};
    std::atomic<bool> m_silent{false};
};

}  // namespace Internal
}  // namespace Device
