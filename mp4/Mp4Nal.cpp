#include "mp4/Mp4Nal.h"

#include <algorithm>

#include "src/stream/CodecSpecific.h"

namespace Mp4 {

namespace {

void NalFillHeader(int mode, NalUnit* u) {
    uint8_t h = u->data[0];
    u->forbidden = h >> 7;
    if (mode == 0) {
        u->refIdc = (h >> 5) & 3;
        u->type = h & 31;
    } else {
        u->refIdc = 0;
        u->type = (h >> 1) & 63;
    }
}

bool NalIsSlice(int type) { return type == 1 || type == 2 || type == 5; }

}  // namespace

bool IsStartCode(const uint8_t* data, int position) {
    if (!data || position < 2 || data[position] != 1) return false;
    for (int i = 0; i < position; ++i) {
        if (data[i] != 0) return false;
    }
    return true;
}

int ReadNalUnit(const uint8_t* data, int length, int mode, NalUnit* unit, int* consumed) {
    if (!data || length <= 0 || !unit) return -1;
    const uint8_t* cursor = data;
    int left = length;
    const uint8_t* start = nullptr;
    int n = 0;
    if (Stream::NextNalUnit(&cursor, &left, &start, &n) != Stream::kNalOk) return -1;
    unit->data = start;
    unit->length = n;
    // Extra leading zeros are not part of the start code.
    unit->startCodeLength = std::min<int>(static_cast<int>(start - data), 4);
    NalFillHeader(mode & 0x7F, unit);
    if (consumed) *consumed = cursor ? static_cast<int>(cursor - data) : length;
    return 0;
}

int SplitNalUnits(const uint8_t* data, int length, int mode, std::vector<NalUnit>* units) {
    units->clear();
    if (!data || length <= 0) return -1;
    int offset = 0;
    while (offset < length) {
        NalUnit u;
        int used = 0;
        if (ReadNalUnit(data + offset, length - offset, mode, &u, &used) != 0) {
            // Zero bytes after the last unit are padding, not a failure.
            if (!units->empty() &&
                std::all_of(data + offset, data + length, [](uint8_t b) { return b == 0; }))
                break;
            units->clear();
            return -1;
        }
        units->push_back(u);
        if (used <= 0) break;
        offset += used;
    }
    return units->empty() ? -1 : 0;
}

int SplitAccessUnit(const uint8_t* data, int length, int mode, AccessUnitParts* parts) {
    parts->sps.clear();
    parts->pps.clear();
    parts->other.clear();
    std::vector<NalUnit> units;
    if (SplitNalUnits(data, length, mode & 0x7F, &units) != 0) return -1;
    const bool h264 = (mode & 0x7F) == 0;
    for (const NalUnit& u : units) {
        int spsType = h264 ? 7 : 33;
        int ppsType = h264 ? 8 : 34;
        if (u.type == spsType || u.type == ppsType) {
            std::vector<NalUnit>& list = u.type == spsType ? parts->sps : parts->pps;
            if (list.empty()) {
                list.push_back(u);
                continue;
            }
            if (!h264) continue;
        } else if (mode & 0x80) {
            continue;
        }
        if (static_cast<int>(parts->other.size()) >= kMaxNalUnitsPerAccessUnit) return -1;
        parts->other.push_back(u);
    }
    return 0;
}

// ---- bit reader ----

void CBitReader::InitBits(const uint8_t* data, int size) {
    m_data = data;
    m_size = data && size > 0 ? size : 0;
    m_bit = 0;
    m_overrun = false;
}

uint32_t CBitReader::PeekBits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        int64_t bit = m_bit + i;
        uint32_t b = 0;
        if (bit < m_size * 8) b = (m_data[bit >> 3] >> (7 - (bit & 7))) & 1;
        v = (v << 1) | b;
    }
    return v;
}

uint32_t CBitReader::ReadBits(int n) {
    if (n <= 0) return 0;
    if (n > 32) n = 32;
    uint32_t v = PeekBits(n);
    SkipBits(n);
    return v;
}

void CBitReader::SkipBits(int n) {
    if (n <= 0) return;
    m_bit += n;
    if (m_bit > m_size * 8) m_overrun = true;
}

void CBitReader::ByteAlign() { SkipBits(BitsToByteBoundary()); }
int CBitReader::BitsToByteBoundary() const { return static_cast<int>((8 - (m_bit & 7)) & 7); }

uint32_t CBitReader::PeekAfterAlign(int n) {
    int64_t saved = m_bit;
    bool overrun = m_overrun;
    ByteAlign();
    uint32_t v = PeekBits(n);
    m_bit = saved;
    m_overrun = overrun;
    return v;
}

int CBitReader::BytesConsumed() const { return static_cast<int>((m_bit + 7) >> 3); }
int CBitReader::BitsLeft() const {
    int64_t left = m_size * 8 - m_bit;
    return left > 0 ? static_cast<int>(left) : 0;
}

uint32_t CBitReader::ReadUe() {
    int zeros = 0;
    while (ReadBit() == 0) {
        if (m_overrun || ++zeros > 31) {
            m_overrun = true;
            return 0;
        }
    }
    if (zeros == 0) return 0;
    uint64_t value = (uint64_t(1) << zeros) - 1 + ReadBits(zeros);
    return static_cast<uint32_t>(value);
}

int32_t CBitReader::ReadSe() {
    uint32_t k = ReadUe();
    if (k & 1) return static_cast<int32_t>((k >> 1) + 1);
    return -static_cast<int32_t>(k >> 1);
}

std::vector<uint8_t> NalToRbsp(const uint8_t* data, int length, int maxBytes) {
    std::vector<uint8_t> out;
    if (!data || length <= 0) return out;
    out.reserve(std::min(length, maxBytes));
    int zeros = 0;
    for (int i = 0; i < length && static_cast<int>(out.size()) < maxBytes; ++i) {
        uint8_t b = data[i];
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

// ---- H.264 SPS / PPS / slice ----

namespace {

void NalSkipScalingList(CBitReader& r, int size) {
    int last = 8;
    int next = 8;
    for (int j = 0; j < size && !r.Overrun(); ++j) {
        if (next != 0) {
            int delta = r.ReadSe();
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

// Reads through frame_mbs_only_flag; the analyser stops there.
int NalReadSpsHead(CBitReader& r, SpsInfo* s, bool forSize) {
    if (r.ReadBit() != 0) return -1;  // forbidden bit
    r.ReadBits(2);
    if (r.ReadBits(5) != 7) return -1;
    s->profileIdc = static_cast<int>(r.ReadBits(8));
    s->constraintFlags = static_cast<int>(r.ReadBits(8));
    s->levelIdc = static_cast<int>(r.ReadBits(8));
    s->seqParameterSetId = static_cast<int>(r.ReadUe());
    if (static_cast<unsigned>(s->seqParameterSetId) > 31) return -1;
    int p = s->profileIdc;
    (void)forSize;
    bool high = p == 100 || p == 110 || p == 122 || p == 244 || p == 44 || p == 83 || p == 86 ||
                p == 118 || p == 128 || p == 138 || p == 139 || p == 134 || p == 135 || p == 144;
    s->chromaFormatIdc = 1;
    if (high) {
        s->chromaFormatIdc = static_cast<int>(r.ReadUe());
        if (static_cast<unsigned>(s->chromaFormatIdc) > 3) return -44;
        if (s->chromaFormatIdc == 3) r.ReadBit();
        s->bitDepthLuma = static_cast<int>(r.ReadUe()) + 8;
        s->bitDepthChroma = static_cast<int>(r.ReadUe()) + 8;
        if (static_cast<unsigned>(s->bitDepthLuma - 8) > 6 ||
            static_cast<unsigned>(s->bitDepthChroma - 8) > 6)
            return -1;
        r.ReadBit();  // transform bypass
        if (r.ReadBit()) {
            int lists = s->chromaFormatIdc != 3 ? 8 : 12;
            for (int i = 0; i < lists && !r.Overrun(); ++i) {
                if (r.ReadBit()) NalSkipScalingList(r, i < 6 ? 16 : 64);
            }
        }
    }
    s->log2MaxFrameNumMinus4 = static_cast<int>(r.ReadUe());
    s->picOrderCntType = static_cast<int>(r.ReadUe());
    if (static_cast<unsigned>(s->log2MaxFrameNumMinus4) > 12 ||
        static_cast<unsigned>(s->picOrderCntType) > 2)
        return -1;
    if (s->picOrderCntType == 0) {
        s->log2MaxPicOrderCntLsbMinus4 = static_cast<int>(r.ReadUe());
        if (static_cast<unsigned>(s->log2MaxPicOrderCntLsbMinus4) > 12) return -1;
    } else if (s->picOrderCntType == 1) {
        s->deltaPicOrderAlwaysZeroFlag = static_cast<int>(r.ReadBit());
        r.ReadSe();
        r.ReadSe();
        uint32_t cycle = r.ReadUe();
        if (cycle > 255) return -1;
        for (uint32_t i = 0; i < cycle && !r.Overrun(); ++i) r.ReadSe();
    }
    s->maxNumRefFrames = static_cast<int>(r.ReadUe());
    r.ReadBit();  // gaps
    s->picWidthInMbsMinus1 = static_cast<int>(r.ReadUe());
    s->picHeightInMapUnitsMinus1 = static_cast<int>(r.ReadUe());
    s->frameMbsOnlyFlag = static_cast<int>(r.ReadBit());
    return r.Overrun() ? -1 : 0;
}

}  // namespace

int ParseSpsForSize(const uint8_t* sps, int length, SpsInfo* info) {
    if (!sps || length <= 0 || !info) return -1;
    *info = SpsInfo();
    std::vector<uint8_t> rbsp = NalToRbsp(sps, length, 4096);
    CBitReader r(rbsp.data(), static_cast<int>(rbsp.size()));
    int rc = NalReadSpsHead(r, info, true);
    if (rc != 0) return rc;
    SpsInfo& s = *info;
    if (static_cast<unsigned>(s.picWidthInMbsMinus1) > 1023 ||
        static_cast<unsigned>(s.picHeightInMapUnitsMinus1) > 1023)
        return -1;
    int width = (s.picWidthInMbsMinus1 + 1) * 16;
    int height = (s.picHeightInMapUnitsMinus1 + 1) * 16 * (2 - s.frameMbsOnlyFlag);
    if (!s.frameMbsOnlyFlag) s.mbAdaptiveFrameFieldFlag = static_cast<int>(r.ReadBit());
    s.direct8x8InferenceFlag = static_cast<int>(r.ReadBit());
    s.frameCroppingFlag = static_cast<int>(r.ReadBit());
    if (s.frameCroppingFlag) {
        s.cropLeft = static_cast<int>(r.ReadUe());
        s.cropRight = static_cast<int>(r.ReadUe());
        s.cropTop = static_cast<int>(r.ReadUe());
        s.cropBottom = static_cast<int>(r.ReadUe());
        // Offsets beyond any picture (or that would turn negative as int).
        for (int v : {s.cropLeft, s.cropRight, s.cropTop, s.cropBottom}) {
            if (static_cast<unsigned>(v) > 16384) return -44;
        }
        int unitX = 1, unitY = 2 - s.frameMbsOnlyFlag;
        if (s.chromaFormatIdc == 1) {
            unitX = 2;
            unitY = 2 * (2 - s.frameMbsOnlyFlag);
        } else if (s.chromaFormatIdc == 2) {
            unitX = 2;
        }
        int64_t cropX = int64_t(unitX) * (int64_t(s.cropLeft) + s.cropRight);
        int64_t cropY = int64_t(unitY) * (int64_t(s.cropTop) + s.cropBottom);
        if (cropX > width - unitX || cropY > height - unitY) return -44;
        width -= static_cast<int>(cropX);
        height -= static_cast<int>(cropY);
    }
    s.vuiParametersPresentFlag = static_cast<int>(r.ReadBit());
    if (s.vuiParametersPresentFlag && r.ReadBit()) {
        s.aspectRatioIdc = static_cast<int>(r.ReadBits(8));
        if (s.aspectRatioIdc == 255) {
            s.sarWidth = static_cast<int>(r.ReadBits(16));
            s.sarHeight = static_cast<int>(r.ReadBits(16));
        }
    }
    if (r.Overrun()) return -1;
    s.width = width;
    s.height = height;
    return 0;
}

int ParsePps(const uint8_t* pps, int length, PpsInfo* info) {
    if (!pps || length <= 0 || !info) return -1;
    std::vector<uint8_t> rbsp = NalToRbsp(pps, length, 64);
    CBitReader r(rbsp.data(), static_cast<int>(rbsp.size()));
    if (r.ReadBit() != 0) return -1;
    r.ReadBits(2);
    if (r.ReadBits(5) != 8) return -1;
    info->picParameterSetId = static_cast<int>(r.ReadUe());
    info->seqParameterSetId = static_cast<int>(r.ReadUe());
    info->entropyCodingModeFlag = static_cast<int>(r.ReadBit());
    info->bottomFieldPicOrderInFramePresentFlag = static_cast<int>(r.ReadBit());
    return r.Overrun() ? -1 : 0;
}

int ParsePpsFlag(const uint8_t* pps, int length) {
    PpsInfo info;
    if (ParsePps(pps, length, &info) != 0) return -1;
    return info.bottomFieldPicOrderInFramePresentFlag;
}

bool SameSliceHeader(const SliceHeader* a, const SliceHeader* b) {
    if (!a || !b) return true;
    return a->picParameterSetId == b->picParameterSetId && a->frameNum == b->frameNum &&
           a->fieldPicFlag == b->fieldPicFlag && a->bottomFieldFlag == b->bottomFieldFlag &&
           a->idrPicId == b->idrPicId && a->picOrderCntLsb == b->picOrderCntLsb &&
           a->deltaPicOrderCntBottom == b->deltaPicOrderCntBottom &&
           a->deltaPicOrderCnt0 == b->deltaPicOrderCnt0 &&
           a->deltaPicOrderCnt1 == b->deltaPicOrderCnt1;
}

void CopySliceHeader(SliceHeader* to, const SliceHeader* from) {
    if (to && from) *to = *from;
}

int ParseSliceHeader(const AnalyserContext& ctx, const NalUnit& unit, SliceHeader* out) {
    if (!unit.data || unit.length <= 0 || !NalIsSlice(unit.type)) return -1;
    std::vector<uint8_t> rbsp = NalToRbsp(unit.data, unit.length, 64);
    CBitReader r(rbsp.data(), static_cast<int>(rbsp.size()));
    SliceHeader h;
    r.ReadBits(8);
    h.firstMbInSlice = static_cast<int>(r.ReadUe());
    h.sliceType = static_cast<int>(r.ReadUe());
    h.picParameterSetId = static_cast<int>(r.ReadUe());
    h.frameNum = static_cast<int>(r.ReadBits(ctx.log2MaxFrameNumMinus4 + 4));
    if (!ctx.frameMbsOnlyFlag) {
        h.fieldPicFlag = static_cast<int>(r.ReadBit());
        if (h.fieldPicFlag) h.bottomFieldFlag = static_cast<int>(r.ReadBit());
    }
    if (unit.type == 5) h.idrPicId = static_cast<int>(r.ReadUe());
    if (ctx.picOrderCntType == 0) {
        h.picOrderCntLsb = static_cast<int>(r.ReadBits(ctx.log2MaxPicOrderCntLsbMinus4 + 4));
        if (ctx.bottomFieldPicOrderInFramePresentFlag && !h.fieldPicFlag)
            h.deltaPicOrderCntBottom = r.ReadSe();
    }
    if (ctx.picOrderCntType == 1 && !ctx.deltaPicOrderAlwaysZeroFlag) {
        h.deltaPicOrderCnt0 = r.ReadSe();
        if (ctx.bottomFieldPicOrderInFramePresentFlag && !h.fieldPicFlag)
            h.deltaPicOrderCnt1 = r.ReadSe();
    }
    if (r.Overrun() || h.sliceType > 9) return -1;
    *out = h;
    return 0;
}

void ResetAnalyser(AnalyserContext* ctx) {
    if (!ctx) return;
    ctx->spsBytes = 0;
    ctx->ppsBytes = 0;
    ctx->pictureCount = 1;
    std::fill(std::begin(ctx->pictureBytes), std::end(ctx->pictureBytes), 0);
    std::fill(std::begin(ctx->pictureSliceType), std::end(ctx->pictureSliceType), 0);
    std::fill(std::begin(ctx->pictureNalType), std::end(ctx->pictureNalType), 0);
    ctx->lastNalType = 0;
    ctx->firstSliceType = 0;
}

int AnalyseAccessUnit(AnalyserContext* ctx, const uint8_t* data, const int* length, int mode) {
    if (!ctx || !data || !length || *length <= 0) return -1;
    ResetAnalyser(ctx);
    AccessUnitParts parts;
    if (SplitAccessUnit(data, *length, mode, &parts) != 0) return -1;
    if ((mode & 0x7F) != 0) {
        // H.265: the split and the types only.
        for (const NalUnit& u : parts.sps) ctx->lastNalType = u.type;
        for (const NalUnit& u : parts.pps) ctx->lastNalType = u.type;
        for (const NalUnit& u : parts.other) {
            if (u.type < 32) ctx->lastNalType = u.type;
        }
        return ctx->lastNalType;
    }
    if (!parts.sps.empty()) {
        const NalUnit& u = parts.sps.front();
        SpsInfo s;
        std::vector<uint8_t> rbsp = NalToRbsp(u.data, u.length, 4096);
        CBitReader r(rbsp.data(), static_cast<int>(rbsp.size()));
        if (NalReadSpsHead(r, &s, false) != 0) return -1;
        ctx->log2MaxFrameNumMinus4 = static_cast<uint8_t>(s.log2MaxFrameNumMinus4);
        ctx->picOrderCntType = static_cast<uint8_t>(s.picOrderCntType);
        ctx->log2MaxPicOrderCntLsbMinus4 = static_cast<uint8_t>(s.log2MaxPicOrderCntLsbMinus4);
        ctx->deltaPicOrderAlwaysZeroFlag = static_cast<uint8_t>(s.deltaPicOrderAlwaysZeroFlag);
        ctx->frameMbsOnlyFlag = static_cast<uint8_t>(s.frameMbsOnlyFlag);
        ctx->spsBytes += u.length + u.startCodeLength;
        ctx->lastNalType = u.type;
    }
    if (!parts.pps.empty()) {
        const NalUnit& u = parts.pps.front();
        int flag = ParsePpsFlag(u.data, u.length);
        if (flag < 0) return -1;
        ctx->bottomFieldPicOrderInFramePresentFlag = static_cast<uint8_t>(flag);
        ctx->ppsBytes += u.length + u.startCodeLength;
        ctx->lastNalType = u.type;
    }
    bool haveSlice = false;
    SliceHeader previous;
    int picture = 0;  // index of the current picture
    for (const NalUnit& u : parts.other) {
        int bytes = u.length + u.startCodeLength;
        if (NalIsSlice(u.type)) {
            SliceHeader h;
            if (ParseSliceHeader(*ctx, u, &h) != 0) return -1;
            if (!haveSlice) {
                ctx->firstSliceType = h.sliceType;
                ctx->pictureBytes[0] += ctx->spsBytes + ctx->ppsBytes;
            } else if (!SameSliceHeader(&previous, &h) &&
                       picture + 1 < kMaxNalUnitsPerAccessUnit) {
                ++picture;
                ctx->pictureCount = static_cast<uint8_t>(picture + 1);
            }
            haveSlice = true;
            previous = h;
            CopySliceHeader(&ctx->slice, &h);
            ctx->fieldPicture = !ctx->frameMbsOnlyFlag && h.fieldPicFlag;
            ctx->pictureSliceType[picture] = static_cast<uint8_t>(h.sliceType);
            ctx->pictureNalType[picture] = static_cast<uint8_t>(u.type);
            ctx->lastNalType = u.type;
        }
        ctx->pictureBytes[picture] += bytes;
    }
    return ctx->lastNalType;
}

// ---- H.265 SPS ----

int ParseHevcSps(const uint8_t* sps, int length, HevcSpsInfo* info) {
    if (!sps || length < 3 || !info) return -1;
    std::vector<uint8_t> rbsp = NalToRbsp(sps, length, 4096);
    CBitReader r(rbsp.data(), static_cast<int>(rbsp.size()));
    HevcSpsInfo s;
    if (r.ReadBit() != 0) return -1;
    if (r.ReadBits(6) != 33) return -1;
    r.ReadBits(9);  // layer id, temporal id
    r.ReadBits(4);  // video parameter set id
    int maxSubLayersMinus1 = static_cast<int>(r.ReadBits(3));
    r.ReadBit();
    s.profileSpace = static_cast<int>(r.ReadBits(2));
    s.tierFlag = static_cast<int>(r.ReadBit());
    s.profileIdc = static_cast<int>(r.ReadBits(5));
    s.compatibilityFlags = r.ReadBits(32);
    for (uint8_t& b : s.constraintFlags) b = static_cast<uint8_t>(r.ReadBits(8));
    s.levelIdc = static_cast<int>(r.ReadBits(8));
    int profilePresent[8] = {}, levelPresent[8] = {};
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = static_cast<int>(r.ReadBit());
        levelPresent[i] = static_cast<int>(r.ReadBit());
    }
    if (maxSubLayersMinus1 > 0) {
        for (int i = maxSubLayersMinus1; i < 8; ++i) r.ReadBits(2);
    }
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i]) r.SkipBits(88);
        if (levelPresent[i]) r.SkipBits(8);
    }
    r.ReadUe();  // seq parameter set id
    s.chromaFormatIdc = static_cast<int>(r.ReadUe());
    if (static_cast<unsigned>(s.chromaFormatIdc) > 3) return -1;
    if (s.chromaFormatIdc == 3) r.ReadBit();
    s.width = static_cast<int>(r.ReadUe());
    s.height = static_cast<int>(r.ReadUe());
    if (r.ReadBit()) {
        for (int i = 0; i < 4; ++i) r.ReadUe();
    }
    s.bitDepthLuma = static_cast<int>(r.ReadUe()) + 8;
    s.bitDepthChroma = static_cast<int>(r.ReadUe()) + 8;
    if (r.Overrun() || static_cast<unsigned>(s.bitDepthLuma - 8) > 8 ||
        static_cast<unsigned>(s.bitDepthChroma - 8) > 8 || static_cast<unsigned>(s.width) > 65535 ||
        static_cast<unsigned>(s.height) > 65535)
        return -1;
    *info = s;
    return 0;
}

}  // namespace Mp4
