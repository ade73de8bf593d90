// The history uploader over a scripted card and a recording connection. Its
// waits advance the manual clock (the test sleeper), so every seam time the
// thread reaches is exact.
#include "cloudstream/sdcard/HistroyMediaUpload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/relay/RelayTables.h"
#include "cloudstream/buffers/StreamConfigBuild.h"
#include "cloudstream/sdcard/Timeline.h"
#include "src/cg/board/clock.h"
#include "tests/cloudstream/cloudstream_test_util.h"
#include "tests/cloudstream/media_packages.h"
#include "tests/support/eventually.h"
#include "tests/support/thread_count.h"

namespace {

constexpr int64_t HuWallStart = 1709335800000LL;
constexpr int64_t HuMonoStart = 1000000000LL;  // us
constexpr int64_t HuRecorded = HuWallStart - 48 * 3600000LL;  // the gap recording's first frame

struct HuFrame {
    int64_t utc;
    bool video;
    uint8_t frameType;
    uint32_t pts;
    std::vector<uint8_t> data;
};

// The card as the host callbacks show it; opens give a handle while
// `sessions` lasts, later ones find nothing more to upload.
struct HuHost {
    std::mutex mutex;
    std::vector<HuFrame> frames;
    size_t next = 0;
    int sessions = 1;
    std::vector<int64_t> openedAt;  // seam ms since the start
    std::vector<int64_t> openFrom;  // the start time asked for
    int closes = 0;
    std::vector<TimelineHostRecord> events;
    int listFrees = 0;
    int resets = 0;
    // The host's face events: their times, and which carry a picture.
    std::vector<std::pair<int64_t, bool>> faces;
    size_t nextFace = 0;
    int faceOpens = 0, faceCloses = 0;
    std::vector<uint8_t> jpeg{0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9};
};
HuHost* g_huHost = nullptr;

int64_t HuSeamMs() { return Board::Clock::MonotonicMs() - HuMonoStart / 1000; }

void* HuOpen(int channel, int type, int64_t start, int64_t end) {
    std::lock_guard<std::mutex> lock(g_huHost->mutex);
    EXPECT_EQ(0, channel);
    EXPECT_EQ(1, type);
    EXPECT_EQ(0, end);
    g_huHost->openedAt.push_back(HuSeamMs());
    g_huHost->openFrom.push_back(start);
    if (static_cast<int>(g_huHost->openedAt.size()) > g_huHost->sessions) return nullptr;
    return g_huHost;
}
int HuRead(void*, MediaFrameHeader* f) {
    std::lock_guard<std::mutex> lock(g_huHost->mutex);
    if (g_huHost->next >= g_huHost->frames.size()) return -1;
    HuFrame& h = g_huHost->frames[g_huHost->next];
    *f = MediaFrameHeader{};
    f->timeMs = static_cast<uint64_t>(h.utc);
    f->timeStamp = h.pts;
    f->packetValue = static_cast<uint32_t>(g_huHost->next);
    f->mediaType = h.video ? kMediaFrameVideo : kMediaFrameAudio;
    f->frameType = h.frameType;
    f->codec = h.video ? kAvCodecH264 : kAvCodecAac;
    f->data = h.data.data();
    f->length = static_cast<uint32_t>(h.data.size());
    ++g_huHost->next;
    return 0;
}
int HuClose(void* handle) {
    std::lock_guard<std::mutex> lock(g_huHost->mutex);
    EXPECT_EQ(g_huHost, handle);
    ++g_huHost->closes;
    return 0;
}
int HuEventList(int, void* out, void* count) {
    std::lock_guard<std::mutex> lock(g_huHost->mutex);
    const size_t n = g_huHost->events.size();
    auto* list = static_cast<TimelineHostRecord*>(std::malloc(sizeof(TimelineHostRecord) * (n + 1)));
    std::copy(g_huHost->events.begin(), g_huHost->events.end(), list);
    *static_cast<TimelineHostRecord**>(out) = list;
    *static_cast<int*>(count) = static_cast<int>(n);
    return 0;
}
void HuFree(void* buffer) {
    std::lock_guard<std::mutex> lock(g_huHost->mutex);
    std::free(buffer);
    ++g_huHost->listFrees;
}
int HuReset(int) {
    std::lock_guard<std::mutex> lock(g_huHost->mutex);
    ++g_huHost->resets;
    return 0;
}

void* HuFaceOpen(int channel, int64_t start, int64_t end) {
    std::lock_guard<std::mutex> lock(g_huHost->mutex);
    EXPECT_EQ(0, channel);
    EXPECT_EQ(0, start);
    EXPECT_EQ(0, end);
    // Like the card, the faces are there for the first session only.
    return ++g_huHost->faceOpens > g_huHost->sessions ? nullptr : &g_huHost->faces;
}
int HuFaceRead(void* handle, void* record) {
    std::lock_guard<std::mutex> lock(g_huHost->mutex);
    EXPECT_EQ(&g_huHost->faces, handle);
    if (g_huHost->nextFace >= g_huHost->faces.size()) return -1;
    const auto& face = g_huHost->faces[g_huHost->nextFace];
    auto* event = static_cast<StreamFaceEvent*>(record);
    event->timeMs = face.first;
    event->face.seq = static_cast<uint32_t>(g_huHost->nextFace * 40);
    event->face.age = 30;
    event->face.pictureOut = face.second ? 1 : 0;
    if (face.second) event->face.picture = {g_huHost->jpeg.data(), static_cast<int32_t>(g_huHost->jpeg.size())};
    ++g_huHost->nextFace;
    return 0;
}
int HuFaceClose(void* handle) {
    std::lock_guard<std::mutex> lock(g_huHost->mutex);
    EXPECT_EQ(&g_huHost->faces, handle);
    ++g_huHost->faceCloses;
    return 0;
}

struct HuFaceSent {
    int64_t at;  // seam ms since the start
    std::map<std::string, std::string> properties;
    uint32_t dataSize;
};

struct HuSent {
    int64_t at;  // seam ms since the start
    CloudTest::Package package;
};

// The relay connection: what was sent and when, logins and shutdowns.
struct HuWire {
    std::mutex mutex;
    std::vector<HuSent> sent;
    std::vector<HuFaceSent> faces;
    size_t sentBeforeFirstFace = 0;  // media packages sent before the first face event
    int opens = 0;
    int closes = 0;
    std::vector<bool> tokenQuery;

    std::vector<HuSent> Sent() {
        std::lock_guard<std::mutex> lock(mutex);
        return sent;
    }
};

class HuLink : public IPlaybackLink {
public:
    explicit HuLink(HuWire* wire) : m_wire(wire) {}
    bool Open(int channel, const std::string& clientId) override {
        EXPECT_EQ(0, channel);
        EXPECT_EQ("", clientId);
        std::lock_guard<std::mutex> lock(m_wire->mutex);
        ++m_wire->opens;
        return true;
    }
    int Poll(RelayMessage*) override { return 0; }
    bool TokenValid() override { return true; }
    void QueryToken(bool on) override {
        std::lock_guard<std::mutex> lock(m_wire->mutex);
        m_wire->tokenQuery.push_back(on);
    }
    bool Send(const uint8_t* data, int length) override {
        RelayMessage m{};
        size_t used = 0;
        if (DecodeRelayPacket(data, static_cast<size_t>(length), &m, nullptr, &used) == kRelayPacketOk &&
            m.has_msg_cmd) {
            EXPECT_EQ(8u, m.msg_cmd.cmd);
            EXPECT_EQ(1, m.msg_cmd.infos_count);
            HuFaceSent face{HuSeamMs(), {}, m.msg_cmd.infos[0].data_size};
            for (pb_size_t i = 0; i < m.msg_cmd.infos[0].properties_count; ++i) {
                face.properties[m.msg_cmd.infos[0].properties[i].key] = m.msg_cmd.infos[0].properties[i].value;
            }
            ReleaseRelayMessage(&m);
            std::lock_guard<std::mutex> lock(m_wire->mutex);
            if (m_wire->faces.empty()) m_wire->sentBeforeFirstFace = m_wire->sent.size();
            m_wire->faces.push_back(face);
            return true;
        }
        ReleaseRelayMessage(&m);
        const std::vector<CloudTest::Package> got = CloudTest::Decode(data, length);
        std::lock_guard<std::mutex> lock(m_wire->mutex);
        for (const CloudTest::Package& p : got) m_wire->sent.push_back({HuSeamMs(), p});
        return true;
    }
    void HandleRelayMessage(const char*, int) override {}
    void RequestStop() override {}
    void Close() override {
        std::lock_guard<std::mutex> lock(m_wire->mutex);
        ++m_wire->closes;
    }

private:
    HuWire* m_wire;
};

// An H.264 key frame with its parameter sets, and a later picture.
std::vector<uint8_t> HuKeyFrame() {
    return {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1f, 0xe9, 0, 0, 0, 1, 0x68, 0xce, 0x38, 0x80,
            0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21};
}
std::vector<uint8_t> HuPicture(uint8_t fill) { return {0, 0, 0, 1, 0x41, fill, fill, fill}; }

class HistoryUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_huHost = &host_;
        config_.CreateStreamConfigList(1, 1);
        StreamVideoConfig video{};
        StreamAudioConfig audio{};
        audio.codec = 0x41414320;
        audio.config[0] = 0x14;
        audio.config[1] = 0x08;
        audio.configLen = 2;
        config_.SetStreamConfig(0, &video, &audio, 0);
        SetOnline(true);
        StreamCallbackParam callbacks{};
        callbacks.pfMediaOpenCB = &HuOpen;
        callbacks.pfMediaReadCB = &HuRead;
        callbacks.pfMediaCloseCB = &HuClose;
        callbacks.pfEventListCB = &HuEventList;
        callbacks.pfBufferFreeCB = &HuFree;
        callbacks.pfEventListResetCB = &HuReset;
        config_.SetConfig(kCfgCallbacks, &callbacks);
    }
    void TearDown() override {
        if (upload_) upload_->Stop();
        upload_.reset();
        g_huHost = nullptr;
    }

    void SetOnline(bool on) {
        const int value = on ? 1 : 0;
        config_.SetConfig(kCfgRelayLink, &value, 0);
    }

    // An uploader looking back `days`, whose waits move the manual clock;
    // `onSleep` sees the seam time after each wait, and a closed gate holds
    // the thread in its wait.
    HistroyMediaUpload& Make(int days = 2) {
        upload_.reset(new HistroyMediaUpload(0, days, config_, [this] {
            return std::unique_ptr<IPlaybackLink>(new HuLink(&wire_));
        }));
        upload_->SetSleeper([this](int64_t ms) {
            Board::Clock::Advance(ms * 1000);
            ++sleeps_;
            if (onSleep_) onSleep_(HuSeamMs());
            std::unique_lock<std::mutex> lock(gateMutex_);
            if (gateClosed_ && holdWhen_ && holdWhen_()) {
                held_ = true;
                gate_.wait(lock, [this] { return !gateClosed_; });
                held_ = false;
            }
        });
        return *upload_;
    }
    // A fresh clock, wire and card of video frames at these offsets from
    // the recording's start, the first a key frame.
    void Restart(const std::vector<int64_t>& offsets) {
        Board::Clock::UseManual(HuMonoStart, HuWallStart * 1000);
        {
            std::lock_guard<std::mutex> lock(host_.mutex);
            host_.frames.clear();
            host_.next = 0;
            host_.closes = 0;
            host_.openedAt.clear();
            for (size_t i = 0; i < offsets.size(); ++i) {
                host_.frames.push_back({HuRecorded + offsets[i], true, static_cast<uint8_t>(i ? 'P' : 'I'),
                                        static_cast<uint32_t>(offsets[i]), i ? HuPicture(3) : HuKeyFrame()});
            }
        }
        std::lock_guard<std::mutex> lock(wire_.mutex);
        wire_.sent.clear();
    }
    // One uploader run until the first session has reset the event list;
    // its log.
    std::string UploadOnce() {
        Make();
        return CloudTest::CaptureLog([&] {
            upload_->Start();
            ASSERT_TRUE(TestSupport::Eventually([&] {
                std::lock_guard<std::mutex> lock(host_.mutex);
                return host_.resets == 1;
            }));
            upload_->Stop();
        });
    }
    void OpenGate() {
        {
            std::lock_guard<std::mutex> lock(gateMutex_);
            gateClosed_ = false;
        }
        gate_.notify_all();
    }
    bool Held() {
        std::lock_guard<std::mutex> lock(gateMutex_);
        return held_;
    }
    std::vector<int64_t> OpenedAt() {
        std::lock_guard<std::mutex> lock(host_.mutex);
        return host_.openedAt;
    }
    std::vector<HuSent> FramesSent() {
        std::vector<HuSent> frames;
        for (const HuSent& s : wire_.Sent()) {
            if (s.package.type == 1 || s.package.type == 2) frames.push_back(s);
        }
        return frames;
    }

    Board::Clock::ManualScope clock_{HuMonoStart, HuWallStart * 1000};
    RelayIpMgr cache_;
    CloudTest::RecordingWorkLog workLog_;
    ConfigData config_{cache_, &workLog_};
    HuHost host_;
    HuWire wire_;
    std::unique_ptr<HistroyMediaUpload> upload_;
    std::atomic<int> sleeps_{0};
    std::function<void(int64_t)> onSleep_;
    std::mutex gateMutex_;
    std::condition_variable gate_;
    bool gateClosed_ = false;
    bool held_ = false;
    std::function<bool()> holdWhen_;
};

// The session opens the card after 3 s and 60 online checks a second apart;
// going offline pauses 10 s and restarts the count; with nothing to upload
// the next try comes a minute later, after a session 10 s + a minute later.
TEST_F(HistoryUploadTest, StartsAfterAMinuteOnline) {
    struct Row {
        const char* name;
        int64_t offlineFrom, offlineTo;  // seam ms; equal: always online
        int sessions;
        int64_t first, second;
    } rows[] = {
        {"online throughout", 0, 0, 1, 62000, 62000 + 10000 + 59000},
        {"offline at 40 s of checks", 43000, 44000, 1, 53000 + 59000, 112000 + 69000},
        {"nothing recorded", 0, 0, 0, 62000, 62000 + 59000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        {
            std::lock_guard<std::mutex> lock(host_.mutex);
            host_.openedAt.clear();
            host_.openFrom.clear();
            host_.sessions = r.sessions;
        }
        Board::Clock::UseManual(HuMonoStart, HuWallStart * 1000);
        SetOnline(true);
        onSleep_ = [this, r](int64_t at) { SetOnline(!(at >= r.offlineFrom && at < r.offlineTo)); };
        std::string log = CloudTest::CaptureLog([&] {
            Make(2).Start();
            ASSERT_TRUE(TestSupport::Eventually([&] { return OpenedAt().size() >= 2; }));
            upload_->Stop();
        });
        const std::vector<int64_t> opened = OpenedAt();
        EXPECT_EQ(r.first, opened[0]);
        EXPECT_EQ(r.second, opened[1]);
        EXPECT_EQ(HuWallStart - 2 * HistroyMediaUpload::kDayMs, host_.openFrom[0]);
        EXPECT_NE(std::string::npos, log.find("no sdcard data to upload.\n"));
    }
}

// Frames before the first key frame are skipped; the key frame comes behind
// its video and audio configuration; the record end follows the data once,
// then the events of the period (a 70 s one and one without stop code
// skipped, one after the last key frame ending the walk) and the list is
// freed and reset.
TEST_F(HistoryUploadTest, FramesRecordEndAndEvents) {
    const int64_t t = HuRecorded;
    host_.frames = {
        {t - 40, true, 'P', 0, HuPicture(1)},
        {t - 20, false, 1, 10, {0x21, 0x22}},
        {t, true, 'I', 40, HuKeyFrame()},
        {t + 10, false, 1, 50, {0x31, 0x32, 0x33}},
        {t + 40, true, 'P', 80, HuPicture(2)},
    };
    host_.events = {
        {t - 5000, t - 1000, 1, 0},    // sent
        {t - 90000, t - 20000, 1, 0},  // 70 s: skipped
        {t - 3000, t - 2000, 25, 0},   // no stop code: skipped
        {t - 2000, t - 2000, 1, 0},    // no length: skipped
        {t + 1000, t + 2000, 1, 0},    // after the last key frame: the walk ends
        {t - 4000, t - 3500, 0, 0},    // never reached
    };
    const std::string log = UploadOnce();
    const std::vector<HuSent> sent = wire_.Sent();
    struct Want {
        uint32_t type, event, frameType, span, start;
        int64_t ipcamtime;
        std::vector<uint8_t> data;  // empty: not compared
    };
    const std::vector<Want> want = {
        {4, 1, 0, 0, 40, t, {}},
        {3, 1, 0, 0, 40, t, {}},
        {2, 1, 1, 33, 40, t, HuKeyFrame()},
        {1, 1, 0, 33, 50, t + 10, {0x31, 0x32, 0x33}},
        {2, 1, 0, 33, 80, t + 40, HuPicture(2)},
        {0, 12, 0, 0, 0, 0, {}},
        {0, 8, 0, 0, 0, t - 5000, {}},
        {0, 9, 0, 0, 0, t - 1000, {}},
    };
    ASSERT_EQ(want.size(), sent.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        const CloudTest::Package& p = sent[i].package;
        EXPECT_EQ(want[i].type, p.type);
        EXPECT_EQ(want[i].event, p.event);
        EXPECT_EQ(want[i].frameType, p.frameType);
        EXPECT_EQ(want[i].span, p.span);
        EXPECT_EQ(want[i].start, p.start);
        EXPECT_EQ(static_cast<uint64_t>(want[i].ipcamtime), p.ipcamtime);
        if (!want[i].data.empty()) { EXPECT_EQ(want[i].data, p.data); }
    }
    // The video configuration carries the key frame's parameter sets behind
    // the two tag words, the audio one the store's two config bytes.
    const std::vector<uint8_t> key = HuKeyFrame();
    const std::vector<uint8_t> sets(key.begin(), key.begin() + 17);
    ASSERT_EQ(8 + sets.size(), sent[0].package.data.size());
    EXPECT_TRUE(std::equal(sets.begin(), sets.end(), sent[0].package.data.begin() + 8));
    EXPECT_EQ((std::vector<uint8_t>{0x14, 0x08}), std::vector<uint8_t>(sent[1].package.data.begin() + 8, sent[1].package.data.end()));
    EXPECT_EQ(1, host_.closes);
    EXPECT_EQ(1, host_.listFrees);
    EXPECT_EQ(1, wire_.opens);
    EXPECT_EQ(1, wire_.closes);
    EXPECT_EQ((std::vector<bool>{true, false}), wire_.tokenQuery);
    EXPECT_NE(std::string::npos, log.find("still not found sync frame,type:2,size:8, continue\n"));
    EXPECT_NE(std::string::npos, log.find("upload finished.\n"));
    EXPECT_NE(std::string::npos, log.find("EventInfo.llstarttime is error\n"));
}

// A frame from after the session began ends the upload with the record end
// and no events.
TEST_F(HistoryUploadTest, FutureFrameEndsTheSession) {
    host_.frames = {
        {HuRecorded, true, 'I', 0, HuKeyFrame()},
        {HuWallStart + 3600000, true, 'P', 40, HuPicture(1)},
    };
    host_.events = {{HuRecorded - 5000, HuRecorded - 1000, 1, 0}};
    Make();
    std::string log = CloudTest::CaptureLog([&] {
        upload_->Start();
        ASSERT_TRUE(TestSupport::Eventually([&] { return OpenedAt().size() >= 2; }));
        upload_->Stop();
    });
    const std::vector<HuSent> sent = wire_.Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(12u, sent.back().package.event);
    EXPECT_EQ(1u, FramesSent().size());
    EXPECT_EQ(0, host_.resets);
    EXPECT_NE(std::string::npos, log.find("stop upload!!!\n"));
}

// Video is paced to gap x factor of seam time once frames are more than
// 300 ms apart; holes of a second or more are not waited across.
TEST_F(HistoryUploadTest, PacingFollowsTheSpeedLevel) {
    struct Row {
        const char* name;
        int slowDowns;  // from level 3; -1: SetMaxSpeed
        std::vector<int64_t> offsets;
        std::vector<int64_t> gaps;  // seam ms between the sends of consecutive frames
    } rows[] = {
        {"level 0, 400 ms apart", 3, {0, 400, 800, 1200}, {0, 6400, 6400}},
        {"level 4, 400 ms apart", -1, {0, 400, 800, 1200}, {0, 400, 400}},
        {"level 3, 100 ms apart", 0, {0, 100, 200, 300, 400, 500}, {0, 0, 0, 0, 800}},
        {"level 0, a 5 s hole", 3, {0, 5000, 5400, 5800}, {0, 0, 6400}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Restart(r.offsets);
        HistroyMediaUpload& u = Make();
        for (int i = 0; i < r.slowDowns; ++i) u.SlowDown();
        if (r.slowDowns < 0) u.SetMaxSpeed();
        CloudTest::CaptureLog([&] {
            u.Start();
            ASSERT_TRUE(TestSupport::Eventually([&] { return OpenedAt().size() >= 2; }));
            u.Stop();
        });
        const std::vector<HuSent> frames = FramesSent();
        ASSERT_EQ(r.offsets.size(), frames.size());
        std::vector<int64_t> gaps;
        for (size_t i = 1; i < frames.size(); ++i) gaps.push_back(frames[i].at - frames[i - 1].at);
        EXPECT_EQ(r.gaps, gaps);
    }
}

TEST_F(HistoryUploadTest, SpeedLevels) {
    HistroyMediaUpload& u = Make();
    struct Row {
        const char* op;
        int level;
    } rows[] = {
        {"", 3},        {"up", 4},   {"up", 4},   {"down", 3}, {"down", 2}, {"down", 1},
        {"down", 0},    {"down", 0}, {"max", 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.op);
        const std::string op = r.op;
        if (op == "up") u.SpeedUp();
        if (op == "down") u.SlowDown();
        if (op == "max") u.SetMaxSpeed();
        EXPECT_EQ(r.level, u.SpeedLevel());
    }
    const int factors[][2] = {{0, 16}, {1, 8}, {2, 4}, {3, 2}, {4, 1}, {5, 1}, {-1, 1}};
    for (const auto& f : factors) EXPECT_EQ(f[1], HistroyMediaUpload::SpeedFactor(f[0])) << f[0];
}

// The live stream taking over: a time after the last key frame ends the
// session (the caller returns once the media is closed) and moves the start
// to that time + 12 h, or to 10 min ago when that is in the future; an
// earlier time changes nothing. Stop in a wait ends the session at once.
TEST_F(HistoryUploadTest, StopUploadingByTimeAndStop) {
    struct Row {
        const char* name;
        int64_t cameraTime;  // 0: Stop instead
        bool ends;
        int64_t startFromNow;  // the new start relative to the wall at return; 0: cameraTime + 12 h
    } rows[] = {
        {"after the key frame", HuRecorded + 1, true, 0},
        {"12 h ahead is the future", HuWallStart - 3600000, true, -600000},
        {"before the key frame", HuRecorded - 1, false, 0},
        {"stop", 0, true, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<int64_t> offsets;
        for (int i = 0; i < 40; ++i) offsets.push_back(400 * i);
        Restart(offsets);
        HistroyMediaUpload& u = Make();
        const int64_t before = u.UploadStartTime();
        // Held in the pacing wait after the second frame.
        {
            std::lock_guard<std::mutex> lock(gateMutex_);
            gateClosed_ = true;
        }
        holdWhen_ = [this] { return FramesSent().size() >= 2; };
        // Stop from another thread, the gate opened once the stop is asked for.
        auto stopHeld = [&] {
            std::thread stopper([&] { u.Stop(); });
            ASSERT_TRUE(TestSupport::Eventually([&] { return u.StopRequested(); }));
            OpenGate();
            stopper.join();
        };
        CloudTest::CaptureLog([&] {
            u.Start();
            ASSERT_TRUE(TestSupport::Eventually([&] { return Held(); }));
            if (r.cameraTime == 0) {
                const int steps = sleeps_;
                stopHeld();
                EXPECT_EQ(steps, sleeps_.load());
                return;
            }
            if (!r.ends) {
                EXPECT_EQ(1, u.StopUploadingByTime(r.cameraTime));
                EXPECT_FALSE(u.PauseRequested());
                EXPECT_EQ(before, u.UploadStartTime());
                {
                    std::lock_guard<std::mutex> lock(host_.mutex);
                    EXPECT_EQ(0, host_.closes);
                }
                stopHeld();
                return;
            }
            // The clock stands while the thread is held.
            const int64_t now = Board::Clock::WallMs();
            int result = 0;
            std::thread caller([&] { result = u.StopUploadingByTime(r.cameraTime); });
            ASSERT_TRUE(TestSupport::Eventually([&] { return u.PauseRequested(); }));
            OpenGate();
            caller.join();
            EXPECT_EQ(1, result);
            EXPECT_FALSE(u.PauseRequested());
            {
                std::lock_guard<std::mutex> lock(host_.mutex);
                EXPECT_EQ(1, host_.closes);
            }
            EXPECT_EQ(r.startFromNow == 0 ? r.cameraTime + 43200000 : now + r.startFromNow, u.UploadStartTime());
            u.Stop();
        });
        holdWhen_ = nullptr;
        // Ended sessions send neither the record end nor events.
        for (const HuSent& s : wire_.Sent()) EXPECT_NE(12u, s.package.event);
        EXPECT_LT(FramesSent().size(), 40u);
        {
            std::lock_guard<std::mutex> lock(host_.mutex);
            EXPECT_EQ(1, host_.closes);
        }
        EXPECT_FALSE(u.Uploading());
    }
}

// The host's face events go first, each spaced from the one before by their
// time difference (at least 100 ms, 25 s for 20 s or more); one without a
// picture is dropped. The recording follows on the same connection.
TEST_F(HistoryUploadTest, FaceEventsGoFirstSpacedAsTheyHappened) {
    const int64_t t = HuRecorded - 60000;
    host_.faces = {{t, true}, {t + 50, true}, {t + 3050, true}, {t + 3100, false}, {t + 40000, true}};
    host_.frames = {{HuRecorded, true, 'I', 0, HuKeyFrame()}, {HuRecorded + 40, true, 'P', 40, HuPicture(1)}};
    StreamCallbackParam callbacks = config_.CallbackParam();
    callbacks.pfEventDataOpenCB = &HuFaceOpen;
    callbacks.pfEventDataRead = &HuFaceRead;
    callbacks.pfEventDataCloseCB = &HuFaceClose;
    config_.SetConfig(kCfgCallbacks, &callbacks);
    config_.SetConfig(kCfgDeviceId, "DEV0001");
    const std::string log = UploadOnce();
    std::vector<HuFaceSent> faces;
    size_t before = 0;
    {
        std::lock_guard<std::mutex> lock(wire_.mutex);
        faces = wire_.faces;
        before = wire_.sentBeforeFirstFace;
    }
    ASSERT_EQ(4u, faces.size());
    const std::vector<int64_t> times = {t, t + 50, t + 3050, t + 40000};
    const std::vector<std::string> imgIds = {"1", "41", "81", "161"};
    for (size_t i = 0; i < faces.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::to_string(times[i]), faces[i].properties["ipcamTime"]);
        EXPECT_EQ(imgIds[i], faces[i].properties["imgId"]);
        EXPECT_EQ("30", faces[i].properties["personAge"]);
        // The face message, then the picture behind its 6-byte block head.
        EXPECT_GT(faces[i].dataSize, 6 + host_.jpeg.size());
    }
    // The session opens at 62 s; the first face waits one step.
    EXPECT_EQ(62100, faces[0].at);
    EXPECT_EQ((std::vector<int64_t>{100, 3000, 25000}),
              (std::vector<int64_t>{faces[1].at - faces[0].at, faces[2].at - faces[1].at, faces[3].at - faces[2].at}));
    EXPECT_EQ(0u, before);
    EXPECT_EQ(2u, FramesSent().size());
    EXPECT_EQ(1, host_.faceCloses);
    EXPECT_EQ(1, wire_.opens);
    EXPECT_NE(std::string::npos, log.find("no jpg, drop it\n"));
    EXPECT_NE(std::string::npos, log.find("pfEventDataRead finished\n"));
    EXPECT_NE(std::string::npos, log.find("open new record media 0, face 1.\n"));
    EXPECT_NE(std::string::npos, log.find("open new record media 1.\n"));
    EXPECT_NE(std::string::npos, log.find("face handle closed\n"));
}

// Without the test sleeper the waits are seam waits that Stop ends at once,
// even on a clock that never moves; the stop joins "MEDIA_UPLOAD", start
// after start.
TEST_F(HistoryUploadTest, StopEndsASeamWait) {
    HistroyMediaUpload u(0, 1, config_, [this] { return std::unique_ptr<IPlaybackLink>(new HuLink(&wire_)); });
    const int before = TestSupport::ThreadCount("MEDIA_UPLOAD");
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        CloudTest::CaptureLog([&] {
            u.Start();
            EXPECT_TRUE(TestSupport::Eventually(
                [&] { return TestSupport::ThreadCount("MEDIA_UPLOAD") == before + 1; }));
            u.Stop();
        });
        EXPECT_TRUE(TestSupport::Eventually([&] { return TestSupport::ThreadCount("MEDIA_UPLOAD") == before; }));
    }
    EXPECT_TRUE(OpenedAt().empty());
    EXPECT_FALSE(u.Uploading());
}

}  // namespace
