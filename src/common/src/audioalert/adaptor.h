// The PCM sample formats the sound-level detector knows, numbered as ALSA
// numbers them (0 to 43): container width, silence value and byte order.
#pragma once

#include <cstdint>

namespace AudioAlert {

enum { kFormatCount = 44 };
// ALSA's code for formats without a width (-EINVAL).
enum { kNoWidth = -22 };

// Bits per sample container; kNoWidth for compressed, special and unused
// numbers and for numbers outside 0 to 43.
int FormatPhysicalWidth(int format);
// The silence sample in host order within the container (0x80 for
// unsigned 8-bit, 0x8000 for unsigned 16-bit, ...); 0 for unknown numbers.
uint32_t FormatSilence(int format);
// 1 big-endian, 0 little-endian, -1 no byte order (8-bit, companded,
// compressed) or unknown.
int FormatBigEndian(int format);

}  // namespace AudioAlert
