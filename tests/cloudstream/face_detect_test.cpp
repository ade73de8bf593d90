// The face-detection queue: image ids, the limit, the wait for the sent
// video, and the face-information package of a frame.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cloudstream/events/FaceDetect.h"
#include "cloudstream/relay/RelayPacket.h"
#include "src/cg/board/clock.h"
#include "tests/cloudstream/cloudstream_test_util.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;

constexpr int64_t kDetectWall = 1700000000000LL;

StreamFaceRecord DetectFace(uint32_t seq, float age = 31.7f, uint8_t gender = 1) {
    StreamFaceRecord f{};
    f.seq = seq;
    f.age = age;
    f.gender = gender;
    f.height = 40;
    f.width = 30;
    f.x = 100;
    f.y = 200;
    return f;
}

struct FaceInfoPackage {
    bool ok = false;
    uint32_t type = 0;
    uint32_t starttime = 0;
    uint64_t ipcamtime = 0;
    std::vector<uint8_t> data;
};

FaceInfoPackage DecodeFaceInfo(const uint8_t* packet, int length) {
    FaceInfoPackage out;
    std::vector<uint8_t> scratch(65536);
    RelayFrameBuffer frame{scratch.data(), static_cast<uint32_t>(scratch.size()), 0};
    RelayMessage m{};
    size_t used = 0;
    if (DecodeRelayPacket(packet, static_cast<size_t>(length), &m, &frame, &used) != kRelayPacketOk ||
        used != static_cast<size_t>(length) || !m.has_media_package) {
        ReleaseRelayMessage(&m);
        return out;
    }
    out.ok = true;
    out.type = m.media_package.type;
    out.starttime = m.media_package.starttime;
    out.ipcamtime = m.media_package.ipcamtime;
    out.data.assign(frame.data, frame.data + m.media_package.size);
    ReleaseRelayMessage(&m);
    return out;
}

TEST(FaceDetect, ImageIdsCountWithinASequenceAndTheTwentyFirstDropsTheFirst) {
    Board::Clock::ManualScope clock(1000000000LL, kDetectWall * 1000);
    FaceDetect queue;
    const uint32_t seqs[] = {500, 500, 500, 900, 900, 500};
    for (uint32_t s : seqs) {
        StreamFaceRecord f = DetectFace(s);
        EXPECT_EQ(0, queue.OnFaceEvent(&f, 0, 0));
    }
    const int expected[] = {501, 502, 503, 901, 902, 501};
    for (int id : expected) {
        FaceDetectEntry e;
        ASSERT_EQ(0, queue.GetFaceEvent(&e));
        EXPECT_EQ(id, e.imgId);
        EXPECT_EQ(kDetectWall, e.timeMs);  // time 0: now
    }
    FaceDetectEntry none;
    EXPECT_EQ(-1, queue.GetFaceEvent(&none));

    std::string log = CaptureLog([&] {
        for (uint32_t s = 1; s <= 21; ++s) {
            StreamFaceRecord f = DetectFace(s * 40);
            queue.OnFaceEvent(&f, 5, static_cast<int>(s));
        }
    });
    EXPECT_TRUE(Has(log, "face event queue full(21)!!!")) << log;
    EXPECT_EQ(20, queue.Count());
    FaceDetectEntry first;
    ASSERT_EQ(0, queue.GetFaceEvent(&first));
    EXPECT_EQ(80u, first.face.seq);
    EXPECT_EQ(2, first.offset);
    EXPECT_EQ(5, first.timeMs);
}

TEST(FaceDetect, WithFacesInTheStreamAnEventWaitsForItsFrameToBeSent) {
    FaceDetect queue;
    StreamFaceRecord f = DetectFace(3000);
    queue.OnFaceEvent(&f, 1, 0);
    FaceDetectEntry e;
    queue.SetTxVideoPts(100);
    EXPECT_EQ(0, queue.GetFaceEvent(&e)) << "without the flag nothing waits";
    queue.OnFaceEvent(&f, 1, 0);
    queue.SetInsertFaceInfoFlag(true);
    const struct {
        uint32_t sent;
        int result;
    } rows[] = {{0, -1}, {2999, -1}, {3000, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.sent);
        queue.SetTxVideoPts(r.sent);
        EXPECT_EQ(r.result, queue.GetFaceEvent(&e));
    }
}

TEST(FaceDetect, EntriesOwnCopiesOfThePictureAndBlocksOnlyWithPictureOut) {
    FaceDetect queue;
    std::vector<uint8_t> jpeg = {0xff, 0xd8, 7, 0xff, 0xd9};
    std::vector<uint8_t> block = {1, 2, 3};
    for (uint8_t pictureOut : {1, 0}) {
        SCOPED_TRACE(pictureOut);
        StreamFaceRecord f = DetectFace(10);
        f.pictureOut = pictureOut;
        f.picture = {jpeg.data(), static_cast<int32_t>(jpeg.size())};
        f.blocks[1] = {block.data(), static_cast<int32_t>(block.size())};
        queue.OnFaceEvent(&f, 1, 0);
        jpeg[2] = 8;  // the host's buffers change after the hand-in
        FaceDetectEntry e;
        ASSERT_EQ(0, queue.GetFaceEvent(&e));
        if (pictureOut) {
            ASSERT_EQ(5, e.face.picture.length);
            EXPECT_NE(jpeg.data(), e.face.picture.data);
            EXPECT_EQ(7, e.face.picture.data[2]);
            ASSERT_EQ(3, e.face.blocks[1].length);
            EXPECT_EQ(0, std::memcmp(e.face.blocks[1].data, block.data(), 3));
            FaceDetectEntry moved = std::move(e);
            EXPECT_EQ(7, moved.face.picture.data[2]) << "the record still points at the moved copy";
            FaceDetect::FreeFaceInfo(&moved);
            EXPECT_EQ(nullptr, moved.face.picture.data);
            EXPECT_EQ(0, moved.face.picture.length);
        } else {
            EXPECT_EQ(nullptr, e.face.picture.data);
            EXPECT_EQ(nullptr, e.face.blocks[1].data);
        }
        jpeg[2] = 7;
    }
}

TEST(FaceDetect, FaceInformationPackageHoldsTheFacesOfTheFrame) {
    FaceDetect queue;
    std::vector<uint8_t> buffer(1024);
    int size = 1024;
    queue.CheckGetFaceInfo(1000, buffer.data(), &size);
    EXPECT_EQ(0, size) << "empty queue";

    StreamFaceRecord a = DetectFace(1000, 31.7f, 1);
    StreamFaceRecord b = DetectFace(1000, -10000.0f, 2);  // age not set
    b.x = 7;
    StreamFaceRecord c = DetectFace(1040);
    queue.OnFaceEvent(&a, 7777, 11);
    queue.OnFaceEvent(&b, 7778, 12);
    queue.OnFaceEvent(&c, 7779, 13);

    const struct Row {
        uint32_t pts;
        bool built;
        int faces;
    } rows[] = {{999, false, 0}, {1000, true, 2}, {1020, true, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pts);
        size = 1024;
        queue.CheckGetFaceInfo(r.pts, buffer.data(), &size);
        if (!r.built) {
            EXPECT_EQ(0, size);
            continue;
        }
        ASSERT_GT(size, 0);
        FaceInfoPackage p = DecodeFaceInfo(buffer.data(), size);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(13u, p.type);
        EXPECT_EQ(r.pts, p.starttime);
        EXPECT_EQ(7777u, p.ipcamtime);  // the oldest entry's time
        ASSERT_EQ(1u + 18u * static_cast<unsigned>(r.faces), p.data.size());
        EXPECT_EQ(r.faces, p.data[0]);
        if (r.faces == 2) {
            StreamFaceInfo_t f[2];
            std::memcpy(f, p.data.data() + 1, sizeof f);
            EXPECT_EQ(11u, f[0].offset);
            EXPECT_EQ(31, f[0].age);
            EXPECT_EQ(1, f[0].gender);
            EXPECT_EQ(40, f[0].height);
            EXPECT_EQ(30, f[0].width);
            EXPECT_EQ(100, f[0].x);
            EXPECT_EQ(200, f[0].y);
            EXPECT_EQ(0, f[1].age);
            EXPECT_EQ(2, f[1].gender);
            EXPECT_EQ(7, f[1].x);
        }
    }
    EXPECT_EQ(3, queue.Count()) << "the entries stay queued";

    size = 10;  // no room for the package
    queue.CheckGetFaceInfo(1000, buffer.data(), &size);
    EXPECT_EQ(0, size);
}

}  // namespace
