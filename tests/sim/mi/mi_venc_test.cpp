// The simulated encoders, checked by ffprobe and ffmpeg: two seconds per
// codec from the live encoder and from the replay of a pre-encoded file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "sim/mi/sim_controls.h"
#include "src/cg/board/clock.h"
#include "tests/sim/mi/mi_fixture.h"
#include "tests/support/test_board.h"

namespace {

struct Picture {
    std::vector<uint8_t> data;
    uint64_t pts = 0;
    bool key = false;
    MI_U32 seq = 0;
};

std::string RunPeer(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// Takes `count` pictures, moving the manual clock on by one frame interval
// after each.
std::vector<Picture> Collect(int chn, int count, int64_t intervalUs) {
    std::vector<Picture> out;
    MI_S32 fd = MI_VENC_GetFd(chn);
    EXPECT_GE(fd, 0);
    for (int i = 0; i < count; ++i) {
        if (!MiTest::Readable(fd, 20000)) {
            ADD_FAILURE() << "no picture " << i;
            break;
        }
        MI_VENC_Pack_t pack;
        MI_VENC_Stream_t stream{};
        stream.pstPack = &pack;
        stream.u32PackCount = 1;
        if (MI_VENC_GetStream(chn, &stream, 0) != MI_SUCCESS) {
            ADD_FAILURE() << "GetStream failed at " << i;
            break;
        }
        Picture pic;
        pic.data.assign(pack.pu8Addr + pack.u32Offset, pack.pu8Addr + pack.u32Len);
        pic.pts = pack.u64PTS;
        pic.seq = stream.u32Seq;
        pic.key = stream.stH264Info.eRefType == E_MI_VENC_REF_IDR;
        EXPECT_EQ(MI_SUCCESS, MI_VENC_ReleaseStream(chn, &stream));
        out.push_back(std::move(pic));
        Board::Clock::Advance(intervalUs);
    }
    EXPECT_EQ(MI_SUCCESS, MI_VENC_CloseFd(chn));
    return out;
}

void Put32(std::ofstream& out, uint32_t v) {
    char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.write(b, 4);
}

// An IVF file: the simplest container that carries our time stamps to the
// peer (time base 1/1000000).
void WriteIvf(const std::string& path, const char* fourcc, int w, int h, const std::vector<Picture>& pics) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write("DKIF", 4);
    char head[4] = {0, 0, 32, 0};
    out.write(head, 4);
    out.write(fourcc, 4);
    char size[4] = {char(w), char(w >> 8), char(h), char(h >> 8)};
    out.write(size, 4);
    Put32(out, 1000000);
    Put32(out, 1);
    Put32(out, static_cast<uint32_t>(pics.size()));
    Put32(out, 0);
    for (const Picture& p : pics) {
        Put32(out, static_cast<uint32_t>(p.data.size()));
        Put32(out, static_cast<uint32_t>(p.pts));
        Put32(out, static_cast<uint32_t>(p.pts >> 32));
        out.write(reinterpret_cast<const char*>(p.data.data()), static_cast<std::streamsize>(p.data.size()));
    }
}

uint32_t Crc32Mpeg(const uint8_t* d, size_t n) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint32_t>(d[i]) << 24;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

// An MPEG transport stream with one video stream (PID 0x100): the H.264
// and H.265 pictures with our time stamps (90 kHz) for the peer.
void WriteTransportStream(const std::string& path, bool hevc, const std::vector<Picture>& pics) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    uint8_t cc[0x2000] = {};
    auto packet = [&](int pid, bool start, const uint8_t* payload, size_t n, bool key, uint64_t pcr, bool withPcr) {
        uint8_t p[188];
        std::memset(p, 0xFF, sizeof(p));
        p[0] = 0x47;
        p[1] = static_cast<uint8_t>((start ? 0x40 : 0) | (pid >> 8));
        p[2] = static_cast<uint8_t>(pid);
        size_t room = 184, pos = 4;
        bool adapt = withPcr || key || n < 184;
        size_t afLen = 0;
        if (adapt) {
            afLen = 1 + (withPcr ? 6 : 0);
            if (n + afLen + 1 < 184) afLen = 183 - n;  // stuffing fills the packet
            p[4] = static_cast<uint8_t>(afLen);
            if (afLen > 0) {
                p[5] = static_cast<uint8_t>((key ? 0x40 : 0) | (withPcr ? 0x10 : 0));
                if (withPcr) {
                    uint64_t base = pcr;
                    p[6] = static_cast<uint8_t>(base >> 25);
                    p[7] = static_cast<uint8_t>(base >> 17);
                    p[8] = static_cast<uint8_t>(base >> 9);
                    p[9] = static_cast<uint8_t>(base >> 1);
                    p[10] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E);
                    p[11] = 0;
                }
            }
            pos = 5 + afLen;
            room = 188 - pos;
        }
        p[3] = static_cast<uint8_t>((adapt ? 0x30 : 0x10) | (cc[pid]++ & 0x0F));
        size_t take = std::min(room, n);
        std::memcpy(p + pos, payload, take);
        out.write(reinterpret_cast<const char*>(p), 188);
        return take;
    };
    auto section = [&](int pid, std::vector<uint8_t> body) {
        std::vector<uint8_t> sec = {0};  // pointer field
        sec.insert(sec.end(), body.begin(), body.end());
        uint32_t crc = Crc32Mpeg(sec.data() + 1, sec.size() - 1);
        for (int i = 3; i >= 0; --i) sec.push_back(static_cast<uint8_t>(crc >> (8 * i)));
        packet(pid, true, sec.data(), sec.size(), false, 0, false);
    };
    section(0, {0x00, 0xB0, 13, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00});
    section(0x1000, {0x02, 0xB0, 18, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x00, 0xF0, 0x00,
                     static_cast<uint8_t>(hevc ? 0x24 : 0x1B), 0xE1, 0x00, 0xF0, 0x00});
    for (const Picture& pic : pics) {
        uint64_t pts = pic.pts * 9 / 100;  // microseconds to 90 kHz
        std::vector<uint8_t> pes = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5,
                                    static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)),
                                    static_cast<uint8_t>(pts >> 22),
                                    static_cast<uint8_t>(0x01 | ((pts >> 14) & 0xFE)),
                                    static_cast<uint8_t>(pts >> 7),
                                    static_cast<uint8_t>(0x01 | ((pts << 1) & 0xFE))};
        pes.insert(pes.end(), pic.data.begin(), pic.data.end());
        size_t done = 0;
        bool first = true;
        while (done < pes.size()) {
            done += packet(0x100, first, pes.data() + done, pes.size() - done, first && pic.key, pts, first);
            first = false;
        }
    }
}

// Drops every parameter set after the first picture, so that the replay
// has to put them back in front of later IDR pictures.
void StripLaterParameterSets(const std::string& path, bool hevc) {
    std::ifstream in(path, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= d.size(); ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) starts.push_back(i);
    }
    std::string out;
    bool sliceSeen = false;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t b = starts[k], e = k + 1 < starts.size() ? starts[k + 1] : d.size();
        if (e > b && k + 1 < starts.size() && d[e - 1] == 0) --e;  // leading zero of a 4-byte start code
        uint8_t h = static_cast<uint8_t>(d[b + 3]);
        int type = hevc ? (h >> 1) & 0x3f : h & 0x1f;
        bool param = hevc ? (type >= 32 && type <= 34) : (type == 7 || type == 8);
        bool slice = hevc ? type < 32 : (type >= 1 && type <= 5);
        if (!(param && sliceSeen)) out += std::string(1, '\0') + d.substr(b, e - b);
        sliceSeen = sliceSeen || slice;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << out;
}

struct Case {
    const char* name;
    MI_VENC_ModType_e type;
    const char* probeCodec;
    int fps;
    int gop;  // frames between IDR pictures
    bool replay;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MiVencTwoSeconds : public ::testing::TestWithParam<Case> {};

TEST_P(MiVencTwoSeconds, PeerConfirmsCodecSizeGopParameterSetsAndTimeStamps) {
    const Case& c = GetParam();
    const int w = 320, h = 180, frames = 2 * c.fps;
    const bool jpeg = c.type == E_MI_VENC_MODTYPE_JPEGE, hevc = c.type == E_MI_VENC_MODTYPE_H265E;
    if (c.replay) {
        std::string clip = TestSupport::BoardFile("/sim/media/clip");
        std::string codec = jpeg ? "-c:v mjpeg -f mjpeg"
                            : hevc ? "-c:v libx265 -preset ultrafast -x265-params "
                                     "keyint=25:min-keyint=25:scenecut=0:open-gop=0:bframes=0:log-level=error -f hevc"
                                   : "-c:v libx264 -preset ultrafast -g 25 -bf 0 -f h264";
        std::system(("mkdir -p " + TestSupport::BoardFile("/sim/media") + " && ffmpeg -v error -y -f lavfi -i "
                     "testsrc=size=320x180:rate=" + std::to_string(c.fps) + " -t 2 " + codec + " " + clip)
                        .c_str());
        if (!jpeg) StripLaterParameterSets(clip, hevc);
        // H.265 takes the clip of its size over the codec's (missing) clip.
        TestSupport::ReplaceBoardFile(SimMi::kEncoderControl,
                             hevc ? "backend = replay\nreplay.h265 = /sim/media/missing\n"
                                    "replay.h265.320x180 = /sim/media/clip\n"
                                  : std::string("backend = replay\nreplay.") + (jpeg ? "jpeg" : "h264") +
                                        " = /sim/media/clip\n");
    }
    Board::Clock::ManualScope clock;
    MiTest::StartCapture(1, w, h);
    MiTest::StartEncoder(0, c.type, w, h, c.fps, c.gop);
    ASSERT_MI_OK(MI_VENC_StartRecvPic(0));
    std::vector<Picture> pics = Collect(0, frames, 1000000 / c.fps);
    ASSERT_MI_OK(MI_VENC_StopRecvPic(0));
    ASSERT_MI_OK(MI_SYS_Exit());
    ASSERT_EQ(static_cast<size_t>(frames), pics.size());
    if (c.replay) {
        // The pictures are the clip's own (slices and all), not a live encoding.
        std::ifstream in(TestSupport::BoardFile("/sim/media/clip"), std::ios::binary);
        std::string clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (int i : {1, frames / 2 + 1}) {
            std::string pic(pics[i].data.begin(), pics[i].data.end());
            EXPECT_NE(std::string::npos, clip.find(pic.substr(pic.size() / 2))) << "picture " << i;
        }
    }

    std::string file = TestSupport::BoardFile(jpeg ? "/tmp/out.ivf" : "/tmp/out.ts");
    if (jpeg) {
        WriteIvf(file, "MJPG", w, h, pics);
    } else {
        WriteTransportStream(file, hevc, pics);
    }
    std::vector<std::string> streams =
        Lines(RunPeer("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + file));
    ASSERT_FALSE(streams.empty());
    EXPECT_EQ(std::string(c.probeCodec) + ",320,180", streams.back());

    // Key pictures exactly at the GOP starts, and steady time stamps.
    std::vector<std::string> packets =
        Lines(RunPeer("ffprobe -v error -show_entries packet=pts_time,flags -of csv=p=0 " + file));
    ASSERT_EQ(static_cast<size_t>(frames), packets.size());
    double prev = -1;
    for (int i = 0; i < frames; ++i) {
        double pts = std::stod(packets[i]);
        bool key = packets[i].find(",K") != std::string::npos;
        EXPECT_EQ(jpeg || i % c.gop == 0, key) << "picture " << i;
        EXPECT_EQ(key, pics[i].key || jpeg) << "picture " << i;
        if (prev >= 0) {
            EXPECT_NEAR(1.0 / c.fps, pts - prev, 1e-6) << "picture " << i;
        }
        prev = pts;
    }

    // Every picture decodes, and there is no B picture.
    std::vector<std::string> types = Lines(RunPeer("ffprobe -v error -show_entries frame=pict_type -of default=nw=1:nk=1 " + file));
    ASSERT_EQ(static_cast<size_t>(frames), types.size());
    for (int i = 0; i < frames; ++i) EXPECT_EQ((jpeg || i % c.gop == 0) ? "I" : "P", types[i]) << "picture " << i;

    if (jpeg) return;
    // Parameter sets in band in front of every IDR picture.
    std::vector<std::string> trace =
        Lines(RunPeer("ffmpeg -v info -i " + file + " -c copy -bsf:v trace_headers -f null - 2>&1"));
    int keyPackets = 0;
    bool inKey = false;
    std::set<int> seen;
    auto finish = [&] {
        if (!inKey) return;
        ++keyPackets;
        for (int t : hevc ? std::vector<int>{32, 33, 34} : std::vector<int>{7, 8}) {
            EXPECT_TRUE(seen.count(t)) << "key packet " << keyPackets << " lacks NAL type " << t;
        }
    };
    for (const std::string& line : trace) {
        if (line.find("Packet:") != std::string::npos) {
            finish();
            inKey = line.find("key frame") != std::string::npos;
            seen.clear();
        } else if (line.find("nal_unit_type") != std::string::npos) {
            seen.insert(std::stoi(line.substr(line.rfind('=') + 1)));
        }
    }
    finish();
    EXPECT_EQ(frames / c.gop, keyPackets);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, MiVencTwoSeconds,
    ::testing::Values(Case{"LiveH264", E_MI_VENC_MODTYPE_H264E, "h264", 25, 25, false},
                      Case{"LiveH265", E_MI_VENC_MODTYPE_H265E, "hevc", 25, 25, false},
                      Case{"LiveJpeg", E_MI_VENC_MODTYPE_JPEGE, "mjpeg", 5, 1, false},
                      Case{"ReplayH264", E_MI_VENC_MODTYPE_H264E, "h264", 25, 25, true},
                      Case{"ReplayH265", E_MI_VENC_MODTYPE_H265E, "hevc", 25, 25, true},
                      Case{"ReplayJpeg", E_MI_VENC_MODTYPE_JPEGE, "mjpeg", 5, 1, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(MiVenc, PacksDescribeTheirNalUnitsAndIdrComesOnRequest) {
    Board::Clock::ManualScope clock;
    MiTest::StartCapture(1, 320, 180);
    MiTest::StartEncoder(0, E_MI_VENC_MODTYPE_H264E, 320, 180, 25, 100);
    ASSERT_MI_OK(MI_VENC_StartRecvPic(0));
    MI_S32 fd = MI_VENC_GetFd(0);
    ASSERT_GE(fd, 0);
    struct Seen {
        bool key;
        int type;
        std::vector<int> nals;
    };
    bool started = false;
    auto next = [&]() {
        if (started) Board::Clock::Advance(40000);  // time for the next picture
        started = true;
        Seen s{};
        EXPECT_TRUE(MiTest::Readable(fd, 20000));
        MI_VENC_Pack_t pack;
        MI_VENC_Stream_t stream{};
        stream.pstPack = &pack;
        stream.u32PackCount = 1;
        EXPECT_MI(MI_SUCCESS, MI_VENC_GetStream(0, &stream, 0));
        EXPECT_EQ(1u, stream.u32PackCount);
        EXPECT_TRUE(pack.bFrameEnd);
        s.key = stream.stH264Info.eRefType == E_MI_VENC_REF_IDR;
        s.type = pack.stDataType.eH264EType;
        uint32_t end = pack.u32Offset;
        for (MI_U32 i = 0; i < pack.u32DataNum; ++i) {
            EXPECT_EQ(end, pack.asackInfo[i].u32PackOffset);  // back to back, start codes included
            end += pack.asackInfo[i].u32PackLength;
            s.nals.push_back(pack.asackInfo[i].stPackType.eH264EType);
        }
        EXPECT_EQ(pack.u32Len, end);
        EXPECT_MI(MI_SUCCESS, MI_VENC_ReleaseStream(0, &stream));
        EXPECT_MI(MI_DEF_ERR(E_MI_MODULE_ID_VENC, MI_ERR_REASON_ILLEGAL_PARAM), MI_VENC_ReleaseStream(0, &stream));
        return s;
    };
    auto has = [](const std::vector<int>& v, int t) { return std::find(v.begin(), v.end(), t) != v.end(); };
    Seen first = next();
    EXPECT_TRUE(first.key);
    EXPECT_EQ(5, first.type);
    EXPECT_TRUE(has(first.nals, 7) && has(first.nals, 8) && has(first.nals, 5));
    for (int i = 0; i < 3; ++i) {
        Seen p = next();
        EXPECT_FALSE(p.key);
        EXPECT_EQ(1, p.type);
        EXPECT_FALSE(has(p.nals, 7));
    }
    ASSERT_MI_OK(MI_VENC_RequestIdr(0, TRUE));
    Seen forced = next();
    EXPECT_TRUE(forced.key);
    EXPECT_TRUE(has(forced.nals, 7) && has(forced.nals, 8) && has(forced.nals, 5));
    EXPECT_FALSE(next().key);
    ASSERT_MI_OK(MI_SYS_Exit());
}

TEST(MiVenc, WaitsOnTheClockSeamStallsOnRequestAndDropsWhenFull) {
    Board::Clock::ManualScope clock;
    MiTest::StartCapture(1, 320, 180);
    MiTest::StartEncoder(0, E_MI_VENC_MODTYPE_H264E, 320, 180, 25, 50);
    const MI_S32 empty = MI_DEF_ERR(E_MI_MODULE_ID_VENC, MI_ERR_REASON_BUF_EMPTY);
    MI_VENC_Pack_t pack;
    MI_VENC_Stream_t stream{};
    stream.pstPack = &pack;
    stream.u32PackCount = 1;

    // Not receiving: nothing comes, and a timed wait ends on seam time.
    EXPECT_MI(empty, MI_VENC_GetStream(0, &stream, 0));
    MI_S32 timed = MI_SUCCESS;
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        timed = MI_VENC_GetStream(0, &stream, 200);
        done = true;
    });
    while (!done) {
        Board::Clock::Advance(50000);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    waiter.join();
    EXPECT_MI(empty, timed);

    // A stalled encoder produces nothing however far time moves on.
    TestSupport::ReplaceBoardFile(SimMi::kEncoderControl, "stall = 0\n");
    MI_U32 dev = 0;
    MI_SYS_ChnPort_t port{E_MI_MODULE_ID_VENC, dev, 0, 0};
    ASSERT_MI_OK(MI_SYS_SetChnOutputPortDepth(&port, 3, 3));
    ASSERT_MI_OK(MI_VENC_StartRecvPic(0));
    MI_S32 fd = MI_VENC_GetFd(0);
    for (int i = 0; i < 10; ++i) Board::Clock::Advance(40000);
    EXPECT_FALSE(MiTest::Readable(fd, 300));

    // Resumed and never taken: the channel keeps three pictures (its depth)
    // and drops what comes after them.
    TestSupport::ReplaceBoardFile(SimMi::kEncoderControl, "stall = \n");
    Board::Clock::Advance(100000);  // control files are looked at every 100 ms
    MI_VENC_ChnStat_t stat{};
    for (MI_U32 want = 1; want <= 3; ++want) {
        // Each picture is encoded in real time after the clock reached it.
        for (int i = 0; i < 5000 && stat.u32LeftStreamFrames < want; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_MI_OK(MI_VENC_Query(0, &stat));
        }
        ASSERT_EQ(want, stat.u32LeftStreamFrames);
        Board::Clock::Advance(40000);
    }
    for (int i = 0; i < 5; ++i) Board::Clock::Advance(40000);
    uint64_t lastPts = 0;
    for (MI_U32 seq = 0; seq < 3; ++seq) {
        ASSERT_MI_OK(MI_VENC_GetStream(0, &stream, 0));
        EXPECT_EQ(seq, stream.u32Seq);
        if (seq) {
            EXPECT_EQ(40000u, pack.u64PTS - lastPts);
        }
        lastPts = pack.u64PTS;
        ASSERT_MI_OK(MI_VENC_ReleaseStream(0, &stream));
    }
    // Pictures are numbered as they are encoded: the next one is number 3,
    // taken well after the last kept one, so the ones between were dropped
    // before encoding.
    Board::Clock::Advance(40000);
    ASSERT_TRUE(MiTest::Readable(fd, 20000));
    ASSERT_MI_OK(MI_VENC_GetStream(0, &stream, 0));
    EXPECT_EQ(3u, stream.u32Seq);
    EXPECT_GE(pack.u64PTS - lastPts, 5 * 40000u);
    ASSERT_MI_OK(MI_VENC_ReleaseStream(0, &stream));
    ASSERT_MI_OK(MI_VENC_StopRecvPic(0));
    ASSERT_MI_OK(MI_SYS_Exit());
}

TEST(MiVenc, OnDemandPicturesComeOnlyWhenReleasedWithTheirExactTimes) {
    SimMi::PicturesOnDemand(true);
    MiTest::StartCapture(1, 320, 180);
    MiTest::StartEncoder(0, E_MI_VENC_MODTYPE_H264E, 320, 180, 25, 50);
    ASSERT_MI_OK(MI_VENC_StartRecvPic(0));
    MI_S32 fd = MI_VENC_GetFd(0);
    EXPECT_FALSE(MiTest::Readable(fd, 300)) << "paced at 25 fps seven would have come";

    SimMi::ReleasePictures(0, 2);
    std::vector<int64_t> times;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(MiTest::Readable(fd, 20000)) << "picture " << i;
        MI_VENC_Pack_t pack;
        MI_VENC_Stream_t stream{};
        stream.pstPack = &pack;
        stream.u32PackCount = 1;
        ASSERT_MI_OK(MI_VENC_GetStream(0, &stream, 0));
        EXPECT_EQ(static_cast<MI_U32>(i), stream.u32Seq);
        times.push_back(static_cast<int64_t>(pack.u64PTS));
        ASSERT_MI_OK(MI_VENC_ReleaseStream(0, &stream));
    }
    EXPECT_FALSE(MiTest::Readable(fd, 300)) << "only two were released";
    std::vector<int64_t> recent = SimMi::RecentPicturePts(0);
    ASSERT_GE(recent.size(), 2u);
    EXPECT_EQ(times, std::vector<int64_t>(recent.end() - 2, recent.end()));
    EXPECT_TRUE(SimMi::RecentPicturePts(7).empty());

    ASSERT_MI_OK(MI_VENC_CloseFd(0));
    ASSERT_MI_OK(MI_VENC_StopRecvPic(0));
    SimMi::PicturesOnDemand(false);
    ASSERT_MI_OK(MI_SYS_Exit());
}

// A reader waiting for a picture goes on when its picture comes, not at the
// end of its wait; released pictures the output has no room for wait for
// room instead of being dropped, and come once a taken one is given back.
TEST(MiVenc, OnDemandReaderAndEncoderGoOnWhenTheirPicturesMove) {
    SimMi::PicturesOnDemand(true);
    MiTest::StartCapture(1, 320, 180);
    MiTest::StartEncoder(0, E_MI_VENC_MODTYPE_H264E, 320, 180, 25, 50);
    MI_SYS_ChnPort_t port{E_MI_MODULE_ID_VENC, 0, 0, 0};
    ASSERT_MI_OK(MI_SYS_SetChnOutputPortDepth(&port, 2, 2));
    ASSERT_MI_OK(MI_VENC_StartRecvPic(0));
    const MI_S32 fd = MI_VENC_GetFd(0);
    MI_VENC_Pack_t first;
    MI_VENC_Stream_t taken{};
    taken.pstPack = &first;
    taken.u32PackCount = 1;
    MI_VENC_ChnStat_t stat{};
    // Real time only bounds a hang.
    auto settles = [](const std::function<bool()>& done) {
        for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };

    // A reader already waiting, with a wait far longer than the test, gets
    // the picture released after it began (one that comes late finds it
    // queued: the same result).
    MI_S32 got = -1;
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        got = MI_VENC_GetStream(0, &taken, 600000);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SimMi::ReleasePictures(0, 1);
    if (!settles([&] { return returned.load(); })) {
        ADD_FAILURE() << "the waiting reader was not woken by its picture";
        SimMi::PicturesOnDemand(true);  // a change every waiter sees
    }
    reader.join();
    ASSERT_MI_OK(got);
    EXPECT_EQ(0u, taken.u32Seq);

    // Two more released, room for one (one picture is still taken): the
    // encoder makes one and waits; the taken one given back makes room.
    SimMi::ReleasePictures(0, 2);
    ASSERT_TRUE(MiTest::Readable(fd, 20000));
    ASSERT_MI_OK(MI_VENC_Query(0, &stat));
    EXPECT_EQ(1u, stat.u32LeftStreamFrames);
    ASSERT_MI_OK(MI_VENC_ReleaseStream(0, &taken));
    EXPECT_TRUE(settles([&] { return MI_VENC_Query(0, &stat) == MI_SUCCESS && stat.u32LeftStreamFrames == 2; }))
        << "the released picture waiting for room did not come";

    ASSERT_MI_OK(MI_VENC_CloseFd(0));
    ASSERT_MI_OK(MI_VENC_StopRecvPic(0));
    SimMi::PicturesOnDemand(false);
    ASSERT_MI_OK(MI_SYS_Exit());
}

}  // namespace
