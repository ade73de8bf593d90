// The motion detector: a thread "MotionDetect" takes the chip's block
// difference grids from the motion channel, marks the blocks that changed
// and tests them against four region sets (the user's motion regions, a
// fixed body-motion grid, the region-hack area and the AI-motion area).
// It reports through the detection hub's raisers: a motion state per grid,
// region-hack and AI-motion hits, the body-motion flag, the coarse motion
// grid and a still/moving verdict. One process-wide object; the video
// manager starts it with its loop and pauses its events around picture
// changes (DisableMoment).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/base/src/LoopThread.h"
#include "src/base/src/Rect.h"
#include "src/common/src/motion/MotionBitmap.h"
#include "src/common/src/motion/MotionRegion.h"

struct psdk_md_result;

namespace Device {

// A polygon point in the normalised picture, 0 to 10000 on both axes.
struct MotionPoint {
    int x;
    int y;
};

// One row of the motion parameter table (one per day/night mode).
struct MotionParamRow {
    int blockThreshold = 20;  // a grid byte at or above it marks the cell
    int energyDivisor = 12;   // a byte adds byte / divisor to the energy
    int aiMinInside = 1;      // still/moving verdict
    int aiMinOutside = 1;
    int thresholds[5] = {322, 289, 298, 224, 145};  // by sensitivity band
};

// What the detector reports; the detection hub implements it.
class IMotionEvents {
public:
    enum StaticStatus { kStill = 0, kMoving = 1 };
    virtual ~IMotionEvents() = default;
    virtual void NotifyMotion(uint64_t timeMs, int value) = 0;
    virtual void NotifyHarkMotion(uint64_t timeMs, int value) = 0;
    virtual void NotifyAiMotion(uint64_t timeMs, int value) = 0;
    virtual void SetBodyMotion(uint64_t timeMs, int flag) = 0;
    virtual void FireMotionGrid(uint64_t timeMs, int cols, int rows, const int* cells) = 0;
    virtual void FireStaticStatus(StaticStatus status, uint64_t timeMs) = 0;
};

// A region handed to the body detector: {id, x, y, width, height} in the
// normalised picture.
struct BodyDetectRegion {
    int id, x, y, width, height;
};

class CMotionDetect : private Base::CLoopThread {
public:
    // The detector's collaborators; Instance() fills them from the device.
    struct Links {
        std::function<bool(const char* section, const char* key, std::string* value)> config;
        std::function<IMotionEvents*()> events;
        std::function<void(int bits)> addDetectTrigger;  // the face board's
        std::function<int(const BodyDetectRegion* regions, int count)> setBodyDetectRegion;
        std::function<int()> peopleDetectionCaps;        // board capability bits
        std::function<MotionParamRow(int row)> paramRow;  // the table's row
        std::function<void()> paramReset;
        std::function<void(int inside, int outside)> paramFeedback;
        // The motion channel (the platform's psdk_md_* calls).
        std::function<int()> recvStart;
        std::function<int()> recvStop;
        std::function<int(psdk_md_result** out)> getGrid;
        std::function<int(psdk_md_result* result)> releaseGrid;
        std::function<int(int sensitivity)> setAttr;
        int gridWidth = 40;   // analysis frame width / 8
        int gridHeight = 30;
    };

    static CMotionDetect* Instance();
    // The device's collaborators, as Instance() uses them.
    static Links ProductLinks();
    explicit CMotionDetect(Links links);
    ~CMotionDetect() override;

    bool Start();
    bool Stop();
    // Negative: re-apply the stored sensitivity. 1 applied, 0 refused by
    // the platform; nonzero without effect when motion detection is off.
    int SetSensitivity(int sensitivity);
    int SetMotionRegions(const Base::Rect* rects, int count);
    int SetMotionPolygonRegion(const MotionPoint* points, int count, int side);
    int SetHarkMotionRegion(const MotionPoint* points, int count, int side);
    int SetAiMotionRegion(const MotionPoint* points, int count, int side);
    // Suppresses motion events for that many milliseconds from now.
    void DisableMoment(int milliseconds);
    // Selects the parameter row: second set row 1, else first set row 2,
    // else row 0.
    void SetDayNight(bool first, bool second);

    // Analyses one W x H grid taken at wall time `timeMs`.
    void ParseMotionData(const uint8_t* grid, int width, int height, uint64_t timeMs);

    // Cells of a cols x rows grid (one-cell rectangles) whose centres lie in
    // the polygon of the first `side` points; the nearest cell, or the
    // empty rectangle, when none does. False for a bad point count or side.
    static bool MatchingMotionRegions(const MotionPoint* points, int count, int side, int cols, int rows,
                                      std::vector<Base::Rect>* cells);

    int GridSize() const { return m_gridN; }
    int ParamRow() const { return m_row.load(); }

private:
    void ThreadProc() override;
    bool Off() const;
    bool On(const char* key) const;
    int BandThreshold(int sensitivity) const;
    // Sets the motion test; on refusal the stored regions are set again.
    int ApplyMotionLocked(const std::vector<Base::Rect>& rects, int sensitivity);
    // Sets a region-hack or AI-motion test; on refusal its stored cells again.
    int ApplyAreaLocked(Utils::CMotionRegion* test, std::vector<Base::Rect>* stored, std::vector<Base::Rect> cells,
                        int sensitivity, int threshold);
    void RaiseMotionZero();
    bool InDisableWindow() const;

    Links m_links;
    std::mutex m_mutex;
    int m_gridN = 5;
    int m_sensitivity = 80;
    std::vector<Base::Rect> m_motionRegions;
    std::unique_ptr<Utils::CMotionBitmap> m_bitmap;
    std::vector<uint8_t> m_centerMask;
    std::unique_ptr<Utils::CMotionRegion> m_motionTest;
    std::atomic<bool> m_enabled{true};
    std::atomic<uint64_t> m_disableUntil{0};
    std::vector<int> m_previousGrid;
    std::unique_ptr<Utils::CMotionRegion> m_bodyTest;
    std::vector<Base::Rect> m_hackRegions;
    std::unique_ptr<Utils::CMotionRegion> m_hackTest;
    std::vector<Base::Rect> m_aiRegions;
    std::unique_ptr<Utils::CMotionRegion> m_aiTest;
    bool m_regionHack = false;
    bool m_peopleHack = false;
    bool m_aiMotion = false;
    // The changed share the AI motion test last logged (the detector is the
    // process's one: one value for the whole process).
    std::atomic<int> m_aiShareLogged{0};
    std::atomic<int> m_row{0};
};

}  // namespace Device
