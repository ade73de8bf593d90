// The body detector: a thread "BodyDetect" runs the chip's people-detection
// network on motion-analysis frames. In people mode (and region hack by
// people) it only runs while the motion detector sees change in the body
// area, raises a start when somebody appears and a stop after ten empty
// looks; in off-duty and payment mode it watches one region every 1.5 s
// for nobody (or somebody) staying too long. Events go through the
// detection hub, optionally with the last snapshot picture; found people
// can be outlined on the main stream's overlay. One process-wide object,
// started and stopped by the image-analysis service.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device/detect/MotionDetect.h"
#include "device/detect/VideoDetect.h"
#include "plt/psdk_pd.h"
#include "src/base/src/LoopThread.h"
#include "src/base/src/Packet.h"

namespace Device {

// The picture handed with an event: size and bytes of a snapshot packet
// the detector holds while the event needs it.
struct BodyPictureDetail {
    int width;
    int height;
    int size;
    void* data;
};

class CBodyDetect : private Base::CLoopThread {
public:
    static constexpr int kPeopleBit = 1;     // people detection
    static constexpr int kRegionBit = 2;     // off-duty and payment regions
    static constexpr int kRegionHackBit = 4; // region hack by people
    static constexpr int kDrawPeopleMark = 64;  // "WaterMarkSet": outline people
    static constexpr int kNoType = -1;
    static constexpr int kIdleCountdown = 10;

    // The detector's collaborators; Instance() fills them from the device.
    struct Links {
        std::function<bool(const char* section, const char* key, std::string* value)> config;
        CVideoDetect* hub = nullptr;
        int peopleCaps = 0;    // "PeopleDetection" bits
        int waterMark = 0;     // "WaterMarkSet"
        bool richText = false;
        bool parcelDetect = false;
        int frameWidth = 320;  // the motion-analysis frame
        int frameHeight = 240;
        int snapWidth = 0;     // the snapshot picture
        int snapHeight = 0;
        // The motion-analysis frames and the network (psdk_md_get, psdk_pd_*).
        std::function<int(psdk_video_frame_data* frame, int timeoutMs)> getFrame;
        std::function<int(psdk_video_frame_data* frame)> releaseFrame;
        std::function<int(const psdk_video_frame_data* frame, const psdk_pd_rect* crop, psdk_pd_result** out)>
            detect;
        std::function<int(psdk_pd_param* param)> getParam;
        std::function<int(const psdk_pd_param* param)> setParam;
        // The last snapshot picture (empty when none is kept).
        std::function<Base::CPacket()> lastPicture;
        // People outlines on an encoder stream's overlay, rectangles as
        // {x, y, width, height} in 0..10000.
        std::function<void(int stream, const int (*rects)[4], int count)> drawRects;
        std::function<void(int stream, const int (*rects)[4], int count)> clearRects;
    };

    static CBodyDetect* Instance();
    explicit CBodyDetect(Links links);
    ~CBodyDetect() override;

    int start();
    int stop();
    int restart();
    int setTrackBodyDetectSensitivity(float sensitivity);
    int setBodyDetectESensitivity(float sensitivity);
    // The video input's settings (a test's seam may stand in for them).
    virtual int setBodyDetectRegion(const BodyDetectRegion* regions, int count);
    virtual int setBodyDetectPaymentRegion(const BodyDetectRegion* region);
    virtual int setBodyDetectOffdutyRegion(const BodyDetectRegion* region);
    virtual int setBodyDetectStatus(int on);
    virtual int setOffDutyStatus(int on);
    virtual int setPayMentStatus(int on);
    virtual int setOffDutyTime(int seconds);
    virtual int setPayMentTime(int seconds);
    int disableMoment(int milliseconds);

    bool IsRunning() const { return m_running.load(); }
    int RunMode() const { return m_runMode.load(); }
    int DetectType() const { return m_detectType.load(); }
    float Sensitivity() const { return m_sensitivity.load(); }
    int OffDutyTime() const { return m_offDutyTime.load(); }
    int PayMentTime() const { return m_payMentTime.load(); }
    bool HasRegionRules() const { return m_hasRuleRegions; }
    std::vector<BodyDetectRegion> Regions();
    BodyDetectRegion PaymentRegion();
    BodyDetectRegion OffdutyRegion();

    // The loops' steps, driven by the thread; tests call them directly
    // (never while the thread runs).
    void BeginLoop();
    // One pass of each loop: false when no frame could be taken (the pass
    // evaluated nothing).
    bool MotionPass();
    bool RegionPass();
    void EvaluateCount(int count);
    void EndLoop();

    // A region in pixels of a W x H frame: false when it leaves nothing.
    static bool RegionPixels(const BodyDetectRegion& region, int width, int height, int64_t* left, int64_t* top,
                             int64_t* right, int64_t* bottom);

private:
    enum EventState { kActive = 1, kIdle = 2 };

    void ThreadProc() override;
    int StartLocked();
    int StopLocked();
    bool ConfigIs(const char* section, const char* key, const char* value) const;
    // Off-duty and payment share their rules: the run mode after the change.
    int SetRuleStatus(int type, int on);
    int SetRuleRegion(BodyDetectRegion* target, const BodyDetectRegion* region, const char* missing);
    int CurrentFixedType() const;
    void SyncThreshold();
    void SyncCurrentType();
    void TakePicture(bool fullSize);
    void ReleasePicture();
    void* Detail();
    // One people count through the network on a pixel rectangle; -1 when no
    // frame could be taken.
    int CountPeople(int64_t left, int64_t top, int64_t right, int64_t bottom, int (*boxes)[4]);
    void DrawPeople(int* count, const int (*boxes)[4]);
    void OnPeople(int type, uint64_t timeMs, int count, int action, void* detail);
    bool InDisableWindow() const;

    const Links m_links;
    std::mutex m_controlMutex;  // start, stop and restart from setters
    std::atomic<bool> m_running{true};
    std::atomic<int64_t> m_disableUntilMs{0};
    std::atomic<float> m_sensitivity{0.6f};
    std::mutex m_regionMutex;
    std::vector<BodyDetectRegion> m_regions;
    bool m_hasRuleRegions = false;
    BodyDetectRegion m_paymentRegion{0, 0, 0, 10000, 10000};
    BodyDetectRegion m_offdutyRegion{0, 0, 0, 10000, 10000};
    std::atomic<int> m_detectType{kNoType};
    std::atomic<int> m_offDutyTime{300};
    std::atomic<int> m_payMentTime{10};
    std::atomic<int> m_runMode{0};

    // Event state: the detector's thread only.
    int m_threshold = -1;
    psdk_pd_param m_param{};  // the network's parameter record
    bool m_sinceSet = false;
    int64_t m_sinceMonoMs = 0;  // durations on the monotonic clock
    uint64_t m_sinceWallMs = 0; // the moment reported
    int m_currentType = kNoType;
    int m_state = kIdle;
    int m_countdown = 0;
    Base::CPacket m_picture;  // held until the event no longer needs it
    BodyPictureDetail m_detail{};
    bool m_sendPictures = false;
    int m_drawn[2][4] = {};
    int m_drawnCount = 0;
};

}  // namespace Device
