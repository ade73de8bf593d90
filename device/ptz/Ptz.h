// The pan-tilt controller ("Device::IPtz"): answers move requests
// (relative, continuous, absolute, tracking steps), reports the position,
// keeps a privacy position, and owns the calibration worker and the preset
// mover. Its thread "Ptz" lowers the microphone while the motors run and
// reports when a continuous move reaches the end of travel.
//
// Positions over the interface are normalised to [-1, 1] per axis against
// the ranges of the last calibration; before one (or with broken motor
// settings) normalised moves and GetPosition refuse with 0.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "device/ptz/IPtz.h"
#include "device/ptz/PtzHelper.h"
#include "device/ptz/PtzHost.h"
#include "device/ptz/PtzPreset.h"
#include "src/base/src/LoopThread.h"

namespace Device {
namespace Internal {

class CPtz : public IPtz, public IPtzControl, private Base::CLoopThread {
public:
    // A null host means the product's services.
    explicit CPtz(std::shared_ptr<CPtzHost> host = nullptr);
    ~CPtz() override;

    int Start() override;
    int Stop() override;
    int MoveRelatively(const PtzPosition& p) override;
    int MoveContinuously(const PtzPosition& p, const char* clientId) override;
    int StopMove() override;
    int MoveAbsolutely(const PtzPosition& p) override;
    int GetPosition(PtzPosition& out) override;
    int GotoHomePosition() override;
    int SetRotationAngle(int degrees) override;
    int SetPanoStatus(int on, int value, int direction) override;
    int GetLensLevelAngle() override;
    int GetLensVerticalAngle() override;
    int GetLensElevationAngle() override;
    int GetLensDepressionAngle() override;
    int GetMaxLevelAngle() override;
    int GetPanoOnceAngle() override;
    int ImageRotation(int degrees) override;
    int IsImageRotated() override;
    int SetPrivacy(int on) override;
    int SetAutoCruisePoint(const PtzCruisePoint* points, int count) override;
    int SetAutoCruise(int on, int remove) override;
    int SetCruiseFlag(int flag) override;
    int GetCruiseFlag() override;
    int SetCruiseMode(int mode) override;
    int SetCruiseSpeed(int speed) override;
    int SetCruiseInterval(int minutes) override;
    int SetCruiseInterrupt() override;
    int MoveTrack(int directionBits, int xSteps, int ySteps) override;
    int GetPtzStatus() override;

    void SetMoving(bool moving) override;
    void WakeMuteCheck() override;

    // For tests: whether a calibration runs, and the moving flag.
    bool IsCalibrating() { return m_helper.IsReset(); }
    bool IsMoving() const { return m_moving; }

private:
    void ThreadProc() override;
    // The common refusals of the move operations: calibration, panorama,
    // privacy. True (logged) when the call must return 0.
    bool Refused(const char* resettingText, const char* panoText);
    void EndMotionWindow();
    // True when the head stands at the end the continuous move ran to.
    bool ReportTravelEnd();
    void WaitWhileBusy(bool withPano);

    std::shared_ptr<CPtzHost> m_host;
    CPtzHelper m_helper;
    CPtzPreset m_preset;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_firstStart{true};
    std::atomic<bool> m_rotated{false};
    std::atomic<bool> m_moving{false};
    std::atomic<int> m_dirBits{0};
    std::atomic<unsigned> m_moveSerial{0};  // counts moves, so the ducking thread ends only those it saw
    std::mutex m_clientMutex;
    char m_clientId[60] = {};
    std::mutex m_privacyMutex;
    std::mutex m_cruiseMutex;
    std::atomic<bool> m_privacy{false};
    float m_savedX = 0;
    float m_savedY = 0;
};

}  // namespace Internal
}  // namespace Device
