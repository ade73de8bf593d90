#include "src/common/src/annexb.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kAnnexbFetchAhead = 1024;
constexpr int kAnnexbFetchRun = 2048;
constexpr int kAnnexbLine = 64;

// Position of the first "00 00 01" at or after `from`, or `left` if none.
int AnnexbFindStartCode(const uint8_t* p, int from, int left) {
    int k = from;
#if defined(__SSE2__)
    // 32 positions at a time. A start code needs two zero bytes in a row,
    // which slice data holds only in front of an emulation-prevention byte,
    // so nearly every block is passed over after one look at its zero
    // bytes: no call and no mispredicted branch per 01 byte of the slice,
    // as a search for the 01 bytes has.
    const __m128i zero = _mm_setzero_si128();
    const auto zeros = [p, zero](int at) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))));
    };
    for (; k + 34 <= left; k += 32) {
        // Bit i set: p[k + i] is zero, for i up to 32.
        const uint64_t z = zeros(k) | zeros(k + 16) << 16 | (zeros(k + 17) >> 15) << 32;
        for (uint64_t pairs = z & (z >> 1) & 0xFFFFFFFFu; pairs != 0; pairs &= pairs - 1) {
            const int at = k + __builtin_ctzll(pairs);
            if (p[at + 2] == 1) return at;
        }
    }
#endif
    k += 2;
    int fetched = k;
    while (k < left) {
        // A frame just written by another thread is not in this one's
        // cache, and the short searches between 01 bytes (one every few
        // dozen bytes of slice data) each wait for their line: ask for the
        // lines ahead.
        if (fetched < k + kAnnexbFetchAhead) {
            const int until = std::min(left, k + kAnnexbFetchRun);
            for (; fetched < until; fetched += kAnnexbLine) __builtin_prefetch(p + fetched);
        }
        const void* hit = std::memchr(p + k, 1, static_cast<size_t>(left - k));
        if (!hit) break;
        k = static_cast<int>(static_cast<const uint8_t*>(hit) - p);
        if (p[k - 1] == 0 && p[k - 2] == 0) return k - 2;
        ++k;
    }
    return left;
}

}  // namespace

int AnnexbNextUnit(const uint8_t** cursor, int* left, const uint8_t** unit, int* unitLength) {
    if (!cursor || !left || !*cursor || *left <= 0) return kAnnexbNoData;
    const uint8_t* p = *cursor;
    const int n = *left;
    if (p[0] != 0) return kAnnexbNoStartCode;

    int i = 0;
    int start;
    int end;
    int next;
    for (;;) {
        int zeros = 0;
        while (i < n && p[i] == 0) {
            ++i;
            ++zeros;
        }
        if (i == n) return kAnnexbNoData;
        if (zeros < 2 || p[i] != 1) return kAnnexbNoStartCode;
        start = i + 1;
        next = AnnexbFindStartCode(p, start, n);
        // Trailing zero bytes are not part of the unit.
        end = next;
        while (end > start && p[end - 1] == 0) --end;
        if (end > start) break;
        // Nothing but zeros up to the next start code or the end: they are
        // padding, not a unit.
        i = start;
    }

    *unit = p + start;
    *unitLength = end - start;
    if (next < n) {
        *cursor = p + end;
        *left = n - end;
    } else {
        *cursor = nullptr;
        *left = 0;
    }
    return kAnnexbOk;
}
