// The preset mover: takes the head to one absolute step position on its own
// thread "PtzPreset", horizontal first, so that the controller's caller
// returns at once. One move per Start; the controller always calls Stop
// before it sets a new target.
#pragma once

#include <atomic>
#include <mutex>

#include "device/ptz/PtzHost.h"
#include "device/ptz/PtzWait.h"
#include "src/base/src/LoopThread.h"

namespace Device {
namespace Internal {

class CPtzPreset : public Base::CLoopThread {
public:
    explicit CPtzPreset(IPtzControl* control);
    ~CPtzPreset() override;

    void SetTarget(int x, int y);
    // Starts the move unless one was started and not stopped; returns 1.
    int Start();
    // Ends the move where the head stands and joins the thread; returns 1.
    int Stop();

protected:
    void ThreadProc() override;

private:
    bool MoveAxis(int mask, psdk_motor_state* at);

    IPtzControl* m_control;
    std::atomic<int> m_targetX{0};
    std::atomic<int> m_targetY{0};
    std::mutex m_mutex;
    bool m_started = false;
    CPtzStopRequest m_stop{false};
};

}  // namespace Internal
}  // namespace Device
