// Time-driven helpers of one push button and of three LED colours. Neither
// keeps a clock: callers pass monotonic milliseconds (Board::Clock) with
// every call.
#pragma once

#include <cstdint>

namespace Utils {

// Turns (time, pressed) samples of one key into idle, click and long-press
// states with a click count.
class CKeyHelper {
public:
    explicit CKeyHelper(int holdMs);

    // Feeds one sample; returns 1.
    int UpdateState(uint64_t now, bool pressed);
    bool IsLongPress() const { return m_state == 3; }
    // 0 initial, 1 idle, 2 click, 3 long press; the click count into *count.
    int GetState(uint8_t* count) const;
    // 1 released, 2 pressed (0 before the first sample).
    int GetInput() const { return m_lastInput; }

private:
    int32_t m_holdMs;
    uint64_t m_holdDeadline = 0;
    int32_t m_lastInput = 0;
    int32_t m_state = 0;
    uint8_t m_clickCount = 0;
    int32_t m_clickWindowMs = 800;
    uint64_t m_clickDeadline = 0;
};

// Start, on and off times (ms) of red, green and blue, in this order.
struct LampPattern {
    int32_t redStart, redOn, redOff;
    int32_t greenStart, greenOn, greenOff;
    int32_t blueStart, blueOn, blueOff;
};

// One step of a sequence: the pattern shown for `repeat` of its longest
// colour periods.
struct LampStep {
    int32_t repeat;
    LampPattern pattern;
};

class CLampHelper {
public:
    static constexpr int kMaxSteps = 10;

    // Red and blue steadily lit.
    CLampHelper();
    explicit CLampHelper(const LampPattern& pattern);
    CLampHelper(const LampStep* steps, int count);

    int SetPattern(const LampPattern& pattern);
    int SetSteps(const LampStep* steps, int count);
    // Levels 255 (lit) or 0 of the single pattern at now; returns 1.
    int GetColor(uint64_t now, int* red, int* green, int* blue) const;
    // Levels of the step in force at now; after the last step is used up
    // the table starts again. Returns 1.
    int GetStepColor(uint64_t now, int* red, int* green, int* blue);

private:
    struct StepState {
        int32_t periodsDone;
        int32_t reserved;
        uint64_t start;
    };

    LampPattern m_pattern;
    int m_stepCount = 0;
    LampStep m_steps[kMaxSteps] = {};
    StepState m_stepState[kMaxSteps] = {};
};

}  // namespace Utils
