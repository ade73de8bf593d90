// The box tree: sizes and layouts of the plain boxes, sample entries and
// configuration boxes, and the order of a movie's boxes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mp4/Mp4Aac.h"
#include "mp4/Mp4Box.h"
#include "mp4/Mp4Io.h"
#include "mp4/Mp4SampleEntry.h"
#include "mp4/Mp4Track.h"
#include "tests/mp4/mp4_test_util.h"

namespace {

using Mp4::FourCc;

std::string WriteBox(Mp4::CBox& box, uint64_t* size) {
    Mp4Test::ScratchFile file("box");
    EXPECT_EQ(box.Write(size, file.fd()), 0);
    return file.Bytes();
}

TEST(Mp4Boxes, PlainBoxesHaveTheirSizes) {
    struct Row {
        const char* name;
        std::function<Mp4::CBox*()> make;
        uint64_t size;
    };
    const Row rows[] = {
        {"hdlr", [] { return new Mp4::CHandlerBox(); }, 45},
        {"dref", [] { return new Mp4::CDataReferenceBox(); }, 28},
        {"mvhd", [] { return new Mp4::CMovieHeaderBox(2); }, 108},
        {"tkhd", [] { return new Mp4::CTrackHeaderBox(0, 2); }, 92},
        {"edts", [] { return new Mp4::CEditBox(2); }, 48},
        {"mdhd", [] { return new Mp4::CMediaHeaderBox(2); }, 32},
        {"vmhd", [] { return new Mp4::CVideoMediaHeaderBox(); }, 20},
        {"smhd", [] { return new Mp4::CSoundMediaHeaderBox(); }, 16},
        {"cprt", [] { return new Mp4::CCopyrightBox({1, 2, 3, 4, 5}); }, 19},
        {"ftyp", [] { return new Mp4::CFileTypeBox(2); }, 24},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<Mp4::CBox> box(row.make());
        uint64_t size = 0;
        std::string bytes = WriteBox(*box, &size);
        EXPECT_EQ(size, row.size);
        ASSERT_EQ(bytes.size(), row.size);
        EXPECT_EQ(Mp4Test::U32(bytes, 0), row.size);
        EXPECT_EQ(bytes.substr(4, 4), row.name);
    }
}

TEST(Mp4Boxes, HandlerNameHasNoTerminatingZero) {
    Mp4::CHandlerBox hdlr;
    hdlr.m_handler = FourCc("soun");
    uint64_t size = 0;
    std::string bytes = WriteBox(hdlr, &size);
    EXPECT_EQ(bytes.substr(16, 4), "soun");
    EXPECT_EQ(uint8_t(bytes[32]), 12);
    EXPECT_EQ(bytes.substr(33), "SoundHandler");
}

TEST(Mp4Boxes, FileTypeFollowsTheFlags) {
    struct Row {
        int flags;
        const char* major;
        const char* second;
    };
    const Row rows[] = {{0, "3gp4", "isom"}, {2, "3gr6", "isom"}, {0x20, "mp42", "avc1"},
                        {0x22, "mp42", "avc1"}, {0x40, "qt  ", nullptr}};  // qt: no second brand
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flags);
        Mp4::CFileTypeBox ftyp(row.flags);
        uint64_t size = 0;
        std::string bytes = WriteBox(ftyp, &size);
        EXPECT_EQ(bytes.substr(8, 4), row.major);
        EXPECT_EQ(bytes.substr(16, 4), row.major);
        if (row.flags != 0x40) {
            EXPECT_EQ(bytes.substr(20, 4), row.second);
        }
    }
}

TEST(Mp4Boxes, FileTypeKeepsTheFirstHundredBrands) {
    Mp4::CFileTypeBox ftyp(2);
    std::vector<uint32_t> brands(130, FourCc("isom"));
    ftyp.SetFileType(0, 7, brands.data(), static_cast<int>(brands.size()));
    uint64_t size = 0;
    std::string bytes = WriteBox(ftyp, &size);
    EXPECT_EQ(size, 16u + 4 * 100);
    // A major brand of 0 is written as the default.
    EXPECT_EQ(bytes.substr(8, 4), "3gp4");
    EXPECT_EQ(Mp4Test::U32(bytes, 12), 7u);
    ftyp.SetFileType(FourCc("mp42"), 0, nullptr, -1);
    EXPECT_EQ(WriteBox(ftyp, &size).size(), 16u + 4 * 100);
}

TEST(Mp4Boxes, AvcEntryWithItsConfiguration) {
    Mp4Test::ScratchFile file("stsd");
    Mp4::CSampleDescriptionBox stsd(0);
    ASSERT_EQ(stsd.Build(FourCc("vide"), FourCc("avc1"), file.fd()), 0);
    stsd.Avc()->m_sps.push_back({0x67, 0x42, 0xC0, 0x1E, 1, 2, 3, 4, 5, 6});
    stsd.Avc()->m_pps.push_back({0x68, 0xCE, 0x3C, 0x80});
    stsd.m_width = 640;
    stsd.m_height = 360;
    uint64_t size = 0;
    ASSERT_EQ(stsd.Write(&size, file.fd()), 0);
    std::string d = file.Bytes();
    EXPECT_EQ(size, 163u);
    EXPECT_EQ(Mp4Test::U32(d, 0), 163u);
    EXPECT_EQ(Mp4Test::U32(d, 16), 147u);
    EXPECT_EQ(d.substr(20, 4), "avc1");
    EXPECT_EQ(Mp4Test::U32(d, 16 + 86), 33u);
    EXPECT_EQ(d.substr(16 + 86 + 4, 4), "avcC");
    // Profile, constraints and level come from the SPS; lengths are 4 bytes.
    EXPECT_EQ(d.substr(16 + 86 + 8, 6), std::string("\x01\x42\xC0\x1E\xFF\xE1", 6));
    EXPECT_EQ(d.substr(16 + 86 + 33 + 4, 4), "uuid");
}

TEST(Mp4Boxes, AvcEntryWithoutParameterSetsFails) {
    Mp4Test::ScratchFile file("stsd");
    Mp4::CSampleDescriptionBox stsd(0);
    ASSERT_EQ(stsd.Build(FourCc("vide"), FourCc("avc1"), file.fd()), 0);
    stsd.Avc()->m_sps.push_back({0x67, 0x42, 0xC0, 0x1E});
    uint64_t size = 0;
    EXPECT_EQ(stsd.Write(&size, file.fd()), -43);
    Mp4::CSampleDescriptionBox hevc(0);
    ASSERT_EQ(hevc.Build(FourCc("vide"), FourCc("hvc1"), file.fd()), 0);
    EXPECT_EQ(hevc.Write(&size, file.fd()), -78);
}

TEST(Mp4Boxes, AlawEntry) {
    Mp4Test::ScratchFile file("stsd");
    Mp4::CSampleDescriptionBox stsd(0);
    ASSERT_EQ(stsd.Build(FourCc("soun"), FourCc("alaw"), file.fd()), 0);
    stsd.m_channels = 1;
    stsd.m_sampleSize = 8;
    stsd.m_sampleRate = 8000u << 16;
    uint64_t size = 0;
    ASSERT_EQ(stsd.Write(&size, file.fd()), 0);
    std::string d = file.Bytes();
    EXPECT_EQ(size, 52u);
    EXPECT_EQ(d.substr(20, 4), "alaw");
    EXPECT_EQ(Mp4Test::U32(d, 16 + 24) >> 16, 1u);     // channels
    EXPECT_EQ(Mp4Test::U32(d, 16 + 24) & 0xFFFF, 8u);  // sample size
    EXPECT_EQ(Mp4Test::U32(d, 16 + 32), 8000u << 16);
}

TEST(Mp4Boxes, EsdsCarriesTheAacConfiguration) {
    const uint8_t adts[] = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0, 0};
    for (bool sbr : {false, true}) {
        SCOPED_TRACE(sbr);
        Mp4::CESDBox esds(FourCc("mp4a"), 0);
        esds.m_decoderSpecificInfo =
            Mp4::BuildAacConfig(adts, sizeof adts, 0, 0, sbr).decoderSpecificInfo;
        esds.m_averageBitRate = 64000;
        uint64_t size = 0;
        std::string d = WriteBox(esds, &size);
        const size_t dsi = sbr ? 5 : 2;
        // Every descriptor length in the four-byte form.
        EXPECT_EQ(d.substr(12, 5), std::string("\x03\x80\x80\x80", 4) + char(3 + 5 + 18 + dsi + 5 + 1));
        EXPECT_EQ(d.substr(20, 5), std::string("\x04\x80\x80\x80", 4) + char(18 + dsi));
        EXPECT_EQ(uint8_t(d[25]), 0x40);
        EXPECT_EQ(uint8_t(d[26]), 0x15);
        EXPECT_EQ(Mp4Test::U32(d, 30), 64000u);
        EXPECT_EQ(d.substr(38, 5), std::string("\x05\x80\x80\x80", 4) + char(dsi));
        EXPECT_EQ(d.substr(43, 2), "\x12\x10");
        if (sbr) {
            EXPECT_EQ(d.substr(45, 3), std::string("\x56\xE5\x00", 3));
        }
        EXPECT_EQ(d.substr(43 + dsi), std::string("\x06\x80\x80\x80\x01\x02", 6));
        EXPECT_EQ(size, d.size());
    }
}

TEST(Mp4Boxes, ContainerWritesChildrenInReverseOfAdding) {
    Mp4::CMovieBox moov(2);
    moov.AddChild(new Mp4::CFreeSpaceBox(8));
    moov.AddChild(new Mp4::CMovieHeaderBox(2));
    uint64_t size = 0;
    std::string d = WriteBox(moov, &size);
    EXPECT_EQ(size, 8u + 108 + 8);
    bool clean = false;
    auto boxes = Mp4Test::WalkFile(d, &clean);
    EXPECT_TRUE(clean);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(Mp4Test::Types(boxes[0].children), (std::vector<std::string>{"mvhd", "free"}));
}

// A picture goes to the media data as its units' pieces in one gather
// write: more pieces than one writev takes, on the card and in memory.
TEST(Mp4Boxes, SampleInPiecesLandsWhole) {
    std::vector<std::string> parts;
    std::string whole;
    for (int i = 0; i < 2500; ++i) {
        parts.push_back(std::string(static_cast<size_t>(1 + i % 7), static_cast<char>('a' + i % 26)));
        whole += parts.back();
    }
    auto pieces = [&parts]() {
        std::vector<iovec> v;
        for (std::string& p : parts) v.push_back(iovec{&p[0], p.size()});
        return v;
    };
    {
        Mp4Test::ScratchFile file("mdat");
        Mp4::CMediaDataBox mdat(0);
        uint64_t at = 0;
        std::vector<iovec> v = pieces();
        ASSERT_EQ(0, mdat.WriteSample(file.fd(), v.data(), static_cast<int>(v.size()), &at));
        EXPECT_EQ(8u, at);  // behind the room for a 64-bit size
        const uint8_t tail[3] = {'x', 'y', 'z'};
        ASSERT_EQ(0, mdat.WriteSample(file.fd(), tail, 3, &at));
        EXPECT_EQ(8 + whole.size(), at);
        EXPECT_EQ(std::string(8, '\0') + whole + "xyz", file.Bytes());
    }
    {
        Mp4::CMemoryFile memory(100);
        std::vector<iovec> v = pieces();
        ASSERT_EQ(static_cast<int64_t>(whole.size()),
                  Mp4::WriteGather(memory.Descriptor(), v.data(), static_cast<int>(v.size())));
        EXPECT_EQ(whole, std::string(memory.Bytes().begin(), memory.Bytes().end()));
    }
}

TEST(Mp4Boxes, SecondsSince1904) {
    struct Row {
        int y, mo, d, h, mi, s;
        uint32_t want;
    };
    const Row rows[] = {
        {1904, 1, 1, 0, 0, 1, 1},
        {1970, 1, 1, 0, 0, 0, 2082844800u},
        {2000, 3, 1, 0, 0, 0, 3034713600u},  // 2000 is a leap year
        {2100, 3, 1, 0, 0, 0, 0},            // wraps: only the low 32 bits remain
        {1903, 12, 31, 0, 0, 0, 0xBF2A0C59u},
        {2020, 13, 1, 0, 0, 0, 0xBF2A0C59u},
        {1904, 1, 1, 0, 0, 0, 0xBF2A0C59u},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.y);
        if (r.y == 2100) {
            uint64_t days = 0;
            for (int y = 1904; y < 2100; ++y)
                days += ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 366 : 365;
            days += 31 + 28;  // 2100 is no leap year
            EXPECT_EQ(Mp4::Mp4SecondsSince1904(r.y, r.mo, r.d, r.h, r.mi, r.s),
                      static_cast<uint32_t>(days * 86400));
            continue;
        }
        EXPECT_EQ(Mp4::Mp4SecondsSince1904(r.y, r.mo, r.d, r.h, r.mi, r.s), r.want);
    }
}

}  // namespace
