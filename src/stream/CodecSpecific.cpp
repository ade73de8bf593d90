#include "src/stream/CodecSpecific.h"

#include <cstring>

#include "src/base/src/Log.h"
#include "src/common/src/annexb.h"

namespace Stream {

namespace {

// Calls visit(type, span, spanLength) for every unit, where the span is the
// unit together with its start code.
template <class TypeOf, class Visit>
void CsdForEachUnit(const uint8_t* data, int length, TypeOf typeOf, Visit visit) {
    const uint8_t* cursor = data;
    int left = data ? length : 0;
    for (;;) {
        const uint8_t* before = cursor;
        const uint8_t* unit = nullptr;
        int size = 0;
        if (NextNalUnit(&cursor, &left, &unit, &size) != kNalOk) break;
        int type = typeOf(unit);
        BASE_LOG(2, "nalType(%d) nalSize(%d)\n", type, size);
        visit(type, before, static_cast<int>(unit + size - before));
    }
}

// Appends every unit whose type `keep` accepts, with its start code.
template <class TypeOf, class Keep>
void CsdCollect(const uint8_t* data, int length, Base::CBuffer& out, TypeOf typeOf, Keep keep) {
    out.Resize(0);
    CsdForEachUnit(data, length, typeOf, [&](int type, const uint8_t* span, int spanLength) {
        if (keep(type)) out.Append(span, spanLength);
    });
}

}  // namespace

int NextNalUnit(const uint8_t** cursor, int* left, const uint8_t** unit, int* unitLength) {
    return AnnexbNextUnit(cursor, left, unit, unitLength);
}

int MakeVideoSpecific(const uint8_t* data, int length, Base::CBuffer& out) {
    CsdCollect(data, length, out, AnnexbH264Type, [](int t) { return t == 7 || t == 8; });
    return 1;
}

int MakeH265VideoSpecific(const uint8_t* data, int length, Base::CBuffer& out) {
    CsdCollect(data, length, out, AnnexbH265Type, [](int t) { return t >= 32 && t <= 34; });
    return 1;
}

int MakeOrderedVideoSpecific(const uint8_t* data, int length, Base::CBuffer& out) {
    out.Resize(0);
    const uint8_t* sps = nullptr;
    const uint8_t* pps = nullptr;
    int spsLen = 0;
    int ppsLen = 0;
    CsdForEachUnit(data, length, AnnexbH264Type, [&](int type, const uint8_t* span, int spanLength) {
        if (type == 7 && !sps) {
            sps = span;
            spsLen = spanLength;
        } else if (type == 8 && !pps) {
            pps = span;
            ppsLen = spanLength;
        }
    });
    if (sps) out.Append(sps, spsLen);
    if (pps) out.Append(pps, ppsLen);
    return 1;
}

int IsH264KeyFrame(const uint8_t* data, int length) {
    const uint8_t* cursor = data;
    int left = data ? length : 0;
    const uint8_t* unit = nullptr;
    int size = 0;
    while (NextNalUnit(&cursor, &left, &unit, &size) == kNalOk) {
        if (AnnexbH264Type(unit) == 5) return 1;
    }
    return 0;
}

bool MakeAudioSpecific(int sampleRate, int channels, Base::CBuffer& out) {
    static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                 22050, 16000, 12000, 11025, 8000,  7350};
    out.Resize(0);
    if (sampleRate < 1 || sampleRate > 0xFFFFFF || channels < 1 || channels > 15) return false;
    int index = 15;
    for (int i = 0; i < static_cast<int>(sizeof(kRates) / sizeof(kRates[0])); ++i) {
        if (kRates[i] == sampleRate) index = i;
    }
    const unsigned kAacLc = 2;  // audio object type of what the encoder produces
    if (index != 15) {
        uint8_t b[2] = {static_cast<uint8_t>((kAacLc << 3) | (index >> 1)),
                        static_cast<uint8_t>(((index & 1) << 7) | (channels << 3))};
        out.Append(b, 2);
        return true;
    }
    // 5 bits object type, 4 bits index 15, 24 bits rate, 4 bits channels,
    // 3 bits zero: 40 bits.
    uint64_t bits = (uint64_t{kAacLc} << 35) | (uint64_t{15} << 31) |
                    (uint64_t(sampleRate) << 7) | (uint64_t(channels) << 3);
    uint8_t b[5];
    for (int i = 0; i < 5; ++i) b[i] = static_cast<uint8_t>(bits >> (8 * (4 - i)));
    out.Append(b, 5);
    return true;
}

}  // namespace Stream
