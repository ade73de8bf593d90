// The track worker: turns each rectangle of the object tracker into one
// tracking move of the pan-tilt head ("Device::IPtz" MoveTrack), keeps the
// head inside its travel, and brings it back to where tracking began: after
// the stay time without a tracked step ("MotionTrackBack" On) and at Stop.
// Times are monotonic (clock seam), so a boot-time clock step neither fires
// nor stalls the return.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "device/ptz/IPtz.h"

namespace Device {

class CTrackWorker {
public:
    struct Collaborators {
        // The head; null when none is registered.
        std::function<std::shared_ptr<IPtz>()> ptz;
        // "MotionTrackBack" of USERINFO is "On".
        std::function<bool()> trackBack;
    };

    // Empty collaborators mean the product's registry and configuration.
    explicit CTrackWorker(Collaborators collaborators = {});
    static CTrackWorker* Instance();

    // Reads the first position and the head's geometry; a geometry that
    // would divide by 0 or pass a lens angle outside 1..179 degrees is
    // logged and the run moves nothing.
    void Start();
    // Brings the head back to the first position.
    void Stop();
    // One tracker result in a W x H picture; (-1, -1, -1, -1) is no object.
    // 1 when a move was made, 0 when none was needed, -1 without a head.
    int Step(int width, int height, int x, int y, int w, int h);
    void SetStayTime(int seconds);

    int ClampX() const { return m_clampX; }
    int ClampY() const { return m_clampY; }
    int VerticalLimit() const { return m_verticalLimit; }

private:
    int Go(const std::shared_ptr<IPtz>& ptz, int width, int height, int x, int y, int w, int h);
    // False when the move is to be dropped; cuts the steps to the travel.
    bool Filter(const std::shared_ptr<IPtz>& ptz, int width, int height, int cx, int cy, int* bits, int* xSteps,
                int* ySteps);
    void ReturnToFirst(const std::shared_ptr<IPtz>& ptz);

    Collaborators m_with;
    std::mutex m_mutex;
    bool m_usable = false;
    bool m_trackBack = false;
    int m_firstX = 0, m_firstY = 0, m_firstMoving = 0;
    int m_currentX = 0, m_currentY = 0;
    int64_t m_lastStepMs = 0, m_checkMs = 0, m_lastReturnMs = 0, m_previousStepMs = 0;
    int m_clampX = 0, m_clampY = 0, m_margin = 0;
    static constexpr int64_t kClampIntervalMs = 3000;
    int m_busyX = 0, m_busyY = 0;
    int m_verticalLimit = 0;
    std::atomic<int> m_stayTime{30};
};

}  // namespace Device
