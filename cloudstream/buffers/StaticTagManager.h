// The static engine: turns the camera's motion states into static periods
// (a scene without motion for more than 30 s gets a new tag number; motion
// ends the period) and tells the session's GOP bookkeeping whether the
// video is static now. Times are wall-clock ms from the clock seam; before
// the wall clock has been set the engine ignores every report.
//
// Virtual so tests of its users can put a scripted engine in its place.
// One lock guards every field.
#pragma once

#include <cstdint>
#include <mutex>

// What the engine tells about the scene.
struct StaticVideoState {
    int32_t isStatic;
    int32_t tag;
    int64_t lastStaticTime;  // ms; 0: none
};

class StaticTagManager {
   public:
    // Motion-free time before the scene counts as static, ms.
    static constexpr int64_t kStaticAfterMs = 30000;
    // Wall-clock times at or before this (ms) mean the clock is not set.
    static constexpr int64_t kClockUnsetMs = 1458214674000LL;

    // firstTag: the number of the period before the first static one.
    explicit StaticTagManager(int32_t firstTag = 1);
    virtual ~StaticTagManager();
    StaticTagManager(const StaticTagManager&) = delete;
    StaticTagManager& operator=(const StaticTagManager&) = delete;

    virtual void GetVideoStatic(StaticVideoState* out);
    // Motion state: 0 stopped, 1 no motion, any other value motion.
    virtual void SetStaticStatus(int state);
    virtual void SetOnoff(bool on);
    // Back to "not started"; the tag and the on switch stay.
    void ResetParam();

   private:
    void ResetLocked();

    std::mutex m_lock;
    int64_t m_start = 0;       // motion-free period began; 0: not started
    int64_t m_lastChange = 0;  // last static/motion change
    bool m_static = false;
    int32_t m_tag = 1;               // never 0
    int64_t m_previousReport = 0;    // last no-motion report; 0: none
    int64_t m_lastStaticTime = 0;    // 0: none
    bool m_on = true;
};
