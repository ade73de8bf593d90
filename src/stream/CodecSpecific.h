// Decoder configuration of the encoded streams: the parameter sets of an
// H.264 or H.265 Annex B stream, and the AAC AudioSpecificConfig.
#pragma once

#include <cstdint>

#include "src/base/src/Buffer.h"
#include "src/common/src/annexb.h"

namespace Stream {

enum NalScanResult {
    kNalOk = kAnnexbOk,
    kNalNoData = kAnnexbNoData,            // nothing left, or only zero bytes
    kNalNoStartCode = kAnnexbNoStartCode,  // the data does not begin with a start code
};

// Finds the next NAL unit of an Annex B byte stream (start codes 00 00 01
// or 00 00 00 01). On kNalOk *unit/*unitLength give the unit without its
// start code and without trailing zero bytes, and *cursor/*left move to the
// zeros of the next start code (null and 0 once the data is used up). Never
// reads outside [*cursor, *cursor + *left).
int NextNalUnit(const uint8_t** cursor, int* left, const uint8_t** unit, int* unitLength);

// Empties out, then appends every H.264 SPS (7) and PPS (8) unit together
// with its start code, in stream order. Returns 1.
int MakeVideoSpecific(const uint8_t* data, int length, Base::CBuffer& out);
// The same for H.265 VPS (32), SPS (33) and PPS (34).
int MakeH265VideoSpecific(const uint8_t* data, int length, Base::CBuffer& out);
// The first H.264 SPS, then the first PPS, whatever their stream order.
int MakeOrderedVideoSpecific(const uint8_t* data, int length, Base::CBuffer& out);
// 1 when the H.264 data holds an IDR slice (type 5), else 0.
int IsH264KeyFrame(const uint8_t* data, int length);

// The AAC-LC AudioSpecificConfig for a sample rate and channel count: two
// bytes for the rates of the MPEG-4 table, five (escape index 15 and the
// 24-bit rate) for any other. False, buffer empty, for a rate outside
// 1..16777215 or a channel count outside 1..15.
bool MakeAudioSpecific(int sampleRate, int channels, Base::CBuffer& out);

}  // namespace Stream
