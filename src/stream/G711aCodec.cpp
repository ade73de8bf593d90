#include "src/stream/G711aCodec.h"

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
}  // namespace

int CG711aCodec::Encode(const void* pcm, int bytes, Base::CPacket& out) {
    int samples = G711aSamples(pcm, bytes);
    if (samples == 0 || out.Empty() || out.Capacity() < samples) return 0;
    out.SetDataOffset(0, samples);
    return Encode(pcm, bytes, out.Data());
}

// The PCM is copied into the work array first: the caller's bytes need
// not be 16-bit aligned. Encoding then runs in place.
int CG711aCodec::Encode(const void* pcm, int bytes, uint8_t* out) {
    int samples = G711aSamples(pcm, bytes);
    if (samples == 0 || !out) return 0;
    m_work.resize(static_cast<size_t>(samples));
    std::memcpy(m_work.data(), pcm, static_cast<size_t>(samples) * 2);
    g711_alaw_encode(samples, m_work.data(), m_work.data());
    for (int k = 0; k < samples; ++k) out[k] = static_cast<uint8_t>(m_work[static_cast<size_t>(k)]);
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
