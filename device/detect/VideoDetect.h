// The detection hub: the one place where the video detectors report what
// they see and where the rest of the system subscribes to it. It holds one
// detect callback (the detection manager's), two small listener lists and
// the status values other components poll. It has no thread: every event is
// raised on the thread of the detector that found it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "device/detect/MotionDetect.h"
#include "src/base/src/Function.h"
#include "src/base/src/Rect.h"

namespace Device {

class IVideoDetect {
public:
    enum DetectType {
        DT_MOTION = 0,
        DT_PEOPLE = 2,
        DT_PANORAMA = 3,
        DT_OFFDUTY = 4,
        DT_PAYMENT = 5,
        DT_REGION_HACK = 6,
        DT_AI_MOTION = 13,
    };
    enum ActionType { AT_STATE = 0, AT_START = 1, AT_STOP = 2 };
    enum StaticStatus { SS_STILL = 0, SS_MOVING = 1 };

    struct MotionGrid {
        int cols;
        int rows;
        const int* cells;  // cols x rows values, row by row
    };

    // (type, action, time in ms, value, detail)
    using DetectCallback = Base::TFunction5<void, DetectType, ActionType, uint64_t, int, void*>;
    using MotionGridListener = Base::TFunction2<void, uint64_t, const MotionGrid&>;
    using StaticStatusListener = Base::TFunction2<void, StaticStatus, uint64_t>;

    // The hub; null when given a non-null pointer (every caller passes null).
    static IVideoDetect* Instance(void* reserved = nullptr);

    virtual ~IVideoDetect() = default;
    virtual int SetDetectCallback(const DetectCallback& callback) = 0;
    // Empties the callback whatever is passed.
    virtual int ClearDetectCallback(const DetectCallback& callback) = 0;
    // Handle 0 when the list is full; returns 1 either way.
    virtual int AddMotionGridListener(const MotionGridListener& listener, int* handle) = 0;
    virtual int RemoveMotionGridListener(int handle) = 0;
    virtual int AddStaticStatusListener(const StaticStatusListener& listener, int* handle) = 0;
    virtual int RemoveStaticStatusListener(int handle) = 0;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    // The hold time of motion events, in ms.
    virtual int GetDetectInterval() = 0;

    // The user's motion settings, passed on to the motion detector (its
    // result). Sensitivity 0 to 100 (negative keeps the current one); a
    // kind other than 0 (motion) is not the motion detector's: 0, no call.
    virtual int SetMotionSensitivity(int sensitivity, int kind) = 0;
    virtual int SetMotionRegions(const Base::Rect* rects, int count) = 0;
    // Kept in the table of operations; answers 0.
    virtual int Reserved() = 0;
    virtual int SetHarkMotionRegion(const MotionPoint* points, int count, int side) = 0;
    // Passed to the intrusion detector; 1 whatever it answers.
    virtual int SetInvadeRegion(int a, int b, int c) = 0;
    virtual int SetMotionPolygonRegion(const MotionPoint* points, int count, int side) = 0;
    virtual int SetAiMotionRegion(const MotionPoint* points, int count, int side) = 0;
};

// Also what the motion detector reports to (IMotionEvents).
class CVideoDetect : public IVideoDetect, public IMotionEvents {
public:
    static constexpr int kListenerSlots = 4;
    static constexpr int kDetectIntervalMs = 1000;

    // The detectors the hub configures; the default ones are the product's.
    struct Detectors {
        std::function<CMotionDetect*()> motion;
        std::function<void(int ms)> bodyDisableMoment;
        std::function<int(int a, int b, int c)> setInvadeParam;
    };

    static CVideoDetect* Instance();
    CVideoDetect();
    explicit CVideoDetect(Detectors detectors);

    int SetDetectCallback(const DetectCallback& callback) override;
    int ClearDetectCallback(const DetectCallback& callback) override;
    int AddMotionGridListener(const MotionGridListener& listener, int* handle) override;
    int RemoveMotionGridListener(int handle) override;
    int AddStaticStatusListener(const StaticStatusListener& listener, int* handle) override;
    int RemoveStaticStatusListener(int handle) override;
    int Start() override;
    int Stop() override;
    int GetDetectInterval() override { return kDetectIntervalMs; }
    int SetMotionSensitivity(int sensitivity, int kind) override;
    int SetMotionRegions(const Base::Rect* rects, int count) override;
    int Reserved() override { return 0; }
    int SetHarkMotionRegion(const MotionPoint* points, int count, int side) override;
    int SetInvadeRegion(int a, int b, int c) override;
    int SetMotionPolygonRegion(const MotionPoint* points, int count, int side) override;
    int SetAiMotionRegion(const MotionPoint* points, int count, int side) override;

    // Raisers of the detectors.
    void NotifyMotion(uint64_t timeMs, int value) override;
    void NotifyHarkMotion(uint64_t timeMs, int value) override;
    void NotifyAiMotion(uint64_t timeMs, int value) override;
    void NotifyPanorama(void* detail);
    // 0 without raising for a negative count.
    int SetPeople(DetectType type, uint64_t timeMs, int people, ActionType action, void* detail);

    void SetBodyMotion(uint64_t timeMs, int flag) override;
    int GetBodyMotion() const;
    void SetPeopleCount(int count);
    bool HasPeople() const;
    int GetMotionStatus() const;
    // Pauses the motion detector's events for ms milliseconds.
    int DisableMoment(int ms);

    void FireMotionGrid(uint64_t timeMs, int cols, int rows, const int* cells) override;
    void FireStaticStatus(IVideoDetect::StaticStatus status, uint64_t timeMs);
    void FireStaticStatus(IMotionEvents::StaticStatus status, uint64_t timeMs) override {
        FireStaticStatus(static_cast<IVideoDetect::StaticStatus>(status), timeMs);
    }

private:
    // A fixed list of callables; handles only grow, 0 marks a free entry.
    template <class Fn>
    class ListenerList {
    public:
        void Add(const Fn& fn, int* handle);
        void Remove(int handle);
        // Calls each entry outside the lock, so a listener may add or
        // remove listeners; the walk goes on over the current entries.
        template <class... A>
        void Fire(A&&... args);

    private:
        std::mutex m_mutex;
        Fn m_fns[kListenerSlots];
        int m_handles[kListenerSlots] = {};
        int m_count = 0;
        int m_nextHandle = 1;
    };

    void Raise(DetectType type, ActionType action, uint64_t timeMs, int value, void* detail);

    Detectors m_detectors;
    // Detectors raise on their own threads while the manager swaps the
    // callback: copy under the lock, call the copy outside it.
    std::mutex m_callbackMutex;
    DetectCallback m_callback;
    ListenerList<MotionGridListener> m_gridListeners;
    ListenerList<StaticStatusListener> m_staticListeners;
    std::atomic<int> m_lastMotion{0};
    std::atomic<int> m_bodyMotion{0};
    std::atomic<int> m_peopleCount{0};
};

}  // namespace Device
