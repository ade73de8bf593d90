// The speaker's output path: A-law codes or PCM cut into 320-byte frames
// (20 ms of 16-bit PCM at 8000 Hz) for the chip's audio output, with the
// amplifier held on from the first data of a stream until its end. Every
// operation takes the player's lock, so one producer feeds it at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "src/base/src/Buffer.h"
#include "src/stream/G711aCodec.h"

namespace Device {

class CAudioPlayer {
public:
    static constexpr int kFrameBytes = 320;
    static constexpr int kSendAttempts = 5;

    // What the player needs of the board; the speaker manager's Instance()
    // wires the "SpeakerPower" capability and CSpeakerPower.
    struct Links {
        std::function<bool()> speakerPower;
        std::function<void(bool on)> amplifier;
    };

    explicit CAudioPlayer(Links links);

    bool Start();
    bool Stop();
    // count > 0: that many A-law codes; -1: drop what is queued at once;
    // anything else (the end marker, null and 0): pad and send the last
    // frame and wait for the output to drain. False only when not started.
    bool Play(const uint8_t* data, int count);
    // The same with 16-bit PCM bytes.
    bool PlayPcm(const uint8_t* data, int count);
    bool Flush();
    bool Clear();

private:
    bool Feed(const uint8_t* data, int count, bool alaw);
    void Append(const uint8_t* pcm, int bytes);
    void SendFrameToAo();
    void FlushLocked();
    void ClearLocked();
    void ReleaseAmplifier();

    Links m_links;
    bool m_started = false;
    std::mutex m_lock;
    uint8_t m_frame[kFrameBytes] = {};
    int m_fill = 0;
    Stream::CG711aCodec m_codec;
    Base::CBuffer m_decoded{64};
    bool m_amplifierOn = false;
};

}  // namespace Device
