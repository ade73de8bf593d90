// Sample entries of the codecs that need more than the common entry: H.264
// with MVC ("mvcC" behind "avcC") and the two ADPCM sound descriptions
// (version 1 with a "wave" atom), byte by byte and through ffprobe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mp4/Mp4Packer.h"
#include "tests/mp4/mp4_test_util.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/peer_command.h"
#include "tests/support/test_board.h"

namespace {

using Mp4Test::U32;

std::string CodecPath(const std::string& name) {
    TestSupport::WriteBoardFile("/mnt/sd/codec/.keep", "");
    return "/mnt/sd/codec/" + name;
}

uint32_t CodecLe16(const std::string& d, size_t at) { return uint8_t(d[at]) | uint8_t(d[at + 1]) << 8; }
uint32_t CodecLe32(const std::string& d, size_t at) { return CodecLe16(d, at) | CodecLe16(d, at + 2) << 16; }

std::string CodecProbe(const std::string& devicePath, const std::string& entries) {
    return TestSupport::RunPeer({"ffprobe", "-v", "error", "-count_packets", "-show_entries", entries, "-of",
                                 "csv=p=0", TestSupport::BoardFile(devicePath)})
        .output;
}

TEST(Mp4Codec, MvcCarriesMvcCBehindAvcC) {
    const std::string clip = TestSupport::MediaFixtureData("h264_640x360.h264");
    const auto units = TestSupport::MediaIndex("h264_640x360.h264.index");
    ASSERT_GT(units.size(), 30u);
    const std::string path = CodecPath("mvc.mp4");
    Mp4::CMP4MFPacker packer(0, nullptr, 0, 0, 2);
    ASSERT_EQ(0, packer.Open(path.c_str()));
    Mp4::VideoParamRecord v;
    v.codecId = 18;
    v.width = 640;
    v.height = 360;
    ASSERT_EQ(0, packer.SetVideoParam(&v));
    ASSERT_EQ(0, packer.AddMovieHeaderBoxes(0, 0, 0, 0, 0));
    for (size_t i = 0; i < 30; ++i)
        ASSERT_EQ(0, packer.WriteVideoSample(reinterpret_cast<const uint8_t*>(clip.data()) + units[i].offset,
                                             static_cast<int>(units[i].size), units[i].key ? 0 : 1, i * 400000.0,
                                             i * 400000.0));
    ASSERT_EQ(0, packer.Close());
    const std::string d = TestSupport::ReadBoardFile(path);
    const size_t avcc = d.find("avcC");
    ASSERT_NE(std::string::npos, avcc);
    const uint32_t avccSize = U32(d, avcc - 4);
    // Right behind it: the first SPS, and two PPS (the stream repeats its
    // sets before every IDR picture; "mvcC" keeps up to two of a PPS).
    const size_t mvcc = avcc + avccSize;
    EXPECT_EQ("mvcC", d.substr(mvcc, 4));
    const size_t ppsAt = avcc + avccSize - 8 - 1 - 2;  // the PPS count byte of avcC, before its one PPS
    const uint32_t ppsLength = uint8_t(d[ppsAt + 1]) << 8 | uint8_t(d[ppsAt + 2]);
    EXPECT_EQ(1, d[ppsAt]);
    EXPECT_EQ(avccSize + 2 + ppsLength, U32(d, mvcc - 4));
    EXPECT_EQ(d.substr(avcc + 4, ppsAt - avcc - 4), d.substr(mvcc + 4, ppsAt - avcc - 4));
    EXPECT_EQ(2, d[mvcc + (ppsAt - avcc)]);
    EXPECT_EQ("h264,30\n", CodecProbe(path, "stream=codec_name,nb_read_packets"));
}

TEST(Mp4Codec, AdpcmSoundDescriptions) {
    // Standard Microsoft ADPCM coefficient pairs.
    const int16_t msExtra[] = {500, 7, 256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};
    const int16_t imaExtra[] = {505, 0};
    struct Row {
        const char* name;
        int codec;
        const int16_t* extra;
        uint32_t entry;
        uint32_t stsd;
        uint32_t wave;
        uint32_t compression;
        const char* ffprobe;
    } rows[] = {
        {"IMA", 10, imaExtra, 0x6D730011, 124, 56, 0xFFFF0000, "adpcm_ima_wav,8000,1"},
        {"Microsoft", 15, msExtra, 0x6D730002, 154, 86, 0, "adpcm_ms,8000,1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = CodecPath(std::string(row.name) + ".mp4");
        Mp4::CMP4MFPacker packer(0, nullptr, 0, 0, 2);
        ASSERT_EQ(0, packer.Open(path.c_str()));
        Mp4::AudioParamRecord a;
        a.codecId = row.codec;
        a.channels = 1;
        a.sampleRate = 8000;
        a.bitsPerSample = 4;
        a.extraSize = row.codec == 15 ? 32 : 2;
        a.dataRate = 4055;
        a.blockAlign = 256;
        a.adpcmExtra = row.extra;
        ASSERT_EQ(0, packer.SetAudioParam(&a));
        ASSERT_EQ(0, packer.AddMovieHeaderBoxes(0, 0, 0, 0, 0));
        std::vector<uint8_t> block(256, 0);
        for (int i = 0; i < 8; ++i)
            ASSERT_EQ(0, packer.WriteAudioSample(block.data(), 256, i * 631250.0));
        ASSERT_EQ(0, packer.Close());
        const std::string d = TestSupport::ReadBoardFile(path);
        const size_t stsd = d.find("stsd") - 4;
        ASSERT_LT(stsd, d.size());
        EXPECT_EQ(row.stsd, U32(d, stsd));
        const size_t entry = stsd + 16;
        EXPECT_EQ(row.stsd - 16, U32(d, entry));
        EXPECT_EQ(row.entry, U32(d, entry + 4));
        EXPECT_EQ(0x00010000u, U32(d, entry + 16));  // version 1
        EXPECT_EQ(row.compression, U32(d, entry + 28));
        EXPECT_EQ(8000u << 16, U32(d, entry + 32));
        EXPECT_EQ(static_cast<uint32_t>(row.extra[0]), U32(d, entry + 36));  // samples per packet
        EXPECT_EQ(256u, U32(d, entry + 40));  // bytes per packet: alignment / channels
        EXPECT_EQ(256u, U32(d, entry + 44));
        EXPECT_EQ(2u, U32(d, entry + 48));
        const size_t wave = entry + 52;
        EXPECT_EQ(row.wave, U32(d, wave));
        EXPECT_EQ("wave", d.substr(wave + 4, 4));
        EXPECT_EQ(12u, U32(d, wave + 8));
        EXPECT_EQ("frma", d.substr(wave + 12, 4));
        EXPECT_EQ(row.entry, U32(d, wave + 16));
        const size_t inner = wave + 20;
        EXPECT_EQ(row.wave - 28, U32(d, inner));
        EXPECT_EQ(row.entry, U32(d, inner + 4));
        const size_t f = inner + 8;
        EXPECT_EQ(row.codec == 10 ? 0x11u : 0x02u, CodecLe16(d, f));
        EXPECT_EQ(1u, CodecLe16(d, f + 2));
        EXPECT_EQ(8000u, CodecLe32(d, f + 4));
        EXPECT_EQ(4055u, CodecLe32(d, f + 8));
        EXPECT_EQ(256u, CodecLe16(d, f + 12));
        EXPECT_EQ(4u, CodecLe16(d, f + 14));
        EXPECT_EQ(static_cast<uint32_t>(a.extraSize), CodecLe16(d, f + 16));
        EXPECT_EQ(static_cast<uint32_t>(row.extra[0]), CodecLe16(d, f + 18));
        if (row.codec == 15) {
            EXPECT_EQ(7u, CodecLe16(d, f + 20));
            EXPECT_EQ(0xFF30u, CodecLe16(d, f + 20 + 2 + 4 * 5 + 2));  // -208
        }
        // The terminator closes the atom.
        EXPECT_EQ(8u, U32(d, wave + row.wave - 8));
        EXPECT_EQ(0u, U32(d, wave + row.wave - 4));
        EXPECT_EQ(std::string(row.ffprobe) + "\n", CodecProbe(path, "stream=codec_name,sample_rate,channels"));
    }
}

}  // namespace
