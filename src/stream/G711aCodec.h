// G.711 A-law between 16-bit little-endian PCM and one code byte per
// sample. One object per audio path: it keeps a work array between decodes
// and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "src/base/src/Buffer.h"
#include "src/base/src/Packet.h"

namespace Stream {

class CG711aCodec {
public:
    CG711aCodec() = default;
    ~CG711aCodec() = default;
    CG711aCodec(const CG711aCodec&) = delete;
    CG711aCodec& operator=(const CG711aCodec&) = delete;

    bool Open() { return true; }
    bool Close() { return true; }

    // Each Encode converts bytes / 2 samples (an odd last byte is ignored)
    // and returns the number of codes written; 0, and nothing written, for
    // fewer than 2 bytes.
    // Into the packet's payload, data range (0, codes); 0 when the packet is
    // empty or its capacity is below bytes / 2.
    int Encode(const void* pcm, int bytes, Base::CPacket& out);
    int Encode(const void* pcm, int bytes, uint8_t* out);
    // Resizes out to bytes / 2.
    int Encode(const void* pcm, int bytes, Base::CBuffer& out);

    // Each Decode expands count codes into 2 x count PCM bytes and returns
    // that; 0, and nothing written, for a count below 1.
    // Resizes out to 2 x count.
    int Decode(const uint8_t* alaw, int count, Base::CBuffer& out);
    // Into the packet's payload, data range (0, 2 x count); 0 when the
    // packet is empty or too small.
    int Decode(const uint8_t* alaw, int count, Base::CPacket& out);

private:
    // Expands count codes into 2 x count PCM bytes at pcm.
    void DecodeInto(const uint8_t* alaw, int count, uint8_t* pcm);

    std::vector<int16_t> m_work;
};

}  // namespace Stream
