// The raw-data saver through its interface: frames written into a frame
// store reach it as they reach the session's other lists, the test answers
// its questions, and the files it closes are read back and walked.
#include "cloudstream/directstorage/saver/RawDataSave.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "cloudstream/buffers/StreamGopInfo.h"
#include "cloudstream/session/EventsSide.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/directstorage/saver/FileTree.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/journal.h"
#include "tests/cloudstream/cloudstream_test_util.h"
#include "tests/support/eventually.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/peer_command.h"
#include "tests/support/test_board.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;
using TestSupport::Eventually;

constexpr int64_t kWall = 1700000000000LL;
constexpr uint32_t kTag264 = 0x32363420;  // "264 "
constexpr uint32_t kTagAac = 0x61616320;  // "aac "

uint32_t Le32(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

std::string ReadFile(const std::string& devicePath) {
    std::ifstream in(Board::Path(devicePath), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& devicePath) {
    struct stat st;
    return ::lstat(Board::Path(devicePath).c_str(), &st) == 0;
}

// A closed file walked record by record, its index block checked against
// the records: every entry names a video configuration record at its time.
struct Walked {
    std::vector<RawDataRecordHeader> records;
    std::vector<std::string> payloads;
    uint32_t size = 0, span = 0, entries = 0;
};

Walked Walk(const std::string& bytes) {
    Walked w;
    EXPECT_GE(bytes.size(), static_cast<size_t>(kRawFileHeadBytes));
    if (bytes.size() < static_cast<size_t>(kRawFileHeadBytes)) return w;
    w.size = Le32(bytes, 16);
    w.span = Le32(bytes, 20);
    w.entries = Le32(bytes, 24);
    EXPECT_EQ(bytes.size(), w.size);
    EXPECT_LE(w.entries, static_cast<uint32_t>(kRawIndexEntriesMax));
    std::vector<std::pair<uint32_t, uint32_t>> offsets;  // offset, time
    size_t at = 0;
    while (at + kRawHeaderBytes <= bytes.size()) {
        RawDataRecordHeader h = RawHeaderDecode(reinterpret_cast<const uint8_t*>(bytes.data() + at));
        if (h.kind == RAW_RECORD_VIDEO_CONFIG) offsets.push_back({static_cast<uint32_t>(at), h.time});
        w.records.push_back(h);
        w.payloads.push_back(bytes.substr(at + kRawHeaderBytes, h.length));
        at += kRawHeaderBytes + h.length;
    }
    EXPECT_EQ(bytes.size(), at) << "records run past the end";
    EXPECT_EQ(offsets.size(), w.entries);
    for (uint32_t i = 0; i < w.entries && i < offsets.size(); ++i) {
        EXPECT_EQ(offsets[i].first, Le32(bytes, 28 + 8 * i)) << "entry " << i;
        EXPECT_EQ(offsets[i].second, Le32(bytes, 32 + 8 * i)) << "entry " << i;
    }
    return w;
}

// The independent stream_data reader's verdict on a closed file.
void ExpectReaderFindsItWhole(const std::string& devicePath) {
    const TestSupport::PeerResult r = TestSupport::RunPeer(
        {"/usr/bin/python3", "-B", TestSupport::SourceDir() + "/tests/tools/stream_data_check.py", Board::Path(devicePath)});
    EXPECT_EQ(0, r.status) << devicePath << ": " << r.output;
}

TEST(RawDataRecordsTest, HeaderBytesAndTheTextFormsWidths) {
    const RawDataRecordHeader h{RAW_RECORD_VIDEO, 1, 0x1234, 0x01020304, 0xA0B0C0D0, 7};
    uint8_t b[kRawHeaderBytes];
    RawHeaderEncode(h, b);
    const uint8_t want[kRawHeaderBytes] = {2, 1, 0x34, 0x12, 4, 3, 2, 1, 0xD0, 0xC0, 0xB0, 0xA0, 7, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(want, b, sizeof b));
    const RawDataRecordHeader back = RawHeaderDecode(b);
    EXPECT_EQ(h.span, back.span);
    EXPECT_EQ(h.time, back.time);

    struct Row {
        const char* name;
        int64_t begin;
        int width, height;
        const char* path;
        const char* res;
        const char* beginText;
        size_t pathLength;
    } rows[] = {
        {"a 640x360 file", kWall, 640, 360, "/tmp//cam/stream_data/1700000000000.tmp", "640x360", "1700000000000",
         39},
        {"numbers cut at 14", 1234567890123456LL, 1920, 1080, "/p", "1920x1080", "12345678901234", 2},
        {"res cut at 30, path at 259", 0, 2000000000, -2000000000, nullptr, "2000000000x-2000000000", "0", 259},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RawFileRecord rec{};
        rec.begintime = r.begin;
        rec.width = r.width;
        rec.height = r.height;
        std::snprintf(rec.filetype, sizeof rec.filetype, "H264");
        const std::string longPath(300, 'p');
        std::snprintf(rec.path, sizeof rec.path, "%s", r.path ? r.path : longPath.c_str());
        RawFileInfo info;
        std::memset(&info, 0x55, sizeof info);
        RawFileInfoFromRecord(rec, &info);
        EXPECT_STREQ(r.res, info.res);
        EXPECT_STREQ(r.beginText, info.begintime);
        EXPECT_EQ(r.pathLength, std::strlen(info.path));
        EXPECT_STREQ("H264", info.filetype);
        EXPECT_EQ('\0', info.span[15]);
    }
}

TEST(IndexInfoBufferTest, QueueKeysDropsAndFullness) {
    CloudTest::RecordingWorkLog workLog;
    IndexInfoBuffer buffer(&workLog);
    EXPECT_TRUE(buffer.Init());
    EXPECT_FALSE(buffer.Init());
    uint8_t out[8];
    EXPECT_EQ(0, buffer.CopyHeadBuffer(out, sizeof out));
    const uint8_t a[] = {1, 2, 3}, b[] = {4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(buffer.WriteBuffer(a, sizeof a, 100));
    ASSERT_TRUE(buffer.WriteBuffer(b, sizeof b, 200));
    EXPECT_EQ(3, buffer.CopyHeadBuffer(out, sizeof out));
    EXPECT_EQ(3, buffer.CopyHeadBuffer(out, sizeof out));  // not removed
    EXPECT_FALSE(buffer.HeadBufferSended(200));             // not the head's key
    EXPECT_TRUE(buffer.HeadBufferSended(100));
    std::string log = CaptureLog([&] { EXPECT_EQ(0, buffer.CopyHeadBuffer(out, sizeof out)); });
    EXPECT_TRUE(Has(log, "index info too long"));
    buffer.DropHeadBuffer();
    buffer.DropHeadBuffer();  // empty: nothing counted
    EXPECT_EQ(0, buffer.Count());
    ASSERT_EQ(1u, workLog.Lines().size());
    EXPECT_EQ("srel", workLog.Lines()[0].module);
    EXPECT_EQ("index", workLog.Lines()[0].action);
    EXPECT_EQ("drop,1", workLog.Lines()[0].text);
    EXPECT_EQ(1, buffer.TakeDropCount());
    EXPECT_EQ(0, buffer.TakeDropCount());

    for (int i = 0; i < 99; ++i) ASSERT_TRUE(buffer.WriteBuffer(a, sizeof a, i));
    EXPECT_FALSE(buffer.IsFull());
    ASSERT_TRUE(buffer.WriteBuffer(a, sizeof a, 99));
    EXPECT_TRUE(buffer.IsFull());
    EXPECT_TRUE(buffer.WriteBuffer(a, sizeof a, 100));
    EXPECT_EQ(101, buffer.Count());
    EXPECT_TRUE(buffer.ResetBuffer());
    EXPECT_EQ(0, buffer.Count());
    EXPECT_TRUE(buffer.Uninit());
    EXPECT_FALSE(buffer.Uninit());
}

// One saver over a frame store of the test's own. The test answers query
// 2 (send) and records the offers.
class RawDataSaveTest : public ::testing::Test {
   protected:
    void SetUp() override {
        config_.SetConfig(kCfgDeviceId, "cam-1");
        ASSERT_EQ(1, store_.Init(4096));
        video_.codec = static_cast<int32_t>(kTag264);
        video_.width = 640;
        video_.height = 360;
        const uint8_t sets[] = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce};
        std::memcpy(video_.paramSets, sets, sizeof sets);
        video_.paramLen = sizeof sets;
        saver_.SetCallback(&RawDataSaveTest::Callback, this);
    }
    void TearDown() override { CaptureLog([&] { saver_.Stop(); }); }

    static void Callback(int code, void* data, void* user) {
        RawDataSaveTest* self = static_cast<RawDataSaveTest*>(user);
        std::lock_guard<std::mutex> lock(self->lock_);
        if (code == kRawSaveFileReady) self->offers_.push_back(*static_cast<RawFileRecord*>(data));
        if (code == kRawSaveAskGop) {
            static_cast<RawGopQuery*>(data)->write = self->send_ ? 1 : 0;
            static_cast<RawGopQuery*>(data)->startTime = self->startPts_;
        }
        if (code == kRawSaveAskStart) ++self->readAsks_;
        if (code == kRawSaveWriteFailed) ++self->failures_;
    }

    bool StartSaving() {
        bool started = false;
        CaptureLog([&] { started = saver_.Start(&store_); });
        if (!started) return false;
        {
            std::lock_guard<std::mutex> lock(lock_);
            send_ = true;
            readAsks_ = 0;
        }
        // After its second read the writer no longer starts at the newest
        // key frame: every frame fed from now on is read.
        return Eventually([&] {
            std::lock_guard<std::mutex> lock(lock_);
            return readAsks_ >= 2;
        });
    }

    // A frame with a payload of its own, appended to the saver's list the
    // way the intake does, key frames tagged first.
    // With `bytes`, the frame carries those (a clip's access unit).
    void Feed(uint32_t start, bool key, bool video = true, int tag = 2, int version = 1, uint32_t length = 60,
              const std::string& bytes = std::string()) {
        if (bytes.empty()) {
            payloads_.emplace_back(length, static_cast<uint8_t>(start / 7 + (video ? 1 : 2)));
        } else {
            payloads_.emplace_back(bytes.begin(), bytes.end());
            length = static_cast<uint32_t>(bytes.size());
        }
        MediaFrameHeader r{};
        r.mediaType = video ? kMediaFrameVideo : kMediaFrameAudio;
        r.frameType = key ? 'I' : 'P';
        r.flags = key ? 1 : 0;
        r.codec = video ? codec_ : 0;
        r.timeMs = static_cast<uint64_t>(kWall + start);
        r.timeStamp = start;
        r.packetValue = seq_++;
        r.data = payloads_.back().data();
        r.length = length;
        records_.push_back(r);
        StreamFrameDesc d{};
        d.mediaType = r.mediaType;
        d.isKey = key;
        d.span = 40;
        d.length = static_cast<int>(length);
        d.startTime = start;
        d.seq = r.packetValue;
        // The intake judges the scene before it writes the frame.
        if (gop_) gop_->UpdateStaticParam(d, static_cast<int64_t>(r.timeMs));
        StreamBufLock hold(store_);
        StreamPacket* p = store_.GetWriteStreamBuffer(&records_.back(), d, &video_, &audio_, version);
        ASSERT_NE(nullptr, p);
        if (key) store_.SetUploadMark(p, tag);
        saver_.RecallWriteBuffer(p, d);
        store_.ReleaseIfUnused(p);
    }

    // Frames every `step` ms from `from` to before `to`, a key frame every
    // `gop` ms; the writer takes each GOP before the next is fed.
    void FeedRun(uint32_t from, uint32_t to, uint32_t step, uint32_t gop, int tag = 2, int version = 1,
                 bool audio = false) {
        for (uint32_t t = from; t < to; t += step) {
            const bool key = (t - from) % gop == 0;
            if (key) { ASSERT_TRUE(Drained()); }
            Feed(t, key, true, tag, version);
            if (audio) Feed(t + 1, false, false, tag, version, 20);
        }
    }

    bool Drained() {
        return Eventually([&] {
            StreamBufLock hold(store_);
            return saver_.GetBufferCount() == 0;
        });
    }

    bool WaitOffers(size_t n) {
        return Eventually([&] {
            std::lock_guard<std::mutex> lock(lock_);
            return offers_.size() >= n;
        });
    }

    std::vector<RawFileRecord> Offers() {
        std::lock_guard<std::mutex> lock(lock_);
        return offers_;
    }

    void SetSend(bool on) {
        std::lock_guard<std::mutex> lock(lock_);
        send_ = on;
    }

    RawFileInfo InfoOf(const RawFileRecord& r) {
        RawFileInfo info;
        RawFileInfoFromRecord(r, &info);
        return info;
    }

    CloudTest::RecordingWorkLog workLog_;
    RelayIpMgr cache_;
    ConfigData config_{cache_, &workLog_};
    StreamBufMgr store_{&workLog_};
    CRawDataSave saver_{&config_, &workLog_};
    StreamVideoConfig video_{};
    StreamAudioConfig audio_{};
    std::deque<std::vector<uint8_t>> payloads_;
    std::deque<MediaFrameHeader> records_;
    uint32_t seq_ = 1;
    int codec_ = 1;  // H.264; 8 for H.265
    StreamGopInfo* gop_ = nullptr;  // the session's static bookkeeping, when set

    std::mutex lock_;
    std::vector<RawFileRecord> offers_;
    bool send_ = false;
    int64_t startPts_ = 0;
    int readAsks_ = 0;
    int failures_ = 0;
};

TEST_F(RawDataSaveTest, OneKeyFrameFileLayoutWithAndWithoutAudio) {
    struct Row {
        const char* name;
        bool audio;
    } rows[] = {{"video only", false}, {"with AAC", true}};
    ASSERT_TRUE(StartSaving());
    uint32_t start = 1000;
    size_t offered = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        audio_ = StreamAudioConfig{};
        if (r.audio) {
            audio_.codec = static_cast<int32_t>(kTagAac);
            audio_.config[0] = 0x14;
            audio_.config[1] = 0x08;
            audio_.configLen = 2;
            store_.UpdateAudioConfig(audio_);
        }
        Feed(start, true);
        ASSERT_TRUE(Drained());
        // Sending stops: the file closes with the last frame's end.
        SetSend(false);
        ASSERT_TRUE(WaitOffers(++offered));
        const RawFileRecord rec = Offers().back();
        EXPECT_EQ(kWall + start, rec.begintime);
        EXPECT_EQ(kWall + start + 33, rec.endtime);
        EXPECT_EQ(33u, rec.span);
        EXPECT_EQ(1, rec.gopnum);
        EXPECT_STREQ("H264", rec.filetype);
        EXPECT_STREQ("640x360", InfoOf(rec).res);
        EXPECT_EQ("/tmp//cam-1/stream_data/" + std::to_string(kWall + start) + ".tmp", std::string(rec.path));
        const std::string bytes = ReadFile(rec.path);
        const Walked w = Walk(bytes);
        ExpectReaderFindsItWhole(rec.path);
        ASSERT_EQ(r.audio ? 4u : 3u, w.records.size());
        EXPECT_EQ(RAW_RECORD_INDEX, w.records[0].kind);
        EXPECT_EQ(1040u, Le32(bytes, 28));  // entry 0: offset 1040, time 0
        EXPECT_EQ(0u, Le32(bytes, 32));
        EXPECT_EQ(RAW_RECORD_VIDEO_CONFIG, w.records[1].kind);
        EXPECT_EQ(kTag264, Le32(w.payloads[1], 0));
        EXPECT_EQ(r.audio ? kTagAac : 0u, Le32(w.payloads[1], 4));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(video_.paramSets), video_.paramLen),
                  w.payloads[1].substr(8));
        if (r.audio) {
            EXPECT_EQ(RAW_RECORD_AUDIO_CONFIG, w.records[2].kind);
            EXPECT_EQ(std::string("\x14\x08"), w.payloads[2].substr(8));
        }
        const RawDataRecordHeader& frame = w.records.back();
        EXPECT_EQ(RAW_RECORD_VIDEO, frame.kind);
        EXPECT_EQ(kRawSyncKey, frame.sync);
        EXPECT_EQ(33, frame.span);
        EXPECT_EQ(0u, frame.time);
        EXPECT_EQ(std::string(payloads_.back().begin(), payloads_.back().end()), w.payloads.back());
        EXPECT_TRUE(saver_.OnUpload(&static_cast<const RawFileInfo&>(InfoOf(rec)), true));
        EXPECT_FALSE(Exists(rec.path));
        SetSend(true);
        ASSERT_TRUE(Eventually([&] { return saver_.IsWriteData(); }));
        start += 10000;
    }
}

TEST_F(RawDataSaveTest, FilesCloseAtTheirRules) {
    struct Row {
        const char* name;
        uint32_t gop, step;
        int version2;  // stream id of the second run, 1: the same
        uint32_t firstRun;
        uint32_t wantSpan;  // of the first file
        bool shortGop;
    } rows[] = {
        // The first key frame after 58 s closes it with that frame's time.
        {"58 s rule", 2000, 200, 1, 62000, 60000, false},
        // 0.4 s GOPs would overrun the 126-entry table before 58 s.
        {"short GOPs", 400, 200, 1, 60000, 126 * 400, true},
        // A new stream id closes the file at once.
        {"stream restart", 2000, 500, 2, 10000, 10000, false},
    };
    uint32_t base = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        offers_.clear();
        ASSERT_TRUE(StartSaving());
        CaptureLog([&] {
            FeedRun(base, base + r.firstRun, r.step, r.gop);
            FeedRun(base + r.firstRun, base + r.firstRun + 4000, r.step, r.gop, 2, r.version2);
            ASSERT_TRUE(Drained());
            ASSERT_TRUE(WaitOffers(1));
        });
        const RawFileRecord rec = Offers()[0];
        EXPECT_EQ(r.wantSpan, rec.span);
        EXPECT_EQ(kWall + base + r.wantSpan, rec.endtime);
        const Walked w = Walk(ReadFile(rec.path));
        ExpectReaderFindsItWhole(rec.path);
        EXPECT_EQ(static_cast<uint32_t>(rec.gopnum), w.entries);
        EXPECT_EQ(r.wantSpan, w.span);
        if (r.shortGop) { EXPECT_EQ(static_cast<uint32_t>(kRawIndexEntriesMax), w.entries); }
        // Only one file is offered while the first is not answered.
        EXPECT_EQ(1u, Offers().size());
        CaptureLog([&] { saver_.Stop(); });
        EXPECT_FALSE(Exists(rec.path));
        base += 200000;
    }
}

TEST_F(RawDataSaveTest, KeyFramesNotTaggedForDirectStorageMakeNoFile) {
    ASSERT_TRUE(StartSaving());
    CaptureLog([&] {
        FeedRun(0, 6000, 200, 2000, 1);
        ASSERT_TRUE(Drained());
        SetSend(false);
    });
    EXPECT_TRUE(Eventually([&] { return !saver_.IsWriteData(); }));
    EXPECT_TRUE(Offers().empty());
    EXPECT_EQ(0, saver_.WaitingCount());
}

TEST_F(RawDataSaveTest, AKeyFrameWaitingForItsTagKeepsTheFileOpen) {
    // The session tags a key frame for direct storage when the next one
    // comes: until then the saver's list holds it at its head.
    ASSERT_TRUE(StartSaving());
    CaptureLog([&] {
        FeedRun(0, 2000, 200, 2000);
        Feed(2000, true, true, 0);
        ASSERT_TRUE(Eventually([&] {
            StreamBufLock hold(store_);
            return saver_.GetBufferCount() == 1;
        }));
        // Two more of the writer's steps find the held key frame at the head.
        int asked = 0;
        {
            std::lock_guard<std::mutex> lock(lock_);
            asked = readAsks_;
        }
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard<std::mutex> lock(lock_);
            return readAsks_ >= asked + 2;
        }));
        {
            StreamBufLock hold(store_);
            saver_.TagNewestPacket(2);
        }
        for (uint32_t t = 2200; t < 4000; t += 200) Feed(t, false);
        Feed(4000, true);
        ASSERT_TRUE(Drained());
        SetSend(false);
        ASSERT_TRUE(WaitOffers(1));
    });
    const RawFileRecord rec = Offers()[0];
    EXPECT_EQ(3, rec.gopnum);
    EXPECT_EQ(kWall, rec.begintime);
    ExpectReaderFindsItWhole(rec.path);
}

// A static-scene engine the test sets: static or not, with its tag and
// the last time it judged.
class ScriptedStaticEngine : public StaticTagManager {
   public:
    void GetVideoStatic(StaticVideoState* out) override {
        std::lock_guard<std::mutex> hold(lock_);
        *out = state_;
    }
    void Set(bool isStatic, int64_t seenUpTo) {
        std::lock_guard<std::mutex> hold(lock_);
        state_.isStatic = isStatic ? 1 : 0;
        state_.tag = isStatic ? 2 : 1;
        if (isStatic) state_.lastStaticTime = seenUpTo;
    }

   private:
    std::mutex lock_;
    StaticVideoState state_{0, 1, 0};
};

// The saver with the session's static bookkeeping over a scripted engine;
// both outlive the saver's stop in TearDown.
class RawDataStaticTest : public RawDataSaveTest {
   protected:
    void SetUp() override {
        RawDataSaveTest::SetUp();
        gop_ = &gopInfo_;
        saver_.SetStaticSource(&gopInfo_);
    }
    ScriptedStaticEngine engine_;
    StreamGopInfo gopInfo_{&engine_};
};

TEST_F(RawDataStaticTest, StaticScenesKeepOneFullKeyFramePerStaticKeySpan) {
    // GOPs of 2 s, a frame every 400 ms; the scene is static from 6 s to
    // 16 s, one full key frame per 5 s of it.
    constexpr uint32_t kGop = 2000, kStep = 400, kStaticFrom = 6000, kStaticTo = 16000, kEnd = 20000;
    const auto IsStaticAt = [&](uint32_t t) { return t >= kStaticFrom && t < kStaticTo; };
    saver_.SetStaticKeySpan(5000);
    ASSERT_TRUE(StartSaving());
    std::vector<size_t> keyPayload;  // index into payloads_ of each key frame fed
    CaptureLog([&] {
        for (uint32_t t = 0; t < kEnd; t += kStep) {
            const bool key = t % kGop == 0;
            // The saver has taken all it may before the next key frame: a
            // GOP that was not static at its first frame after the key
            // frame is recorded then and read whole; a static GOP's key
            // frame waits for the next key frame, which records it, and
            // holds its frames behind it.
            if (key && t > 0) {
                const bool held = IsStaticAt(t - kGop + kStep);
                ASSERT_TRUE(Eventually([&] {
                    StreamBufLock hold(store_);
                    return saver_.GetBufferCount() == (held ? static_cast<int>(kGop / kStep) : 0);
                }));
            }
            engine_.Set(IsStaticAt(t), kWall + t);
            Feed(t, key);
            if (key) keyPayload.push_back(payloads_.size() - 1);
        }
        ASSERT_TRUE(Drained());
        SetSend(false);
        ASSERT_TRUE(WaitOffers(1));
    });
    const RawFileRecord rec = Offers()[0];
    ExpectReaderFindsItWhole(rec.path);
    const Walked w = Walk(ReadFile(rec.path));

    // Each GOP as it stands in the file: what leads it, and its frames.
    struct Group {
        uint32_t time;
        bool configured;  // configuration records in front (an index entry)
        int sync;
        size_t length;
        int extraFlags;   // static flags behind it without configuration
        int frames;       // other video frames
    };
    std::vector<Group> groups;
    bool configured = false;
    for (size_t i = 0; i < w.records.size(); ++i) {
        const RawDataRecordHeader& h = w.records[i];
        if (h.kind == RAW_RECORD_VIDEO_CONFIG) configured = true;
        if (h.kind != RAW_RECORD_VIDEO) continue;
        if (h.sync != kRawSyncFrame && configured) {
            groups.push_back({h.time, true, h.sync, w.payloads[i].size(), 0, 0});
        } else if (h.sync == kRawSyncStatic) {
            ASSERT_FALSE(groups.empty());
            ++groups.back().extraFlags;
            EXPECT_EQ(0u, h.length);
            EXPECT_EQ(kGop, h.span) << "the flag carries the GOP's static span";
        } else {
            ASSERT_FALSE(groups.empty());
            ++groups.back().frames;
        }
        configured = false;
    }
    struct Want {
        uint32_t time;
        int sync;
        int extraFlags;
        int frames;
    };
    const int p = static_cast<int>(kGop / kStep) - 1;
    // 4 s was read before the scene turned static. 6 s: the first static
    // GOP's key frame is kept whole with a flag behind it, its other frames
    // left out; 8 s and 10 s lie within 5 s of it and become replacing
    // flags; 12 s is kept again. 14 s was not static by its end.
    const Want want[] = {{0, kRawSyncKey, 0, p},       {2000, kRawSyncKey, 0, p},  {4000, kRawSyncKey, 0, p},
                         {6000, kRawSyncKey, 1, 0},    {8000, kRawSyncStatic, 0, 0}, {10000, kRawSyncStatic, 0, 0},
                         {12000, kRawSyncKey, 1, 0},   {14000, kRawSyncKey, 0, p},  {16000, kRawSyncKey, 0, p},
                         {18000, kRawSyncKey, 0, p}};
    ASSERT_EQ(std::size(want), groups.size());
    for (size_t i = 0; i < groups.size(); ++i) {
        SCOPED_TRACE(want[i].time);
        EXPECT_EQ(want[i].time, groups[i].time);
        EXPECT_EQ(want[i].sync, groups[i].sync);
        EXPECT_EQ(want[i].extraFlags, groups[i].extraFlags);
        EXPECT_EQ(want[i].frames, groups[i].frames);
        const std::vector<uint8_t>& fed = payloads_[keyPayload[i]];
        EXPECT_EQ(want[i].sync == kRawSyncStatic ? 0u : fed.size(), groups[i].length)
            << "a replacing flag has no payload";
    }
    EXPECT_EQ(10, rec.gopnum);
    EXPECT_EQ(2, rec.staticgopnum);
    EXPECT_EQ(10u, w.entries);
}

TEST_F(RawDataSaveTest, OffersOneAtATimeAndCountsResults) {
    ASSERT_TRUE(StartSaving());
    // Three files of about 10 s: stream restarts close them.
    CaptureLog([&] {
        for (int i = 0; i < 3; ++i) FeedRun(i * 10000, i * 10000 + 10000, 500, 2000, 2, i + 1);
        FeedRun(30000, 32000, 500, 2000, 2, 4);
        ASSERT_TRUE(Drained());
    });
    ASSERT_TRUE(Eventually([&] { return saver_.WaitingCount() == 3; }));
    ASSERT_EQ(1u, Offers().size());
    const RawFileRecord first = Offers()[0];
    RawFileInfo info = InfoOf(first);
    RawFileInfo known;
    EXPECT_TRUE(saver_.GetFileInfo(first.path, &known));
    EXPECT_STREQ(info.begintime, known.begintime);

    // Uploaded: deleted, counted, the next offered.
    CaptureLog([&] { EXPECT_TRUE(saver_.OnUpload(&info, true)); });
    EXPECT_FALSE(Exists(first.path));
    ASSERT_TRUE(WaitOffers(2));
    const RawFileRecord second = Offers()[1];
    EXPECT_EQ(first.endtime, second.begintime);
    // An unknown path: false, yet the next is still offered (the same one).
    RawFileInfo unknown{};
    std::snprintf(unknown.path, sizeof unknown.path, "/tmp/elsewhere");
    CaptureLog([&] { EXPECT_FALSE(saver_.OnUpload(&unknown, true)); });
    ASSERT_TRUE(WaitOffers(3));
    EXPECT_STREQ(second.path, Offers()[2].path);
    // Failed: deleted too, counted as a failure.
    info = InfoOf(second);
    CaptureLog([&] { EXPECT_TRUE(saver_.OnUpload(&info, false)); });
    EXPECT_FALSE(Exists(second.path));
    ASSERT_TRUE(WaitOffers(4));
    RawSaveStatistics stats;
    saver_.TakeStatistics(&stats);
    EXPECT_EQ(1u, stats.succnum);
    EXPECT_EQ(first.endtime - first.begintime, stats.succspan);
    EXPECT_EQ(1u, stats.upfailnum);
    EXPECT_EQ(second.endtime - second.begintime, stats.failspan);
    saver_.TakeStatistics(&stats);
    EXPECT_EQ(0u, stats.succnum);
    EXPECT_TRUE(saver_.CanQuickUpload());
    saver_.SetFileCheck(true);
    EXPECT_TRUE(saver_.CanQuickUpload());  // one waits

    // Stop deletes what waits and empties the folder.
    const std::string third = Offers()[3].path;
    EXPECT_TRUE(Exists(third));
    CaptureLog([&] { saver_.Stop(); });
    EXPECT_FALSE(Exists(third));
    EXPECT_EQ(0, saver_.WaitingCount());
}

TEST_F(RawDataSaveTest, LargeFilesCloseBySizeAndLackOfSpaceRemovesTheNewest) {
    ASSERT_TRUE(StartSaving());
    // 100 KB frames, a key frame every 5: a GOP is about 500 KB.
    const uint32_t frameBytes = 100000;
    std::string log = CaptureLog([&] {
        for (uint32_t t = 0; t < 8000; t += 100) {
            const bool key = t % 500 == 0;
            if (key) { ASSERT_TRUE(Drained()); }
            Feed(t, key, true, 2, 1, frameBytes);
        }
        ASSERT_TRUE(Drained());
    });
    ASSERT_TRUE(WaitOffers(1));
    const RawFileRecord first = Offers()[0];
    // Closed at the first key frame past 1,441,792 bytes: three GOPs.
    EXPECT_GT(first.size, 1441792);
    EXPECT_EQ(3, first.gopnum);
    EXPECT_EQ(1500u, first.span);
    EXPECT_TRUE(Has(log, "space might full")) << log;
    RawSaveStatistics stats;
    saver_.TakeStatistics(&stats);
    EXPECT_GE(stats.failnum, 1u);
    EXPECT_GE(stats.failspan, 1500);
    // The oldest, under upload, survives; newer ones were removed.
    EXPECT_TRUE(Exists(first.path));
    EXPECT_LE(saver_.WaitingCount(), 2);
    RawFileInfo info = InfoOf(first);
    EXPECT_TRUE(saver_.GetFileInfo(first.path, &info));
}

// ffmpeg's checksum lines of the pictures an elementary stream decodes to.
std::vector<std::string> FrameMd5(const std::string& hostPath, const std::string& format) {
    const TestSupport::PeerResult r =
        TestSupport::RunPeer({"ffmpeg", "-v", "error", "-nostdin", "-f", format, "-i", hostPath, "-f", "framemd5", "-"});
    EXPECT_EQ(0, r.status) << r.output;
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < r.output.size()) {
        size_t end = r.output.find('\n', at);
        if (end == std::string::npos) end = r.output.size();
        const std::string line = r.output.substr(at, end - at);
        if (!line.empty() && line[0] != '#') lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// The parameter sets of a key unit, each behind a four-byte start code, as
// the camera's configuration holds them.
std::string ParameterSets(const std::string& unit, bool hevc) {
    const std::string prefix("\0\0\1", 3);
    std::string sets;
    for (size_t at = unit.find(prefix); at != std::string::npos && at + 3 < unit.size();) {
        const size_t next = unit.find(prefix, at + 3);
        const uint8_t head = static_cast<uint8_t>(unit[at + 3]);
        const int type = hevc ? (head >> 1) & 0x3F : head & 0x1F;
        if (hevc ? (type >= 32 && type <= 34) : (type == 7 || type == 8)) {
            std::string nal = unit.substr(at + 3, next == std::string::npos ? std::string::npos : next - at - 3);
            while (!nal.empty() && nal.back() == 0) nal.pop_back();  // the next start code's zero
            sets += std::string("\0\0\0\1", 4) + nal;
        }
        at = next;
    }
    return sets;
}

// An audio fixture cut into frames: ADTS frames by their headers, G.711 in
// 320-byte pieces (40 ms at 8 kHz).
std::vector<std::string> AudioFrames(const std::string& data, bool adts) {
    std::vector<std::string> frames;
    size_t at = 0;
    while (at + 7 <= data.size()) {
        size_t length = 320;
        if (adts) {
            const auto b = [&](size_t i) { return static_cast<uint8_t>(data[at + i]); };
            length = (static_cast<size_t>(b(3) & 3) << 11) | (static_cast<size_t>(b(4)) << 3) | (b(5) >> 5);
            if (b(0) != 0xFF || (b(1) & 0xF0) != 0xF0 || length < 7) break;
        }
        if (at + length > data.size()) break;
        frames.push_back(data.substr(at, length));
        at += length;
    }
    return frames;
}

TEST_F(RawDataSaveTest, ClipsTakenOutOfTheFilesDecodeToTheFramesFed) {
    struct Row {
        const char* clip;
        const char* format;
        uint32_t tag;
        int codec;
        const char* filetype;
        const char* audio;
        uint32_t audioTag;
    } rows[] = {
        {"h264_640x360.h264", "h264", kTag264, 1, "H264", "audio_16k.aac", kTagAac},
        {"h265_640x360.h265", "hevc", 0x68657663, 8, "H265", "audio_8k.alaw", 0x37313161},  // "711a"
    };
    ASSERT_TRUE(StartSaving());
    uint32_t base = 1000;
    size_t offered = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.clip);
        const std::string clip = TestSupport::MediaFixtureData(r.clip);
        std::vector<TestSupport::MediaUnit> units = TestSupport::MediaIndex(std::string(r.clip) + ".index");
        ASSERT_FALSE(clip.empty());
        ASSERT_GE(units.size(), 60u);
        units.resize(60);  // three GOPs, the last one cut
        const bool hevc = r.codec == 8;
        const std::string sets = ParameterSets(clip.substr(units[0].offset, units[0].size), hevc);
        ASSERT_FALSE(sets.empty());
        ASSERT_LE(sets.size(), sizeof video_.paramSets);
        codec_ = r.codec;
        video_.codec = static_cast<int32_t>(r.tag);
        std::memcpy(video_.paramSets, sets.data(), sets.size());
        video_.paramLen = static_cast<int>(sets.size());
        audio_ = StreamAudioConfig{};
        audio_.codec = static_cast<int32_t>(r.audioTag);
        const bool aac = r.audioTag == kTagAac;
        if (aac) {
            audio_.config[0] = 0x14;  // AAC-LC, 16 kHz, mono
            audio_.config[1] = 0x08;
            audio_.configLen = 2;
        }
        store_.UpdateAudioConfig(audio_);
        const std::vector<std::string> sound = AudioFrames(TestSupport::MediaFixtureData(r.audio), aac);
        ASSERT_GT(sound.size(), 100u);
        const uint32_t soundMs = aac ? 64 : 40;  // 1024 samples at 16 kHz; 320 at 8 kHz
        size_t nextSound = 0;
        std::string source, fedSound;
        for (const TestSupport::MediaUnit& u : units) {
            if (u.key) { ASSERT_TRUE(Drained()); }
            const std::string bytes = clip.substr(u.offset, u.size);
            Feed(base + static_cast<uint32_t>(u.timeMs), u.key, true, 2, 1, 0, bytes);
            source += bytes;
            for (; nextSound < sound.size() && nextSound * soundMs < static_cast<uint64_t>(u.timeMs) + 40;
                 ++nextSound) {
                Feed(base + static_cast<uint32_t>(nextSound * soundMs) + 1, false, false, 2, 1, 0, sound[nextSound]);
                fedSound += sound[nextSound];
            }
        }
        ASSERT_TRUE(Drained());
        SetSend(false);
        ASSERT_TRUE(WaitOffers(++offered));
        const RawFileRecord rec = Offers().back();
        EXPECT_STREQ(r.filetype, rec.filetype);
        EXPECT_EQ(3, rec.gopnum);

        const std::string sourcePath = Board::Path(std::string("/tmp/source.") + r.format);
        const std::string outPath = Board::Path(std::string("/tmp/taken-out.") + r.format);
        const std::string soundPath = Board::Path("/tmp/taken-out.audio");
        std::ofstream(sourcePath, std::ios::binary) << source;
        const TestSupport::PeerResult check =
            TestSupport::RunPeer({"/usr/bin/python3", "-B", TestSupport::SourceDir() + "/tests/tools/stream_data_check.py",
                                  Board::Path(rec.path), "--video", outPath, "--audio", soundPath});
        EXPECT_EQ(0, check.status) << check.output;
        std::ifstream soundIn(soundPath, std::ios::binary);
        const std::string takenSound((std::istreambuf_iterator<char>(soundIn)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(takenSound == fedSound) << takenSound.size() << " of " << fedSound.size() << " audio bytes";
        const std::vector<std::string> want = FrameMd5(sourcePath, r.format);
        EXPECT_EQ(units.size(), want.size());
        EXPECT_EQ(want, FrameMd5(outPath, r.format));

        EXPECT_TRUE(saver_.OnUpload(&static_cast<const RawFileInfo&>(InfoOf(rec)), true));
        SetSend(true);
        ASSERT_TRUE(Eventually([&] { return saver_.IsWriteData(); }));
        base += 10000;
    }
}

TEST_F(RawDataSaveTest, StartPreparesTheFoldersAndTheCheckFile) {
    ::mkdir(Board::Path("/tmp/cam-1").c_str(), 0775);
    ::mkdir(Board::Path("/tmp/cam-1/stream_data").c_str(), 0775);
    std::ofstream(Board::Path("/tmp/cam-1/stream_data/1.tmp")) << "left over";
    ASSERT_TRUE(Exists("/tmp/cam-1/stream_data/1.tmp"));
    saver_.SetDiskSpace(1000000);
    std::string log = CaptureLog([&] { ASSERT_TRUE(saver_.Start(&store_)); });
    EXPECT_FALSE(Has(log, "change space size"));
    EXPECT_FALSE(Exists("/tmp/cam-1/stream_data/1.tmp"));
    EXPECT_EQ(std::string(64, '\0'), ReadFile("/tmp/cam-1/check.fd"));
    EXPECT_EQ("/tmp//cam-1/check.fd", config_.GetDirectCheckFile());
    log = CaptureLog([&] { EXPECT_TRUE(saver_.Start(&store_)); });
    EXPECT_TRUE(Has(log, "has been started."));
    CaptureLog([&] { saver_.Stop(); });
    log = CaptureLog([&] { saver_.Stop(); });
    EXPECT_TRUE(Has(log, "has been stopped."));
}

TEST(RawDataSaveSafetyTest, DeviceIdsThatAreNotPlainNamesAndPlantedLinks) {
    struct Row {
        const char* name;
        const char* id;
        const char* link;    // made before the start: the path, or null
        const char* target;  // where it points
        bool starts;
    } rows[] = {
        {"parent folder", "../x", nullptr, nullptr, false},
        {"slash", "a/b", nullptr, nullptr, false},
        {"dot", ".", nullptr, nullptr, false},
        {"empty", "", nullptr, nullptr, false},
        {"linked base folder", "cam-2", "/tmp/cam-2", "/etc", false},
        {"linked check file", "cam-3", "/tmp/cam-3/check.fd", "/etc/victim", false},
        {"plain", "cam-4", nullptr, nullptr, true},
    };
    ::mkdir(Board::Path("/etc").c_str(), 0775);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CloudTest::RecordingWorkLog workLog;
        RelayIpMgr cache;
        ConfigData config(cache, &workLog);
        config.SetConfig(kCfgDeviceId, r.id);
        StreamBufMgr store(&workLog);
        ASSERT_EQ(1, store.Init(4096));
        if (r.link) {
            if (std::string(r.link).find("check.fd") != std::string::npos) {
                ::mkdir(Board::Path("/tmp/cam-3").c_str(), 0775);
            }
            ASSERT_EQ(0, ::symlink(Board::Path(r.target).c_str(), Board::Path(r.link).c_str()));
        }
        std::atomic<int> failures{0};  // the writer asks its questions meanwhile
        CRawDataSave saver(&config, &workLog);
        saver.SetCallback(
            [](int code, void*, void* user) {
                if (code == kRawSaveWriteFailed) ++*static_cast<std::atomic<int>*>(user);
            },
            &failures);
        CaptureLog([&] { EXPECT_EQ(r.starts, saver.Start(&store)); });
        EXPECT_EQ(r.starts ? 0 : 1, failures);
        EXPECT_FALSE(Exists("/x"));
        EXPECT_FALSE(Exists("/tmp/a"));
        EXPECT_FALSE(Exists("/tmp/stream_data"));
        EXPECT_FALSE(Exists("/etc/stream_data"));
        EXPECT_FALSE(Exists("/etc/victim"));
        CaptureLog([&] { saver.Stop(); });
    }
}

}  // namespace

namespace {

TEST(FileTreeTest, SizesAndFolderRemovalThatLeavesLinkTargets) {
    std::string log = CaptureLog([&] { EXPECT_EQ(0, GetFileSize("/tmp/no-such-file")); });
    EXPECT_TRUE(Has(log, "open file failed,path:/tmp/no-such-file"));
    ::mkdir(Board::Path("/tmp/tree").c_str(), 0775);
    std::ofstream(Board::Path("/tmp/tree/a")) << "12345";
    std::ofstream(Board::Path("/tmp/target")) << "kept";
    ASSERT_EQ(0, ::symlink(Board::Path("/tmp/target").c_str(), Board::Path("/tmp/tree/link").c_str()));
    EXPECT_EQ(5, GetFileSize("/tmp/tree/a"));
    log = CaptureLog([&] { EXPECT_TRUE(RemoveDir("/tmp/tree")); });
    EXPECT_TRUE(Has(log, "start to remove files under dir:/tmp/tree"));
    EXPECT_FALSE(Exists("/tmp/tree"));
    EXPECT_EQ("kept", ReadFile("/tmp/target"));
    EXPECT_FALSE(RemoveDir("/tmp/target"));  // not a folder
    bool synced = false;
    for (const std::string& line : Board::ReadJournal()) synced |= line.find("sync") != std::string::npos;
    EXPECT_TRUE(synced);
}

}  // namespace
