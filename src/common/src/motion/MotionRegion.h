// Detection regions on a fixed rows x columns grid, each with a threshold
// and a sensitivity; tests a motion bitmap against them.
#pragma once

#include <cstdint>
#include <vector>

#include "src/base/src/Rect.h"
#include "src/common/src/motion/MotionBitmap.h"

namespace Utils {

class CMotionRegion {
public:
    CMotionRegion(int rows, int columns);
    ~CMotionRegion();
    CMotionRegion(const CMotionRegion&) = delete;
    CMotionRegion& operator=(const CMotionRegion&) = delete;

    // Rewrites every region: the rectangles (or one region per cell for a
    // count of 0 or an empty first rectangle); false at the first invalid
    // rectangle, keeping the regions stored before it.
    bool SetDetectParam(const Base::Rect* rects, int count, int sensitivity, int threshold);
    // True when a valid region fires; share: changed pixels of the whole
    // bitmap in millionths (0 for a bitmap without pixels).
    bool Detect(const CMotionBitmap& bitmap, int* share);

private:
    struct Region {
        int left, top, right, bottom, threshold, sensitivity, valid;
    };
    struct CellCount {
        int64_t changed;
        int64_t total;
    };

    int m_rows;
    int m_columns;
    std::vector<Region> m_regions;
    std::vector<int64_t> m_thresholdSquared;
    std::vector<int64_t> m_sensitivity10k;
    std::vector<CellCount> m_work;
};

}  // namespace Utils
