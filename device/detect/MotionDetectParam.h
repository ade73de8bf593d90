// Tuning values of motion detection, one row per day/night mode (0 day,
// 1 low-light colour, 2 night); the day/night switch picks the current row.
#pragma once

#include <atomic>

#include "device/detect/MotionDetect.h"

namespace Device {

class CMotionDetectParam {
public:
    static constexpr int kRows = 3;

    static CMotionDetectParam& Instance();
    // Every row holds the built-in values from the start: a reading taken
    // before the detector's first start (a sensitivity set early) must not
    // see a threshold of 0, which marks every cell as motion.
    CMotionDetectParam() { Init(); }

    // Writes the built-in values into every row.
    void Init();
    // Current row: 1 when `lowLight` is set, else 2 when `night` is set, else 0.
    int SetMode(bool night, bool lowLight);
    int GetDetectParam(int* a, int* b, int* c, int* d) const;
    int GetAiMotionParam(int* m1, int* m2) const;
    int GetSensitivityThresholds(int* t1, int* t2, int* t3, int* t4, int* t5) const;
    // The AI-motion counts after each evaluation; nothing uses them yet.
    void Feedback(int inside, int outside, int row) const;

    int Mode() const { return m_row.load(); }
    // A row as the motion detector reads it (out of range: row 0).
    MotionParamRow Row(int index) const;

private:
    enum { kA, kB, kC, kM1, kM2, kT1, kT2, kT3, kT4, kT5, kD, kValues };
    const std::atomic<int>* Current() const { return m_values[m_row.load()]; }

    std::atomic<int> m_row{0};
    std::atomic<int> m_values[kRows][kValues] = {};
};

}  // namespace Device
