// A cloud session's live-media intake without a relay: the hand-in rules
// (listener, drop to the next key frame, over-long frames), the queue's
// callback with the configuration capture, the time and configuration
// checks, the relay list's upload marks and muting. Frames go through the
// session's real AV packet queue; its thread, or the hand-in itself when
// the queue is idle, takes them in.
#include "cloudstream/session/RealStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloudstream/buffers/StaticTagManager.h"
#include "cloudstream/relay/RelayPacket.h"
#include "cloudstream/relay/RelayTables.h"
#include "bases/common/json/json_util.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "cloudstream/config/StreamLimits.h"
#include "tests/cloudstream/cloudstream_test_util.h"
#include "tests/cloudstream/session_parts.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_host/fake_host.h"
#include "tests/support/media_fixtures.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;
using TestSupport::CFakeHost;
using TestSupport::Eventually;

constexpr int64_t kWall = 1700000000000LL;

// An H.264 access unit: parameter sets and an IDR slice for a key frame,
// a non-IDR slice otherwise.
std::vector<uint8_t> AccessUnit(bool key, size_t size = 64) {
    std::vector<uint8_t> unit;
    if (key) {
        for (uint8_t b : {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0xab, 0, 0, 0, 1, 0x68, 0xce, 0x38, 0x80}) unit.push_back(b);
    }
    for (uint8_t b : {0, 0, 0, 1}) unit.push_back(b);
    unit.push_back(key ? 0x65 : 0x41);
    while (unit.size() < size) unit.push_back(0x5a);
    return unit;
}

// A static engine whose verdict the test sets; it keeps the states fed to
// it and counts the queries.
class ScriptedStaticEngine : public StaticTagManager {
   public:
    void GetVideoStatic(StaticVideoState* out) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++queries_;
        if (out) *out = state_;
    }
    void SetStaticStatus(int state) override {
        std::lock_guard<std::mutex> lock(mutex_);
        fed_.push_back(state);
    }
    void Script(const StaticVideoState& state) {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = state;
    }
    int Queries() {
        std::lock_guard<std::mutex> lock(mutex_);
        return queries_;
    }
    std::vector<int> Fed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return fed_;
    }

   private:
    std::mutex mutex_;
    StaticVideoState state_{0, 1, 0};
    int queries_ = 0;
    std::vector<int> fed_;
};

class IntakeTest : public ::testing::Test, protected CloudTest::SessionParts {
   protected:
    void SetUp() override {
        UseFakeHost();
        // The raw-data saver makes its folder from the device id.
        config_.SetConfig(kCfgDeviceId, "cam-1");
        session_.reset(new RealStream(config_, cache_, &workLog_, faults_, nullptr, nullptr, &staticEngine_));
        session_->Init(0, 0);
        StreamParam p = session_->Param();
        p.bufferSize = 1 << 21;
        session_->SetStreamParam(p);
    }
    void TearDown() override { session_.reset(); }

    ScriptedStaticEngine staticEngine_;

    void Start() {
        CaptureLog([&] { session_->Start(); });
    }

    MediaFrameHeader Video(std::vector<uint8_t>& unit, uint8_t type, uint32_t ts) {
        MediaFrameHeader f{};
        f.mediaType = kMediaFrameVideo;
        f.codec = kAvCodecH264;
        f.frameType = type;
        f.timeMs = static_cast<uint64_t>(kWall + ts);
        f.timeStamp = ts;
        f.packetValue = ts / 40;
        f.data = unit.data();
        f.length = static_cast<uint32_t>(unit.size());
        f.codecParam1 = 640;
        f.codecParam2 = 360;
        return f;
    }

    int Hand(bool key, uint32_t ts, uint8_t type = 0, size_t size = 64) {
        std::vector<uint8_t> unit = AccessUnit(key, size);
        MediaFrameHeader f = Video(unit, type ? type : (key ? 'I' : 'P'), ts);
        return session_->SetStreaming(&f, 0);
    }

    int Relayed() {
        StreamBufLock lock(session_->FrameStore());
        return session_->RelayList().GetBufferCount();
    }

    // A fresh session with a 2 MiB store, started, its relay list holding
    // a key frame and four more.
    void RelayFiveFrames(bool staticScenes, bool p2pLive) {
        session_.reset(new RealStream(config_, cache_, &workLog_, faults_, nullptr, nullptr, &staticEngine_));
        session_->Init(0, 0);
        StreamParam p = session_->Param();
        p.bufferSize = 1 << 21;
        p.bSupportStatic = staticScenes ? 1 : 0;
        p.flags.bP2pLivePreview = p2pLive ? 1 : 0;
        CaptureLog([&] { session_->SetStreamParam(p); });
        Start();
        CaptureLog([&] {
            ASSERT_EQ(0, Hand(true, 40));
            for (uint32_t ts = 80; ts <= 200; ts += 40) ASSERT_EQ(0, Hand(false, ts));
            ASSERT_TRUE(Eventually([&] { return Relayed() == 5; })) << Relayed();
        });
    }

    std::vector<std::string> Exceptions() {
        std::vector<std::string> out;
        for (const auto& c : CFakeHost::Instance().Calls()) {
            if (c.fn == "pfSetConfigCB" && c.code == 69) out.push_back(c.data);
        }
        return out;
    }

    int HostCodes(int code) {
        int n = 0;
        for (const auto& c : CFakeHost::Instance().Calls()) n += c.fn == "pfSetConfigCB" && c.code == code;
        return n;
    }

    std::unique_ptr<RealStream> session_;
};

TEST_F(IntakeTest, TheHandInStartsAtAKeyFrameAndDropsOverLongFrames) {
    EXPECT_EQ(BROOK_ERR_NOT_STARTED, Hand(true, 0));
    Start();
    const int max = config_.MaxFrameLen();
    struct Row {
        const char* name;
        bool key;
        uint8_t type;
        size_t size;
        int result;
        bool dropping;
    } rows[] = {
        {"a P frame before any key frame", false, 0, 64, BROOK_ERR_FAIL, true},
        {"a refresh frame does not end the drop", true, 'R', 64, BROOK_ERR_FAIL, true},
        {"an I frame ends it", true, 'I', 64, 0, false},
        {"1024 bytes short of the maximum", false, 0, static_cast<size_t>(max - 1024), 0, false},
        {"1023 bytes short starts a drop", false, 0, static_cast<size_t>(max - 1023), BROOK_ERR_FAIL, true},
        {"then P frames are refused", false, 0, 64, BROOK_ERR_FAIL, true},
        {"an over-long I frame is refused too", true, 'I', static_cast<size_t>(max), BROOK_ERR_FAIL, true},
        {"the next I frame ends it", true, 'I', 64, 0, false},
    };
    uint32_t ts = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string log = CaptureLog([&] { EXPECT_EQ(r.result, Hand(r.key, ts += 40, r.type, r.size)); });
        EXPECT_EQ(r.dropping, session_->DroppingToKeyFrame());
    }
    EXPECT_EQ(2, session_->LargeFrameCount());
    EXPECT_EQ((std::vector<std::string>{"15", "15"}), Exceptions());
}

TEST_F(IntakeTest, FramesReachTheRelayListFromTheFirstKeyFrameWithItsConfiguration) {
    Start();
    std::string log = CaptureLog([&] {
        ASSERT_EQ(0, Hand(true, 40));
        for (uint32_t ts = 80; ts <= 200; ts += 40) ASSERT_EQ(0, Hand(false, ts));
        ASSERT_TRUE(Eventually([&] { return Relayed() == 5; })) << Relayed();
    });
    EXPECT_TRUE(Has(log, "stream restarted 1. video cfg: size=")) << log;
    EXPECT_TRUE(Has(log, "Get I external, size: 64")) << log;
    EXPECT_EQ(1, session_->VideoConfigVersion());
    EXPECT_EQ(1, HostCodes(34));  // the stream time synced, once
    StreamVideoConfig video{};
    StreamAudioConfig audio{};
    ASSERT_EQ(1, config_.GetStreamConfig(0, &video, &audio, 0));
    EXPECT_EQ(640, video.width);
    EXPECT_EQ(17, video.paramLen);  // both parameter sets with their start codes

    // The relay list's key frame carries the relay mark, so a reader gets it.
    StreamFrameInfo head{};
    {
        StreamBufLock lock(session_->FrameStore());
        ASSERT_EQ(1, session_->RelayList().GetHeadFrameInfo(&head));
    }
    EXPECT_EQ(1, head.isKey);
    EXPECT_EQ(1, head.uploadMark);
}

// With faces in the stream, the boxes kept for a frame travel as an SEI
// unit in front of the first video frame within 500 pts of them, once; with
// the switch off they stay where they are.
TEST_F(IntakeTest, FaceBoxesRideInFrontOfTheNextVideoFrame) {
    const uint8_t uuid[4] = {0xC2, 0xE6, 0xEB, 0xF1};
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "faces in the stream" : "switch off");
        session_.reset(new RealStream(config_, cache_, &workLog_, faults_, nullptr, nullptr, &staticEngine_));
        session_->Init(0, 0);
        StreamParam p = session_->Param();
        p.bufferSize = 1 << 21;
        p.flags.bFaceInStream = on ? 1 : 0;
        CaptureLog([&] { session_->SetStreamParam(p); });
        Start();
        const FrameFaceBox box{100, 120, 164, 200};
        const FrameFacePacket faces{1, &box};
        CaptureLog([&] {
            ASSERT_EQ(0, Hand(true, 40));
            ASSERT_EQ(0, session_->MixedFaces().OnFrameFacePacket(&faces, 1000));
            ASSERT_EQ(0, Hand(false, 1501));  // too late for the boxes
            ASSERT_EQ(0, Hand(false, 1500));  // takes them
            ASSERT_EQ(0, Hand(false, 1540));
            ASSERT_TRUE(Eventually([&] { return Relayed() == 4; })) << Relayed();
        });
        std::vector<uint8_t> out(65536);
        std::vector<bool> carries;
        CaptureLog([&] {
            for (int i = 0; i < 4; ++i) {
                bool keyWait = false;
                RealStream::BufferedFrame frame{};
                int length = 0;
                ASSERT_EQ(1, session_->GetBufferedFrame(false, &keyWait, &frame, out.data(), &length,
                                                        static_cast<int>(out.size())));
                ASSERT_TRUE(frame.produced);
                const auto end = out.begin() + length;
                const auto unit = std::search(out.begin(), end, uuid, uuid + 4);
                carries.push_back(unit != end);
                if (unit == end) continue;
                // 00 00 00 01 06 05 25 before the UUID, the access unit after the 80.
                EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1, 0x06, 0x05, 0x25}), std::vector<uint8_t>(unit - 7, unit));
                const std::vector<uint8_t> slice = {0x80, 0, 0, 0, 1, 0x41};
                // The box's 20 bytes with six emulation-prevention bytes in its zero padding.
                EXPECT_EQ(unit + 16 + 1 + 20 + 6, std::search(unit, end, slice.begin(), slice.end()));
            }
        });
        EXPECT_EQ((std::vector<bool>{false, false, on, false}), carries);
        // Switched off, the boxes were never taken.
        std::vector<uint8_t> unit(10240);
        int length = static_cast<int>(unit.size());
        CaptureLog([&] { EXPECT_EQ(on ? -1 : 0, session_->MixedFaces().GetFrameFacePacketBuffer(unit.data(), &length, 1500, 1)); });
        session_.reset();
    }
}

TEST_F(IntakeTest, AFisheyeKeyFrameCarriesTheHostsCircleWhenItFits) {
    struct Row {
        const char* name;
        bool fisheye;
        bool answered;
        size_t spsPadding;  // bytes added to the sequence parameter set
        int paramLen;       // of the stored configuration
        int extraLen;
    };
    const Row rows[] = {
        {"fisheye with the host's circle", true, true, 0, 17 + 16, 16},
        {"no fisheye bit: no query", false, true, 0, 17, 0},
        {"the host has no circle", true, false, 0, 17, 0},
        // The builder keeps at most 496 bytes of parameter sets.
        {"parameter sets of 496 bytes: the circle just fits", true, true, 479, 496 + 16, 16},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TearDown();
        SetUp();
        CFakeHost::Instance().Reset();
        if (r.answered) CFakeHost::Instance().SetQueryInts(0, {960, 540, 900, 880});
        Start();
        std::vector<uint8_t> unit = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0xab};
        unit.insert(unit.end(), r.spsPadding, 0xab);
        for (uint8_t b : {0, 0, 0, 1, 0x68, 0xce, 0x38, 0x80, 0, 0, 0, 1, 0x65}) unit.push_back(b);
        unit.resize(unit.size() + 40, 0x5a);
        MediaFrameHeader f = Video(unit, 'I', 40);
        f.marker = r.fisheye ? 1 : 0;
        CaptureLog([&] {
            ASSERT_EQ(0, session_->SetStreaming(&f, 0));
            ASSERT_TRUE(Eventually([&] { return Relayed() == 1; }));
        });
        StreamVideoConfig video{};
        StreamAudioConfig audio{};
        ASSERT_EQ(1, config_.GetStreamConfig(0, &video, &audio, 0));
        EXPECT_EQ(r.paramLen, video.paramLen);
        EXPECT_EQ(r.extraLen, video.extraLen);
        int queries = 0;
        for (const auto& c : CFakeHost::Instance().Calls()) queries += c.fn == "pfGetConfigCB" && c.code == 0;
        EXPECT_EQ(r.fisheye ? 1 : 0, queries);
        if (r.extraLen) {
            int32_t circle[4];
            std::memcpy(circle, video.paramSets + video.paramLen - 16, sizeof circle);
            EXPECT_EQ((std::vector<int32_t>{960, 540, 900, 880}), std::vector<int32_t>(circle, circle + 4));
        }
    }
}

TEST_F(IntakeTest, TwentyFiveFramesASecondGiveTheNextFramesASpanOf40) {
    StreamParam p = session_->Param();
    p.bufDuration = 60;
    session_->SetStreamParam(p);
    Start();
    EXPECT_EQ(33, session_->VideoFrameSpan());
    std::string log = CaptureLog([&] {
        // Two windows at 25 fps, each frame taken in at its time: the
        // first counts its opening frame too (15000 / 376), the second 40.
        for (uint32_t ts = 0, n = 1; ts <= 30000; ts += 40, ++n) {
            ASSERT_EQ(0, Hand(ts % 2000 == 0, ts));
            ASSERT_TRUE(Eventually([&] { return Relayed() == static_cast<int>(n); })) << Relayed();
            Board::Clock::Advance(40000);
        }
    });
    EXPECT_EQ(40, session_->VideoFrameSpan());
    EXPECT_TRUE(Has(log, "[0,0] (c/a) v(")) << log;
    EXPECT_TRUE(Has(log, "fps, span 39")) << log;
    EXPECT_TRUE(Has(log, "fps, span 40")) << log;
    int lowFps = 0;
    for (const auto& c : CFakeHost::Instance().Calls()) lowFps += c.fn == "pfStatusReportCB" && c.code == 8;
    EXPECT_EQ(0, lowFps);
}

TEST_F(IntakeTest, TimingFaultsReachTheHostsDiagnosticCallbackWithTheirRecords) {
    Start();
    CaptureLog([&] {
        ASSERT_EQ(0, Hand(true, 1000));
        ASSERT_EQ(0, Hand(false, 1040));
        ASSERT_EQ(0, Hand(false, 1341));  // a step of 301 ms
        ASSERT_EQ(0, Hand(false, 1300));  // and one backwards
        ASSERT_TRUE(Eventually([&] { return Relayed() == 4; })) << Relayed();
    });
    std::vector<std::string> reports;
    for (const auto& c : CFakeHost::Instance().Calls()) {
        if (c.fn == "pfStatusReportCB" && c.code >= 2 && c.code <= 5) {
            reports.push_back(std::to_string(c.code) + ":" + c.data);
        }
    }
    const std::string t1341 = std::to_string(kWall + 1341);
    const std::string t1300 = std::to_string(kWall + 1300);
    EXPECT_EQ((std::vector<std::string>{"4:" + t1341 + ",0,1040,1341,1,0", "4:" + t1300 + ",0,1341,1300,1,0",
                                        "3:" + t1300 + ",0,1341,1300,1,0"}),
              reports);
}

TEST_F(IntakeTest, FramesOfAnInvalidTimeOrBeforeTheConfigurationEmptyTheLists) {
    Start();
    CaptureLog([&] {
        ASSERT_EQ(0, Hand(true, 40));
        ASSERT_EQ(0, Hand(false, 80));
        ASSERT_TRUE(Eventually([&] { return Relayed() == 2; }));
    });
    struct Row {
        const char* name;
        int64_t wall;
        int relayed;
    } rows[] = {
        {"the first valid time", kStreamFirstValidWallMs + 1, 3},
        {"the boundary is invalid", kStreamFirstValidWallMs, 0},
    };
    uint32_t ts = 80;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> unit = AccessUnit(false);
        MediaFrameHeader f = Video(unit, 'P', ts += 40);
        f.timeMs = static_cast<uint64_t>(r.wall);
        CaptureLog([&] {
            ASSERT_EQ(0, session_->SetStreaming(&f, 0));
            ASSERT_TRUE(Eventually([&] { return Relayed() == r.relayed; })) << Relayed();
        });
    }
    // A restart bit clears the configuration: frames until the next key
    // frame empty the lists.
    CaptureLog([&] {
        ASSERT_EQ(0, Hand(true, ts += 40));
        ASSERT_TRUE(Eventually([&] { return Relayed() == 1; }));
        std::vector<uint8_t> unit = AccessUnit(false);
        MediaFrameHeader f = Video(unit, 'P', ts += 40);
        f.flags = 1;
        ASSERT_EQ(0, session_->SetStreaming(&f, 0));
        ASSERT_TRUE(Eventually([&] { return Relayed() == 0; }));
        ASSERT_EQ(0, Hand(false, ts += 40));
        ASSERT_EQ(0, Hand(true, ts += 40));
        ASSERT_TRUE(Eventually([&] { return Relayed() == 1; }));
    });
}

// Beside the relay list, every written frame goes to the raw-data saver,
// to the P2P live buffer when there is one, and to the static engine's
// bookkeeping when static scenes are supported; the saver's newest packet
// carries the key frame's upload mark.
TEST_F(IntakeTest, WrittenFramesReachTheSaverTheP2pBufferAndTheStaticBookkeeping) {
    struct Row {
        const char* name;
        bool staticScenes;
        bool p2pLive;
    } rows[] = {
        {"static scenes and P2P live", true, true},
        {"neither", false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const int queriesBefore = staticEngine_.Queries();
        RelayFiveFrames(r.staticScenes, r.p2pLive);
        // Not writing: the saver holds none of the store's frames.
        EXPECT_EQ(0, session_->RawDataSaver().GetBufferCount());
        // The live buffer's ready handle collected every frame from the key frame on.
        P2pBuffer* live = session_->LiveBuffer();
        EXPECT_EQ(r.p2pLive, live != nullptr);
        if (live) { EXPECT_EQ(5, live->GetMaxBufferCount()); }
        EXPECT_EQ(r.staticScenes ? 5 : 0, staticEngine_.Queries() - queriesBefore);
        session_.reset();
    }
}

// What the SD-card callback received: the sequence numbers, in order.
std::mutex g_sdMutex;
std::vector<uint32_t> g_sdSeqs;
void IntakeSdCallback(void*, const MediaFrameHeader* frame) {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    g_sdSeqs.push_back(frame->packetValue);
}
size_t SdCount() {
    std::lock_guard<std::mutex> lock(g_sdMutex);
    return g_sdSeqs.size();
}

// A full queue frees space from every consumer holding the most frames: a
// live P2P buffer nobody reads gives its frames up too (kept, it held the
// queue full and the stream stopped).
TEST_F(IntakeTest, FreeingQueueSpaceTakesFramesFromTheP2pLiveBufferToo) {
    RelayFiveFrames(false, true);
    P2pBuffer* live = session_->LiveBuffer();
    ASSERT_NE(nullptr, live);
    ASSERT_EQ(5, live->GetMaxBufferCount());
    std::string log;
    int largest = -1;
    log = CaptureLog([&] { largest = session_->ResetCurrentBufferList(); });
    EXPECT_EQ(5, largest);
    EXPECT_NE(std::string::npos, log.find("need reset relay 5, p2p 5,")) << log;
    EXPECT_NE(std::string::npos, log.find("p2p ")) << log;
    EXPECT_LT(live->GetMaxBufferCount(), 5);
}

TEST_F(IntakeTest, AnAttachedSdBufferGetsEveryFrameBesideTheRelayList) {
    Start();
    {
        std::lock_guard<std::mutex> lock(g_sdMutex);
        g_sdSeqs.clear();
    }
    void* buffer = nullptr;
    CaptureLog([&] {
        buffer = session_->AttachStreamBufferCb("sdcard", IntakeSdCallback, false);
        ASSERT_NE(nullptr, buffer);
        EXPECT_EQ(buffer, session_->AttachStreamBufferCb("sdcard", IntakeSdCallback, false));
        int other = 0;
        EXPECT_EQ(BROOK_ERR_NO_SESSION, session_->SetStreamBufferCB(&other, true));
        EXPECT_EQ(BROOK_ERR_NO_SESSION, session_->DetachStreamBufferCb(&other));
        EXPECT_EQ(0, session_->SetStreamBufferCB(buffer, true));
        ASSERT_EQ(0, Hand(true, 40));
        for (uint32_t ts = 80; ts <= 400; ts += 40) ASSERT_EQ(0, Hand(false, ts));
        // The listener's thread rests on the seam clock while its callback
        // is off: the clock moves until it has read.
        ASSERT_TRUE(Eventually([&] {
            Board::Clock::Advance(100000);
            return SdCount() == 10;
        })) << SdCount();
        EXPECT_EQ(10, Relayed());
    });
    {
        std::lock_guard<std::mutex> lock(g_sdMutex);
        for (uint32_t i = 0; i < g_sdSeqs.size(); ++i) EXPECT_EQ(i + 1, g_sdSeqs[i]);
    }
    // Switched off, the callback gets nothing more; detached, the handle is gone.
    CaptureLog([&] {
        EXPECT_EQ(0, session_->SetStreamBufferCB(buffer, false));
        ASSERT_EQ(0, Hand(false, 440));
        ASSERT_TRUE(Eventually([&] { return Relayed() == 11; }));
        EXPECT_EQ(0, session_->DetachStreamBufferCb(buffer));
        EXPECT_FALSE(session_->IsStreamBufferHandle(buffer));
    });
    EXPECT_EQ(10u, SdCount());
}

TEST_F(IntakeTest, MutingSilencesALawAndG726AndLeavesOtherCodecs) {
    StreamParam p = session_->Param();
    p.bMute = 1;
    CaptureLog([&] { session_->SetStreamParam(p); });
    struct Row {
        int codec;
        uint8_t want;
    } rows[] = {{kAvCodecG711A, 0xD5}, {kAvCodecG726, 0x00}, {kAvCodecG711U, 0x11}, {kAvCodecAac, 0x11}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.codec);
        MediaFrameHeader f{};
        std::vector<uint8_t> payload(160, 0x11);
        f.mediaType = kMediaFrameAudio;
        f.codec = static_cast<uint8_t>(r.codec);
        f.frameType = 1;
        f.codecParam1 = 8000;
        f.timeMs = static_cast<uint64_t>(kWall);
        f.timeStamp = 40;
        f.data = payload.data();
        f.length = static_cast<uint32_t>(payload.size());
        StreamVideoConfig video{};
        video.paramLen = 4;
        session_->SetVideoConfig(video);
        CaptureLog([&] {
            session_->SetStreamConfig(f);
            session_->SetExternalStreamData(&f);
        });
        EXPECT_EQ(std::vector<uint8_t>(160, r.want), payload);
    }
}

// Reads what the relay list holds now, in order, into *seqs.
void ReadRelaySeqs(RealStream& session, std::vector<uint32_t>* seqs) {
    StreamBufLock lock(session.FrameStore());
    int status = 0;
    while (StreamPacket* p = session.RelayList().GetReadBuffer(&status, 0, 0, 0)) {
        StreamFrameInfo info{};
        if (session.FrameStore().GetPktBufferPacket(p, &info) == 1) seqs->push_back(info.seq);
        session.RelayList().ReleaseReadBuffer(p);
    }
}

TEST_F(IntakeTest, InjectedFrameLossDropsOneWindowOfAGopOnlyWhereAllowed) {
    struct Row {
        const char* name;
        bool allowed;  // the product setting cloud_fault_injection
        int streamIndex;
        bool online;
        bool loses;
    } rows[] = {
        {"allowed on stream 0 while online", true, 0, true, true},
        {"product setting off", false, 0, true, false},
        {"second stream", true, 1, true, false},
        {"offline", true, 0, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StreamFaultInjector faults(row.allowed);
        CaptureLog([&] { faults.SetFlags(1u << 20); });  // the pong's frame-loss bit
        session_.reset(new RealStream(config_, cache_, &workLog_, faults, nullptr, nullptr, &staticEngine_));
        session_->Init(row.streamIndex, 0);
        StreamParam p = session_->Param();
        p.bufferSize = 1 << 21;
        session_->SetStreamParam(p);
        if (row.online) session_->SetOnlineSince(Board::Clock::WallMs());
        // Past the longest interval after which the armed fault may fire.
        Board::Clock::Advance(601LL * 1000 * 1000);
        Start();

        // Two GOPs of 15 frames (seq 1..30), then a key frame to wait for.
        std::vector<uint32_t> seqs;
        CaptureLog([&] {
            uint32_t ts = 0;
            for (int gop = 0; gop < 2; ++gop) {
                for (int i = 0; i < 15; ++i) ASSERT_EQ(0, Hand(i == 0, ts += 40));
            }
            ASSERT_EQ(0, Hand(true, ts += 40));
            ASSERT_TRUE(Eventually([&] {
                ReadRelaySeqs(*session_, &seqs);
                return !seqs.empty() && seqs.back() == 31;
            }));
        });
        std::vector<uint32_t> missing;
        for (uint32_t seq = 1, i = 0; seq <= 31; ++seq) {
            if (i < seqs.size() && seqs[i] == seq) {
                ++i;
            } else {
                missing.push_back(seq);
            }
        }
        if (!row.loses) {
            EXPECT_TRUE(missing.empty()) << missing.size();
        } else {
            // One contiguous window of 3 to 6 frames, starting at the GOP's
            // third to eighth frame; the key frame and the next GOP are whole.
            ASSERT_GE(missing.size(), 3u);
            ASSERT_LE(missing.size(), 6u);
            EXPECT_GE(missing.front(), 3u);
            EXPECT_LE(missing.front(), 8u);
            EXPECT_EQ(missing.front() + missing.size() - 1, missing.back());
        }
        session_.reset();
    }
}

// The recording decision and the live state, without a relay: event slots
// and record durations are set as the events side and the host set them.
class RecordLiveTest : public IntakeTest {
   protected:
    // A slot the server knows of: its times and whether it is on.
    static RealStream::EventSlot SlotOf(int64_t start, int64_t end, int active) {
        RealStream::EventSlot slot{};
        slot.llstarttime = start;
        slot.llendtime = end;
        slot.bActive = active;
        slot.bSent = 1;
        return slot;
    }

    // Event-only recording (or continuous), with motion (type 0) given a
    // record duration through the host's table (none: no table).
    void Configure(bool eventOnly, int motionDuration, bool lowPower = false) {
        StreamParam p = session_->Param();
        p.flags.bOnlyUploadEventStream = eventOnly ? 1 : 0;
        session_->SetStreamParam(p);
        config_.SetDeviceType(lowPower ? "LowPowerCam" : "Camera");
        StreamEventDuration motion{10000, motionDuration, 0};
        StreamEventDurations table{&motion, motionDuration == kNoTable ? 0 : 1};
        session_->SetRunningConfig(RC_EVENT_DURATIONS, &table);
    }

    std::vector<std::string> HostValues(int code) {
        std::vector<std::string> out;
        for (const auto& c : CFakeHost::Instance().Calls()) {
            if (c.fn == "pfSetConfigCB" && c.code == code) out.push_back(c.data);
        }
        return out;
    }

    static RelayMessage Command(uint32_t type, uint32_t clients = 0) {
        return CloudTest::ServerCommand(true, type, nullptr, clients);
    }

    static constexpr int kNoTable = -1000;
};

TEST_F(RecordLiveTest, AFrameIsRecordedContinuouslyOrInsideAnEventsWindow) {
    struct Row {
        const char* name;
        bool eventOnly;
        int duration;  // motion's record duration; kNoTable: no table
        bool lowPower;
        bool active;
        int64_t age;  // frame time minus the event's start
        bool force;
        int expect;
    } rows[] = {
        {"continuous", false, kNoTable, false, false, 0, false, 1},
        {"event-only without durations", true, kNoTable, false, true, 0, false, 0},
        {"inactive 30 s event, 37999 ms", true, 30, false, false, 37999, false, 1},
        {"inactive 30 s event, 38000 ms", true, 30, false, false, 38000, false, 0},
        {"low power, 33999 ms", true, 30, true, false, 33999, false, 1},
        {"low power, 34000 ms", true, 30, true, false, 34000, false, 0},
        {"without limit while active", true, -1, false, true, 3600000, false, 1},
        {"without limit once ended", true, -1, false, false, 1000, false, 0},
        {"no record", true, 0, false, true, 1000, false, 0},
        {"forced, 30099 ms", true, 30, false, false, 30099, true, 1},
        {"forced, 30100 ms", true, 30, false, false, 30100, true, 0},
        {"force ignored on low power", true, 30, true, false, 33999, true, 1},
    };
    const int64_t start = kWall;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Configure(r.eventOnly, r.duration, r.lowPower);
        session_->SetEventRecordPts(true, start - 500);
        session_->SetSlot(0, SlotOf(start, r.active ? 0 : start + 1000, r.active ? 1 : 0));
        int64_t from = 0;
        EXPECT_EQ(r.expect, session_->StartRecord(start + r.age, &from, r.force));
        if (r.expect && r.eventOnly) {
            EXPECT_EQ(start - 500, from);
        }
        session_->SetSlot(0, RealStream::EventSlot{});
    }
    // Recording switched off by the host (running configuration 6).
    Configure(false, kNoTable);
    uint8_t off = 0;
    session_->SetRunningConfig(6, &off);
    EXPECT_EQ(0, session_->StartRecord(kWall, nullptr, false));
}

TEST_F(RecordLiveTest, KeyFramesOpenAndCloseTheRecordedStretch) {
    Configure(true, 30);
    const int64_t start = kWall;
    session_->SetSlot(0, SlotOf(start, 0, 1));
    session_->SetEventRecordPts(true, start);
    // A key frame before the window's start does not record.
    EXPECT_EQ(0, session_->UpdateRecordStatus(true, start - 1));
    EXPECT_EQ(1, session_->UpdateRecordStatus(true, start));
    EXPECT_EQ(1, session_->UpdateRecordStatus(false, start + 60000));  // only key frames decide
    EXPECT_EQ(0, session_->UpdateRecordStatus(true, start + 38000));
    EXPECT_FALSE(session_->Recording());
    // Live viewing in event-only mode outside a window: flag 2.
    session_->HandleLive(true);
    EXPECT_EQ(2, session_->UpdateRecordStatus(false, start + 38040));
    // A low-power camera tells the host once when the window closes.
    Configure(true, 30, true);
    session_->SetSlot(0, SlotOf(start, start + 1000, 0));
    EXPECT_EQ(1, session_->StartRecord(start + 1000, nullptr, false));
    EXPECT_EQ(0, session_->StartRecord(start + 34000, nullptr, false));
    EXPECT_EQ(0, session_->StartRecord(start + 35000, nullptr, false));
    EXPECT_EQ(1, HostCodes(89));
}

TEST_F(RecordLiveTest, TheRecordSpanFollowsStartsAndStops) {
    session_->SetEventRecordPts(true, kWall);
    EXPECT_EQ(kWall, session_->RecordStartPts());
    EXPECT_EQ(kWall, session_->RecordStopPts());
    session_->SetEventRecordPts(false, kWall + 5000);
    session_->SetEventRecordPts(false, kWall + 3000);  // an earlier stop keeps the later one
    EXPECT_EQ(kWall + 5000, session_->RecordStopPts());
    // With no event on, a start opens a new episode.
    session_->SetEventRecordPts(true, kWall + 9000);
    EXPECT_EQ(kWall + 9000, session_->RecordStartPts());
    EXPECT_EQ(kWall + 9000, session_->RecordStopPts());
}

TEST_F(RecordLiveTest, ServerCommandsStartAndStopLive) {
    struct Row {
        const char* name;
        bool eventOnly;
        uint32_t type;
        uint32_t clients;
        bool liveAfter;
        std::vector<std::string> liveCodes;  // host code 2 values
        const char* workLog;
    } rows[] = {
        {"16 starts", false, 16, 1, true, {"1"}, "chn,0|strm,0|act,1"},
        {"17 stops", false, 17, 1, false, {"1", "0"}, "chn,0|strm,0|act,0"},
        {"0 without viewers in event-only mode ends it", true, 0, 0, false, {"1", "0"}, nullptr},
        {"0 without viewers while recording keeps it", false, 0, 0, true, {"1"}, nullptr},
        {"0 with viewers keeps it", true, 0, 2, true, {"1"}, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CFakeHost::Instance().Reset();
        StreamCallbackParam callbacks = CFakeHost::Instance().Callbacks();
        config_.SetConfig(kCfgCallbacks, &callbacks);
        Configure(r.eventOnly, kNoTable);
        if (r.type != 16) session_->HandleServerCmd(nullptr, Command(16, 1));
        RelayMessage m = Command(r.type, r.clients);
        m.server_cmd.has_key_span = true;
        m.server_cmd.key_span = 7000;
        m.server_cmd.has_time_span = true;
        m.server_cmd.time_span = 45000;
        EXPECT_EQ(0, session_->HandleServerCmd(nullptr, m));
        EXPECT_EQ(r.liveAfter, session_->LiveActive());
        EXPECT_EQ(r.liveCodes, HostValues(2));
        if (r.type != 0) {
            EXPECT_EQ(7000, session_->LiveCombineSpan());
            EXPECT_EQ(45000, session_->LiveCheckSpan());
        }
        if (r.workLog) {
            bool found = false;
            for (const auto& l : workLog_.Lines()) found |= l.action == "lve" && l.text == r.workLog;
            EXPECT_TRUE(found);
        }
        session_->HandleLive(false);
    }
}

TEST_F(RecordLiveTest, TheStaticRateLimitAppliesOnceMotionHasBeenOverForTheWindow) {
    int32_t limits[3] = {300, 100, 120};  // static, dynamic, window s
    session_->SetRunningConfig(RC_RATE_LIMIT, limits);
    struct Row {
        const char* name;
        int active;
        int64_t endedAgo;  // 0: never ended
        int expect;
    } rows[] = {
        {"never ended", 0, 0, 100},
        {"ended 120 s ago", 0, 120000, 100},
        {"ended 120.001 s ago", 0, 120001, 300},
        {"on again", 1, 600000, 100},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        session_->SetSlot(0, SlotOf(kWall - 700000, r.endedAgo ? kWall - r.endedAgo : 0, r.active));
        EXPECT_EQ(r.expect, session_->RateLimitNow(kWall));
    }
}

TEST_F(RecordLiveTest, TheEventThreadReportsEachMinuteWhetherMediaFlows) {
    Start();
    std::vector<uint8_t> unit = AccessUnit(true);
    MediaFrameHeader key = Video(unit, 'I', 0);
    std::vector<uint8_t> pcm(320, 0x55);
    MediaFrameHeader audio{};
    audio.mediaType = kMediaFrameAudio;
    audio.codec = kAvCodecG711A;
    audio.frameType = 1;
    audio.codecParam1 = 8000;
    audio.codecParam2 = 16;
    audio.timeMs = static_cast<uint64_t>(kWall);
    audio.data = pcm.data();
    audio.length = static_cast<uint32_t>(pcm.size());
    // Rounds of half a second, media every 10 s for 150 s, then none for
    // 130 s: the checks a minute apart see it flow, then see it stopped.
    // Each step lets the event thread finish a round at that time.
    auto round = [&] {
        const int before = session_->EventRounds();
        do {
            Board::Clock::Advance(500000);
        } while (!Eventually([&] { return session_->EventRounds() > before; }, std::chrono::milliseconds(50)));
    };
    for (int i = 0; i < 300; ++i) {
        if (i % 20 == 0) {
            ASSERT_EQ(0, session_->SetStreaming(&key, 0));
            ASSERT_EQ(0, session_->SetStreaming(&audio, 0));
        }
        round();
    }
    for (int i = 0; i < 260; ++i) round();
    ASSERT_TRUE(Eventually([&] {
        std::vector<std::string> e = Exceptions();
        return e.size() >= 4 && e.back() == "14";
    })) << ::testing::PrintToString(Exceptions());
    std::vector<std::string> seen = Exceptions();
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ((std::vector<std::string>{"17", "18"}), std::vector<std::string>(seen.begin(), seen.begin() + 2));
    EXPECT_EQ((std::vector<std::string>{"13", "14"}), std::vector<std::string>(seen.end() - 2, seen.end()));
    std::vector<int> reports;
    for (const auto& c : CFakeHost::Instance().Calls()) {
        if (c.fn == "pfStatusReportCB" && (c.code == 6 || c.code == 7)) reports.push_back(c.code);
    }
    EXPECT_EQ((std::vector<int>{7, 6}), reports);
}

TEST_F(RecordLiveTest, TheEventThreadWritesTheStatusAndStreamReportsAtTheirSpans) {
    int span = 600;
    session_->SetRunningConfig(RC_STREAM_LOG_SPAN, &span);
    CFakeHost::Instance().SetQueryInts(73, {0, 2, 0});  // two SD-card read failures
    Start();
    // Rounds 100 s apart: each lets the event thread finish one round.
    auto round = [&] {
        const int before = session_->EventRounds();
        do {
            Board::Clock::Advance(100LL * 1000 * 1000);
        } while (!Eventually([&] { return session_->EventRounds() > before; }, std::chrono::milliseconds(50)));
    };
    std::vector<uint8_t> unit = AccessUnit(true, 1024);
    MediaFrameHeader key = Video(unit, 'I', 0);
    ASSERT_EQ(0, session_->SetStreaming(&key, 0));
    ASSERT_TRUE(Eventually([&] { return Relayed() == 1; }));
    for (int i = 0; i < 7; ++i) round();
    std::vector<std::string> status;
    std::vector<std::string> stream;
    for (const auto& l : workLog_.Lines()) {
        if (l.module == "dsts" && l.action == "status" && l.level == 11) status.push_back(l.text);
        if (l.module == "srel" && l.action == "stream" && l.level == 12) stream.push_back(l.text);
    }
    // The first run at the thread's start only cleared the counters; the
    // video stopped after the first minute and audio never came.
    ASSERT_EQ(1u, status.size()) << ::testing::PrintToString(status);
    EXPECT_EQ("chn,0|video,0|sdreadfail,2", status[0]);
    ASSERT_EQ(1u, stream.size()) << ::testing::PrintToString(stream);
    EXPECT_NE(std::string::npos, stream[0].find("|chn,0|vbps,0|abps,0|vfps,0|afps,0")) << stream[0];
    EXPECT_EQ(0u, stream[0].find("devtime,")) << stream[0];
}

// The events' slots and the messages a server round builds from them.
class EventsTest : public RecordLiveTest {
   protected:
    struct Sent {
        uint32_t type, event, seq, flags;
        uint64_t ipcamtime;
        std::string extra;
        uint32_t span, starttime;
        std::string data;  // a package's bytes (an action image)
    };

    // Messages without data leave the data field out, which the decoder
    // wants: the packet again with an empty one behind the media package's
    // fields (protobuf takes fields in any order). The body is the message
    // type (08 04) and the media package (2A, length, fields).
    static std::vector<uint8_t> WithEmptyData(const uint8_t* body, uint32_t size) {
        size_t at = 3;
        uint32_t length = 0;
        for (int shift = 0; at < size; shift += 7) {
            const uint8_t b = body[at++];
            length |= static_cast<uint32_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) break;
        }
        std::vector<uint8_t> out(4, 0);
        out.insert(out.end(), body, body + 3);
        for (uint32_t v = length + 2; ; v >>= 7) {
            out.push_back(static_cast<uint8_t>((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
            if (v <= 0x7F) break;
        }
        out.insert(out.end(), body + at, body + size);
        out.push_back(0x42);  // field 8, length-delimited
        out.push_back(0x00);
        WriteRelayLength(out.data(), static_cast<uint32_t>(out.size() - 4));
        return out;
    }

    // The event messages of one round, decoded.
    std::vector<Sent> Round() {
        std::vector<uint8_t> buffer(65536);
        int length = static_cast<int>(buffer.size());
        EXPECT_TRUE(session_->ConstructEventData(buffer.data(), &length));
        return Decode(buffer.data(), length);
    }

    // Markers without data, one after the other.
    static std::vector<Sent> Decode(const uint8_t* buffer, int length) {
        std::vector<Sent> out;
        std::vector<uint8_t> bulk(1 << 20);
        RelayFrameBuffer frame{bulk.data(), static_cast<uint32_t>(bulk.size()), 0};
        size_t at = 0;
        while (at + 4 <= static_cast<size_t>(length)) {
            const uint32_t body = ReadRelayLength(buffer + at);
            RelayMessage m{};
            size_t used = 0;
            frame.length = 0;
            // A package with bytes decodes as it is; one without wants the
            // empty field the decoder requires.
            if (DecodeRelayPacket(buffer + at, 4 + body, &m, &frame, &used) != kRelayPacketOk) {
                std::vector<uint8_t> packet = WithEmptyData(buffer + at + 4, body);
                if (DecodeRelayPacket(packet.data(), packet.size(), &m, &frame, &used) != kRelayPacketOk) {
                    ADD_FAILURE() << "undecodable event message";
                    break;
                }
            }
            used = 4 + body;
            const MediaPackage& p = m.media_package;
            out.push_back({p.type, p.event, p.seq, p.has_flags ? p.flags : 0, p.ipcamtime,
                           p.extra_info ? p.extra_info : "", p.span, p.starttime,
                           std::string(reinterpret_cast<const char*>(frame.data), frame.length)});
            ReleaseRelayMessage(&m);
            at += used;
        }
        return out;
    }
};

TEST_F(EventsTest, CodesAndTheExtraTextOfEventMessages) {
    Configure(false, kNoTable);
    const int64_t t = Board::Clock::WallMs();
    ASSERT_EQ(0, session_->SetEvent(0, 0, t, 1, 0, nullptr, 0, "zone 2"));
    std::vector<Sent> sent = Round();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(0u, sent[0].type);
    EXPECT_EQ(6u, sent[0].event);
    EXPECT_EQ(static_cast<uint64_t>(t), sent[0].ipcamtime);
    EXPECT_GE(sent[0].seq, 10000u);
    EXPECT_LE(sent[0].seq, 10999u);
    Internal::Json::Value extra;
    ASSERT_TRUE(JsonParseText(sent[0].extra, &extra)) << sent[0].extra;
    EXPECT_TRUE(extra["notify"].asBool());
    EXPECT_EQ("zone 2", extra["event_info"].asString());
    EXPECT_FALSE(extra.isMember("record"));
    EXPECT_TRUE(Round().empty());  // told once

    // The end, then the text is gone: a new start carries none.
    ASSERT_EQ(0, session_->SetEvent(0, 1, t + 5000, 2, 0, nullptr, 0, nullptr));
    sent = Round();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(7u, sent[0].event);
    EXPECT_EQ(static_cast<uint64_t>(t + 5000), sent[0].ipcamtime);
    ASSERT_EQ(0, session_->SetEvent(0, 0, t + 9000, 2, 0, nullptr, 0, nullptr));
    sent = Round();
    ASSERT_EQ(1u, sent.size());
    ASSERT_TRUE(JsonParseText(sent[0].extra, &extra)) << sent[0].extra;
    EXPECT_FALSE(extra["notify"].asBool());
    EXPECT_FALSE(extra.isMember("event_info"));

    struct Row {
        bool newEvents;
        int type;
        uint32_t start, stop;
    } rows[] = {{false, 0, 6, 7}, {true, 0, 10000, 10001}, {false, 32, 10028, 10029}, {true, 32, 10028, 10029}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + (r.newEvents ? " new" : " old"));
        session_->SetCanUseNewEvent(r.newEvents);
        EXPECT_EQ(r.start, session_->GetEventCode(r.type, true));
        EXPECT_EQ(r.stop, session_->GetEventCode(r.type, false));
    }
    session_->SetCanUseNewEvent(false);
    // A type without an older code is not sent.
    int silent = -1;
    for (int type = 0; type < 31 && silent < 0; ++type) {
        if (session_->GetEventCode(type, true) == 0) silent = type;
    }
    ASSERT_GE(silent, 0);
    ASSERT_EQ(0, session_->SetEvent(silent, 0, t));
    EXPECT_TRUE(Round().empty());
    // With the server's record durations the start says whether it is recorded.
    Configure(true, 30);
    ASSERT_EQ(0, session_->SetEvent(0, 1, t + 40000));
    Round();
    ASSERT_EQ(0, session_->SetEvent(0, 0, t + 60000));
    sent = Round();
    ASSERT_EQ(1u, sent.size());
    ASSERT_TRUE(JsonParseText(sent[0].extra, &extra)) << sent[0].extra;
    EXPECT_TRUE(extra["record"].asBool());
}

TEST_F(EventsTest, TheRulesOfStartsStopsAndTypes) {
    const int64_t t = Board::Clock::WallMs();
    struct Row {
        const char* name;
        int type, action;
        int expect;
    } rows[] = {
        {"negative type", -1, 0, BROOK_ERR_BAD_ARG},
        {"type 50 has no slot", 50, 0, 0},
        {"type 1001", 1001, 0, -5994},
        {"stop of an inactive event", 3, 1, 0},
        {"call while offline", 36, 0, BROOK_ERR_FAIL},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.expect, session_->SetEvent(r.type, r.action, t));
        for (int i = 0; i < RealStream::kEventSlots; ++i) EXPECT_EQ(0, session_->Slot(i).bActive) << i;
        EXPECT_EQ(0, session_->ActiveEventCount());
    }
    // A repeated start moves the start time but counts once; a stop at the
    // start time ends 100 ms after it.
    ASSERT_EQ(0, session_->SetEvent(4, 0, t));
    ASSERT_EQ(0, session_->SetEvent(4, 0, t + 2000));
    EXPECT_EQ(1, session_->ActiveEventCount());
    EXPECT_EQ(t + 2000, session_->Slot(4).llstarttime);
    ASSERT_EQ(0, session_->SetEvent(4, 1, t + 2000));
    EXPECT_EQ(t + 2100, session_->Slot(4).llendtime);
    EXPECT_EQ(0, session_->ActiveEventCount());
    // Sending switched off: new events are refused and open ones end.
    ASSERT_EQ(0, session_->SetEvent(1, 0, t));
    Round();
    session_->StartSendStreamData(0);
    EXPECT_EQ(BROOK_ERR_SEND_OFF, session_->SetEvent(6, 0, t));
    std::vector<Sent> sent = Round();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(9u, sent[0].event);  // sound's end
}

TEST_F(EventsTest, AStartMovesToAKeyFrameUpTo9999MsBefore) {
    Start();
    ASSERT_EQ(0, Hand(true, 0));  // a key frame at kWall
    ASSERT_TRUE(Eventually([&] { return Relayed() > 0; }));
    struct Row {
        int64_t after;
        int64_t start;
    } rows[] = {{9999, kWall}, {10000, kWall + 10000}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.after);
        ASSERT_EQ(0, session_->SetEvent(2, 0, kWall + r.after));
        EXPECT_EQ(r.start, session_->Slot(2).llstarttime);
        EXPECT_EQ(kWall, session_->RecordStartPts());  // recording begins at the key frame
        session_->SetSlot(2, RealStream::EventSlot{});
        session_->StopAllEvent(true);
    }
}

TEST_F(EventsTest, PulseEventsEndOnTheirOwnAndTheirEndIsNotSent) {
    int span = 15;
    config_.SetConfig(kCfgEventSpan, &span);
    const int64_t t = Board::Clock::WallMs();
    ASSERT_EQ(0, session_->SetEvent(1, 2, t));
    std::vector<Sent> sent = Round();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(11u, sent[0].flags);
    Board::Clock::Advance(20000 * 1000);
    session_->CheckPulseEvent();
    EXPECT_EQ(1, session_->Slot(1).bActive);
    Board::Clock::Advance(1000);
    session_->CheckPulseEvent();
    EXPECT_EQ(0, session_->Slot(1).bActive);
    EXPECT_EQ(0, session_->ActiveEventCount());
    EXPECT_TRUE(Round().empty());
    EXPECT_EQ(0, session_->Slot(1).bSent);
}

TEST_F(EventsTest, AReconnectAnnouncesOpenEventsAgainAndDurationsForceStops) {
    Configure(false, 30);
    const int64_t t = Board::Clock::WallMs();
    ASSERT_EQ(0, session_->SetEvent(0, 0, t));
    ASSERT_EQ(0, session_->SetEvent(1, 2, t));
    ASSERT_EQ(2u, Round().size());
    Board::Clock::Advance(16000 * 1000);
    session_->ResetEventStatus();
    // The ordinary event again, its start moved to now; the old pulse dropped.
    std::vector<Sent> sent = Round();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(6u, sent[0].event);
    EXPECT_EQ(static_cast<uint64_t>(t + 16000), sent[0].ipcamtime);
    EXPECT_EQ(0, session_->Slot(1).bActive);
    EXPECT_EQ(1, HostCodes(25));
    // Motion's record duration is 30 s: 30 s after its start it goes on,
    // past that it is stopped.
    Board::Clock::Advance(30000 * 1000);
    session_->CheckStopEvent();
    EXPECT_EQ(1, session_->Slot(0).bActive);
    Board::Clock::Advance(1000);
    session_->CheckStopEvent();
    EXPECT_EQ(0, session_->Slot(0).bActive);
    EXPECT_EQ(1, session_->CountLongEvents() + 1);
}


TEST_F(EventsTest, ActionImagesGoOutWholeWithTheEventWhenTheSettingAsksForThem) {
    const std::string jpeg = TestSupport::MediaFixtureData("picture.jpg");
    ASSERT_GT(jpeg.size(), 1000u);
    CFakeHost::Instance().SetSnapshot(jpeg);
    session_->SetCanUseNewEvent(true);
    struct Row {
        const char* name;
        const char* setting;
        bool image;
        const char* purpose;
    } rows[] = {
        {"the default asks", R"({"abnormalAction":{"defaultDuration":{"uploadImage":true}}})", true, nullptr},
        {"the event's code asks, with a purpose",
         R"({"abnormalAction":{"defaultDuration":{"uploadImage":false},)"
         R"("abnormalTypes":{"10000":{"uploadImage":true,"imagePurpose":"door"}}}})",
         true, "door"},
        {"the event's code refuses",
         R"({"abnormalAction":{"defaultDuration":{"uploadImage":true},"abnormalTypes":{"10000":{"uploadImage":false}}}})",
         false, nullptr},
        {"no setting", "", false, nullptr},
        {"a setting of another shape", R"([{"abnormalAction":1}])", false, nullptr},
        {"members of other shapes", R"({"abnormalAction":{"defaultDuration":[true],"abnormalTypes":"10000"}})", false,
         nullptr},
    };
    int64_t t = Board::Clock::WallMs();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CFakeHost::Instance().ClearCalls();
        CaptureLog([&] { session_->OnActionSetting(r.setting); });
        t += 60000;
        ASSERT_EQ(0, session_->SetEvent(0, 0, t));
        std::vector<Sent> sent = Round();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(10000u, sent[0].event);
        EXPECT_EQ(r.image ? 7u : 0u, sent[0].type);
        Internal::Json::Value extra;
        if (r.image) {
            EXPECT_EQ(jpeg, sent[0].data);  // whole
            ASSERT_TRUE(JsonParseText(sent[0].extra, &extra)) << sent[0].extra;
            EXPECT_EQ(2, extra["upMode"].asInt());
            EXPECT_EQ(r.purpose ? r.purpose : "", extra.get("imagePurpose", "").asString());
            // The host was asked with the event's own time, all 64 bits.
            std::vector<TestSupport::HostCall> asked;
            for (const auto& c : CFakeHost::Instance().Calls()) {
                if (c.fn == "pfEventSnapshotCB") asked.push_back(c);
            }
            ASSERT_FALSE(asked.empty());
            EXPECT_EQ(std::to_string(t), asked[0].data);
        } else {
            EXPECT_TRUE(sent[0].data.empty());
            EXPECT_FALSE(Has(sent[0].extra, "upMode"));
        }
        ASSERT_EQ(0, session_->SetEvent(0, 1, t + 5000));
        sent = Round();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(10001u, sent[0].event);
        EXPECT_TRUE(Round().empty());
    }

    // An image that does not fit the round's room waits for a round with room.
    CaptureLog([&] { session_->OnActionSetting(rows[0].setting); });
    t += 60000;
    ASSERT_EQ(0, session_->SetEvent(0, 0, t));
    std::vector<uint8_t> small(jpeg.size() + 512);
    int length = static_cast<int>(small.size());
    CaptureLog([&] { ASSERT_TRUE(session_->ConstructEventData(small.data(), &length)); });
    EXPECT_EQ(0, length);
    std::vector<Sent> sent = Round();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(7u, sent[0].type);
    EXPECT_EQ(jpeg, sent[0].data);
    // Switching sending off ends the event and frees its image.
    session_->StartSendStreamData(0);
    sent = Round();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(10001u, sent[0].event);
}

// The host's snapshot callback may ask the session back (a batch picture,
// another event, the slot itself): the snapshot is taken with no lock of
// the session held, and the start still goes out with its image.
TEST_F(EventsTest, AHostThatAsksTheSessionBackFromItsSnapshotIsServed) {
    const std::string jpeg = TestSupport::MediaFixtureData("picture.jpg");
    CFakeHost::Instance().SetSnapshot(jpeg);
    session_->SetCanUseNewEvent(true);
    CaptureLog([&] { session_->OnActionSetting(R"({"abnormalAction":{"defaultDuration":{"uploadImage":true}}})"); });
    const int64_t t = Board::Clock::WallMs() + 60000;
    ASSERT_EQ(0, session_->SetEvent(3, 0, t));
    std::atomic<int> asked{0};
    int batch = 0;
    int sound = -1;
    RealStream::EventSlot during{};
    CFakeHost::Instance().SetListener([&](const TestSupport::HostCall& call) {
        if (call.fn != "pfEventSnapshotCB" || asked++ != 0) return;
        during = session_->Slot(0);
        const uint8_t bytes[4] = {1, 2, 3, 4};
        const BatchPicture background{bytes, 4, 0, 2, 2, nullptr};
        const BatchPictureInfo pictures{&background, 0, nullptr};
        batch = session_->PushEventBatchPicInfo(3, &pictures);
        sound = session_->SetEvent(1, 0, t);
    });
    CaptureLog([&] { ASSERT_EQ(0, session_->SetEvent(0, 0, t)); });
    CFakeHost::Instance().SetListener(nullptr);
    ASSERT_GE(asked.load(), 1);
    EXPECT_EQ(0, during.bActive);  // asked before the slot changed
    EXPECT_EQ(0, batch);  // its event had started
    EXPECT_EQ(0, sound);
    EXPECT_EQ(3, session_->ActiveEventCount());
    bool motionWithImage = false;
    for (const Sent& sent : Round()) {
        if (sent.event == 10000u) motionWithImage = sent.type == 7u && sent.data == jpeg;
    }
    EXPECT_TRUE(motionWithImage);
}

TEST_F(EventsTest, AnAnsweredCallWaitsFifteenSecondsForAViewer) {
    struct Row {
        const char* name;
        bool live;
        int64_t waitMs;
        bool reported;
    } rows[] = {
        {"no viewer for 14999 ms", false, 14999, false},
        {"no viewer for 15000 ms", false, 15000, true},
        {"live viewing disarms it", true, 60000, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CFakeHost::Instance().ClearCalls();
        int32_t answer = 1;
        ASSERT_EQ(0, session_->SetRunningConfig(RC_CALL_ANSWER, &answer));
        EXPECT_TRUE(session_->CallAnswerArmed());
        CaptureLog([&] { session_->HandleLive(r.live); });
        Round();
        Board::Clock::Advance(r.waitMs * 1000);
        Round();
        EXPECT_EQ(r.reported ? std::vector<std::string>{"3"} : std::vector<std::string>{}, HostValues(51));
        EXPECT_EQ(!r.reported && !r.live, session_->CallAnswerArmed());
        CaptureLog([&] { session_->HandleLive(false); });
        answer = 0;
        session_->SetRunningConfig(RC_CALL_ANSWER, &answer);
        Round();
    }
    // Offline the call message is not queued.
    EXPECT_FALSE(session_->QueueCallMessage());
}

TEST_F(EventsTest, AWakeUpIdNamesTheFirstMatchingEventMessage) {
    const int64_t t = Board::Clock::WallMs();
    struct Row {
        const char* name;
        int wakeType, eventType;
        bool carried;
    } rows[] = {
        {"ring after a ring wake-up", 1, 16, true},
        {"PIR after a PIR wake-up", 2, 15, true},
        {"ring after a PIR wake-up", 2, 16, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        session_->SetWakeupNotice(10777, r.wakeType);
        ASSERT_EQ(0, session_->SetEvent(r.eventType, 0, t));
        std::vector<Sent> sent = Round();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(r.carried, sent[0].seq == 10777u) << sent[0].seq;
        // The id served one message: the end draws its own.
        ASSERT_EQ(0, session_->SetEvent(r.eventType, 1, t + 1000));
        sent = Round();
        ASSERT_EQ(1u, sent.size());
        EXPECT_NE(10777u, sent[0].seq);
    }
}

class StaticTest : public EventsTest {
   protected:
    void SetUp() override {
        EventsTest::SetUp();
        StreamParam p = session_->Param();
        p.bSupportStatic = 1;
        CaptureLog([&] { session_->SetStreamParam(p); });
    }

    // The engine's verdict from now on: static (since long) or not.
    void Scene(bool isStatic) {
        staticEngine_.Script({isStatic ? 1 : 0, 1, isStatic ? kWall + 3600000 : 0});
    }

    // A group of pictures from ts: a key frame and four others, taken in.
    void Gop(uint32_t ts) {
        const int before = Relayed();
        CaptureLog([&] {
            ASSERT_EQ(0, Hand(true, ts));
            for (uint32_t n = 1; n < 5; ++n) ASSERT_EQ(0, Hand(false, ts + n * 40));
            ASSERT_TRUE(Eventually([&] { return Relayed() == before + 5; })) << Relayed();
        });
    }

    // The static check of a sent key frame at ts: the markers put before
    // the frame's bytes, which must follow them unchanged.
    std::vector<Sent> SendKey(uint32_t ts, int room = 4096) {
        const std::string body = "frame at " + std::to_string(ts);
        std::vector<uint8_t> out(4096);
        std::memcpy(out.data(), body.data(), body.size());
        int length = static_cast<int>(body.size());
        RealStream::BufferedFrame frame{};
        frame.produced = frame.isKey = frame.isVideo = true;
        frame.startTime = ts;
        frame.cameraTime = kWall + ts;
        int r = 0;
        CaptureLog([&] { r = session_->CheckStaticTag(frame, out.data(), &length, room); });
        if (r != 1) {
            EXPECT_EQ(static_cast<int>(body.size()), length);  // nothing put before a refused frame
            return {{~0u, ~0u, 0, 0, 0, "", 0, 0, ""}};
        }
        EXPECT_GE(length, static_cast<int>(body.size()));
        const size_t tags = static_cast<size_t>(length) - body.size();
        EXPECT_EQ(body, std::string(reinterpret_cast<const char*>(out.data()) + tags, body.size()));
        return Decode(out.data(), static_cast<int>(tags));
    }
};

TEST_F(StaticTest, StaticChangesGoOutAsMarkersBeforeTheNextKeyFrame) {
    Start();
    Scene(false);
    Gop(40);
    Scene(true);
    Gop(240);
    EXPECT_EQ(1, session_->IsStaticScene());
    Gop(440);
    Scene(false);
    Gop(640);
    EXPECT_EQ(0, session_->IsStaticScene());

    EXPECT_TRUE(SendKey(40).empty());
    // The first group turned out static: 101 with its span before the
    // second key frame, once.
    std::vector<Sent> sent = SendKey(240);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(0u, sent[0].type);
    EXPECT_EQ(101u, sent[0].event);
    EXPECT_EQ(200u, sent[0].span);
    EXPECT_EQ(40u, sent[0].starttime);
    EXPECT_EQ(static_cast<uint64_t>(kWall + 40), sent[0].ipcamtime);
    EXPECT_EQ(1u, sent[0].seq);  // the engine's period id
    EXPECT_TRUE(SendKey(240).empty());
    EXPECT_TRUE(SendKey(440).empty());  // still static: nothing new
    // The third group was not static: 102 with span 0.
    sent = SendKey(640);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(102u, sent[0].event);
    EXPECT_EQ(0u, sent[0].span);
    EXPECT_EQ(440u, sent[0].starttime);
    EXPECT_EQ(static_cast<uint64_t>(kWall + 440), sent[0].ipcamtime);
}

TEST_F(StaticTest, AMarkerThatDoesNotFitFailsTheFrameAndStaysPending) {
    Start();
    Scene(false);
    Gop(40);
    Scene(true);
    Gop(240);
    EXPECT_TRUE(SendKey(40).empty());
    std::vector<Sent> refused = SendKey(240, 20);
    ASSERT_EQ(1u, refused.size());
    EXPECT_EQ(~0u, refused[0].type);
    std::vector<Sent> sent = SendKey(240);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(101u, sent[0].event);
}

TEST_F(StaticTest, StaticQueriesOfTheHostAndTheCardRecorder) {
    Start();
    Scene(false);
    Gop(40);
    Scene(true);
    Gop(240);
    Gop(440);
    Scene(false);
    Gop(640);

    // Bad asks leave the record alone.
    int32_t out[3] = {7, 7, 7};
    EXPECT_EQ(BROOK_ERR_BAD_ARG, session_->CheckStaticByKey(0, true, out));
    EXPECT_EQ(7, out[0]);
    EXPECT_EQ(7, out[1]);
    EXPECT_EQ(7, out[2]);
    EXPECT_EQ(BROOK_ERR_BAD_ARG, session_->CheckStaticByKey(kWall + 40, true, nullptr));

    session_->SetStaticKeySpan(30000);
    struct Row {
        int64_t key;
        bool reset;
        int32_t state, span;
    } rows[] = {
        {kWall + 40, true, 1, 200},    // a static period starts: this frame is written
        {kWall + 240, false, 2, 200},  // inside it
        {kWall + 440, false, 0, 0},    // not static
        {kWall + 240, true, 1, 200},   // the reset restarts the tracking
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key - kWall);
        int32_t got[3] = {7, 7, 7};
        CaptureLog([&] { EXPECT_EQ(0, session_->CheckStaticByKey(r.key, r.reset, got)); });
        EXPECT_EQ(r.state, got[0]);
        EXPECT_EQ(r.span, got[1]);
        EXPECT_EQ(0, got[2]);
    }
    EXPECT_EQ(kWall + 640, session_->GetLastStaticTime());
    session_->SetStaticStatus(2);
    EXPECT_EQ(std::vector<int>{2}, staticEngine_.Fed());

    // Without static support: answers of an absent feature, the engine untouched.
    StreamParam p = session_->Param();
    p.bSupportStatic = 0;
    CaptureLog([&] { session_->SetStreamParam(p); });
    int32_t got[3] = {7, 7, 7};
    EXPECT_EQ(0, session_->CheckStaticByKey(kWall + 240, false, got));
    EXPECT_EQ(0, got[0]);
    EXPECT_EQ(0, got[1]);
    EXPECT_EQ(0, session_->IsStaticScene());
    EXPECT_EQ(0, session_->GetLastStaticTime());
    session_->SetStaticStatus(1);
    EXPECT_EQ(std::vector<int>{2}, staticEngine_.Fed());
}

}  // namespace
