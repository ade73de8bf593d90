// The audio manager on a manual clock: frames taken one at a time and a
// stop that waits for the capture loop while the clock moves on. Shared by
// the audio manager's tests and the audio probe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "device/AudioManager.h"
#include "plt/psdk_config.h"
#include "src/cg/board/clock.h"

namespace AudioSteps {

// Runs `call` while the clock moves on (a stop waits for the capture loop,
// which may wait for its next frame).
inline void Pumped(const std::function<void()>& call) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        call();
        done = true;
    });
    while (!done) {
        Board::Clock::Advance(5000);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    worker.join();
}

// Frames of a manager started at `start` (the manual clock's reading when
// the input was enabled), taken one at a time.
class FrameClock {
public:
    FrameClock(Device::CAudioManager& manager, int64_t start) : m_manager(manager), m_start(start) {}

    // Lets the capture loop take `frames` more frames: the clock goes to
    // the next frame's due time, then on by 1 ms steps (the loop's own
    // 10 ms pause) until the frame was taken. False when it never was.
    bool Take(int frames) {
        for (int i = 0; i < frames; ++i) {
            const uint64_t before = m_manager.LastCapture();
            ++m_taken;
            const int64_t due = NextDue() - FrameUs();
            const int64_t now = Board::Clock::MonotonicUs();
            if (now < due) Board::Clock::Advance(due - now);
            for (int n = 0; m_manager.LastCapture() == before; ++n) {
                if (n > 20000) return false;
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                if (n % 4 == 3) Board::Clock::Advance(1000);
            }
        }
        return true;
    }

    // Lets the AAC thread encode what the ring holds, the clock moving on
    // only up to the next frame's due time: a lagging AAC thread loses
    // PCM, which a paced test does not want. False when it never catches
    // up.
    bool DrainAac() {
        for (int n = 0; m_manager.AacBacklog() >= 2048; ++n) {
            if (n > 20000) return false;
            if (Board::Clock::MonotonicUs() + 1000 < NextDue()) Board::Clock::Advance(1000);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return true;
    }

    // When the frame after the last one taken is due.
    int64_t NextDue() const { return m_start + (m_taken + 1) * FrameUs(); }

    // Frame length from the configured rate, at the normalised one.
    static int64_t FrameUs() {
        const int rate = g_psdk_config->audio_sample_rate;
        const int64_t actual = rate == 16000 || rate == 32000 || rate == 48000 ? rate : 8000;
        return int64_t{rate / 1000} * 80 * 1000000 / actual;
    }

private:
    Device::CAudioManager& m_manager;
    const int64_t m_start;
    int64_t m_taken = 0;
};

}  // namespace AudioSteps
