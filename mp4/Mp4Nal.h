// H.264 and H.265 bitstream analysis for the MP4 writer and the recording
// manager: the start-code scanner, a bounded big-endian bit reader with
// Exp-Golomb codes, the SPS, PPS and slice-header readers, the picture size
// from an SPS, the access-unit analyser, and the H.265 SPS fields hvcC needs.
// Everything here reads outside input: reads past the end give zero bits and
// mark the reader overrun, which every reader reports as a failure.
#pragma once

#include <cstdint>
#include <vector>

namespace Mp4 {

// One NAL unit of an access unit; data points into the caller's bytes
// (header byte included, start code and trailing zero bytes excluded).
struct NalUnit {
    int startCodeLength = 0;
    int type = 0;
    int refIdc = 0;  // H.264 only
    int forbidden = 0;
    const uint8_t* data = nullptr;
    int length = 0;
};

// Most units of one access unit besides its parameter sets.
constexpr int kMaxNalUnitsPerAccessUnit = 64;

// True when the byte at position is 1 and every byte before it is 0 (and
// there are at least two of them).
bool IsStartCode(const uint8_t* data, int position);

// The first NAL unit of the data: 0, -1 when the data does not begin with a
// start code or holds none. mode 0 H.264, 1 H.265. *consumed is the offset
// of the next start code (or the length).
int ReadNalUnit(const uint8_t* data, int length, int mode, NalUnit* unit, int* consumed);

// Every NAL unit of an access unit in order: 0, or -1 when it does not
// begin with a start code or holds no unit.
int SplitNalUnits(const uint8_t* data, int length, int mode, std::vector<NalUnit>* units);

// The analyser's split: the first SPS and the first PPS apart; with mode 0 a
// further SPS or PPS joins the other list, with another mode it is dropped;
// other units join the other list unless mode has bit 0x80. More than
// kMaxNalUnitsPerAccessUnit other units: -1.
struct AccessUnitParts {
    std::vector<NalUnit> sps, pps, other;
};
int SplitAccessUnit(const uint8_t* data, int length, int mode, AccessUnitParts* parts);

class CBitReader {
public:
    CBitReader() = default;
    CBitReader(const uint8_t* data, int size) { InitBits(data, size); }
    void InitBits(const uint8_t* data, int size);
    uint32_t ReadBits(int n);  // n <= 32
    uint32_t ReadBit() { return ReadBits(1); }
    void SkipBits(int n);
    uint32_t PeekBits(int n);
    void ByteAlign();
    int BitsToByteBoundary() const;
    uint32_t PeekAfterAlign(int n);
    int BytesConsumed() const;
    // 2^z - 1 + b; more than 31 leading zeros mark the reader overrun.
    uint32_t ReadUe();
    int32_t ReadSe();
    bool Overrun() const { return m_overrun; }
    int BitsLeft() const;

private:
    const uint8_t* m_data = nullptr;
    int64_t m_size = 0;
    int64_t m_bit = 0;
    bool m_overrun = false;
};

// The RBSP of a NAL unit (emulation-prevention bytes removed), at most
// maxBytes of it: slice headers and parameter sets are read from it.
std::vector<uint8_t> NalToRbsp(const uint8_t* data, int length, int maxBytes);

struct SpsInfo {
    int profileIdc = 0, constraintFlags = 0, levelIdc = 0, seqParameterSetId = 0;
    int chromaFormatIdc = 1, bitDepthLuma = 8, bitDepthChroma = 8;
    int log2MaxFrameNumMinus4 = 0, picOrderCntType = 0, log2MaxPicOrderCntLsbMinus4 = 0;
    int deltaPicOrderAlwaysZeroFlag = 0, maxNumRefFrames = 0;
    int picWidthInMbsMinus1 = 0, picHeightInMapUnitsMinus1 = 0;
    int frameMbsOnlyFlag = 1, mbAdaptiveFrameFieldFlag = 0, direct8x8InferenceFlag = 0;
    int frameCroppingFlag = 0, cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    int vuiParametersPresentFlag = 0, aspectRatioIdc = 0, sarWidth = 0, sarHeight = 0;
    int width = 0, height = 0;  // cropped
};

// Reads an H.264 SPS NAL unit (from its header byte): 0; -1 for a set
// forbidden bit, a wrong type or a cut unit; -44 for a bad cropping window.
int ParseSpsForSize(const uint8_t* sps, int length, SpsInfo* info);

struct PpsInfo {
    int picParameterSetId = 0, seqParameterSetId = 0, entropyCodingModeFlag = 0;
    int bottomFieldPicOrderInFramePresentFlag = 0;
};
int ParsePps(const uint8_t* pps, int length, PpsInfo* info);
// The bottom_field_pic_order_in_frame_present_flag alone: 0/1, or -1.
int ParsePpsFlag(const uint8_t* pps, int length);

struct SliceHeader {
    int firstMbInSlice = 0, sliceType = 0, picParameterSetId = 0, frameNum = 0;
    int fieldPicFlag = 0, bottomFieldFlag = 0, idrPicId = 0, picOrderCntLsb = 0;
    int deltaPicOrderCntBottom = 0, deltaPicOrderCnt0 = 0, deltaPicOrderCnt1 = 0;
};
bool SameSliceHeader(const SliceHeader* a, const SliceHeader* b);
void CopySliceHeader(SliceHeader* to, const SliceHeader* from);

struct AnalyserContext {
    // from the SPS
    uint8_t log2MaxFrameNumMinus4 = 0, picOrderCntType = 0, log2MaxPicOrderCntLsbMinus4 = 0;
    uint8_t deltaPicOrderAlwaysZeroFlag = 0, frameMbsOnlyFlag = 0;
    // from the PPS
    uint8_t bottomFieldPicOrderInFramePresentFlag = 0;
    SliceHeader slice;
    int spsBytes = 0, ppsBytes = 0;
    uint8_t pictureCount = 1;
    int pictureBytes[kMaxNalUnitsPerAccessUnit] = {};
    uint8_t pictureSliceType[kMaxNalUnitsPerAccessUnit] = {};
    uint8_t pictureNalType[kMaxNalUnitsPerAccessUnit] = {};
    int lastNalType = 0;
    int firstSliceType = 0;
    uint8_t fieldPicture = 0;
};

void ResetAnalyser(AnalyserContext* ctx);
// The NAL type of the last slice parsed (of the last parameter set when the
// unit has no slice), or -1 for a unit that cannot be read. mode 0 H.264;
// with mode 1 (H.265) only the split and the types are looked at.
int AnalyseAccessUnit(AnalyserContext* ctx, const uint8_t* data, const int* length, int mode);

// Reads a slice header (types 1, 2, 5) with the context's SPS and PPS
// fields: 0 or -1.
int ParseSliceHeader(const AnalyserContext& ctx, const NalUnit& unit, SliceHeader* out);

// The fields of an H.265 SPS that hvcC carries.
struct HevcSpsInfo {
    int profileSpace = 0, tierFlag = 0, profileIdc = 0;
    uint32_t compatibilityFlags = 0;
    uint8_t constraintFlags[6] = {};
    int levelIdc = 0;
    int chromaFormatIdc = 1, bitDepthLuma = 8, bitDepthChroma = 8;
    int width = 0, height = 0;
};
// From the NAL header: 0, or -1 for a wrong type or a cut unit.
int ParseHevcSps(const uint8_t* sps, int length, HevcSpsInfo* info);

}  // namespace Mp4
