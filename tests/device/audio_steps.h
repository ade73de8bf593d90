// The audio manager on a manual clock: frames taken one at a time and a
// stop that waits for the capture loop while the clock moves on. Shared by
// the audio manager's tests and the audio probe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "device/audio/AudioManager.h"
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
    // the next frame's due time and stays there; the loop's own 10 ms pause
    // (begun whenever a slow loop gets to it) is cut short by wake-ups
    // rather than by moving the clock, which would bring the next frame
    // and the AAC thread's waits along. False when the frame never came.
    bool Take(int frames) {
        for (int i = 0; i < frames; ++i) {
            const uint64_t before = m_manager.LastCapture();
            ++m_taken;
            const int64_t due = NextDue() - FrameUs();
            const int64_t now = Board::Clock::MonotonicUs();
            if (now < due) Board::Clock::Advance(due - now);
            for (int n = 0; m_manager.LastCapture() == before; ++n) {
                if (n > 40000) return false;
                m_manager.SignalThread(0);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
        return true;
    }

    // Lets the AAC thread encode what the ring holds: a lagging AAC thread
    // loses PCM, which a paced run does not want. The clock moves on only
    // up to the next frame's due time (the AAC thread waits 10 ms at a
    // time); with `last`, nothing more is taken and it may pass it. False
    // when the AAC thread makes no progress for two minutes of real time (a
    // hang, not a speed limit).
    bool DrainAac(bool last = false) {
        int backlog = m_manager.AacBacklog();
        auto progressed = std::chrono::steady_clock::now();
        while (backlog >= 2048) {
            if (std::chrono::steady_clock::now() - progressed > std::chrono::minutes(2)) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            if (last) {
                Board::Clock::Advance(1000);
            } else {
                StepBeforeNextFrame();
            }
            const int now = m_manager.AacBacklog();
            if (now != backlog) progressed = std::chrono::steady_clock::now();
            backlog = now;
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
    void StepBeforeNextFrame() {
        if (Board::Clock::MonotonicUs() + 1000 < NextDue()) Board::Clock::Advance(1000);
    }

    Device::CAudioManager& m_manager;
    const int64_t m_start;
    int64_t m_taken = 0;
};

}  // namespace AudioSteps
