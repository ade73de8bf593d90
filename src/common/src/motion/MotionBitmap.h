// A grid of changed cells from a block-difference map: one bit (changed or
// not) and one value per cell, rows of whole 32-bit words; the values can
// be summed down onto a coarser grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Utils {

class CMotionBitmap {
public:
    CMotionBitmap(int width, int height);
    ~CMotionBitmap();
    CMotionBitmap(const CMotionBitmap&) = delete;
    CMotionBitmap& operator=(const CMotionBitmap&) = delete;

    // Outside the grid: false, nothing changed. A positive value clears the
    // empty flag.
    bool SetCell(int column, int row, int value);
    bool Reset();
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetBytesPerRow() const { return m_bytesPerRow; }
    // The first bit row; bit of column x in byte x / 8, mask 0x80 >> x % 8.
    const uint8_t* GetBits() const { return m_bits.empty() ? nullptr : m_bits.data(); }
    // True until a positive value is stored after creation or reset.
    bool IsEmpty() const { return m_empty; }
    bool GetCell(int column, int row, int* value) const;
    // Sums the values onto width x height cells (output rows `width` apart);
    // false for a target wider or taller than the grid.
    bool Split(int width, int height, int* values) const;

private:
    int m_width;
    int m_height;
    int m_bytesPerRow;
    std::vector<uint8_t> m_bits;
    std::vector<int32_t> m_values;
    bool m_empty = true;
};

}  // namespace Utils
