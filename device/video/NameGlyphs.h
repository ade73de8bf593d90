// Characters of the extra name labels: one UTF-8 character to its code
// point, a code point to its GBK code through the product's table file,
// the 4-fold enlargement of a 16 x 16 glyph, and a name's bitmap file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Device {

constexpr const char* kUnicodeGbkTable = "/opt/pelux/unicode_to_gbx_table.bin";

// Decodes one character of 1 to 3 bytes into out (code point, low byte
// first); returns the bytes used, 0 for empty input, a lead byte it does not
// take (logged) or missing continuation bytes (out unchanged).
int utf82unicode(const uint8_t* bytes, size_t length, uint8_t out[2]);

// The GBK code of a code point, (first byte << 8) | second byte; 0 when the
// table lacks it or cannot be read. The table is read once and kept.
uint16_t UnicodeToGBK5(uint16_t codePoint);

// The name bitmap file of a name (36-byte header, then rows) at glyph size
// 16 or 64, glyphs read from the open GBK 16 x 16 font `font` (-1: blank).
// A byte below 0x80 is a half-width ASCII character; a wider one takes 2
// bytes in GBK or its lead byte's count in UTF-8, cut by the end; a
// character without a glyph is drawn blank. Empty for an empty name; the
// counts are for the caller's log either way.
std::string NameBitmapFileBytes(const char* name, size_t length, bool utf8, int size, int font, int* charCount,
                                int* asciiCount);

// 16 rows of 2 bytes to 64 rows of 8 bytes, each bit and row four times.
void ExpandGlyph4x(const uint8_t glyph[32], uint8_t out[512]);

}  // namespace Device
