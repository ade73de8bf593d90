#include "src/stream/G711aCodec.h"

#include <array>
#include <climits>
#include <cstring>

#include "src/common/src/g711.h"

namespace Stream {

namespace {
// Sample count of a PCM byte count; 0 for fewer than one whole sample.
inline int G711aSamples(const void* pcm, int bytes) { return pcm && bytes >= 2 ? bytes / 2 : 0; }
inline bool G711aCountOk(const uint8_t* alaw, int count) {
    return alaw && count >= 1 && count <= INT_MAX / 2;
}

// The code of every sample by its upper twelve bits: A-law looks at no
// lower bit (a negative sample's magnitude is its one's complement).
const uint8_t* G711aCodes() {
    static const std::array<uint8_t, 4096> codes = [] {
        std::array<uint8_t, 4096> table{};
        for (int i = 0; i < 4096; ++i) {
            const int16_t sample = static_cast<int16_t>(static_cast<uint16_t>(i << 4));
            int16_t code = 0;
            g711_alaw_encode(1, &sample, &code);
            table[static_cast<size_t>(i)] = static_cast<uint8_t>(code);
        }
        return table;
    }();
    return codes.data();
}
}  // namespace

int CG711aCodec::Encode(const void* pcm, int bytes, Base::CPacket& out) {
    int samples = G711aSamples(pcm, bytes);
    if (samples == 0 || out.Empty() || out.Capacity() < samples) return 0;
    out.SetDataOffset(0, samples);
    return Encode(pcm, bytes, out.Data());
}

// Samples are put together byte by byte: the caller's bytes need not be
// 16-bit aligned.
int CG711aCodec::Encode(const void* pcm, int bytes, uint8_t* out) {
    int samples = G711aSamples(pcm, bytes);
    if (samples == 0 || !out) return 0;
    const uint8_t* in = static_cast<const uint8_t*>(pcm);
    const uint8_t* codes = G711aCodes();
    for (int k = 0; k < samples; ++k) {
        const unsigned sample = in[2 * k] | (unsigned{in[2 * k + 1]} << 8);
        out[k] = codes[sample >> 4];
    }
    return samples;
}

int CG711aCodec::Encode(const void* pcm, int bytes, Base::CBuffer& out) {
    int samples = G711aSamples(pcm, bytes);
    if (samples == 0 || !out.Resize(samples)) return 0;
    return Encode(pcm, bytes, out.Data());
}

void CG711aCodec::DecodeInto(const uint8_t* alaw, int count, uint8_t* pcm) {
    m_work.resize(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) m_work[static_cast<size_t>(k)] = alaw[k];
    g711_alaw_decode(count, m_work.data(), m_work.data());
    std::memcpy(pcm, m_work.data(), static_cast<size_t>(count) * 2);
}

int CG711aCodec::Decode(const uint8_t* alaw, int count, Base::CBuffer& out) {
    if (!G711aCountOk(alaw, count) || !out.Resize(2 * count)) return 0;
    DecodeInto(alaw, count, out.Data());
    return 2 * count;
}

int CG711aCodec::Decode(const uint8_t* alaw, int count, Base::CPacket& out) {
    if (!G711aCountOk(alaw, count) || out.Empty() || out.Capacity() < 2 * count) return 0;
    out.SetDataOffset(0, 2 * count);
    DecodeInto(alaw, count, out.Data());
    return 2 * count;
}

}  // namespace Stream
