// The speaker amplifier's switch: the audio player asks for power while it
// plays and lets go at the end of a stream; the loop thread "SpeakerPower"
// keeps the amplifier on for one more second after the last sound, so
// prompts played back to back do not click.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "src/base/src/LoopThread.h"

namespace Device {

class CSpeakerPower : public Base::CLoopThread {
public:
    static constexpr int64_t kHangMs = 1000;

    // What the switch needs of the board; Instance() wires the face board's
    // amplifier switch and the full-duplex capability.
    struct Links {
        std::function<void(bool on)> amplifier;
        std::function<bool()> fullDuplex;
    };

    static CSpeakerPower* Instance();
    explicit CSpeakerPower(Links links);
    ~CSpeakerPower() override;

    bool Start();
    bool Stop();
    bool TurnOn();
    // Lets go: the amplifier stays on for kHangMs of the monotonic clock.
    bool TurnOff();

    bool MicMuted() const { return m_micMuted.load(); }

protected:
    void ThreadProc() override;

private:
    Links m_links;
    std::atomic<bool> m_micMuted{true};
    std::atomic<bool> m_powerOn{false};
    std::atomic<int64_t> m_powerOffMs{0};
};

}  // namespace Device
