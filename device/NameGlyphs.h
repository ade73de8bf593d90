// Characters of the extra name labels: one UTF-8 character to its code
// point, a code point to its GBK code through the product's table file,
// and the 4-fold enlargement of a 16 x 16 glyph.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Device {

constexpr const char* kUnicodeGbkTable = "/opt/pelux/unicode_to_gbx_table.bin";

// Decodes one character of 1 to 3 bytes into out (code point, low byte
// first); returns the bytes used, 0 for empty input, a lead byte it does not
// take (logged) or missing continuation bytes (out unchanged).
int utf82unicode(const uint8_t* bytes, size_t length, uint8_t out[2]);

// The GBK code of a code point, (first byte << 8) | second byte; 0 when the
// table lacks it or cannot be read. The table is read once and kept.
uint16_t UnicodeToGBK5(uint16_t codePoint);

// 16 rows of 2 bytes to 64 rows of 8 bytes, each bit and row four times.
void ExpandGlyph4x(const uint8_t glyph[32], uint8_t out[512]);

}  // namespace Device
