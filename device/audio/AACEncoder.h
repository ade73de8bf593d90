// The AAC-LC encoder behind the audio manager's AAC thread: 16-bit PCM
// goes into a ring (the capture thread's putData) and comes out as one
// ADTS frame per getData (the AAC thread).
//
// libavcodec's native "aac" encoder does the coding: planar float input
// converted from s16 here, 1024-sample frames, a constant 8000 bit/s per
// channel, TNS and mid/side off. The 7-byte ADTS header (MPEG-4, no CRC,
// LC) is written here. The encoder primes for one frame first, so the
// first getData that takes PCM gives no frame yet.
//
// init and putData run on the writer thread, getData on the reader
// thread; init must finish before the reader starts.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "device/audio/PcmRingBuffer.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace Device {

class AACEncoder {
public:
    static constexpr int kHeaderBytes = 7;
    static constexpr int kMaxFrameBytesPerChannel = 768;  // 6144 bits per channel
    static constexpr uint32_t kRingBytesAt8k = 4096;

    AACEncoder();
    virtual ~AACEncoder();
    AACEncoder(const AACEncoder&) = delete;
    AACEncoder& operator=(const AACEncoder&) = delete;

    // Opens the encoder (again) for 16-bit PCM at a rate of the MPEG-4
    // table and 1 or 2 interleaved channels, with an empty ring of 4096
    // bytes at 8000 Hz, scaled with the rate to the next power of two.
    // False, nothing open, for other bits, rates or channel counts.
    bool init(int sampleRate, int channels, int bits);
    // Puts PCM into the ring: the bytes taken (0 before init); bytes beyond
    // the free space are dropped.
    int putData(const uint8_t* data, int length);
    // Encodes one frame's worth of PCM from the ring when it holds one:
    // the length of the ADTS frame at *out (the encoder's own buffer, valid
    // until the next call), or 0 (too little PCM, or still priming).
    int getData(uint8_t** out);

    // PCM bytes waiting in the ring.
    int Buffered() const;
    // PCM bytes one frame takes; 0 before init.
    int InputBytes() const { return m_inputBytes; }
    uint32_t RingSize() const { return m_ring ? m_ring->Size() : 0; }

private:
    void Close();
    // The ADTS header for a frame of `payload` bytes, written at out.
    void WriteHeader(uint8_t* out, int payload) const;

    std::vector<uint8_t> m_input;
    std::vector<uint8_t> m_output;
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int m_inputSamples = 0;  // per frame, all channels
    int m_inputBytes = 0;
    int m_outputSize = 0;
    int m_channels = 0;
    int m_rateIndex = 0;
    int64_t m_nextPts = 0;
    std::unique_ptr<PcmRingBuffer> m_ring;
};

}  // namespace Device
