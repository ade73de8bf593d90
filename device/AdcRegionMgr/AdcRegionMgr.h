// How bright the scene is, as one of four light regions for the face
// board's day/night switch: from the image processor's exposure and white
// balance (software photosensor), the digital light-sensor input, or the
// photosensor on the SAR ADC. Readings are debounced; a picture that keeps
// flipping out of night can lock the decision for 30 minutes. Inputs and
// decisions are traced to two text files under /tmp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "src/cg/unix/cg_owned_thread.h"

namespace Device {

enum LightRegion { kRegionKeep = -1, kRegionNight = 0, kRegionLowlight1 = 1, kRegionLowlight2 = 2, kRegionDay = 3 };

class AdcRegionMgr {
public:
    static constexpr const char* kTraceFile = "/tmp/soft_photosensitive.txt";
    static constexpr const char* kCurrentFile = "/tmp/soft_photosensitive_current.txt";
    static constexpr const char* kLevelFile = "/etc/conf/debugsfp.txt";
    static constexpr long kTraceCap = 81920;
    static constexpr int64_t kLockMs = 1800000;
    static constexpr int64_t kWindowMs = 60000;

    // What every manager of the program shares: the last software
    // photosensor result, the last region the lock saw, the last region
    // reported and the quick changes out of night counted. Atomics: the
    // face board's threads read them.
    struct Shared {
        std::atomic<int> lastSoft{kRegionKeep};
        std::atomic<int> lastLock{kRegionKeep};
        std::atomic<int> lastReported{kRegionKeep};
        std::atomic<int> quickChanges{0};
        // The product's one, made on first use and never destroyed.
        static Shared& Process();
    };

    // optionOn: whether a USERINFO setting reads "On"; shared: the values
    // the managers share (the product's when null).
    explicit AdcRegionMgr(std::function<bool(const char* key)> optionOn, Shared* shared = nullptr);
    ~AdcRegionMgr();
    AdcRegionMgr(const AdcRegionMgr&) = delete;
    AdcRegionMgr& operator=(const AdcRegionMgr&) = delete;

    int Start();
    int Stop();
    int Reset();
    int SetFastIRCut(int on);
    int ResetLockStatus();
    int SetLockEnable(bool armed);
    // 1 and a region when a decision is due, else 0.
    int GetAdcRegionValue(int* region);

    // The software photosensor's verdict on one reading: ev, and the red and
    // blue white-balance ratios x 1024.
    static int SoftDecision(uint32_t ev, int32_t gr, int32_t gb);
    static const char* RegionName(int region);
    int Threshold() const { return m_threshold.load(); }

private:
    int ReadRegion();
    int GetSoftRegion();
    int ReadAdcRegion();
    // Whether the lock lets the region through; false ends the call.
    bool LockStep(int region);
    void Trace(const char* text, bool switchLine);
    void TraceLoop();
    int ThresholdFor(int on) const;

    std::function<bool(const char*)> m_optionOn;
    Shared& m_shared;
    std::atomic<bool> m_counting{false};  // the debounce block exists
    std::atomic<int> m_counts[4] = {};
    std::atomic<int> m_threshold{15};
    CgOwnedThread m_thread;  // the trace thread, from Start to Stop
    std::mutex m_stopMutex;
    std::condition_variable m_stopCv;
    bool m_stop = false;
    std::atomic<int> m_sameCount{20};
    std::atomic<bool> m_locked{false};
    std::atomic<int64_t> m_windowStart{0};  // monotonic ms; 0 unset
    std::atomic<int64_t> m_lockStart{0};
    std::atomic<bool> m_lockEnabled{false};
    std::atomic<bool> m_lockArmed{false};
    std::atomic<int> m_ledThresholds{0};
    int m_traceLevel = 0;
    std::mutex m_traceMutex;
};

}  // namespace Device
