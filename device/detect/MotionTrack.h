// The motion-tracking switch: how the application and the image-analysis
// service start, stop, enable and query following a moving target with the
// pan-tilt head. On a board without the "MotionTrack" capability every
// operation does nothing and answers 1; otherwise it forwards to the
// target tracker.
#pragma once

namespace Device {

class IMotionTrack {
public:
    static IMotionTrack* Instance();
    virtual ~IMotionTrack() = default;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual int Enable(int enable) = 0;
    virtual int IsEnabled() = 0;
    virtual int SetControl() = 0;
    virtual int GetControl() = 0;
    virtual int SetStayTime(int seconds) = 0;
};

namespace Internal {

class CMotionTrack : public IMotionTrack {
public:
    // Null when the flag is non-zero.
    static IMotionTrack* Instance(int flag);
    static IMotionTrack* Instance() { return Instance(0); }

    int Start() override;
    int Stop() override;
    int Enable(int enable) override;
    int IsEnabled() override;
    int SetControl() override;
    int GetControl() override;
    int SetStayTime(int seconds) override;
};

}  // namespace Internal
}  // namespace Device
