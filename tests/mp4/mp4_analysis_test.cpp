// H.264/H.265 analysis and AAC configuration: the scanner, the bit reader,
// the SPS size, picture grouping of slices, ADTS and AudioSpecificConfig.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mp4/Mp4Aac.h"
#include "mp4/Mp4Nal.h"
#include "tests/support/media_fixtures.h"

namespace {

// Builds a bit string ("00111") into bytes, padded with zeros.
std::vector<uint8_t> Bits(const std::string& bits) {
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '1') out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    return out;
}

// Writes Exp-Golomb and fixed fields into a bit string.
struct BitWriter {
    std::string bits;
    void U(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bits += ((v >> i) & 1) ? '1' : '0';
    }
    void Ue(uint32_t v) {
        uint32_t x = v + 1;
        int len = 0;
        while ((x >> len) > 1) ++len;
        U(0, len);
        U(x, len + 1);
    }
    void Se(int v) { Ue(v > 0 ? 2 * v - 1 : -2 * v); }
    std::vector<uint8_t> Bytes() {
        bits += '1';  // stop bit
        while (bits.size() % 8) bits += '0';
        return Bits(bits);
    }
};

std::vector<uint8_t> Sps1088(bool crop) {
    BitWriter w;
    w.U(0x67, 8);
    w.U(77, 8);  // main
    w.U(0, 8);
    w.U(40, 8);
    w.Ue(0);   // sps id
    w.Ue(0);   // log2_max_frame_num_minus4
    w.Ue(0);   // poc type 0
    w.Ue(2);   // log2_max_poc_lsb_minus4
    w.Ue(1);   // max refs
    w.U(0, 1); // gaps
    w.Ue(119); // 1920
    w.Ue(67);  // 1088
    w.U(1, 1); // frame_mbs_only
    w.U(1, 1); // direct 8x8
    w.U(crop ? 1 : 0, 1);
    if (crop) {
        w.Ue(0);
        w.Ue(0);
        w.Ue(0);
        w.Ue(4);
    }
    w.U(0, 1);  // no VUI
    return w.Bytes();
}

std::vector<uint8_t> Slice(int type, int frameNum, int pocLsb) {
    BitWriter w;
    w.U(type == 5 ? 0x65 : 0x41, 8);
    w.Ue(0);          // first_mb_in_slice
    w.Ue(type == 5 ? 7 : 5);
    w.Ue(0);          // pps id
    w.U(frameNum, 4);
    if (type == 5) w.Ue(0);
    w.U(pocLsb, 6);
    return w.Bytes();
}

std::vector<uint8_t> Pps() {
    BitWriter w;
    w.U(0x68, 8);
    w.Ue(0);
    w.Ue(0);
    w.U(0, 1);
    w.U(0, 1);
    return w.Bytes();
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& units, int startCode = 4) {
    std::vector<uint8_t> out;
    for (const auto& u : units) {
        for (int i = 0; i < startCode - 1; ++i) out.push_back(0);
        out.push_back(1);
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// A baseline SPS with a cropping window: picture size in macroblocks
// minus 1, offsets left, right, top, bottom.
std::vector<uint8_t> CroppedSps(int widthMinus1, int heightMinus1, std::vector<uint32_t> offsets) {
    BitWriter w;
    w.U(0x67, 8);
    w.U(66, 8);
    w.U(0, 8);
    w.U(30, 8);
    for (int v : {0, 0, 0, 0, 1}) w.Ue(v);
    w.U(0, 1);
    w.Ue(widthMinus1);
    w.Ue(heightMinus1);
    w.U(1, 1);
    w.U(1, 1);
    w.U(1, 1);
    for (uint32_t v : offsets) w.Ue(v);
    w.U(0, 1);
    return w.Bytes();
}

TEST(Mp4Analysis, SplitsAtStartCodesOfBothLengths) {
    const std::vector<uint8_t> au = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE,
                                     0, 0, 1,    0x65, 0x88, 0x80};
    Mp4::AccessUnitParts parts;
    ASSERT_EQ(Mp4::SplitAccessUnit(au.data(), static_cast<int>(au.size()), 0, &parts), 0);
    ASSERT_EQ(parts.sps.size(), 1u);
    ASSERT_EQ(parts.pps.size(), 1u);
    ASSERT_EQ(parts.other.size(), 1u);
    EXPECT_EQ(parts.sps[0].startCodeLength, 4);
    EXPECT_EQ(parts.pps[0].startCodeLength, 4);
    EXPECT_EQ(parts.other[0].startCodeLength, 3);
    EXPECT_EQ(parts.other[0].type, 5);
    EXPECT_EQ(parts.other[0].length, 3);

    const std::vector<uint8_t> noStart = {0x65, 0, 0, 1, 0x41};
    EXPECT_EQ(Mp4::SplitAccessUnit(noStart.data(), 5, 0, &parts), -1);
    EXPECT_TRUE(Mp4::IsStartCode(au.data(), 3));
    EXPECT_FALSE(Mp4::IsStartCode(au.data(), 4));
}

TEST(Mp4Analysis, ExpGolombCodes) {
    struct Row {
        const char* bits;
        bool signedCode;
        int want;
    };
    const Row rows[] = {{"1", false, 0},     {"010", false, 1},  {"00111", false, 6},
                        {"00101", true, -2}, {"00100", true, 2}, {"011", true, -1},
                        {"010", true, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bits);
        auto bytes = Bits(row.bits);
        Mp4::CBitReader r(bytes.data(), static_cast<int>(bytes.size()));
        int got = row.signedCode ? r.ReadSe() : static_cast<int>(r.ReadUe());
        EXPECT_EQ(got, row.want);
        EXPECT_FALSE(r.Overrun());
    }
}

TEST(Mp4Analysis, ReadsPastTheEndGiveZerosAndOverrun) {
    const uint8_t one[] = {0xFF};
    Mp4::CBitReader r(one, 1);
    EXPECT_EQ(r.ReadBits(4), 0xFu);
    EXPECT_FALSE(r.Overrun());
    EXPECT_EQ(r.ReadBits(12), 0xF00u);
    EXPECT_TRUE(r.Overrun());
    // More than 31 leading zeros is no code.
    const uint8_t zeros[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    Mp4::CBitReader z(zeros, 8);
    z.ReadUe();
    EXPECT_TRUE(z.Overrun());
    Mp4::CBitReader empty(nullptr, 0);
    EXPECT_EQ(empty.ReadUe(), 0u);
    EXPECT_TRUE(empty.Overrun());
}

TEST(Mp4Analysis, SpsSizeWithCropping) {
    struct Row {
        bool crop;
        int height;
    };
    for (Row row : {Row{true, 1080}, Row{false, 1088}}) {
        SCOPED_TRACE(row.crop);
        auto sps = Sps1088(row.crop);
        Mp4::SpsInfo info;
        ASSERT_EQ(Mp4::ParseSpsForSize(sps.data(), static_cast<int>(sps.size()), &info), 0);
        EXPECT_EQ(info.width, 1920);
        EXPECT_EQ(info.height, row.height);
        EXPECT_EQ(info.log2MaxPicOrderCntLsbMinus4, 2);
    }
}

TEST(Mp4Analysis, BadSpsIsAnError) {
    auto sps = Sps1088(true);
    struct Row {
        const char* name;
        std::vector<uint8_t> data;
        int want;
    };
    auto forbidden = sps;
    forbidden[0] |= 0x80;
    // Crop offsets of all of a 16x16 picture, and one no int holds.
    auto crop = CroppedSps(0, 0, {4, 4, 0, 0});
    auto huge = CroppedSps(39, 21, {0, 0, 0x80000000u, 0});
    const Row rows[] = {
        {"forbidden bit", forbidden, -1},
        {"crop offset beyond int", huge, -44},
        {"cut", std::vector<uint8_t>(sps.begin(), sps.begin() + 6), -1},
        {"crop takes everything", crop, -44},
        {"not an SPS", {0x68, 0xCE}, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Mp4::SpsInfo info;
        EXPECT_EQ(Mp4::ParseSpsForSize(row.data.data(), static_cast<int>(row.data.size()), &info),
                  row.want);
    }
}

TEST(Mp4Analysis, SlicesGroupIntoPictures) {
    auto sps = Sps1088(true);
    auto pps = Pps();
    struct Row {
        const char* name;
        std::vector<std::vector<uint8_t>> units;
        int pictures;
        int result;
    };
    const Row rows[] = {
        {"equal headers", {sps, pps, Slice(5, 0, 0), Slice(5, 0, 0)}, 1, 5},
        {"new frame_num", {sps, pps, Slice(1, 0, 0), Slice(1, 1, 2)}, 2, 1},
        {"parameter sets only", {sps, pps}, 1, 8},
    };
    Mp4::AnalyserContext ctx;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto au = Join(row.units);
        int length = static_cast<int>(au.size());
        EXPECT_EQ(Mp4::AnalyseAccessUnit(&ctx, au.data(), &length, 0), row.result);
        EXPECT_EQ(ctx.pictureCount, row.pictures);
        EXPECT_EQ(ctx.spsBytes, static_cast<int>(sps.size()) + 4);
        EXPECT_EQ(ctx.ppsBytes, static_cast<int>(pps.size()) + 4);
    }
    // A later unit without parameter sets uses the ones seen before.
    auto p = Join({Slice(1, 3, 6)});
    int length = static_cast<int>(p.size());
    EXPECT_EQ(Mp4::AnalyseAccessUnit(&ctx, p.data(), &length, 0), 1);
    EXPECT_EQ(ctx.slice.frameNum, 3);
    EXPECT_EQ(ctx.slice.picOrderCntLsb, 6);
    EXPECT_EQ(ctx.firstSliceType, 5);
}

TEST(Mp4Analysis, AnalyserRefusesWhatItCannotRead) {
    Mp4::AnalyserContext ctx;
    std::vector<uint8_t> many;
    for (int i = 0; i < Mp4::kMaxNalUnitsPerAccessUnit + 1; ++i) {
        for (uint8_t b : {0, 0, 1, 6, 5, 0x80}) many.push_back(b);
    }
    const std::vector<std::vector<uint8_t>> rows = {
        {0x65, 0x88},                     // no start code
        {0, 0, 0, 1, 0x67, 0x42},         // cut SPS
        many,                             // too many units
        {0, 0, 0, 0, 0, 0},               // zeros only
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size());
        int length = static_cast<int>(row.size());
        EXPECT_EQ(Mp4::AnalyseAccessUnit(&ctx, row.data(), &length, 0), -1);
    }
    int zero = 0;
    EXPECT_EQ(Mp4::AnalyseAccessUnit(&ctx, rows[0].data(), &zero, 0), -1);
    EXPECT_EQ(Mp4::AnalyseAccessUnit(&ctx, nullptr, &zero, 0), -1);
}

TEST(Mp4Analysis, HevcSpsOfTheFixture) {
    std::string clip = TestSupport::MediaFixtureData("h265_640x360.h265");
    ASSERT_FALSE(clip.empty());
    const auto* data = reinterpret_cast<const uint8_t*>(clip.data());
    std::vector<Mp4::NalUnit> units;
    ASSERT_EQ(Mp4::SplitNalUnits(data, 4096, 1, &units), 0);
    const Mp4::NalUnit* sps = nullptr;
    for (const auto& u : units) {
        if (u.type == 33) sps = &u;
    }
    ASSERT_NE(sps, nullptr);
    Mp4::HevcSpsInfo info;
    ASSERT_EQ(Mp4::ParseHevcSps(sps->data, sps->length, &info), 0);
    EXPECT_EQ(info.profileIdc, 1);  // Main
    EXPECT_EQ(info.chromaFormatIdc, 1);
    EXPECT_EQ(info.bitDepthLuma, 8);
    EXPECT_EQ(info.width, 640);
    EXPECT_GT(info.levelIdc, 0);
    EXPECT_EQ(Mp4::ParseHevcSps(sps->data, 8, &info), -1);
}

TEST(Mp4Aac, AdtsHeaderGivesTheConfiguration) {
    const uint8_t adts[] = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0x21};
    Mp4::AdtsHeader h;
    ASSERT_EQ(Mp4::ParseAdtsHeader(adts, sizeof adts, &h), 0);
    EXPECT_EQ(h.samplingFrequencyIndex, 4u);
    EXPECT_EQ(h.channelConfiguration, 2u);
    EXPECT_EQ(h.aacFrameLength, 16u);
    auto config = Mp4::BuildAacConfig(adts, sizeof adts, 16000, 1, false);
    EXPECT_EQ(config.decoderSpecificInfo, (std::vector<uint8_t>{0x12, 0x10}));
    EXPECT_EQ(config.headerLength, 7);

    const uint8_t crc[] = {0xFF, 0xF0, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0, 0};
    EXPECT_EQ(Mp4::BuildAacConfig(crc, sizeof crc, 0, 0, false).headerLength, 9);

    const uint8_t raw[] = {0x21, 0x10, 0x05};
    config = Mp4::BuildAacConfig(raw, sizeof raw, 16000, 1, false);
    EXPECT_EQ(config.decoderSpecificInfo, (std::vector<uint8_t>{0x14, 0x08}));
    EXPECT_EQ(config.headerLength, 0);
}

TEST(Mp4Aac, AdtsErrors) {
    const uint8_t bad[] = {0xFF, 0xE1, 0x50};
    Mp4::AdtsHeader h;
    EXPECT_EQ(Mp4::ParseAdtsHeader(bad, sizeof bad, &h), -1);
    EXPECT_EQ(Mp4::ParseAdtsHeader(bad, 0, &h), -7);
    EXPECT_EQ(Mp4::ParseAdtsHeader(bad, sizeof bad, nullptr), -8);
    const uint8_t cut[] = {0xFF, 0xF1, 0x50};
    EXPECT_EQ(Mp4::ParseAdtsHeader(cut, sizeof cut, &h), -1);
}

TEST(Mp4Aac, SampleRateTable) {
    struct Row {
        int rate, index;
    };
    for (Row r : {Row{96000, 0}, Row{44100, 4}, Row{16000, 8}, Row{8000, 11}, Row{7350, 0},
                  Row{0, 0}}) {
        SCOPED_TRACE(r.rate);
        EXPECT_EQ(Mp4::SampleRateIndex(r.rate), r.index);
    }
    EXPECT_EQ(Mp4::SampleRateFromIndex(4), 44100);
    EXPECT_EQ(Mp4::SampleRateFromIndex(12), 0);
    EXPECT_EQ(Mp4::SampleRateFromIndex(-1), 0);
}

TEST(Mp4Aac, AudioSpecificConfig) {
    struct Row {
        const char* name;
        std::vector<uint8_t> data;
        int rc;
        int objectType, rate, channels, sbr;
    };
    const Row rows[] = {
        {"LC 44.1 stereo", {0x12, 0x10}, 0, 2, 44100, 2, 0},
        {"LC 16k mono", {0x14, 0x08}, 0, 2, 16000, 1, 0},
        {"LC with SBR signal", {0x12, 0x10, 0x56, 0xE5, 0x80}, 0, 2, 44100, 2, 1},
        {"explicit HE", {0x2B, 0x92, 0x08, 0x00}, 0, 2, 22050, 2, 1},
        {"index 13", {0x16, 0x88}, -2, 0, 0, 0, 0},
        {"object 31", {0xF9, 0x10}, -1, 0, 0, 0, 0},
        {"channels 8", {0x12, 0x40}, -3, 0, 0, 0, 0},
        {"cut", {0x12}, -1, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Mp4::AudioSpecificConfig c;
        ASSERT_EQ(Mp4::ParseAudioSpecificConfig(row.data.data(),
                                                static_cast<int>(row.data.size()), &c),
                  row.rc);
        if (row.rc != 0) continue;
        EXPECT_EQ(c.audioObjectType, row.objectType);
        EXPECT_EQ(c.samplingFrequency, row.rate);
        EXPECT_EQ(c.channelConfiguration, row.channels);
        EXPECT_EQ(c.sbrPresentFlag, row.sbr);
    }
}

}  // namespace
