#include "src/common/src/KeyLampHelper.h"

#include <algorithm>
#include <cstring>

#include "src/base/src/Log.h"

namespace Utils {
namespace {

int LampLevel(uint64_t now, int32_t start, int32_t on, int32_t off) {
    const int64_t period = static_cast<int64_t>(on) + off;
    if (period < 1) return 0;
    int64_t phase = (static_cast<int64_t>(now) - start) % period;
    if (phase < 0) phase += period;  // before the start the pattern runs on backwards
    return phase < on ? 255 : 0;
}

void LampLevels(const LampPattern& p, uint64_t now, int* red, int* green, int* blue) {
    if (red) *red = LampLevel(now, p.redStart, p.redOn, p.redOff);
    if (green) *green = LampLevel(now, p.greenStart, p.greenOn, p.greenOff);
    if (blue) *blue = LampLevel(now, p.blueStart, p.blueOn, p.blueOff);
}

int64_t LampLongestPeriod(const LampPattern& p) {
    return std::max({static_cast<int64_t>(p.redOn) + p.redOff,
                     static_cast<int64_t>(p.greenOn) + p.greenOff,
                     static_cast<int64_t>(p.blueOn) + p.blueOff});
}

}  // namespace

CKeyHelper::CKeyHelper(int holdMs) : m_holdMs(holdMs) {}

int CKeyHelper::UpdateState(uint64_t now, bool pressed) {
    if (pressed) {
        if (m_holdDeadline == 0) {
            BASE_LOG(3, "key down!\n");
            if (m_state != 3) m_holdDeadline = now + static_cast<uint64_t>(m_holdMs);
        } else if (m_state != 3 && now >= m_holdDeadline) {
            m_state = 3;
        }
        m_clickDeadline = 0;
        m_lastInput = 2;
        return 1;
    }
    if (m_holdDeadline != 0) BASE_LOG(3, "key up!\n");
    if (m_state == 3) {
        m_state = 1;
        m_clickCount = 0;
    } else if (m_lastInput == 2) {
        m_state = 2;
        ++m_clickCount;
    } else if (m_state != 1) {
        if (m_clickDeadline == 0) {
            m_clickDeadline = now + static_cast<uint64_t>(m_clickWindowMs);
        } else if (now >= m_clickDeadline) {
            m_state = 1;
            m_clickCount = 0;
        }
    }
    m_lastInput = 1;
    m_holdDeadline = 0;
    return 1;
}

int CKeyHelper::GetState(uint8_t* count) const {
    if (count) *count = m_clickCount;
    return m_state;
}

CLampHelper::CLampHelper() : m_pattern{0, 1, 0, 0, 0, 0, 0, 1, 0} {}

CLampHelper::CLampHelper(const LampPattern& pattern) : m_pattern(pattern) {}

CLampHelper::CLampHelper(const LampStep* steps, int count) : CLampHelper() {
    SetSteps(steps, count);
}

int CLampHelper::SetPattern(const LampPattern& pattern) {
    m_pattern = pattern;
    return 1;
}

int CLampHelper::SetSteps(const LampStep* steps, int count) {
    m_stepCount = steps ? std::clamp(count, 0, kMaxSteps) : 0;
    std::fill(std::begin(m_steps), std::end(m_steps), LampStep{});
    std::copy(steps, steps + m_stepCount, m_steps);
    std::fill(std::begin(m_stepState), std::end(m_stepState), StepState{});
    return 1;
}

int CLampHelper::GetColor(uint64_t now, int* red, int* green, int* blue) const {
    LampLevels(m_pattern, now, red, green, blue);
    return 1;
}

int CLampHelper::GetStepColor(uint64_t now, int* red, int* green, int* blue) {
    for (int i = 0; i < m_stepCount; ++i) {
        const LampStep& step = m_steps[i];
        const int64_t period = LampLongestPeriod(step.pattern);
        if (period <= 0) continue;  // a step that never shows is passed over
        StepState& state = m_stepState[i];
        if (state.periodsDone >= step.repeat) continue;
        if (state.start == 0) state.start = now;
        state.periodsDone = static_cast<int32_t>((static_cast<int64_t>(now - state.start)) / period);
        LampLevels(step.pattern, now, red, green, blue);
        return 1;
    }
    // Every step used up: all dark for this call, and the table starts again.
    std::fill(std::begin(m_stepState), std::end(m_stepState), StepState{});
    if (red) *red = 0;
    if (green) *green = 0;
    if (blue) *blue = 0;
    return 1;
}

}  // namespace Utils
