// The video input: the control surface through which the application shell,
// the setup thread and the media component change image settings (night
// mode, anti-flicker, rotation, privacy regions, encoding) and hand the
// people-detection settings on. It holds no state: every operation
// forwards to the face board, the video manager, the pan-tilt head or the
// people detector, gated by the board's capabilities.
#pragma once

namespace Device {

struct PrivacyRegion;
struct BodyDetectRegion;

class IVideoInput {
public:
    // The video input; null for a non-zero flag.
    static IVideoInput* Instance(int flag);
    virtual ~IVideoInput() = default;

    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual int Reserved1(int) { return 0; }
    virtual int SetNightMode(int mode) = 0;
    virtual int Reserved2(int) { return 0; }
    // 1 when the frequency (0 off, 50, 60; negative: the last one) was taken.
    virtual int SetAntiFlicker(int hz) = 0;
    virtual int Rotate(int degrees) = 0;
    virtual int SetPrivacyRegions(const PrivacyRegion* regions, int count) = 0;
    virtual int ClearPrivacyRegions() = 0;
    virtual int Reserved3(int) { return 0; }
    virtual int Reserved4(int) { return 0; }
    virtual int setPayMentStatus(int status) = 0;
    virtual int setOffDutyStatus(int status) = 0;
    // Type 1 payment, 2 off-duty, any other the plain detection regions.
    virtual int SetBodyDetectRegions(int type, const BodyDetectRegion* regions, int count) = 0;
    virtual int setOffDutyTime(int seconds) = 0;
    virtual int setBodyDetectStatus(int status) = 0;
    virtual int setPayMentTime(int seconds) = 0;
    // JSON text; "format" 0 selects H.264, 1 H.265.
    virtual int setVideoParam(const char* json) = 0;
    virtual int Reserved5(int) { return 0; }
};

class CVideoInput : public IVideoInput {
public:
    static CVideoInput* Instance();
    // Local video inputs: this hardware has one; the media component numbers
    // remote channels from here.
    static int GetChannelCount() { return 1; }

    int Start() override;
    int Stop() override;
    int SetNightMode(int mode) override;
    int SetAntiFlicker(int hz) override;
    int Rotate(int degrees) override;
    int SetPrivacyRegions(const PrivacyRegion* regions, int count) override;
    int ClearPrivacyRegions() override;
    int setPayMentStatus(int status) override;
    int setOffDutyStatus(int status) override;
    int SetBodyDetectRegions(int type, const BodyDetectRegion* regions, int count) override;
    int setOffDutyTime(int seconds) override;
    int setBodyDetectStatus(int status) override;
    int setPayMentTime(int seconds) override;
    int setVideoParam(const char* json) override;

    int SetEncodeMode(int mode);
    int GetHDR(int unused);
    int SetHDR(int on);
};

}  // namespace Device
