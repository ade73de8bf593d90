// The target tracker: follows a moving target in the motion-analysis
// frames with the pan-tilt head. The image-analysis service prepares its
// images (Init) and releases them (Uninit); the motion-tracking switch
// starts and stops its thread and keeps its on/off switch in the
// image-analysis service. One process-wide object; tests put a recording
// double in its place with Base::TestSeam<CTargetTrack>.
#pragma once

namespace Device {

class CTargetTrack {
public:
    static CTargetTrack* Instance();
    CTargetTrack() = default;
    virtual ~CTargetTrack() = default;
    CTargetTrack(const CTargetTrack&) = delete;
    CTargetTrack& operator=(const CTargetTrack&) = delete;

    // 1 when the images are ready, 0 on failure.
    virtual int Init();
    virtual void Uninit();
    virtual int Start();
    virtual int Stop();
    // The switch lives in the image-analysis service.
    virtual int Enable(int on);
    virtual int GetStatus();
    virtual int SetStayTime(int seconds);
};

}  // namespace Device
