// The frame store's packets and the stream configurations: parameter sets
// beside ffprobe's extradata for the fixture clips, the units kept, the
// bound of the parameter-set room, and the audio configuration bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cloudstream/avpacket/av_packet.h"
#include "cloudstream/relay/RelayTables.h"
#include "cloudstream/buffers/StreamBufMgr.h"
#include "cloudstream/buffers/StreamConfigBuild.h"
#include "cloudstream/buffers/StreamStoreLock.h"
#include "src/cg/unix/cg_thread.h"
#include "tests/cloudstream/cloudstream_test_util.h"
#include "tests/support/exact_copy.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/peer_command.h"

namespace {

using Bytes = std::vector<uint8_t>;
using TestSupport::OnExactCopy;
using CloudTest::CaptureLog;
using CloudTest::Has;

TEST(FrameStore, InitTakesANonZeroMultipleOf4Once) {
    struct Row {
        uint32_t size;
        int result;
    };
    const Row rows[] = {{65535, 0}, {0, 0}, {65536, 1}, {4, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.size);
        StreamBufMgr store;
        std::string log = CaptureLog([&] { EXPECT_EQ(r.result, store.Init(r.size)); });
        EXPECT_EQ(r.result == 1, Has(log, "__starts."));
        if (r.result) {
            EXPECT_EQ(0, store.Init(r.size));
        }
    }
}

StreamFrameDesc Desc(bool key, uint32_t start, int span, int length) {
    StreamFrameDesc d{};
    d.mediaType = kMediaFrameVideo;
    d.isKey = key;
    d.span = span;
    d.length = length;
    d.startTime = start;
    return d;
}

TEST(FrameStore, PacketsKeepTheRecordAndForKeyFramesTheConfigurations) {
    StreamBufMgr store;
    ASSERT_EQ(1, store.Init(65536));
    uint8_t payload[300] = {7};
    MediaFrameHeader key{};
    key.mediaType = kMediaFrameVideo;
    key.timeMs = 1700000000123ULL;
    key.packetValue = 42;
    key.data = payload;
    key.length = sizeof payload;
    MediaFrameHeader plain = key;
    plain.length = 100;
    StreamVideoConfig video{};
    video.paramLen = 4;
    video.width = 640;
    StreamAudioConfig stored{};
    stored.configLen = 2;
    stored.channels = 1;

    StreamPacket* k = store.GetWriteStreamBuffer(&key, Desc(true, 1000, 40, 300), &video, &stored, 3);
    StreamPacket* p = store.GetWriteStreamBuffer(&plain, Desc(false, 1040, 40, 100), &video, &stored, 3);
    ASSERT_NE(nullptr, k);
    ASSERT_NE(nullptr, p);
    // A count byte, the record's address and, for key frames, mark,
    // version and both configurations.
    EXPECT_EQ(1u + sizeof(void*), chunk_get_size(reinterpret_cast<Chunk*>(p)));
    EXPECT_EQ(1u + sizeof(void*) + 8 + sizeof(StreamVideoConfig) + sizeof(StreamAudioConfig),
              chunk_get_size(reinterpret_cast<Chunk*>(k)));
    EXPECT_EQ(400, store.StoredBytes());

    StreamFrameInfo info{};
    ASSERT_EQ(1, store.GetPktBufferPacket(k, &info));
    EXPECT_EQ(1, info.isKey);
    EXPECT_EQ(1, info.isVideo);
    EXPECT_EQ(1700000000123LL, info.cameraTime);
    EXPECT_EQ(payload, info.payload);
    EXPECT_EQ(300, info.length);
    EXPECT_EQ(1000u, info.startTime);
    EXPECT_EQ(1040u, info.endTime);
    EXPECT_EQ(42u, info.seq);
    EXPECT_EQ(&key, info.record);
    EXPECT_EQ(0, info.uploadMark);

    // The upload mark is set once; other frames have none.
    EXPECT_EQ(2, store.SetUploadMark(k, 2));
    EXPECT_EQ(2, store.SetUploadMark(k, 1));
    EXPECT_EQ(2, store.GetUploadMark(k));
    EXPECT_EQ(0, store.SetUploadMark(p, 1));
    EXPECT_EQ(0, store.GetUploadMark(p));
    EXPECT_EQ(0, store.GetKeyCameraTime(p));
    EXPECT_EQ(1700000000123LL, store.GetCameraTime(p));

    // The key frame's video configuration, the store's current audio one.
    StreamAudioConfig current{};
    current.configLen = 2;
    current.channels = 2;
    store.UpdateAudioConfig(current);
    StreamVideoConfig v{};
    StreamAudioConfig a{};
    int version = 0;
    EXPECT_TRUE(store.GetPacketAVConfig(k, &v, &a, &version));
    EXPECT_EQ(640, v.width);
    EXPECT_EQ(2, a.channels);
    EXPECT_EQ(3, version);
    EXPECT_FALSE(store.GetPacketAVConfig(p, &v, &a, &version));
    video.paramLen = 0;
    StreamPacket* bare = store.GetWriteStreamBuffer(&key, Desc(true, 1080, 40, 300), &video, &stored, 3);
    EXPECT_FALSE(store.GetPacketAVConfig(bare, &v, &a, &version));

    for (StreamPacket* x : {k, p, bare}) store.ReleaseIfUnused(x);
    EXPECT_EQ(0, store.StoredBytes());
}

// A store's packets hold their records in the AV queue's ring. When the
// session lets the queue go while frames still come, a packet made then
// could not hold its record and would point at ring memory the next frames
// are written over: the store takes no records until it has a queue again.
TEST(FrameStore, AStoreWhoseQueueWasLetGoTakesNoRecordsUntilItHasOneAgain) {
    AvPacketQueue* queue = nullptr;
    ASSERT_EQ(0, av_packet_start(&queue, 65536));
    StreamBufMgr store;
    ASSERT_EQ(1, store.Init(65536));
    uint8_t payload[100] = {1};
    MediaFrameHeader first{};
    first.mediaType = kMediaFrameVideo;
    first.data = payload;
    first.length = sizeof payload;
    MediaFrameHeader later = first;
    StreamVideoConfig video{};
    StreamAudioConfig audio{};
    store.SetAVQueue(queue);
    StreamPacket* held = store.GetWriteStreamBuffer(&first, Desc(true, 1000, 40, 100), &video, &audio, 1);
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(1u, first.extra);
    store.ReleaseIfUnused(held);
    EXPECT_EQ(0u, first.extra);

    store.SetAVQueue(nullptr);
    EXPECT_EQ(nullptr, store.GetWriteStreamBuffer(&later, Desc(true, 1040, 40, 100), &video, &audio, 1));
    EXPECT_EQ(0u, later.extra);
    EXPECT_EQ(0, store.StoredBytes());

    store.SetAVQueue(queue);
    StreamPacket* again = store.GetWriteStreamBuffer(&later, Desc(true, 1080, 40, 100), &video, &audio, 1);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(1u, later.extra);
    store.ReleaseIfUnused(again);
    store.SetAVQueue(nullptr);
    av_packet_stop(queue);
}

// The lists' write events a holder asks for are set when its outermost
// hold ends, unless it keeps them for a later hold; a forgotten one never.
TEST(StoreLock, EventsAreSetWhenTheOutermostHoldEnds) {
    constexpr int kEvents = 20;  // more than the lock keeps pending
    cg_event* events[kEvents] = {};
    for (cg_event*& e : events) ASSERT_EQ(CG_OK, cg_event_create(&e, false, false));
    // Tests an event without waiting (and clears it).
    auto set = [](cg_event* e) { return cg_event_wait(e, 0) == CG_OK; };
    StreamStoreLock lock;

    lock.lock();
    lock.lock();
    lock.SetOnUnlock(events[0]);
    lock.SetOnUnlock(events[0]);
    lock.unlock();
    EXPECT_FALSE(set(events[0])) << "set inside the outer hold";
    EXPECT_TRUE(lock.LastHoldSetsEvents());
    lock.unlock();
    EXPECT_TRUE(set(events[0]));
    EXPECT_FALSE(set(events[0])) << "set twice";

    // Kept past one unlock, set by the next hold that asks for an event.
    lock.lock();
    lock.SetOnUnlock(events[1]);
    lock.KeepEventsPending();
    lock.unlock();
    EXPECT_FALSE(set(events[1]));
    lock.lock();
    lock.unlock();
    EXPECT_FALSE(set(events[1])) << "set by a hold that asked for none";
    lock.lock();
    lock.SetOnUnlock(events[2]);
    lock.unlock();
    EXPECT_TRUE(set(events[1]));
    EXPECT_TRUE(set(events[2]));

    // A kept event is set by a hold that asks for all of them, and a
    // forgotten one by none.
    lock.lock();
    lock.SetOnUnlock(events[3]);
    lock.SetOnUnlock(events[4]);
    lock.Forget(events[3]);
    lock.KeepEventsPending();
    lock.unlock();
    lock.lock();
    lock.SetAllOnUnlock();
    lock.unlock();
    EXPECT_FALSE(set(events[3]));
    EXPECT_TRUE(set(events[4]));

    // Past the pending room, an event is set at once.
    lock.lock();
    for (cg_event* e : events) lock.SetOnUnlock(e);
    int early = 0;
    for (cg_event* e : events) early += set(e) ? 1 : 0;
    lock.unlock();
    int late = 0;
    for (cg_event* e : events) late += set(e) ? 1 : 0;
    EXPECT_GT(early, 0);
    EXPECT_EQ(kEvents, early + late);

    for (cg_event* e : events) cg_event_destroy(e);
}

TEST(FrameStore, APacketWithoutRecordIsReportedAsInvalid) {
    CloudTest::RecordingWorkLog workLog;
    StreamBufMgr store(&workLog);
    ASSERT_EQ(1, store.Init(65536));
    StreamPacket* p = store.GetWriteStreamBuffer(nullptr, Desc(true, 0, 40, 0), nullptr, nullptr, 0);
    ASSERT_NE(nullptr, p);
    StreamFrameInfo info{};
    std::string log = CaptureLog([&] { EXPECT_EQ(0, store.GetPktBufferPacket(p, &info)); });
    EXPECT_TRUE(Has(log, "invalid frame buffer!"));
    EXPECT_TRUE(Has(log, "invalid buf addr:"));
    ASSERT_EQ(1u, workLog.Lines().size());
    EXPECT_EQ("srel", workLog.Lines()[0].module);
    EXPECT_EQ("off", workLog.Lines()[0].action);
    EXPECT_EQ("reason,2", workLog.Lines()[0].text);
    log = CaptureLog([&] {
        EXPECT_EQ(0u, store.GetStartTime(p));
        EXPECT_FALSE(store.IsKeyFrame(p));
        EXPECT_EQ(0, store.GetMediaLength(p));
        EXPECT_EQ(0, store.GetUploadMark(p));
    });
    EXPECT_TRUE(Has(log, "invalid frame buffer!"));
    store.ReleaseIfUnused(p);
}

// --- stream configurations ---------------------------------------------------

// NAL units of an Annex B stream without start codes and trailing zeros (as
// tests/stream/test_codec_peers.py splits them).
std::vector<std::string> Units(const uint8_t* data, size_t size) {
    std::string s(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> out;
    const std::string code("\0\0\1", 3);
    size_t at = s.find(code);
    while (at != std::string::npos) {
        size_t next = s.find(code, at + 3);
        std::string unit = s.substr(at + 3, next == std::string::npos ? std::string::npos : next - at - 3);
        while (!unit.empty() && unit.back() == '\0') unit.pop_back();
        if (!unit.empty()) out.push_back(unit);
        at = next;
    }
    return out;
}

// The extradata block of `ffprobe -show_streams -show_data`.
Bytes Extradata(const std::string& path) {
    TestSupport::PeerResult r = TestSupport::RunPeer(
        {"ffprobe", "-v", "error", "-select_streams", "0", "-show_streams", "-show_data", path});
    EXPECT_EQ(0, r.status) << r.output;
    Bytes out;
    size_t from = r.output.find("extradata=");
    size_t to = r.output.find("extradata_size=");
    if (from == std::string::npos || to == std::string::npos) return out;
    std::istringstream lines(r.output.substr(from, to - from));
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 10 || line[8] != ':') continue;
        std::istringstream words(line.substr(10, 40));
        for (std::string w; words >> w;) {
            for (size_t i = 0; i + 1 < w.size(); i += 2) {
                out.push_back(static_cast<uint8_t>(std::stoi(w.substr(i, 2), nullptr, 16)));
            }
        }
    }
    return out;
}

TEST(StreamConfigs, ParameterSetsOfAKeyFrameAreFfprobesExtradata) {
    struct Row {
        const char* clip;
        int codec;
        const char* tag;
        size_t units;
    };
    const Row rows[] = {{"h264_640x360.h264", kAvCodecH264, "264 ", 2},
                        {"h265_640x360.h265", kAvCodecH265, "hevc", 3}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.clip);
        const std::string path = TestSupport::MediaFixture(r.clip);
        const std::string clip = TestSupport::MediaFixtureData(r.clip);
        const std::vector<TestSupport::MediaUnit> index =
            TestSupport::MediaIndex(std::string(r.clip) + ".index");
        ASSERT_FALSE(clip.empty());
        ASSERT_FALSE(index.empty());
        const Bytes extradata = Extradata(path);
        const std::vector<std::string> theirs = Units(extradata.data(), extradata.size());
        ASSERT_EQ(r.units, theirs.size());
        int keys = 0;
        for (const TestSupport::MediaUnit& u : index) {
            if (!u.key || ++keys > 3) continue;
            MediaFrameHeader frame{};
            frame.mediaType = kMediaFrameVideo;
            frame.frameType = 'I';
            frame.codec = static_cast<uint8_t>(r.codec);
            frame.codecParam1 = 640;
            frame.codecParam2 = 360;
            frame.data = reinterpret_cast<uint8_t*>(const_cast<char*>(clip.data() + u.offset));
            frame.length = u.size;
            StreamVideoConfig config;
            ASSERT_EQ(1, BuildVideoConfig(frame, &config));
            EXPECT_EQ(theirs, Units(config.paramSets, static_cast<size_t>(config.paramLen)));
            EXPECT_EQ(640, config.width);
            EXPECT_EQ(360, config.height);
            EXPECT_EQ(static_cast<int32_t>(CodecTagWord(r.codec)), config.codec);
            EXPECT_EQ(0, std::memcmp(config.paramSets, "\0\0", 2));  // kept with start codes
        }
        EXPECT_GE(keys, 3);
    }
}

const Bytes kCode4 = {0, 0, 0, 1};
const Bytes kCode3 = {0, 0, 1};
const Bytes kSps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33};

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(StreamConfigs, OnlyParameterSetsAreKeptWithTheirStartCodes) {
    struct Row {
        const char* name;
        Bytes frame;
        Bytes want;
    };
    const std::vector<Row> rows = {
        {"sps pps idr", Cat({kCode4, kSps, kCode4, kPps, kCode3, kIdr}),
         Cat({kCode4, kSps, kCode4, kPps})},
        {"three-byte codes and trailing zeros", Cat({kCode3, kSps, {0, 0}, kCode3, kPps, kCode3, kIdr}),
         Cat({kCode3, kSps, {0, 0}, kCode3, kPps})},
        {"no leading zero: nothing", Cat({{9}, kCode4, kSps}), {}},
        {"a zero byte that starts no start code", Cat({{0, 9}, kCode4, kSps}), {}},
        {"a start code at the very end", Cat({kCode4, kSps, kCode3}), Cat({kCode4, kSps})},
        {"idr only", Cat({kCode4, kIdr}), {}},
        {"zero bytes before the first start code", Cat({{0, 0}, kCode4, kSps}), Cat({kCode4, kSps})},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        OnExactCopy(r.frame, [&](const uint8_t* data, int length) {
            StreamVideoConfig config{};
            EXPECT_EQ(1, ExtractH264ParamSets(data, length, &config));
            // Trailing zeros stay with the next start code.
            EXPECT_EQ(Units(r.want.data(), r.want.size()),
                      Units(config.paramSets, static_cast<size_t>(config.paramLen)));
            // The record starts with a start code, whatever zeros came before.
            if (config.paramLen > 0) {
                const Bytes head(config.paramSets, config.paramSets + std::min(config.paramLen, 4));
                EXPECT_TRUE(head == kCode4 || Bytes(head.begin(), head.begin() + 3) == kCode3);
            }
        });
    }
}

TEST(StreamConfigs, ParameterSetsAreCutAtAWholeUnitThatStillFits) {
    // 600 bytes of parameter sets: an SPS of 200, three PPS of 130 each.
    Bytes sps = Cat({kCode4, {0x67}, Bytes(195, 0x11)});
    auto pps = [](uint8_t fill) { return Cat({kCode4, {0x68}, Bytes(125, fill)}); };
    const Bytes frame = Cat({sps, pps(0x21), pps(0x22), pps(0x23), kCode4, kIdr});
    StreamVideoConfig config{};
    std::string log;
    OnExactCopy(frame, [&](const uint8_t* data, int length) {
        log = CaptureLog([&] { ExtractH264ParamSets(data, length, &config); });
    });
    EXPECT_EQ(200 + 130 + 130, config.paramLen);  // the third PPS would pass 496 bytes
    EXPECT_LE(config.paramLen, kStreamConfigBytes - 16);
    EXPECT_TRUE(Has(log, "parameter sets over 496 bytes")) << log;
    EXPECT_EQ(0x22, config.paramSets[config.paramLen - 1]);

    // The same through the frame builder, with an H.265 VPS too long alone.
    MediaFrameHeader h265{};
    const Bytes vps = Cat({kCode4, {0x40, 0x01}, Bytes(600, 0x33)});
    h265.codec = kAvCodecH265;
    h265.data = const_cast<uint8_t*>(vps.data());
    h265.length = static_cast<uint32_t>(vps.size());
    log = CaptureLog([&] { EXPECT_EQ(1, BuildVideoConfig(h265, &config)); });
    EXPECT_EQ(0, config.paramLen);
    EXPECT_TRUE(Has(log, "parameter sets over 496 bytes"));
}

TEST(StreamConfigs, OtherCodecsGiveNoVideoConfiguration) {
    const Bytes frame = Cat({kCode4, kSps, kCode4, kPps});
    MediaFrameHeader jpeg{};
    jpeg.codec = 2;
    jpeg.codecParam1 = 320;
    jpeg.data = const_cast<uint8_t*>(frame.data());
    jpeg.length = static_cast<uint32_t>(frame.size());
    StreamVideoConfig config;
    std::memset(&config, 0x5A, sizeof config);
    EXPECT_EQ(0, BuildVideoConfig(jpeg, &config));
    EXPECT_EQ(0, config.paramLen);
    EXPECT_EQ(320, config.width);
    EXPECT_EQ(0, config.codec);
    EXPECT_EQ(0, config.extraLen);  // cleared whole, so configurations compare byte for byte
}

TEST(StreamConfigs, AudioConfigurationBytes) {
    struct Row {
        uint32_t rate;
        uint8_t channels;
        uint8_t b0, b1;
        int index;
    };
    const Row rows[] = {
        {48000, 1, 0x01, 0x88, 3}, {44100, 2, 0x02, 0x10, 4}, {8000, 1, 0x05, 0x88, 11},
        {16000, 1, 0x04, 0x08, 8}, {96000, 2, 0x00, 0x10, 0}, {12345, 1, 0x07, 0x88, 15},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.rate) + "/" + std::to_string(r.channels));
        MediaFrameHeader f{};
        f.mediaType = kMediaFrameAudio;
        f.codec = kAvCodecAac;
        f.frameType = r.channels;
        f.codecParam1 = r.rate;
        f.codecParam2 = 16;
        StreamAudioConfig config;
        ASSERT_EQ(1, BuildAudioConfig(f, &config));
        EXPECT_EQ(2, config.configLen);
        EXPECT_EQ(r.b0, config.config[0]);
        EXPECT_EQ(r.b1, config.config[1]);
        EXPECT_EQ(r.index, config.sampleRateIndex);
        EXPECT_EQ(r.channels, config.channels);
        EXPECT_EQ(16, config.bitsPerSample);
        EXPECT_EQ(static_cast<int32_t>(CodecTagWord(kAvCodecAac)), config.codec);
    }
}

}  // namespace
