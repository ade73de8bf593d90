// The static engine of the events side: turns the camera's motion states
// into static periods (a scene without motion for a while gets a tag
// number) and tells the session's GOP bookkeeping whether the video is
// static now. Its body is the events side's; `cloudstream_absent10` holds
// the stand-in until that is built.
#pragma once

#include <cstdint>

// What the engine tells about the scene.
struct StaticVideoState {
    int32_t isStatic;
    int32_t tag;
    int64_t lastStaticTime;  // ms; 0: none
};

class StaticTagManager {
   public:
    StaticTagManager();
    virtual ~StaticTagManager();
    StaticTagManager(const StaticTagManager&) = delete;
    StaticTagManager& operator=(const StaticTagManager&) = delete;

    virtual void GetVideoStatic(StaticVideoState* out);
    // Motion state: 0 stopped, 1 no motion, any other value motion.
    virtual void SetStaticStatus(int state);
    virtual void SetOnoff(bool on);
};
