// Card frame blocks as relay media packages: configuration records with
// and without audio (payloads past 512 bytes whole), frames (P2P without
// their data, frames behind a tag header, the GOP count), tags, blocks
// whose sizes pass the bytes behind them; the control entry's properties;
// and binary data to a viewer when its buffer cannot be had.
#include "cloudstream/relay/RelayPlaybackPackets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/connection/ConnectMgr.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/relay/StreamFaultInjector.h"
#include "tests/cloudstream/cloudstream_test_util.h"
#include "tests/cloudstream/media_packages.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;
using CloudTest::Decode;
using CloudTest::Package;

// One block as the recorder lays it out.
std::vector<uint8_t> Block(uint8_t kind, uint8_t frameType, uint16_t span, const std::vector<uint8_t>& payload,
                           uint32_t start = 1000, uint32_t seq = 7) {
    std::vector<uint8_t> b(20 + payload.size());
    const uint32_t word = 0x12345678, size = static_cast<uint32_t>(payload.size());
    std::memcpy(&b[0], &word, 4);
    b[4] = kind;
    b[5] = frameType;
    std::memcpy(&b[6], &span, 2);
    std::memcpy(&b[8], &size, 4);
    std::memcpy(&b[12], &start, 4);
    std::memcpy(&b[16], &seq, 4);
    if (!payload.empty()) std::memcpy(&b[20], payload.data(), payload.size());
    return b;
}

std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

std::vector<uint8_t> ConfigPayload(uint32_t videoTag, uint32_t audioTag, size_t params) {
    std::vector<uint8_t> p(8);
    std::memcpy(&p[0], &videoTag, 4);
    std::memcpy(&p[4], &audioTag, 4);
    std::vector<uint8_t> sets = Bytes(params, 0x40);
    p.insert(p.end(), sets.begin(), sets.end());
    return p;
}

TEST(PlaybackPackets, ConfigurationRecords) {
    struct Row {
        const char* name;
        size_t params;
        bool audio;
    } rows[] = {{"H.264 without audio", 30, false}, {"with audio", 30, true}, {"600-byte payload", 592, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<uint8_t> payload = ConfigPayload(0x34363248, r.audio ? 0x43414120 : 0, r.params);
        std::vector<uint8_t> record = Block(2, 0, 33, payload);
        const std::vector<uint8_t> audioConfig = Bytes(5, 0x10);
        if (r.audio) {
            std::vector<uint8_t> a = Block(1, 0, 21, audioConfig, 1001);
            record.insert(record.end(), a.begin(), a.end());
        }
        // Trailing bytes of the next block are not consumed.
        record.resize(record.size() + 16, 0xEE);
        std::vector<uint8_t> out(4096);
        int length = static_cast<int>(out.size());
        int consumed = 0;
        ASSERT_EQ(1, ParseAVCfgProtobuf(out.data(), &length, record.data(), static_cast<int>(record.size()), &consumed));
        const std::vector<Package> got = Decode(out.data(), length);
        ASSERT_EQ(r.audio ? 2u : 1u, got.size());
        EXPECT_EQ(4u, got[0].type);
        EXPECT_EQ(payload.size(), got[0].size);
        EXPECT_EQ(payload, got[0].data);
        EXPECT_EQ(33u, got[0].span);
        EXPECT_EQ(0u, got[0].seq);
        EXPECT_EQ(static_cast<int>(payload.size() + 20 + (r.audio ? 25 : 0)), consumed);
        if (r.audio) {
            EXPECT_EQ(3u, got[1].type);
            EXPECT_EQ(audioConfig, got[1].data);
            EXPECT_EQ(1001u, got[1].start);
        }
    }
}

TEST(PlaybackPackets, BlocksPassingTheBytesBehindThemAreRefused) {
    const std::vector<uint8_t> audioBlock = Block(1, 0, 21, Bytes(5));
    std::vector<uint8_t> config = Block(2, 0, 33, ConfigPayload(1, 2, 30));
    config.insert(config.end(), audioBlock.begin(), audioBlock.end());
    const std::vector<uint8_t> frame = Block(2, 1, 40, Bytes(100));
    std::vector<uint8_t> tagged = Block(2, 3, 40, Bytes(12 + 50));
    uint8_t out[2048];
    struct Row {
        const char* name;
        const std::vector<uint8_t>* block;
        int available;
        int which;  // 0 configuration, 1 frame, 2 tag
    } rows[] = {
        {"configuration cut", &config, 20 + 38 - 1, 0},
        {"its audio block cut", &config, static_cast<int>(config.size()) - 1, 0},
        {"header only", &frame, 19, 1},
        {"frame cut", &frame, static_cast<int>(frame.size()) - 1, 1},
        {"tag cut", &tagged, 31, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int length = sizeof out;
        int consumed = -1, header = 0;
        int result = 1;
        CaptureLog([&] {
            if (r.which == 0) result = ParseAVCfgProtobuf(out, &length, r.block->data(), r.available, &consumed);
            if (r.which == 1)
                result = ParseAVDataProtobuf(out, &length, 0, r.block->data(), r.available, &header, nullptr, "", false);
            if (r.which == 2) result = ParseTagProtobuf(out, &length, 0, r.block->data(), r.available);
        });
        EXPECT_EQ(0, result);
        EXPECT_EQ(0, length);
        EXPECT_EQ(-1, consumed);
    }
    // A configuration record shorter than its two codec tags.
    const std::vector<uint8_t> tiny = Block(2, 0, 33, Bytes(4));
    int length = sizeof out;
    CaptureLog([&] { EXPECT_EQ(0, ParseAVCfgProtobuf(out, &length, tiny.data(), 24, nullptr)); });
    // An output buffer too small for the package.
    length = 64;
    CaptureLog([&] {
        EXPECT_EQ(0, ParseAVDataProtobuf(out, &length, 0, frame.data(), static_cast<int>(frame.size()), nullptr,
                                         nullptr, "", false));
    });
}

TEST(PlaybackPackets, FramesTagsAndTheGroupCount) {
    std::vector<uint8_t> tagPayload(12);
    const uint32_t word = 9, tagSpan = 0x10005, present = 1;
    std::memcpy(&tagPayload[0], &word, 4);
    std::memcpy(&tagPayload[4], &tagSpan, 4);
    std::memcpy(&tagPayload[8], &present, 4);
    std::vector<uint8_t> body = Bytes(60, 0x80);
    tagPayload.insert(tagPayload.end(), body.begin(), body.end());
    std::vector<uint8_t> absent = tagPayload;
    std::memset(&absent[8], 0, 4);
    const std::vector<uint8_t> audio = Block(1, 0, 21, Bytes(40, 1), 990, 3);
    const std::vector<uint8_t> key = Block(2, 1, 40, Bytes(100, 2), 1000, 4);
    const std::vector<uint8_t> tagged = Block(2, 3, 40, tagPayload, 1040, 5);
    const std::vector<uint8_t> empty = Block(2, 3, 40, absent, 1080, 6);

    CardGopStats gop{};
    uint8_t out[2048];
    struct Row {
        const char* name;
        const std::vector<uint8_t>* block;
        bool p2p;
        int header;
        bool built;
        uint32_t frameType;
        std::vector<uint8_t> data;
        bool tag;
    } rows[] = {
        {"audio", &audio, false, 20, true, 0, Bytes(40, 1), false},
        {"key frame", &key, false, 20, true, 1, Bytes(100, 2), false},
        {"key frame over P2P", &key, true, 20, true, 1, {}, false},
        {"frame behind a tag header", &tagged, false, 32, true, 1, body, true},
        {"tag header without a frame", &empty, false, 32, false, 0, {}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int length = sizeof out;
        int header = 0;
        CaptureLog([&] {
            ASSERT_EQ(1, ParseAVDataProtobuf(out, &length, 1700000000000LL, r.block->data(),
                                             static_cast<int>(r.block->size()), &header, &gop, "talk-1", r.p2p));
        });
        EXPECT_EQ(r.header, header);
        if (!r.built) {
            EXPECT_EQ(0, length);
        } else {
            const std::vector<Package> got = Decode(out, length);
            ASSERT_EQ(1u, got.size());
            EXPECT_EQ(r.frameType, got[0].frameType);
            EXPECT_EQ(r.p2p ? 100u : r.data.size(), got[0].size);
            EXPECT_EQ(!r.p2p, got[0].hasData);
            EXPECT_EQ(r.data, got[0].data);
            EXPECT_EQ(1700000000000ULL, got[0].ipcamtime);
        }
        length = sizeof out;
        ASSERT_EQ(1, ParseTagProtobuf(out, &length, 1700000000000LL, r.block->data(), static_cast<int>(r.block->size())));
        if (!r.tag) {
            EXPECT_EQ(0, length);
        } else {
            const std::vector<Package> got = Decode(out, length);
            ASSERT_EQ(1u, got.size());
            EXPECT_EQ(3u, got[0].frameType);
            EXPECT_EQ(5u, got[0].span);  // the tag span's low 16 bits
            EXPECT_FALSE(got[0].hasData);
        }
    }
    // Counted since the last key frame (which logged and cleared the
    // group before it): the frame behind its tag header.
    EXPECT_EQ(1, gop.videoFrames);
    EXPECT_EQ(0, gop.audioFrames);
    EXPECT_EQ(60, gop.totalBytes);
}

TEST(PlaybackPackets, ControlEntryProperties) {
    std::string k[7] = {"channel_no", "client_id", "ip", "port", "start_time", "end_time", "other"};
    std::string v[7] = {"1", "viewer-9", std::string(80, '1'), "8443", "1700000000000", "1700000060000", "x"};
    KeyValue kv[7];
    for (int i = 0; i < 7; ++i) kv[i] = KeyValue{&k[i][0], &v[i][0]};
    MsgInfo info{};
    info.type = 1;
    info.properties_count = 7;
    info.properties = kv;
    NvrControlEntry e;
    const std::string log = CaptureLog([&] { e = ParseMessageInfo(info); });
    EXPECT_EQ(1, e.channel);
    EXPECT_EQ("viewer-9", e.clientId);
    EXPECT_EQ(63u, e.ip.size());
    EXPECT_EQ(8443, e.port);
    EXPECT_EQ(1700000000000LL, e.startTime);
    EXPECT_EQ(1700000060000LL, e.endTime);
    EXPECT_TRUE(Has(log, "clientid viewer-9")) << log;
}

void* NoMemory(size_t) { return nullptr; }

TEST(PlaybackPackets, DataToAViewerWithoutItsBufferIsNotSent) {
    Board::Clock::ManualScope clock;
    RelayIpMgr cache;
    CloudTest::RecordingWorkLog workLog;
    ConfigData config(cache, &workLog);
    StreamFaultInjector faults(false);
    ConnectMgr starved(config, cache, &workLog, faults, NoMemory);
    const uint8_t data[16] = {};
    std::string log = CaptureLog([&] { EXPECT_EQ(0, starved.SendDataByIPCamCmd(data, sizeof data, 0, "v1")); });
    EXPECT_TRUE(Has(log, "can not malloc memory!")) << log;
    EXPECT_FALSE(Has(log, "send ipcam data")) << log;
    // Not connected: the write fails, and says so.
    ConnectMgr connection(config, cache, &workLog, faults);
    log = CaptureLog([&] { EXPECT_EQ(0, connection.SendDataByIPCamCmd(data, sizeof data, 0, "v1")); });
    EXPECT_TRUE(Has(log, "[0]: cannot send timeline section data!")) << log;
}

}  // namespace
