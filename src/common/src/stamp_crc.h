// The constants of the two integrity stamps, in one place, and the CRC
// engine both use.
//
// A stamp's check value is CRC-A of the first half (length / 2 bytes) in
// the upper 16 bits and CRC-B of the rest in the lower 16 bits. Each CRC is
// table-driven and bit-reflected, starts from its initial value and has no
// final XOR.
//
// Configuration-file stamp (file_stamp_*; scripts/stamp-file uses the same
// values as crcmod.mkCrcFun(0x18005 / 0x11021, rev=True, initCrc=0xFFFF,
// xorOut=0)). Update-image stamp of imgkeystamp: its own pair, so an image
// stamp never passes as a configuration stamp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Stamp {

// Configuration files ("key" marker).
constexpr uint16_t kConfigCrcAPoly = 0x8005;
constexpr uint16_t kConfigCrcBPoly = 0x1021;
constexpr uint16_t kConfigCrcInit = 0xFFFF;

// Update images ("KEY=" marker).
constexpr uint16_t kImageCrcAPoly = 0x080B;
constexpr uint16_t kImageCrcBPoly = 0x8005;
constexpr uint16_t kImageCrcInit = 0xFFFF;

// Masks of the update-image headers: the 24-byte key header, bytes 4 to 14
// of the package-style header, and the image's first bytes.
constexpr uint8_t kImageKeyHeaderMask = 0x5A;
constexpr uint8_t kImagePackHeaderMask = 0xA5;
constexpr uint8_t kImageLeadMask = 0x3C;
constexpr size_t kImageLeadMaskedBytes = 256;

constexpr uint16_t Reflect16(uint16_t v) {
    uint16_t r = 0;
    for (int i = 0; i < 16; ++i) {
        if (v & (1u << i)) r = static_cast<uint16_t>(r | (1u << (15 - i)));
    }
    return r;
}

using Crc16Table = std::array<uint16_t, 256>;

// The table of a reflected CRC-16 for a generator given in normal form.
constexpr Crc16Table MakeReflectedTable(uint16_t poly) {
    Crc16Table t{};
    const uint16_t reflected = Reflect16(poly);
    for (int i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i);
        for (int b = 0; b < 8; ++b) {
            c = static_cast<uint16_t>(c & 1 ? (c >> 1) ^ reflected : c >> 1);
        }
        t[static_cast<size_t>(i)] = c;
    }
    return t;
}

inline uint16_t Crc16Reflected(const Crc16Table& table, uint16_t init, const uint8_t* data,
                               size_t n) {
    uint16_t crc = init;
    for (size_t i = 0; i < n; ++i) {
        crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xff]);
    }
    return crc;
}

}  // namespace Stamp
