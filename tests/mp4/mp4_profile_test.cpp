// Boxes of other recorders: profile mode files (profile uuid box, "MTDT"
// boxes, "MSNV"), the maker user-data boxes, the SD-video boxes, the skip
// record and the thumbnail box, against layouts written out here byte by
// byte; ffprobe reads the profile file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mp4/Mp4Packer.h"
#include "mp4/Mp4Profile.h"
#include "tests/mp4/mp4_test_util.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/peer_command.h"
#include "tests/support/test_board.h"

namespace {

using Mp4Test::U32;

// Big-endian words and halves, as the layouts list them.
struct Expect {
    std::string b;
    Expect& W(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>((v >> s) & 0xFF));
        return *this;
    }
    Expect& H(uint32_t v) {
        b.push_back(static_cast<char>((v >> 8) & 0xFF));
        b.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    Expect& T(const std::string& text) {
        b += text;
        return *this;
    }
};

const std::string kMarkTail("\x21\xD2\x4F\xCE\xBB\x88\x69\x5C\xFA\xC9\xC7\x40", 12);

std::string Written(Mp4::CBox& box, int* rc = nullptr) {
    Mp4Test::ScratchFile f("box.bin");
    uint64_t size = 0;
    const int r = box.Write(&size, f.fd());
    if (rc) *rc = r;
    return f.Bytes();
}

std::string Wide(const std::string& s, bool zero) {
    std::string out;
    for (char c : s) {
        out.push_back('\0');
        out.push_back(c);
    }
    if (zero) out += std::string(2, '\0');
    return out;
}

TEST(Mp4Profile, ProfileModeFile) {
    const std::string clip = TestSupport::MediaFixtureData("h264_640x360.h264");
    const auto units = TestSupport::MediaIndex("h264_640x360.h264.index");
    ASSERT_GT(units.size(), 12u);
    TestSupport::WriteBoardFile("/mnt/sd/profile/.keep", "");
    const std::string path = "/mnt/sd/profile/p.mp4";
    Mp4::CMP4MFPacker packer(1, "0123456789", 10, 0, 0);
    ASSERT_EQ(0, packer.Open(path.c_str()));
    Mp4::VideoParamRecord v;
    v.codecId = 2;
    v.width = 640;
    v.height = 360;
    ASSERT_EQ(0, packer.SetVideoParam(&v));
    ASSERT_EQ(0, packer.AddMovieHeaderBoxes(0, 0, 0, 0, 0));
    ASSERT_EQ(0, packer.PatchProfile());
    // Ten pictures a second: under 20, the rate words change at Close.
    for (size_t i = 0; i < 12; ++i)
        ASSERT_EQ(0, packer.WriteVideoSample(reinterpret_cast<const uint8_t*>(clip.data()) + units[i].offset,
                                             static_cast<int>(units[i].size), units[i].key ? 0 : 1, i * 1e6, i * 1e6));
    ASSERT_EQ(0, packer.Close());
    const std::string d = TestSupport::ReadBoardFile(path);

    Expect ftyp;
    ftyp.W(28).T("ftyp").T("MSNV").W(0x0100002C).T("MSNV").T("isom").T("mp42");
    EXPECT_EQ(ftyp.b, d.substr(0, 28));

    Expect profile;
    profile.W(148).T("uuid").T("PROF").T(kMarkTail).W(0).W(3);
    profile.W(20).T("FPRF").W(0).W(0).W(0);
    profile.W(44).T("APRF").W(0).W(2).T("mp4a").W(527).W(0).W(64).W(64).W(24000).W(2);
    profile.W(52).T("VPRF").W(0).W(1).T("avc1");  // patched: the video entry type
    profile.W(0x014D0028).W(0x00020002).W(3659).W(16000).W(0x000EFC28).W(0x000EFC28);
    profile.H(640).H(360).W(0x00010001);
    ASSERT_EQ(148u, profile.b.size());
    EXPECT_EQ(profile.b, d.substr(28, 148));

    bool clean = false;
    const auto boxes = Mp4Test::WalkFile(d, &clean);
    EXPECT_TRUE(clean);
    const Mp4Test::Box* moov = Mp4Test::Find(boxes, "moov");
    ASSERT_NE(nullptr, moov);
    const Mp4Test::Box& movieUuid = moov->children.back();
    EXPECT_EQ("uuid", movieUuid.type);
    EXPECT_EQ(184u, movieUuid.size);
    Expect mtdt;
    mtdt.W(160).T("MTDT").H(4);
    mtdt.H(12).W(11).H(0x55C4).H(0).H(540);
    mtdt.H(56).W(4).H(0x15C7).H(1).T(Wide("Velmora MPEG-4 Encoder", true));
    mtdt.H(32).W(1).H(0x2A0E).H(1).T(Wide("0123456789", true));
    mtdt.H(50).W(3).H(0x55C4).H(1).T(Wide("2006/03/10 13:16:04.", false));
    EXPECT_EQ("USMT" + kMarkTail + mtdt.b, d.substr(movieUuid.offset + 8, 176));

    const Mp4Test::Box* trak = Mp4Test::Find(boxes, "moov/trak");
    ASSERT_NE(nullptr, trak);
    const Mp4Test::Box& trackUuid = trak->children.back();
    Expect track;
    track.W(52).T("uuid").T("USMT").T(kMarkTail).W(28).T("MTDT").H(1).H(18).W(10).H(0x55C4).H(0).W(1).W(0);
    EXPECT_EQ(track.b, d.substr(trackUuid.offset, 52));
    // Profile visual entries name their compressor, and carry no offsets.
    EXPECT_NE(std::string::npos, d.find(std::string("\x04xvid", 5)));
    EXPECT_EQ(nullptr, Mp4Test::Find(boxes, "moov/trak/mdia/minf/stbl/ctts"));

    const auto probe = TestSupport::RunPeer({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                             "stream=codec_name,nb_read_packets", "-of", "csv=p=0",
                                             TestSupport::BoardFile(path)});
    EXPECT_EQ("h264,12\n", probe.output);
}

TEST(Mp4Profile, UserDataBoxes) {
    Mp4::CUDTA_AIPEC aipec(640, 480, 25);
    Expect a;
    a.W(64).T("udta").W(20).T("\xA9inf").T("2006-00-01").T(std::string("\x00\xFF", 2));
    a.W(36).T("AMBA").H(640).H(480).W(0x01030F00).W(4).W(7200).W(180000).W(0).W(385);
    EXPECT_EQ(a.b, Written(aipec));

    const std::vector<uint8_t> five{'a', 'b', 'c', 'd', 'e'}, thirty(30, 'x');
    struct Row {
        const char* name;
        int kind;
        std::vector<uint8_t> blob1, blob2;
        int rc;
        uint32_t size;
    } rows[] = {
        {"kind 1", 1, {}, {}, 0, 44},
        {"kind 1 with a blob", 1, five, {}, 0, 53},
        {"kind 4", 4, {}, {}, 0, 136},
        {"kind 2, odd blob", 2, {}, five, 0, 52},
        {"kind 2 without its blob", 2, five, {}, -6, 0},
        {"other kind", 0, thirty, {}, 0, 116},
        {"other kind without its blob", 0, {}, five, -6, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Mp4::CUDAT_KODAK kodak(640, 480, 25, row.kind, row.blob1, row.blob2, 9);
        int rc = 1;
        const std::string d = Written(kodak, &rc);
        EXPECT_EQ(row.rc, rc);
        EXPECT_EQ(row.size, d.size());
        if (rc != 0) continue;
        EXPECT_EQ(row.size, U32(d, 0));
        EXPECT_EQ("udta", d.substr(4, 4));
    }
    // Kind 1: AMBA with the flags word of no set bytes, then 6000000 twice.
    {
        Mp4::CUDAT_KODAK kodak(640, 480, 25, 1, {}, {});
        Expect k;
        k.W(44).T("udta").W(36).T("AMBA").H(640).H(480).W(0x01000000).W(4).W(7200).W(180000).W(6000000).W(6000000);
        EXPECT_EQ(k.b, Written(kodak));
    }
    // Kind 2: "©fmt" and a "©inf" of the blob rounded up to even.
    {
        Mp4::CUDAT_KODAK kodak(0, 0, 0, 2, {}, five);
        Expect k;
        k.W(52).T("udta").W(26).T("\xA9" "fmt").H(14).H(0).T("Digital Camera");
        k.W(18).T("\xA9inf").H(6).H(0).T("abcde").T(std::string(1, '\0'));
        EXPECT_EQ(k.b, Written(kodak));
    }
}

TEST(Mp4Profile, SanyoUserData) {
    const std::vector<uint8_t> blob1{1, 2, 3};
    int rc = 0;
    Mp4::CUDAT_SANYODV tooLong(blob1, std::vector<uint8_t>(17, 'A'), 1, 2, 3, 4.5f);
    EXPECT_EQ("", Written(tooLong, &rc));
    EXPECT_EQ(-6, rc);
    Mp4::CUDAT_SANYODV noBlob({}, {'X'}, 1, 2, 3, 4.5f);
    EXPECT_EQ("", Written(noBlob, &rc));
    EXPECT_EQ(-6, rc);

    struct Row {
        const char* blob2;
        size_t tail;  // bytes of item 4
    } rows[] = {{"DSC-1", 4 + 25 + 2 + 4 + 1}, {"HD2000X", 4 + 33}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.blob2);
        const std::string b2 = row.blob2;
        const bool hd = b2.compare(0, 6, "HD2000") == 0;
        Mp4::CUDAT_SANYODV sanyo(blob1, std::vector<uint8_t>(b2.begin(), b2.end()), 7, 0x11, 0x22, 6.9f);
        const std::string d = Written(sanyo, &rc);
        ASSERT_EQ(0, rc);
        EXPECT_EQ(d.size(), U32(d, 0));
        EXPECT_EQ(26u, U32(d, 8));
        const size_t inf = 8 + 26;
        EXPECT_EQ(61u, U32(d, inf));
        EXPECT_EQ("SANYO DIGITAL CAMERA " + b2 + std::string(28 - b2.size(), '\0'), d.substr(inf + 12, 49));
        const size_t tags = inf + 61;
        EXPECT_EQ("TAGS", d.substr(tags + 4, 4));
        EXPECT_EQ(d.size() - tags, U32(d, tags));
        EXPECT_EQ("SANYO DIGITAL CAMERA", d.substr(tags + 8, 20));
        // fixed bytes: 49, then 12 zeros, 00 kind 00 00 01, 7D 00, 5 zeros, "SANY"
        const size_t fixed = tags + 8 + 20 + 4 + 16;
        EXPECT_EQ(std::string("\x01\x00\x01\x00", 4), d.substr(fixed, 4));
        const size_t kind = fixed + 49 + 12;
        EXPECT_EQ(std::string("\x00\x07\x00\x00\x01\x7D\x00", 7), d.substr(kind, 7));
        EXPECT_EQ("SANY", d.substr(kind + 7 + 5, 4));
        const size_t item4 = kind + 7 + 5 + 4 + 4 + 80 + 4;
        EXPECT_EQ(std::string("\x89\xCD\xCE\xC8", 4), d.substr(item4 - 4, 4));
        const size_t values = item4 + row.tail;
        EXPECT_EQ(std::string("\x01\x00\x00\x00\x11\x00\x00\x00\x22\x00\x00\x00\x03\x00\x00\x00\x1A\x00\x00\x00", 20),
                  d.substr(values, 20));
        const size_t zeros = values + 20 + (hd ? 4 : 0);
        EXPECT_EQ(zeros + (hd ? 2 : 6) + 3, d.size());
        EXPECT_EQ(std::string("\x01\x02\x03", 3), d.substr(d.size() - 3));
    }
}

TEST(Mp4Profile, SdVideoBoxes) {
    Mp4::SdVideoInformation info;
    info.first = "abc";
    info.second = "de";
    info.value1 = 7;
    info.value2 = 8;
    info.field3[0] = 0x33;
    info.field32[31] = 0x44;
    struct Row {
        double version;
        uint32_t code;
    } versions[] = {{1.1, 0x0101}, {1.2, 0x0102}, {2.0, 0x0103}, {2.2, 0x0104}, {3.0, 0xFFFF}};
    for (const Row& row : versions) {
        SCOPED_TRACE(row.version);
        info.version = row.version;
        Mp4::CSDProfileBox sdvp(info);
        Expect e;
        e.W(31).T("sdvp").W(7).W(8).H(row.code).W(3).W(2).T("abcde");
        EXPECT_EQ(e.b, Written(sdvp));
    }
    Mp4::CSDAdditionalInformationBox sdp2(info);
    const std::string d = Written(sdp2);
    ASSERT_EQ(72u, d.size());
    EXPECT_EQ(72u, U32(d, 0));
    EXPECT_EQ("sdp2", d.substr(4, 4));
    EXPECT_EQ(1u, U32(d, 8));
    EXPECT_EQ(d.substr(16, 8), d.substr(24, 8));
    EXPECT_EQ(std::string("\x01\x10\x00\x00\x33\x00\x00\x00", 8), d.substr(32, 8));
    EXPECT_EQ('\x44', d[71]);
}

TEST(Mp4Profile, SkipRecordAndThumbnailBox) {
    std::vector<uint8_t> out;
    EXPECT_EQ(-6, Mp4::CSkipBox(0x40, 3, std::vector<uint8_t>(129, 1)).Lay(&out));
    EXPECT_EQ(0, Mp4::CSkipBox(0x02, 3, {1}).Lay(&out));
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(0, Mp4::CSkipBox(0x40, 3, {0xAB, 0xCD}).Lay(&out));
    const std::string d(out.begin(), out.end());
    ASSERT_EQ(288u, d.size());
    EXPECT_EQ(288u, U32(d, 0));
    EXPECT_EQ("skip", d.substr(4, 4));
    EXPECT_EQ(std::string("\x1E\x00\xD0\x02\xE0\x01", 6), d.substr(34, 6));
    EXPECT_EQ(std::string("\x80\xBB", 2), d.substr(62, 2));
    EXPECT_EQ(std::string("\x02\x00\x00\x00\x01\x00\x00\x00", 8), d.substr(132, 8));
    EXPECT_EQ(std::string("\x00\x01\xAB\xCD\x00", 5), d.substr(148, 5));
    EXPECT_EQ(std::string(10, '\0'), d.substr(278));

    Mp4::ThumbnailRecord record;
    record.serialLength = 4;
    std::memcpy(record.serial, "S123", 4);
    record.versionLength = 3;
    std::memcpy(record.version, "1.0", 3);
    record.thumbnail.assign(1000, 0x5A);
    EXPECT_EQ(-1, Mp4::CThumbnailFreeBox(0x40, 0, record).Lay(&out));
    ASSERT_EQ(0, Mp4::CThumbnailFreeBox(0x40, 3, record).Lay(&out));
    const std::string t(out.begin(), out.end());
    ASSERT_EQ(131164u, t.size());
    EXPECT_EQ(131164u, U32(t, 0));
    EXPECT_EQ("free", t.substr(4, 4));
    Expect head;
    head.W(26).T("Seri").H(4).T("S123").T(std::string(12, '\0'));
    head.W(26).T("SVer").H(3).T("1.0").T(std::string(13, '\0'));
    head.W(16).T("Info").W(0).W(0);
    head.W(1016).T("Thmb").H(960).H(540).W(1000);
    EXPECT_EQ(head.b, t.substr(8, head.b.size()));
    EXPECT_EQ('\x5A', t[8 + head.b.size() + 999]);
    EXPECT_EQ('\0', t[8 + head.b.size() + 1000]);
    record.versionLength = 10;
    EXPECT_EQ(-6, Mp4::CThumbnailFreeBox(0x40, 3, record).Lay(&out));
}

}  // namespace
