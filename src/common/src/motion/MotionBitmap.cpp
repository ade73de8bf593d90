#include "src/common/src/motion/MotionBitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "src/base/src/Log.h"

namespace Utils {

CMotionBitmap::CMotionBitmap(int width, int height)
    : m_width(width > 0 ? width : 0),
      m_height(height > 0 ? height : 0),
      m_bytesPerRow((m_width + 31) / 32 * 4) {
    try {
        m_bits.assign(static_cast<size_t>(m_bytesPerRow) * m_height, 0);
        m_values.assign(static_cast<size_t>(m_width) * m_height, 0);
    } catch (const std::bad_alloc&) {
        BASE_LOG(8, "Failed to alloc memory!\n");
        BASE_LOG(8, "data is null!\n");
        m_bits.clear();
        m_values.clear();
        m_width = m_height = 0;
    }
}

CMotionBitmap::~CMotionBitmap() = default;

bool CMotionBitmap::SetCell(int column, int row, int value) {
    if (column < 0 || row < 0 || column >= m_width || row >= m_height) return false;
    m_bits[static_cast<size_t>(row) * m_bytesPerRow + column / 8] |=
        static_cast<uint8_t>(0x80 >> (column % 8));
    m_values[static_cast<size_t>(row) * m_width + column] = value;
    if (value > 0) m_empty = false;
    return true;
}

bool CMotionBitmap::Reset() {
    std::fill(m_bits.begin(), m_bits.end(), 0);
    std::fill(m_values.begin(), m_values.end(), 0);
    m_empty = true;
    return true;
}

bool CMotionBitmap::GetCell(int column, int row, int* value) const {
    if (column < 0 || row < 0 || column >= m_width || row >= m_height) return false;
    if (value != nullptr) *value = m_values[static_cast<size_t>(row) * m_width + column];
    return true;
}

bool CMotionBitmap::Split(int width, int height, int* values) const {
    // A target as large as the grid in either dimension is a plain copy.
    if (width > m_width || height > m_height || width <= 0 || height <= 0 || values == nullptr) {
        BASE_LOG(8, "unsupport up scale, from(%dx%d) to (%dx%d)\n", m_width, m_height, width, height);
        return false;
    }
    for (int i = 0; i < height; ++i) {
        const int rowFrom = static_cast<int>(static_cast<int64_t>(i) * m_height / height);
        const int rowTo = static_cast<int>(static_cast<int64_t>(i + 1) * m_height / height);
        for (int j = 0; j < width; ++j) {
            const int columnFrom = static_cast<int>(static_cast<int64_t>(j) * m_width / width);
            const int columnTo = static_cast<int>(static_cast<int64_t>(j + 1) * m_width / width);
            int64_t sum = 0;
            for (int r = rowFrom; r < rowTo; ++r) {
                for (int c = columnFrom; c < columnTo; ++c) sum += m_values[static_cast<size_t>(r) * m_width + c];
            }
            values[static_cast<size_t>(i) * width + j] = static_cast<int>(sum);
        }
    }
    return true;
}

}  // namespace Utils
