#include "src/common/src/motion/MotionRegion.h"

#include "src/base/src/Log.h"

namespace Utils {

CMotionRegion::CMotionRegion(int rows, int columns)
    : m_rows(rows > 0 ? rows : 0), m_columns(columns > 0 ? columns : 0) {
    const size_t cells = static_cast<size_t>(m_rows) * m_columns;
    m_regions.assign(cells, Region{0, 0, 0, 0, 0, 0, 0});
    m_thresholdSquared.assign(cells, 0);
    m_sensitivity10k.assign(cells, 0);
    m_work.assign(cells, CellCount{0, 0});
}

CMotionRegion::~CMotionRegion() = default;

bool CMotionRegion::SetDetectParam(const Base::Rect* rects, int count, int sensitivity,
                                   int threshold) {
    BASE_LOG(3, "motion threshold(%d) sensitivity(%d)\n", threshold, sensitivity);
    if (count > 0 && (rects == nullptr || rects[0].right == rects[0].left ||
                      rects[0].bottom == rects[0].top)) {
        count = 0;
    }
    BASE_LOG(3, "detect Region number: %d.\n", count);
    const int cells = m_rows * m_columns;
    for (int i = 0; i < cells; ++i) {
        Region r{0, 0, 0, 0, 0, 0, 0};
        if (count == 0) {
            const int column = i % m_columns;
            const int row = i / m_columns;
            r = Region{column, row, column + 1, row + 1, threshold, sensitivity, 1};
        } else if (i < count) {
            const Base::Rect& rect = rects[i];
            r = Region{rect.left, rect.top, rect.right, rect.bottom, threshold, sensitivity, 1};
        }
        if (r.left < 0 || r.right < r.left || r.right > m_columns) {
            BASE_LOG(8, "mog2: invalid roi region! roi_idx(%d) cols %d\n", i, m_columns);
            return false;
        }
        if (r.top < 0 || r.bottom < r.top || r.bottom > m_rows) {
            BASE_LOG(8, "mog2: invalid roi region! roi_idx(%d) rows %d\n", i, m_rows);
            return false;
        }
        m_regions[i] = r;
        m_thresholdSquared[i] = static_cast<int64_t>(r.threshold) * r.threshold;
        m_sensitivity10k[i] = static_cast<int64_t>(r.sensitivity) * 10000;
        if (r.right != r.left || r.bottom != r.top) {
            BASE_LOG(2, "Set detect region %d (%d, %d - %d, %d), sens(%d) thres(%d) valid: %d.\n", i,
                     r.left, r.top, r.right, r.bottom, r.sensitivity, r.threshold, r.valid);
        }
    }
    return true;
}

bool CMotionRegion::Detect(const CMotionBitmap& bitmap, int* share) {
    for (CellCount& c : m_work) c = CellCount{0, 0};
    const int w = bitmap.GetWidth();
    const int h = bitmap.GetHeight();
    const int bytesPerRow = bitmap.GetBytesPerRow();
    const uint8_t* bits = bitmap.GetBits();
    int64_t changed = 0;
    int64_t total = 0;
    if (bits != nullptr && m_rows > 0 && m_columns > 0) {
        for (int y = 0; y < h; ++y) {
            const int gridRow = static_cast<int>(static_cast<int64_t>(y) * m_rows / h);
            const uint8_t* row = bits + static_cast<size_t>(y) * bytesPerRow;
            for (int c = 0; c < m_columns; ++c) {
                const int from = static_cast<int>(static_cast<int64_t>(c) * w / m_columns);
                const int to = static_cast<int>(static_cast<int64_t>(c + 1) * w / m_columns);
                int set = 0;
                for (int x = from; x < to; ++x) set += (row[x / 8] >> (7 - x % 8)) & 1;
                CellCount& cell = m_work[static_cast<size_t>(gridRow) * m_columns + c];
                cell.changed += set;
                cell.total += to - from;
                changed += set;
                total += to - from;
            }
        }
    }
    // A bitmap without pixels has no changed share.
    if (share != nullptr) *share = total > 0 ? static_cast<int>(changed * 1000000 / total) : 0;
    for (size_t i = 0; i < m_regions.size(); ++i) {
        const Region& r = m_regions[i];
        if (!r.valid) continue;
        int64_t regionChanged = 0;
        int64_t regionTotal = 0;
        for (int row = r.top; row < r.bottom; ++row) {
            for (int column = r.left; column < r.right; ++column) {
                const CellCount& cell = m_work[static_cast<size_t>(row) * m_columns + column];
                regionChanged += cell.changed;
                regionTotal += cell.total;
            }
        }
        const double ratio = regionTotal > 0 ? static_cast<double>(regionChanged) / regionTotal : 0.0;
        if (static_cast<int64_t>(static_cast<double>(m_sensitivity10k[i]) * ratio) >= m_thresholdSquared[i]) {
            return true;
        }
    }
    return false;
}

}  // namespace Utils
