// The packer: sample tables, file layouts, Close's patches and the
// operations' argument checks, read back box by box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mp4/Mp4Io.h"
#include "mp4/Mp4Packer.h"
#include "src/base/src/TestSeam.h"
#include "tests/mp4/mp4_test_util.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_board.h"

namespace {

using Mp4Test::Box;
using Mp4Test::Find;
using Mp4Test::U32;

struct Clip {
    std::string data;
    std::vector<TestSupport::MediaUnit> units;
    const uint8_t* Unit(size_t i) const {
        return reinterpret_cast<const uint8_t*>(data.data()) + units[i].offset;
    }
    int Size(size_t i) const { return static_cast<int>(units[i].size); }
};

const Clip& H264() {
    static Clip clip{TestSupport::MediaFixtureData("h264_640x360.h264"),
                     TestSupport::MediaIndex("h264_640x360.h264.index")};
    return clip;
}

Mp4::VideoParamRecord Video(int codec = 2, double intervalMs = 0) {
    Mp4::VideoParamRecord v;
    v.codecId = codec;
    v.width = 640;
    v.height = 360;
    v.frameIntervalMs = intervalMs;
    return v;
}

Mp4::AudioParamRecord Audio(int codec, int rate, int channels) {
    Mp4::AudioParamRecord a;
    a.codecId = codec;
    a.sampleRate = rate;
    a.channels = channels;
    a.bitsPerSample = 16;
    return a;
}

std::string Path(const std::string& name) {
    TestSupport::WriteBoardFile("/mnt/sd/mp4/.keep", "");
    return "/mnt/sd/mp4/" + name;
}

std::string Read(const std::string& devicePath) { return TestSupport::ReadBoardFile(devicePath); }

struct Parsed {
    std::string data;
    std::vector<Box> boxes;
    bool clean = false;
    const Box* operator()(const std::string& path) const { return Find(boxes, path); }
    uint32_t At(const Box* b, uint64_t offset) const { return U32(data, b->offset + offset); }
};

Parsed Parse(const std::string& devicePath) {
    Parsed p;
    p.data = Read(devicePath);
    p.boxes = Mp4Test::WalkFile(p.data, &p.clean);
    return p;
}

// stts rows of a track.
std::vector<std::pair<uint32_t, uint32_t>> Stts(const Parsed& p, const Box* stts) {
    std::vector<std::pair<uint32_t, uint32_t>> rows;
    uint32_t n = p.At(stts, 12);
    for (uint32_t i = 0; i < n; ++i)
        rows.emplace_back(p.At(stts, 16 + 8 * i), p.At(stts, 20 + 8 * i));
    return rows;
}

class Mp4Packer : public ::testing::Test {
protected:
    void OpenWithVideo(Mp4::CMP4MFPacker& packer, const std::string& path, double interval = 0) {
        ASSERT_EQ(packer.Open(path.c_str()), 0);
        auto v = Video(2, interval);
        ASSERT_EQ(packer.SetVideoParam(&v), 0);
        ASSERT_EQ(packer.AddMovieHeaderBoxes(0, 0, 0, 0, 0), 0);
    }
};

TEST_F(Mp4Packer, StartsOfTwoSamplesGiveEqualDeltas) {
    const std::string path = Path("two.mp4");
    Mp4::CMP4MFPacker packer(0, nullptr, 0, 0, 2);
    OpenWithVideo(packer, path);
    const Clip& c = H264();
    ASSERT_EQ(packer.WriteVideoSample(c.Unit(0), c.Size(0), 1, 0, 0), 0);
    ASSERT_EQ(packer.WriteVideoSample(c.Unit(1), c.Size(1), 0, 400000, 400000), 0);
    ASSERT_EQ(packer.Close(), 0);
    Parsed p = Parse(path);
    ASSERT_TRUE(p.clean);
    const Box* stbl = p("moov/trak/mdia/minf/stbl");
    ASSERT_NE(stbl, nullptr);
    EXPECT_EQ(Stts(p, Find(stbl->children, "stts")),
              (std::vector<std::pair<uint32_t, uint32_t>>{{2, 3600}}));
    // The packer decides sync from the units: the IDR unit only.
    const Box* stss = Find(stbl->children, "stss");
    ASSERT_NE(stss, nullptr);
    EXPECT_EQ(p.At(stss, 12), 1u);
    EXPECT_EQ(p.At(stss, 16), 1u);
    // The picture size comes from the SPS; the media duration is both.
    const Box* mdhd = p("moov/trak/mdia/mdhd");
    EXPECT_EQ(p.At(mdhd, 20), 90000u);
    EXPECT_EQ(p.At(mdhd, 24), 7200u);
    const Box* mvhd = p("moov/mvhd");
    EXPECT_EQ(p.At(mvhd, 20), 90000u);
    EXPECT_EQ(p.At(mvhd, 24), 7200u);
    const Box* tkhd = p("moov/trak/tkhd");
    EXPECT_EQ(p.At(tkhd, 28), 7200u);
    EXPECT_EQ(p.At(tkhd, 84), 640u << 16);
    EXPECT_EQ(p.At(tkhd, 88), 360u << 16);
}

TEST_F(Mp4Packer, ALonePictureLastsOneFrame) {
    // A recording a card fault cut after its first picture: readers leave
    // out a picture of no length. Without a frame interval, one of 25 fps.
    for (double interval : {0.0, 1000.0 / 30}) {
        SCOPED_TRACE(interval);
        const double seconds = (interval > 0 ? interval : 40.0) / 1000;
        const std::string path = Path("lone.mp4");
        Mp4::CMP4MFPacker packer(0, nullptr, 0, 0, 2);
        OpenWithVideo(packer, path, interval);
        const Clip& c = H264();
        ASSERT_EQ(packer.WriteVideoSample(c.Unit(0), c.Size(0), 1, 0, 0), 0);
        ASSERT_EQ(packer.Close(), 0);
        Parsed p = Parse(path);
        ASSERT_TRUE(p.clean);
        const Box* mdhd = p("moov/trak/mdia/mdhd");
        const double timescale = p.At(mdhd, 20);
        const auto stts = Stts(p, p("moov/trak/mdia/minf/stbl/stts"));
        ASSERT_EQ(stts.size(), 1u);
        EXPECT_EQ(stts[0].first, 1u);
        EXPECT_NEAR(stts[0].second / timescale, seconds, 1e-4);
        EXPECT_NEAR(p.At(mdhd, 24) / timescale, seconds, 1e-4);
        EXPECT_NEAR(p.At(p("moov/mvhd"), 24) / double(p.At(p("moov/mvhd"), 20)), seconds, 1e-4);
        EXPECT_EQ(p.At(p("moov/trak/tkhd"), 28), p.At(p("moov/mvhd"), 24));
    }
}

TEST_F(Mp4Packer, CarryKeepsDeltasFromDrifting) {
    const std::string path = Path("carry.mp4");
    Mp4::CMP4MFPacker packer(0, nullptr, 0, 0, 2);
    OpenWithVideo(packer, path, 1000.0 / 30);
    const Clip& c = H264();
    const int n = 40;
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(packer.WriteVideoSample(c.Unit(i), c.Size(i), 0, i * 333333.0, i * 333333.0), 0);
    ASSERT_EQ(packer.Close(), 0);
    Parsed p = Parse(path);
    EXPECT_EQ(p.At(p("moov/trak/mdia/mdhd"), 20), 30000u);
    auto rows = Stts(p, p("moov/trak/mdia/minf/stbl/stts"));
    uint64_t sum = 0, count = 0;
    bool some999 = false;
    for (auto [k, d] : rows) {
        EXPECT_TRUE(d == 1000 || d == 999) << d;
        some999 = some999 || d == 999;
        // Up to each row's end the total stays within half a tick.
        for (uint32_t j = 0; j < k && count < n - 1; ++j) {
            sum += d;
            ++count;
            EXPECT_LE(std::abs(double(sum) - count * 999.999), 0.5);
        }
    }
    EXPECT_TRUE(some999);
}

TEST_F(Mp4Packer, CompositionOffsetsAndBackwardDecodeTimes) {
    const std::string path = Path("offsets.mp4");
    Mp4::CMP4MFPacker packer(0, nullptr, 0, 0, 2);
    OpenWithVideo(packer, path);
    const Clip& c = H264();
    // (presentation, decode) in 100 ns; 400000 is 3600 ticks. The fourth
    // sample is presented before it is decoded; the third is decoded 7200
    // ticks before the second.
    const double times[][2] = {{400000, 0},        {1600000, 1200000}, {800000, 400000},
                               {400000, 800000},   {2000000, 1600000}, {2400000, 2000000}};
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(packer.WriteVideoSample(c.Unit(i), c.Size(i), 0, times[i][0], times[i][1]), 0);
    ASSERT_EQ(packer.Close(), 0);
    Parsed p = Parse(path);
    const Box* ctts = p("moov/trak/mdia/minf/stbl/ctts");
    ASSERT_NE(ctts, nullptr);
    ASSERT_EQ(p.At(ctts, 12), 6u);
    std::vector<uint32_t> offsets;
    for (int i = 0; i < 6; ++i) offsets.push_back(p.At(ctts, 20 + 8 * i));
    EXPECT_EQ(offsets, (std::vector<uint32_t>{3600, 3600, 3600, 0, 3600, 3600}));
    // The step back gives deltas of 1 (0 counts as 1) until the carry has
    // made it up; the last sample gets the average.
    auto rows = Stts(p, p("moov/trak/mdia/minf/stbl/stts"));
    std::vector<uint32_t> deltas;
    for (auto [k, d] : rows)
        for (uint32_t j = 0; j < k; ++j) deltas.push_back(d);
    EXPECT_EQ(deltas, (std::vector<uint32_t>{10800, 1, 1, 3600, 3600, 3600}));
}

TEST_F(Mp4Packer, ParameterSetsMoveIntoTheConfiguration) {
    const Clip& c = H264();
    ASSERT_TRUE(c.units.at(0).key);
    for (uint32_t flags : {2u, 0x82u}) {
        SCOPED_TRACE(flags);
        const std::string path = Path("sets.mp4");
        Mp4::CMP4MFPacker packer(0, nullptr, 0, 0, flags);
        OpenWithVideo(packer, path);
        // The fixture's IDR unit: AUD, SPS, PPS, SEI, IDR slice.
        ASSERT_EQ(packer.WriteVideoSample(c.Unit(0), c.Size(0), 1, 0, 0), 0);
        ASSERT_EQ(packer.WriteVideoSample(c.Unit(1), c.Size(1), 0, 400000, 400000), 0);
        ASSERT_EQ(packer.Close(), 0);
        Parsed p = Parse(path);
        const Box* mdat = p("mdat");
        ASSERT_NE(mdat, nullptr);
        std::vector<int> types;
        uint64_t at = mdat->offset + 16;
        uint32_t first = U32(p.data, p("moov/trak/mdia/minf/stbl/stsz")->offset + 20);
        for (uint64_t end = at + first; at < end;) {
            uint32_t n = U32(p.data, at);
            types.push_back(uint8_t(p.data[at + 4]) & 31);
            at += 4 + n;
        }
        if (flags & 0x80) {
            EXPECT_EQ(types, (std::vector<int>{5}));
        } else {
            EXPECT_EQ(types, (std::vector<int>{9, 6, 5}));
        }
        const Box* stss = p("moov/trak/mdia/minf/stbl/stss");
        ASSERT_NE(stss, nullptr);
        EXPECT_EQ(p.At(stss, 12), 1u);
    }
}

TEST_F(Mp4Packer, AdtsHeadersAreStripped) {
    const std::string path = Path("aac.mp4");
    std::string aac = TestSupport::MediaFixtureData("audio_16k.aac");
    ASSERT_GT(aac.size(), 1000u);
    Mp4::CMP4MFPacker packer(0, nullptr, 0, 0, 2);
    ASSERT_EQ(packer.Open(path.c_str()), 0);
    auto a = Audio(4, 16000, 1);
    ASSERT_EQ(packer.SetAudioParam(&a), 0);
    ASSERT_EQ(packer.AddMovieHeaderBoxes(0, 0, 0, 0, 0), 0);
    std::vector<uint32_t> sizes;
    size_t at = 0;
    for (int i = 0; i < 10; ++i) {
        auto* f = reinterpret_cast<const uint8_t*>(aac.data() + at);
        uint32_t n = ((f[3] & 3u) << 11) | (uint32_t(f[4]) << 3) | (f[5] >> 5);
        ASSERT_EQ(packer.WriteAudioSample(f, static_cast<int>(n), i * 640000.0), 0);
        sizes.push_back(n - 7);
        at += n;
    }
    ASSERT_EQ(packer.Close(), 0);
    Parsed p = Parse(path);
    ASSERT_TRUE(p.clean);
    const Box* stsz = p("moov/trak/mdia/minf/stbl/stsz");
    ASSERT_EQ(p.At(stsz, 16), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p.At(stsz, 20 + 4 * i), sizes[i]);
    // No sync table, no composition offsets for sound.
    EXPECT_EQ(p("moov/trak/mdia/minf/stbl/stss"), nullptr);
    EXPECT_EQ(p("moov/trak/mdia/minf/stbl/ctts"), nullptr);
    const Box* stsd = p("moov/trak/mdia/minf/stbl/stsd");
    EXPECT_NE(p.data.find(std::string("\x05\x80\x80\x80\x02\x14\x08", 7), stsd->offset),
              std::string::npos);
}

TEST_F(Mp4Packer, OneChunkGetsCo64AndEmptyTrackIsValid) {
    const std::string path = Path("one.mp4");
    Mp4::CMP4MFPacker packer(0, nullptr, 0, 0, 0);
    ASSERT_EQ(packer.Open(path.c_str()), 0);
    auto a = Audio(19, 8000, 1);
    ASSERT_EQ(packer.SetAudioParam(&a), 0);
    auto v = Video();
    ASSERT_EQ(packer.SetVideoParam(&v), 0);
    ASSERT_EQ(packer.AddMovieHeaderBoxes(0, 0, 0, 0, 0), 0);
    std::string alaw(320, '\x55');
    ASSERT_EQ(packer.WriteAudioSample(reinterpret_cast<const uint8_t*>(alaw.data()), 320, 0), 0);
    // Without a sample the video track has no configuration: Close fails
    // at its sample entry but still ends the file.
    EXPECT_EQ(packer.Close(), -43);

    const std::string path2 = Path("one2.mp4");
    Mp4::CMP4MFPacker sound(0, nullptr, 0, 0, 0);
    ASSERT_EQ(sound.Open(path2.c_str()), 0);
    ASSERT_EQ(sound.SetAudioParam(&a), 0);
    ASSERT_EQ(sound.AddMovieHeaderBoxes(0, 0, 0, 0, 0), 0);
    ASSERT_EQ(sound.WriteAudioSample(reinterpret_cast<const uint8_t*>(alaw.data()), 320, 0), 0);
    ASSERT_EQ(sound.Close(), 0);
    Parsed p = Parse(path2);
    EXPECT_TRUE(p.clean);
    const Box* stbl = p("moov/trak/mdia/minf/stbl");
    ASSERT_NE(stbl, nullptr);
    EXPECT_EQ(Mp4Test::Types(stbl->children),
              (std::vector<std::string>{"stsd", "stts", "stsz", "stsc", "co64"}));
    const Box* co64 = Find(stbl->children, "co64");
    EXPECT_EQ(co64->size, 24u);
    EXPECT_EQ(Mp4Test::U64(p.data, co64->offset + 16), p("mdat")->offset + 16);
    // A-law: one sample per byte.
    const Box* stsz = Find(stbl->children, "stsz");
    EXPECT_EQ(p.At(stsz, 12), 1u);
    EXPECT_EQ(p.At(stsz, 16), 320u);

    const std::string path3 = Path("empty-track.mp4");
    Mp4::CMP4MFPacker empty(0, nullptr, 0, 0, 0);
    ASSERT_EQ(empty.Open(path3.c_str()), 0);
    ASSERT_EQ(empty.SetAudioParam(&a), 0);
    ASSERT_EQ(empty.AddMovieHeaderBoxes(0, 0, 0, 0, 0), 0);
    ASSERT_EQ(empty.Close(), 0);
    Parsed e = Parse(path3);
    EXPECT_TRUE(e.clean);
    const Box* estsz = e("moov/trak/mdia/minf/stbl/stsz");
    EXPECT_EQ(estsz->size, 20u);
    EXPECT_EQ(e.At(estsz, 12), 0u);
    EXPECT_EQ(e.At(estsz, 16), 0u);
    EXPECT_EQ(Stts(e, e("moov/trak/mdia/minf/stbl/stts")),
              (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}}));
    EXPECT_EQ(e("moov/trak/mdia/minf/stbl/stco")->size, 16u);
    // No chunk row without a chunk: readers refuse a file with one.
    EXPECT_EQ(e("moov/trak/mdia/minf/stbl/stsc")->size, 16u);
}

TEST_F(Mp4Packer, ReservedRoomLayout) {
    const Clip& c = H264();
    struct Row {
        const char* name;
        int64_t estimateMs;  // 0: not called
        bool fits;
    };
    const Row rows[] = {{"default room", 0, true},
                        {"estimated room", 60000, true},
                        {"room too small", 1, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = Path("room.mp4");
        Mp4::CMP4MFPacker packer(0, nullptr, 0, 0, 2);
        auto v = Video();
        if (row.estimateMs) packer.EstimateMovieSize(row.estimateMs, 1, &v, 0, nullptr);
        OpenWithVideo(packer, path);
        for (int i = 0; i < 30; ++i)
            ASSERT_EQ(packer.WriteVideoSample(c.Unit(i), c.Size(i), 0, i * 400000.0,
                                              i * 400000.0), 0);
        ASSERT_EQ(packer.Close(), 0);
        const uint32_t room = packer.ReservedSize();
        if (!row.estimateMs) {
            EXPECT_EQ(room, 20971520u);
        }
        // No frame interval: 16.67 ms a frame.
        if (row.estimateMs == 60000) {
            EXPECT_EQ(room, 3599u * 28 + 3599 * 4 / 30 + 512);
        }
        Parsed p = Parse(path);
        ASSERT_TRUE(p.clean);
        const Box* ftyp = p("ftyp");
        if (row.fits) {
            EXPECT_EQ(Mp4Test::Types(p.boxes),
                      (std::vector<std::string>{"ftyp", "moov", "free", "mdat"}));
            EXPECT_EQ(p("free")->size, room - p("moov")->size);
        } else {
            EXPECT_EQ(Mp4Test::Types(p.boxes),
                      (std::vector<std::string>{"ftyp", "free", "mdat", "moov"}));
            EXPECT_EQ(p("free")->size, room);
        }
        EXPECT_EQ(p("mdat")->offset, ftyp->size + room);
        // Chunk offsets point into the media data.
        const Box* stco = p("moov/trak/mdia/minf/stbl/stco");
        ASSERT_NE(stco, nullptr);
        EXPECT_EQ(p.At(stco, 16), p("mdat")->offset + 16);
    }
}

// While samples still come, each checkpoint leaves the file readable as it
// stands: one movie box of the samples so far, the rest of the room "free",
// the media data reaching the file's end; and samples go on behind it.
TEST_F(Mp4Packer, CheckpointsLeaveOneWholeMovieBox) {
    const Clip& c = H264();
    const std::string path = Path("checkpoint.mp4");
    Mp4::CMP4MFPacker packer(0, nullptr, 0, 0, 2);
    auto v = Video();
    packer.EstimateMovieSize(60000, 1, &v, 0, nullptr);
    packer.ReserveCheckpointRoom();
    const uint32_t slot = (packer.ReservedSize() - 8) / 3;
    OpenWithVideo(packer, path);
    int written = 0;
    // Four checkpoints: the three slots in turn, older boxes left behind.
    for (int checkpoint = 1; checkpoint <= 4; ++checkpoint) {
        SCOPED_TRACE(checkpoint);
        for (int i = 0; i < 7; ++i, ++written)
            ASSERT_EQ(packer.WriteVideoSample(c.Unit(written), c.Size(written), 0, written * 400000.0,
                                              written * 400000.0), 0);
        ASSERT_EQ(packer.Checkpoint(), 0);
        EXPECT_EQ(packer.CheckpointCount(), checkpoint);
        Parsed p = Parse(path);
        ASSERT_TRUE(p.clean);
        ASSERT_EQ(Mp4Test::Types(p.boxes), (std::vector<std::string>{"ftyp", "free", "moov", "free", "mdat"}));
        EXPECT_EQ(p.boxes[1].size, 8u + (checkpoint - 1) % 3 * slot);
        EXPECT_EQ(p("mdat")->offset, p("ftyp")->size + packer.ReservedSize());
        EXPECT_EQ(p("mdat")->offset + p("mdat")->size, p.data.size());
        EXPECT_EQ(p.At(p("moov/trak/mdia/minf/stbl/stsz"), 16), static_cast<uint32_t>(written));
        EXPECT_EQ(p.At(p("moov/trak/mdia/minf/stbl/stco"), 16), p("mdat")->offset + 16);
    }
    for (int i = 0; i < 5; ++i, ++written)
        ASSERT_EQ(packer.WriteVideoSample(c.Unit(written), c.Size(written), 0, written * 400000.0,
                                          written * 400000.0), 0);
    ASSERT_EQ(packer.Close(), 0);
    Parsed p = Parse(path);
    ASSERT_TRUE(p.clean);
    EXPECT_EQ(p.At(p("moov/trak/mdia/minf/stbl/stsz"), 16), static_cast<uint32_t>(written));
    EXPECT_EQ(p("mdat")->offset + p("mdat")->size, p.data.size());
}

TEST_F(Mp4Packer, MediaDataBeyondTheLargeLimit) {
    Mp4::CLargeFileLimit limit;
    limit.bytes = 1 << 20;
    Base::TestSeam<Mp4::CLargeFileLimit> seam(limit);
    const Clip& c = H264();
    const std::string path = Path("large.mp4");
    Mp4::CMP4MFPacker packer(0, nullptr, 0, 0, 0);
    OpenWithVideo(packer, path);
    size_t bytes = 0;
    int n = 0;
    for (; bytes < (1u << 20) + 200000; ++n) {
        ASSERT_EQ(packer.WriteVideoSample(c.Unit(n), c.Size(n), 0, n * 400000.0, n * 400000.0), 0);
        bytes += c.units[n].size;
    }
    ASSERT_EQ(packer.Close(), 0);
    Parsed p = Parse(path);
    ASSERT_TRUE(p.clean);
    const Box* mdat = p("mdat");
    EXPECT_EQ(U32(p.data, mdat->offset), 1u);
    EXPECT_EQ(mdat->header, 16u);
    const Box* co64 = p("moov/trak/mdia/minf/stbl/co64");
    ASSERT_NE(co64, nullptr);
    EXPECT_EQ(p.At(co64, 12), static_cast<uint32_t>(n));
    const Box* stsz = p("moov/trak/mdia/minf/stbl/stsz");
    EXPECT_EQ(Mp4Test::U64(p.data, co64->offset + 16 + 8 * (n - 1)) + p.At(stsz, 20 + 4 * (n - 1)),
              mdat->offset + mdat->size);
}

TEST_F(Mp4Packer, EmptyFileAndUserData) {
    const std::string path = Path("empty.mp4");
    Mp4::CMP4MFPacker packer(0, nullptr, 0, 0, 0);
    ASSERT_EQ(packer.Open(path.c_str()), 0);
    ASSERT_EQ(packer.AddMovieHeaderBoxes(0, 0, 0, 0, 0), 0);
    const uint8_t blob[5] = {'p', 'e', 'l', 'u', 'x'};
    ASSERT_EQ(packer.SetUserData(blob, 5), 0);
    ASSERT_EQ(packer.Close(), 0);
    Parsed p = Parse(path);
    ASSERT_TRUE(p.clean);
    EXPECT_EQ(Mp4Test::Types(p.boxes),
              (std::vector<std::string>{"ftyp", "mdat", "moov", "udta"}));
    EXPECT_EQ(p("mdat")->size, 8u);
    EXPECT_EQ(Mp4Test::Types(p("moov")->children), (std::vector<std::string>{"mvhd"}));
    EXPECT_EQ(p("moov/mvhd")->size, 108u);
    EXPECT_EQ(p.At(p("moov/mvhd"), 20), 90000u);
    EXPECT_EQ(p("udta")->size, 27u);
    EXPECT_EQ(p.data.substr(p.data.size() - 5), "pelux");
}

TEST_F(Mp4Packer, MovieBoxOrderWithOneVideoTrack) {
    const Clip& c = H264();
    const std::string path = Path("order.mp4");
    Mp4::CMP4MFPacker packer(0, nullptr, 0, 0, 2);
    OpenWithVideo(packer, path);
    ASSERT_EQ(packer.WriteVideoSample(c.Unit(0), c.Size(0), 0, 0, 0), 0);
    ASSERT_EQ(packer.Close(), 0);
    Parsed p = Parse(path);
    ASSERT_TRUE(p.clean);
    using V = std::vector<std::string>;
    EXPECT_EQ(Mp4Test::Types(p("moov")->children), (V{"mvhd", "trak"}));
    EXPECT_EQ(Mp4Test::Types(p("moov/trak")->children), (V{"tkhd", "edts", "mdia"}));
    EXPECT_EQ(Mp4Test::Types(p("moov/trak/mdia")->children), (V{"mdhd", "hdlr", "minf"}));
    EXPECT_EQ(Mp4Test::Types(p("moov/trak/mdia/minf")->children), (V{"vmhd", "dinf", "stbl"}));
    EXPECT_EQ(Mp4Test::Types(p("moov/trak/mdia/minf/stbl")->children),
              (V{"stsd", "stts", "ctts", "stss", "stsz", "stsc", "co64"}));
}

TEST_F(Mp4Packer, OperationChecks) {
    const uint8_t byte = 0;
    Mp4::CMP4MFPacker packer(0, nullptr, 0, 0, 2);
    EXPECT_STREQ(Mp4::CMP4MFPacker::GetVersion(), "1.0.0.8301");
    EXPECT_EQ(packer.Close(), -1);
    EXPECT_EQ(packer.Open(nullptr), -6);
    EXPECT_EQ(packer.Open("/no/such/folder/x.mp4"), -4);
    EXPECT_EQ(packer.SetPrivateData(nullptr), -6);
    EXPECT_EQ(packer.WriteAudioSample(&byte, 1, 0), -15);
    EXPECT_EQ(packer.WriteVideoSample(&byte, 1, 0, 0, 0), -15);
    EXPECT_EQ(packer.SetExplicitDurations(1), -15);
    EXPECT_EQ(packer.SetUserData(nullptr, 3), -6);
    EXPECT_EQ(packer.SetUserData2(&byte, 0), -6);

    const std::string path = Path("ops.mp4");
    ASSERT_EQ(packer.Open(path.c_str()), 0);
    auto badVideo = Video(99);
    EXPECT_EQ(packer.SetVideoParam(&badVideo), -6);
    EXPECT_EQ(packer.SetVideoParam(nullptr), -6);
    auto mulaw = Audio(7, 8000, 1);
    EXPECT_EQ(packer.SetAudioParam(&mulaw), -6);
    auto a = Audio(4, 16000, 1);
    ASSERT_EQ(packer.SetAudioParam(&a), 0);
    EXPECT_EQ(packer.SetAudioParam(&a), -6);  // one sound track per file
    auto v = Video();
    ASSERT_EQ(packer.SetVideoParam(&v), 0);
    EXPECT_EQ(packer.SetVideoParam(&v), -6);
    EXPECT_EQ(packer.WriteAudioSample(&byte, 0, 0), -6);
    EXPECT_EQ(packer.WriteVideoSample(nullptr, 5, 0, 0, 0), -6);
    // A unit without a start code cannot be split.
    const uint8_t junk[] = {0x65, 1, 2, 3};
    EXPECT_EQ(packer.WriteVideoSample(junk, 4, 0, 0, 0), -9);
    // Maker boxes without what they are built from.
    EXPECT_EQ(packer.AddSanyoUserData(0, 0, 0, 0), 0);  // no first blob: nothing
    EXPECT_EQ(packer.AddMovieHeaderBoxes(0, 640, 360, 25, 1), -6);  // kind 0 needs the first blob
    EXPECT_EQ(packer.AddSdProfile(1, nullptr), -6);
    EXPECT_EQ(packer.AddSdProfile(0, nullptr), 0);
    EXPECT_EQ(packer.CloseFile(), 0);

    // Without its movie header the movie box has nowhere for the durations.
    Mp4::CMP4MFPacker headless(0, nullptr, 0, 0, 0);
    ASSERT_EQ(headless.Open(Path("headless.mp4").c_str()), 0);
    EXPECT_EQ(headless.Close(), -13);
    EXPECT_EQ(headless.Close(), -1);
}

TEST_F(Mp4Packer, EstimateMovieSize) {
    struct Row {
        const char* name;
        int64_t ms;
        bool video;
        int audioCodec;
        int rate, dataRate;
        uint32_t want;
    };
    // frames = duration / interval: 60000 / 40 = 1500.
    const Row rows[] = {
        {"video 40 ms", 60000, true, 0, 0, 0, 1500 * 28 + 1500 * 4 / 30 + 512},
        {"video no interval", 1000, true, 0, 0, 0, 59 * 28 + 59 * 4 / 30 + 512},
        {"aac 16k", 64000, false, 4, 16000, 0, 1000 * 20 + 480},
        {"alaw", 10000, false, 19, 8000, 64000, 80 * 20 + 476},
        {"alaw no rate", 10000, false, 19, 8000, 0, 240 * 20 + 476},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Mp4::CMP4MFPacker packer(0, nullptr, 0, 0, 2);
        auto v = Video(2, row.video && row.ms == 60000 ? 40 : 0);
        auto a = Audio(row.audioCodec, row.rate, 1);
        a.dataRate = row.dataRate;
        packer.EstimateMovieSize(row.ms, row.video, &v, row.audioCodec != 0, &a);
        EXPECT_EQ(packer.ReservedSize(), row.want);
    }
}

}  // namespace
