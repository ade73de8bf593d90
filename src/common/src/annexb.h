// The Annex B byte-stream scan of H.264 and H.265: NAL units found by their
// three- or four-byte start codes (00 00 01, 00 00 00 01). Used by the media
// packets' codec data and by the cloud library's stream configurations.
#pragma once

#include <cstdint>

enum AnnexbResult {
    kAnnexbOk = 0,
    kAnnexbNoData = -11,         // nothing left, or only zero bytes
    kAnnexbNoStartCode = -1007,  // the data does not begin with a start code
};

// Finds the next NAL unit at *cursor. On kAnnexbOk *unit/*unitLength give
// the unit without its start code and without trailing zero bytes, and
// *cursor/*left move to the zeros of the next start code (null and 0 once
// the data is used up). Never reads outside [*cursor, *cursor + *left).
int AnnexbNextUnit(const uint8_t** cursor, int* left, const uint8_t** unit, int* unitLength);

// NAL unit types.
inline int AnnexbH264Type(const uint8_t* unit) { return unit[0] & 0x1F; }
inline int AnnexbH265Type(const uint8_t* unit) { return (unit[0] >> 1) & 0x3F; }
