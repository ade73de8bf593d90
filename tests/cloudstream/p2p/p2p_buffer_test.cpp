// Live P2P readers over a real frame store: the ready handle, the records a
// read builds (configuration in front of key frames, the UTC time behind),
// a buffer too small by one byte, the newest-key start and releases.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bases/common/media_frame.h"
#include "cloudstream/buffers/StreamBufMgr.h"
#include "cloudstream/p2p/P2pBuffer.h"
#include "src/cg/board/clock.h"

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
uint32_t Be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

struct Record {
    int kind, flag, span;
    uint32_t length, stamp, second;
    std::string body;
};

// Splits a read into its records; *utc the 8 bytes behind a key frame.
std::vector<Record> Records(const uint8_t* p, int n, bool withUtc, int64_t* utc) {
    std::vector<Record> out;
    int at = 0;
    const int end = withUtc ? n - 8 : n;
    while (at + 20 <= end) {
        Record r;
        const uint32_t block = Be32(p + at);
        r.kind = p[at + 4];
        r.flag = p[at + 5];
        r.span = p[at + 6] | (p[at + 7] << 8);
        r.length = Le32(p + at + 8);
        r.stamp = Le32(p + at + 12);
        r.second = Le32(p + at + 16);
        EXPECT_EQ(block, 16 + r.length);
        r.body.assign(reinterpret_cast<const char*>(p + at + 20), r.length);
        at += 20 + static_cast<int>(r.length);
        out.push_back(r);
    }
    EXPECT_EQ(end, at);
    if (withUtc && utc) std::memcpy(utc, p + end, 8);
    return out;
}

class P2pBufferTest : public ::testing::Test {
   protected:
    void SetUp() override { ASSERT_EQ(1, store_.Init(65536)); }

    // A frame written into the store and offered to the buffer as the
    // session's intake does.
    void Write(uint32_t stamp, bool key, bool video = true, size_t length = 100) { WriteTo(buffer_, stamp, key, video, length); }
    void WriteTo(P2pBuffer& buffer, uint32_t stamp, bool key, bool video = true, size_t length = 100) {
        payloads_.emplace_back(length, static_cast<char>('a' + payloads_.size() % 26));
        MediaFrameHeader r{};
        r.mediaType = video ? kMediaFrameVideo : kMediaFrameAudio;
        r.frameType = key ? 'I' : 'P';
        r.timeMs = 1700000000000ULL + stamp;
        r.timeStamp = stamp;
        r.packetValue = seq_++;
        r.data = reinterpret_cast<uint8_t*>(&payloads_.back()[0]);
        r.length = static_cast<uint32_t>(length);
        records_.push_back(r);
        StreamFrameDesc d{};
        d.mediaType = r.mediaType;
        d.isKey = key && video;
        d.span = 40;
        d.length = static_cast<int>(length);
        d.startTime = stamp;
        d.seq = r.packetValue;
        StreamBufLock lock(store_);
        StreamPacket* p = store_.GetWriteStreamBuffer(&records_.back(), d, &video_, &audio_, 1);
        ASSERT_NE(nullptr, p);
        buffer.RecallWriteBuffer(p, d);
        store_.ReleaseIfUnused(p);
    }

    void Configure(int paramLen, int audioCodec, int audioLen) {
        video_ = StreamVideoConfig{};
        video_.codec = 0x32363420;
        video_.paramLen = paramLen;
        for (int i = 0; i < paramLen; ++i) video_.paramSets[i] = static_cast<uint8_t>(i);
        audio_ = StreamAudioConfig{};
        audio_.codec = audioCodec;
        audio_.configLen = audioLen;
        for (int i = 0; i < audioLen; ++i) audio_.config[i] = static_cast<uint8_t>(0x80 + i);
        store_.UpdateAudioConfig(audio_);
    }

    Board::Clock::ManualScope clock_;
    StreamBufMgr store_;
    std::deque<std::string> payloads_;
    std::deque<MediaFrameHeader> records_;
    uint32_t seq_ = 7;
    StreamVideoConfig video_{};
    StreamAudioConfig audio_{};
    P2pBuffer buffer_;  // destroyed before the store
};

TEST_F(P2pBufferTest, TheReadyHandleIsHandedOutAndReleasedOnce) {
    P2pBuffer bare;
    EXPECT_EQ(nullptr, bare.GetPlayHandle());

    buffer_.Init(&store_, 0, 0);
    EXPECT_EQ(1, buffer_.HandleCount());
    void* first = buffer_.GetPlayHandle();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(2, buffer_.HandleCount());
    void* second = buffer_.GetPlayHandle();
    EXPECT_NE(first, second);
    EXPECT_EQ(3, buffer_.HandleCount());

    P2pPlayHandleStat stat{};
    EXPECT_EQ(1, buffer_.GetPlayHandleStat(first, &stat));
    EXPECT_EQ(1, buffer_.ReleasePlayHandle(first));
    EXPECT_EQ(0, buffer_.ReleasePlayHandle(first));
    EXPECT_EQ(0, buffer_.GetPlayHandleStat(first, &stat));
    uint8_t out[64];
    EXPECT_EQ(0, buffer_.GetP2PData(first, out, sizeof out, nullptr, 1));
    EXPECT_EQ(2, buffer_.HandleCount());
}

// A key frame with the configuration: video record, audio record only with
// an audio codec, the frame record and the UTC time; the largest
// configurations fit the header area.
TEST_F(P2pBufferTest, AKeyFrameComesWithItsConfigurationAndTime) {
    struct Row {
        const char* name;
        int paramLen, audioCodec, audioLen;
    } rows[] = {
        {"video and AAC", 24, 0x61616320, 2},
        {"no audio", 24, 0, 0},
        {"largest configurations", 512, 0x61616320, 512},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        P2pBuffer buffer;
        Configure(r.paramLen, r.audioCodec, r.audioLen);
        buffer.Init(&store_, 0, 0);
        void* handle = buffer.GetPlayHandle();
        WriteTo(buffer, 1000, true, true, 300);
        WriteTo(buffer, 1040, false, true, 50);
        const bool audio = r.audioCodec != 0;
        const int h = 20 + 8 + r.paramLen + (audio ? 20 + 8 + r.audioLen : 0) + 20;
        std::vector<uint8_t> out(static_cast<size_t>(h + 300 + 8));
        int32_t withConfig = 0;
        ASSERT_EQ(h + 300 + 8, buffer.GetP2PData(handle, out.data(), static_cast<int>(out.size()), &withConfig, 1));
        EXPECT_EQ(1, withConfig);
        int64_t utc = 0;
        std::vector<Record> recs = Records(out.data(), static_cast<int>(out.size()), true, &utc);
        EXPECT_EQ(1700000000000LL + 1000, utc);
        ASSERT_EQ(audio ? 3u : 2u, recs.size());
        EXPECT_EQ(4, recs[0].kind);
        EXPECT_EQ(0, recs[0].flag);
        EXPECT_EQ(1000u, recs[0].stamp);
        EXPECT_EQ(0x32363420u, Le32(reinterpret_cast<const uint8_t*>(recs[0].body.data())));
        EXPECT_EQ(static_cast<uint32_t>(r.audioCodec), Le32(reinterpret_cast<const uint8_t*>(recs[0].body.data() + 4)));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(video_.paramSets), r.paramLen), recs[0].body.substr(8));
        if (audio) {
            EXPECT_EQ(3, recs[1].kind);
            EXPECT_EQ(0u, recs[1].stamp);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(audio_.config), r.audioLen), recs[1].body.substr(8));
        }
        const Record& frame = recs.back();
        EXPECT_EQ(2, frame.kind);
        EXPECT_EQ(1, frame.flag);
        EXPECT_EQ(40, frame.span);  // the store keeps end = start + span
        EXPECT_EQ(1000u, frame.stamp);
        EXPECT_EQ(records_.back().packetValue - 1, frame.second);
        EXPECT_EQ(std::string(300, payloads_[payloads_.size() - 2][0]), frame.body);

        // The next frame alone, without configuration or time.
        ASSERT_EQ(20 + 50, buffer.GetP2PData(handle, out.data(), static_cast<int>(out.size()), &withConfig, 0));
        EXPECT_EQ(0, withConfig);
        recs = Records(out.data(), 70, false, nullptr);
        ASSERT_EQ(1u, recs.size());
        EXPECT_EQ(0, recs[0].flag);
        EXPECT_EQ(1040u, recs[0].stamp);
        EXPECT_EQ(1, buffer.ReleasePlayHandle(handle));
    }
}

// One byte short of the record: nothing is written and the frame is gone.
TEST_F(P2pBufferTest, ABufferOneByteShortLosesTheFrame) {
    Configure(24, 0x61616320, 2);
    buffer_.Init(&store_, 0, 0);
    void* handle = buffer_.GetPlayHandle();
    Write(1000, true, true, 100);
    Write(1040, false, true, 60);
    const int exact = 20 + 8 + 24 + 20 + 8 + 2 + 20 + 100 + 8;
    std::vector<uint8_t> out(static_cast<size_t>(exact), 0xEE);
    EXPECT_EQ(0, buffer_.GetP2PData(handle, out.data(), exact - 1, nullptr, 1));
    EXPECT_EQ(std::vector<uint8_t>(static_cast<size_t>(exact), 0xEE), out);
    EXPECT_EQ(80, buffer_.GetP2PData(handle, out.data(), exact, nullptr, 0));
}

// A viewer's first read starts at the newest key frame the ready handle
// holds; older groups are dropped.
TEST_F(P2pBufferTest, TheFirstReadStartsAtTheNewestBufferedKeyFrame) {
    Configure(24, 0, 0);
    buffer_.Init(&store_, 0, 0);
    for (uint32_t t = 0; t < 400; t += 40) Write(1000 + t, t % 200 == 0);
    void* handle = buffer_.GetPlayHandle();
    std::vector<uint8_t> out(4096);
    int32_t withConfig = 0;
    const int n = buffer_.GetP2PData(handle, out.data(), static_cast<int>(out.size()), &withConfig, 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(1, withConfig);
    std::vector<Record> recs = Records(out.data(), n, true, nullptr);
    EXPECT_EQ(1200u, recs.back().stamp);
    EXPECT_EQ(20 + 100, buffer_.GetP2PData(handle, out.data(), static_cast<int>(out.size()), &withConfig, 0));
    EXPECT_EQ(1240u, Le32(out.data() + 12));
    // The frame information read consumes the next packet.
    MediaFrameHeader info{};
    EXPECT_EQ(0, P2pPlayHandleGetFrameInfo(handle, &info));
    EXPECT_EQ(1280u, info.timeStamp);
    EXPECT_EQ(-1, P2pPlayHandleGetFrameInfo(nullptr, &info));
}

}  // namespace
