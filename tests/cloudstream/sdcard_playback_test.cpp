// Paced playback readers over a scripted recording: packets and their
// configuration, timestamps across files and jumps, buffer bounds, pacing
// on the manual clock, and the list used from several threads; the relay
// playback registry and the viewer's control entries over them.
#include "cloudstream/config/StreamLimits.h"
#include "cloudstream/sdcard/SDCardP2PBuffer.h"
#include "cloudstream/sdcard/RelayPlayback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/relay/RelayTables.h"
#include "src/cg/board/clock.h"
#include "tests/cloudstream/cloudstream_test_util.h"
#include "tests/cloudstream/media_packages.h"
#include "tests/support/eventually.h"
#include "tests/support/thread_count.h"

namespace {

constexpr int64_t kU0 = 1709335800000LL;

struct ScriptFrame {
    uint8_t media;
    uint8_t type;  // 'I', 'S', 'P'; audio 0
    uint8_t flags;
    uint32_t pts;
    int64_t utc;
    std::vector<uint8_t> payload;
};

// The host's media callbacks over a script; past the script an endless
// 25 fps stream with a key frame every second, or the end.
std::mutex g_hostMutex;
std::vector<ScriptFrame> g_script;
bool g_endless = false;
std::atomic<int> g_opens{0};
int64_t g_openedAt = 0;

std::vector<uint8_t> KeyPayload() {
    return {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80, 0, 0, 0, 1, 0x65, 0x88, 0x84};
}

struct ScriptHandle {
    size_t next = 0;
};

void* HostOpen(int, int, int64_t startMs, int64_t) {
    ++g_opens;
    std::lock_guard<std::mutex> lock(g_hostMutex);
    g_openedAt = startMs;
    return new ScriptHandle;
}

int HostRead(void* handle, MediaFrameHeader* f) {
    auto* h = static_cast<ScriptHandle*>(handle);
    std::lock_guard<std::mutex> lock(g_hostMutex);
    static thread_local std::vector<uint8_t> keep;
    ScriptFrame frame;
    if (h->next < g_script.size()) {
        frame = g_script[h->next];
    } else if (g_endless) {
        const size_t n = h->next - g_script.size();
        const bool key = n % 25 == 0;
        frame = {2, static_cast<uint8_t>(key ? 'I' : 'P'), static_cast<uint8_t>(key ? 1 : 0), static_cast<uint32_t>(n * 40), kU0 + static_cast<int64_t>(n) * 40,
                 key ? KeyPayload() : std::vector<uint8_t>(50, 0x21)};
    } else {
        return -1;
    }
    ++h->next;
    keep = frame.payload;
    f->mediaType = frame.media;
    f->frameType = frame.type;
    f->flags = frame.flags;
    f->timeStamp = frame.pts;
    f->timeMs = static_cast<uint64_t>(frame.utc);
    f->packetValue = static_cast<uint32_t>(h->next);
    f->codec = frame.media == 2 ? 1 : 4;
    f->data = keep.empty() ? nullptr : keep.data();
    f->length = static_cast<uint32_t>(keep.size());
    return 0;
}

int HostClose(void* handle) {
    delete static_cast<ScriptHandle*>(handle);
    return 0;
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint32_t Be32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

struct Block {
    uint8_t type, code;
    uint16_t span;
    uint32_t timestamp;
    std::vector<uint8_t> body;
};

// The blocks of a packet and the UTC trailer (when configured).
std::vector<Block> Blocks(const uint8_t* p, int n, int64_t* trailer) {
    std::vector<Block> out;
    int at = 0;
    while (at + 20 <= n) {
        const uint32_t length = Le32(p + at + 8);
        EXPECT_EQ(16 + length, Be32(p + at));
        Block b{p[at + 4], p[at + 5], static_cast<uint16_t>(p[at + 6] | p[at + 7] << 8), Le32(p + at + 12), {}};
        if (at + 20 + static_cast<int>(length) > n) break;
        b.body.assign(p + at + 20, p + at + 20 + length);
        out.push_back(b);
        at += 20 + static_cast<int>(length);
        if (b.type <= 2) break;
    }
    *trailer = 0;
    if (n - at == 8) std::memcpy(trailer, p + at, 8);
    return out;
}

class SDCardPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> lock(g_hostMutex);
            g_script.clear();
            g_endless = false;
        }
        g_opens = 0;
        StreamCallbackParam callbacks{};
        callbacks.pfMediaOpenCB = &HostOpen;
        callbacks.pfMediaReadCB = &HostRead;
        callbacks.pfMediaCloseCB = &HostClose;
        config_.SetConfig(kCfgCallbacks, &callbacks);
        config_.CreateStreamConfigList(1, 1);
        StreamAudioConfig audio{};
        audio.config[0] = 0x14;
        audio.config[1] = 0x08;
        audio.configLen = 2;
        audio.codec = static_cast<int32_t>(CodecTagWord(4));
        config_.SetStreamConfig(0, nullptr, &audio, 0);
        SpeedSupport(1);
    }
    void SpeedSupport(int on) { config_.SetConfig(kCfgPbSpeed, &on); }
    void Script(std::vector<ScriptFrame> frames, bool endless = false) {
        std::lock_guard<std::mutex> lock(g_hostMutex);
        g_script = std::move(frames);
        g_endless = endless;
    }

    Board::Clock::ManualScope clock_{1000000000LL, kU0 * 1000};
    RelayIpMgr cache_;
    CloudTest::RecordingWorkLog workLog_;
    ConfigData config_{cache_, &workLog_};
    SDCardP2PBufferList list_{config_};
};

TEST_F(SDCardPlaybackTest, PacketsTimestampsAndConfiguration) {
    const std::vector<uint8_t> p(40, 0x33);
    Script({
        {1, 0, 0, 700, kU0 - 100, p},                 // audio before any video
        {2, 'I', 1, 1000, kU0, KeyPayload()},         // key frame, configuration changed
        {2, 'P', 0, 1040, kU0 + 40, p},
        {1, 0, 0, 1050, kU0 + 50, p},
        {2, 'P', 0, 1080, kU0 + 80, p},
        {2, 'P', 0, 1120, kU0 + 5120, p},             // 5 s jump in utc
        {2, 'S', 0, 1160, kU0 + 5160, {2, 0, 0, 0, 30, 0, 0, 0, 9, 0, 0, 0}},  // tag of a stored key
        {2, 'P', 0, 1200, kU0 + 999999, p},           // after the end time
    });
    SDCardP2PBuffer* r = list_.CreateBuffer(kU0, kU0 + 600000, 0);
    ASSERT_EQ(1, g_opens.load());
    std::vector<uint8_t> dst(4096);
    struct Row {
        uint8_t type, code;
        uint32_t timestamp;
        bool config;
    } rows[] = {
        {1, 0, 700, false},  {2, 1, 1000, true}, {2, 0, 1040, false}, {1, 0, 1050, false},
        {2, 0, 1080, false}, {2, 0, 6120, false}, {2, 3, 6160, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.timestamp);
        int withConfig = -1;
        int64_t utc = -1;
        const int n = list_.GetP2PData(r, dst.data(), static_cast<int>(dst.size()), &withConfig, &utc);
        ASSERT_GT(n, 0);
        EXPECT_EQ(row.config ? 1 : 0, withConfig);
        int64_t trailer = 0;
        const std::vector<Block> blocks = Blocks(dst.data(), n, &trailer);
        ASSERT_EQ(row.config ? 3u : 1u, blocks.size());
        if (row.config) {
            EXPECT_EQ(SDCardP2PBuffer::kBlockVideoConfig, blocks[0].type);
            EXPECT_EQ(SDCardP2PBuffer::kBlockAudioConfig, blocks[1].type);
            EXPECT_EQ(1000u, blocks[0].timestamp);  // the pts the configuration came from
            EXPECT_EQ(CodecTagWord(1), Le32(blocks[0].body.data()));
            EXPECT_EQ(CodecTagWord(4), Le32(blocks[0].body.data() + 4));
            const std::vector<uint8_t> key = KeyPayload();
            EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 16),
                      std::vector<uint8_t>(blocks[0].body.begin() + 8, blocks[0].body.end()));
            EXPECT_EQ((std::vector<uint8_t>{0x14, 0x08}), std::vector<uint8_t>(blocks[1].body.begin() + 8, blocks[1].body.end()));
            EXPECT_EQ(utc, trailer);
        }
        const Block& frame = blocks.back();
        EXPECT_EQ(row.type, frame.type);
        EXPECT_EQ(row.code, frame.code);
        EXPECT_EQ(30, frame.span);
        EXPECT_EQ(row.timestamp, frame.timestamp);
        if (row.type == 1) { EXPECT_EQ(0, utc); }
    }
    int withConfig = 0;
    EXPECT_EQ(-1, list_.GetP2PData(r, dst.data(), 4096, &withConfig, nullptr));  // past the end time
    EXPECT_EQ(-1, list_.GetP2PData(r, dst.data(), 4096, &withConfig, nullptr));  // and closed
    EXPECT_EQ(1, list_.DestroyBuffer(r));
    EXPECT_EQ(-1, list_.GetP2PData(r, dst.data(), 4096, &withConfig, nullptr));  // no longer listed
}

TEST_F(SDCardPlaybackTest, StartsConfigurationAndBounds) {
    const std::vector<uint8_t> plain(30, 0x44);
    // Start times that open nothing.
    for (int64_t start : {int64_t{0}, kStreamFirstValidWallMs}) {
        SCOPED_TRACE(start);
        g_opens = 0;
        SDCardP2PBuffer* r = list_.CreateBuffer(start, 0, 0);
        EXPECT_EQ(0, g_opens.load());
        uint8_t dst[64];
        EXPECT_EQ(-1, list_.GetP2PData(r, dst, sizeof dst, nullptr, nullptr));
        list_.DestroyBuffer(r);
    }
    EXPECT_EQ(0u, list_.Count());
    int fake = 0;
    EXPECT_EQ(1, list_.DestroyBuffer(reinterpret_cast<SDCardP2PBuffer*>(&fake)));
    EXPECT_EQ(1, list_.ClosePlayback(reinterpret_cast<SDCardP2PBuffer*>(&fake)));

    // A key frame without parameter sets and no configuration yet; then a
    // real one; then one without sets again keeps the configuration.
    Script({{2, 'I', 1, 0, kU0, plain}, {2, 'I', 1, 40, kU0 + 40, KeyPayload()}, {2, 'I', 1, 80, kU0 + 80, plain},
            {2, 'I', 0, 120, kU0 + 120, plain}, {2, 'I', 0, 160, kU0 + 160, plain}, {2, 'I', 0, 200, kU0 + 200, plain}});
    SDCardP2PBuffer* r = list_.CreateBuffer(kU0, 0, 0);
    std::vector<uint8_t> big(4096);
    int withConfig = 0;
    EXPECT_EQ(-1, list_.GetP2PData(r, big.data(), 4096, &withConfig, nullptr));
    EXPECT_EQ(1, withConfig);
    const int first = list_.GetP2PData(r, big.data(), 4096, &withConfig, nullptr);
    ASSERT_GT(first, 0);
    const int config = first - 20 - static_cast<int>(KeyPayload().size()) - 8;
    EXPECT_EQ(first, list_.GetP2PData(r, big.data(), 4096, &withConfig, nullptr) +
                         static_cast<int>(KeyPayload().size() - plain.size()));
    // Exactly room for configuration, block, payload and trailer plus one:
    // whole. One byte less: the frame is dropped, nothing written past.
    const int need = config + 20 + static_cast<int>(plain.size()) + 8;
    std::vector<uint8_t> exact(static_cast<size_t>(need + 1));
    EXPECT_EQ(need, list_.GetP2PData(r, exact.data(), need + 1, &withConfig, nullptr));
    for (int size : {need, need - 7}) {  // the trailer's 8 bytes count too
        SCOPED_TRACE(size);
        std::vector<uint8_t> small(static_cast<size_t>(size));
        EXPECT_EQ(-1, list_.GetP2PData(r, small.data(), size, &withConfig, nullptr));
    }
    list_.ClosePlayback(r);
    EXPECT_EQ(-1, list_.GetP2PData(r, big.data(), 4096, &withConfig, nullptr));
    list_.DestroyBuffer(r);

    // A host without media callbacks plays nothing.
    StreamCallbackParam none{};
    config_.SetConfig(kCfgCallbacks, &none);
    g_opens = 0;
    r = list_.CreateBuffer(kU0, 0, 0);
    EXPECT_EQ(0, g_opens.load());
    EXPECT_EQ(-1, list_.GetP2PData(r, big.data(), 4096, &withConfig, nullptr));
    list_.DestroyBuffer(r);
}

// Reads for `seconds` of seam time; pacing waits move the clock. Returns
// the media time delivered (last video UTC - first).
int64_t PlayFor(SDCardP2PBufferList& list, SDCardP2PBuffer* r, int64_t seconds) {
    std::vector<uint8_t> dst(4096);
    const int64_t start = Board::Clock::MonotonicMs();
    int64_t first = 0, last = 0;
    while (Board::Clock::MonotonicMs() - start < seconds * 1000) {
        int64_t utc = 0;
        if (list.GetP2PData(r, dst.data(), 4096, nullptr, &utc) <= 0) break;
        if (first == 0) first = utc;
        last = utc;
    }
    return last - first;
}

TEST_F(SDCardPlaybackTest, PacingHoldsMediaAtSpeedTimesWallTime) {
    struct Row {
        const char* what;
        int support;
        int speed;
        int64_t expected;  // media ms over 60 s
    } rows[] = {
        {"speed 1", 1, 1, 60000}, {"speed 2", 1, 2, 120000}, {"speed 4", 1, 4, 240000}, {"speed 4 unsupported", 0, 4, 60000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Script({}, true);
        SpeedSupport(row.support);
        SDCardP2PBuffer* r = list_.CreateBuffer(kU0, 0, 0);
        r->SetSleeper([](int64_t ms) { Board::Clock::Advance(ms * 1000); });
        list_.SetSpeed(r, row.speed);
        const int64_t media = PlayFor(list_, r, 60);
        EXPECT_GE(media, row.expected - 40);
        EXPECT_LE(media, row.expected + 5500 + 40);
        list_.ClosePlayback(r);
        list_.DestroyBuffer(r);
    }
    // A speed left from before support was switched off goes back to 1.
    Script({}, true);
    SpeedSupport(1);
    SDCardP2PBuffer* r = list_.CreateBuffer(kU0, 0, 0);
    r->SetSleeper([](int64_t ms) { Board::Clock::Advance(ms * 1000); });
    list_.SetSpeed(r, 4);
    SpeedSupport(0);
    const int64_t media = PlayFor(list_, r, 60);
    EXPECT_LE(media, 60000 + 5500 + 40);
    list_.DestroyBuffer(r);
}

TEST_F(SDCardPlaybackTest, AHugeLeadResynchronisesWithoutSleeping) {
    Script({}, true);
    SDCardP2PBuffer* r = list_.CreateBuffer(kU0, 0, 0);
    std::vector<int64_t> sleeps;
    r->SetSleeper([&](int64_t ms) { sleeps.push_back(ms); });  // time stands still
    std::vector<uint8_t> dst(4096);
    for (int i = 0; i < 1500; ++i) ASSERT_GT(list_.GetP2PData(r, dst.data(), 4096, nullptr, nullptr), 0);
    ASSERT_FALSE(sleeps.empty());
    EXPECT_LE(*std::max_element(sleeps.begin(), sleeps.end()), 15000);
    // After the resynchronisation the waits start small again.
    const auto peak = std::max_element(sleeps.begin(), sleeps.end());
    ASSERT_NE(sleeps.end(), peak + 1);
    EXPECT_LT(*(peak + 1), 1000);
    list_.DestroyBuffer(r);
}

// Two readers read, reset, close and go while others are made; pacing waits
// on the seam clock, which a helper moves.
TEST_F(SDCardPlaybackTest, ReadersUsedFromSeveralThreads) {
    Script({}, true);
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done) {
            Board::Clock::Advance(200000);
            std::this_thread::yield();
        }
    });
    SDCardP2PBuffer* a = list_.CreateBuffer(kU0, 0, 0);
    SDCardP2PBuffer* b = list_.CreateBuffer(kU0, 0, 0);
    std::vector<std::thread> threads;
    for (SDCardP2PBuffer* r : {a, b}) {
        threads.emplace_back([&, r] {
            std::vector<uint8_t> dst(4096);
            for (int i = 0; i < 400; ++i) list_.GetP2PData(r, dst.data(), 4096, nullptr, nullptr);
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
            list_.SetSpeed(a, 1 + i % 4);
            list_.ClosePlayback(b);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) list_.DestroyBuffer(list_.CreateBuffer(kU0, 0, 0));
    });
    for (std::thread& t : threads) t.join();
    list_.ClosePlayback(a);
    list_.DestroyBuffer(a);
    list_.DestroyBuffer(b);
    done = true;
    ticker.join();
    EXPECT_EQ(0u, list_.Count());
}

// The host's playback status reports (code 85).
std::mutex g_statusMutex;
std::vector<int> g_statuses;
int HostSetConfig(int code, void* data) {
    if (code == 85 && data) {
        std::lock_guard<std::mutex> lock(g_statusMutex);
        g_statuses.push_back(*static_cast<int*>(data));
    }
    return 0;
}
std::vector<int> Statuses() {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    std::vector<int> out;
    out.swap(g_statuses);
    return out;
}

// A playback's relay connection in-process: every write decoded and kept
// in order; the login and the writes succeed unless told otherwise.
struct LoopWire {
    std::mutex mutex;
    std::vector<CloudTest::Package> packages;
    bool refuseLogin = false;
    int failures = 0;  // ReportFailure calls seen as pfStatusReportCB 10
    std::map<std::string, int> polls;  // rounds begun, per viewer

    int Polls(const std::string& client) {
        std::lock_guard<std::mutex> lock(mutex);
        return polls[client];
    }

    std::vector<CloudTest::Package> Packages() {
        std::lock_guard<std::mutex> lock(mutex);
        return packages;
    }
};

class LoopLink : public IPlaybackLink {
public:
    explicit LoopLink(LoopWire* wire) : m_wire(wire) {}
    bool Open(int, const std::string& client) override {
        std::lock_guard<std::mutex> lock(m_wire->mutex);
        m_client = client;
        return !m_wire->refuseLogin;
    }
    int Poll(RelayMessage*) override {
        std::lock_guard<std::mutex> lock(m_wire->mutex);
        ++m_wire->polls[m_client];
        return 0;
    }
    bool TokenValid() override { return true; }
    bool Send(const uint8_t* data, int length) override {
        std::vector<CloudTest::Package> got = CloudTest::Decode(data, length);
        std::lock_guard<std::mutex> lock(m_wire->mutex);
        m_wire->packages.insert(m_wire->packages.end(), got.begin(), got.end());
        return true;
    }
    void HandleRelayMessage(const char*, int) override {}
    void RequestStop() override {}
    void Close() override {}

private:
    LoopWire* m_wire;
    std::string m_client;
};

class RelayPlaybackWireTest : public SDCardPlaybackTest {
protected:
    PlaybackLinkFactory Link() {
        return [this] { return std::unique_ptr<IPlaybackLink>(new LoopLink(&wire_)); };
    }
    // Waits until the viewer's playback thread has begun more rounds.
    void WaitRounds(const std::string& client, int before, int more) {
        ASSERT_TRUE(TestSupport::Eventually([&] { return wire_.Polls(client) >= before + more; }));
    }
    LoopWire wire_;
};

// A viewer that made its playback and never started it holds one of the
// channel's two slots for a minute after the login, no longer; a started
// playback keeps its slot. The clock moves only when the test moves it.
TEST_F(RelayPlaybackWireTest, APlaybackNeverStartedGivesItsSlotBackAfterAMinute) {
    Script({{2, 'I', 1, 1000, kU0, KeyPayload()}});  // one frame, then the end: it idles
    RelayPlaybackMgr registry(list_, config_, Link());
    ASSERT_EQ(1, registry.CreatePlayback(0, "idle"));
    ASSERT_EQ(1, registry.StartPlayback(0, "playing", kU0, 0));
    RelayPlayback* idle = registry.GetPlayback(0, "idle");
    RelayPlayback* playing = registry.GetPlayback(0, "playing");
    ASSERT_TRUE(idle && playing);
    ASSERT_TRUE(TestSupport::Eventually([&] { return playing->PlayHandle() != nullptr; }));
    EXPECT_EQ(0, registry.CreatePlayback(0, "third"));

    // The idle one logged in and sleeps its 50 ms; just short of the
    // minute a whole round runs (the next one begins): it is kept.
    WaitRounds("idle", 0, 1);
    int polls = wire_.Polls("idle");
    Board::Clock::Advance(59900 * 1000LL);
    WaitRounds("idle", polls, 1);
    polls = wire_.Polls("idle");
    Board::Clock::Advance(50 * 1000LL);
    WaitRounds("idle", polls, 1);
    EXPECT_FALSE(idle->Finished());
    EXPECT_EQ(0, registry.CreatePlayback(0, "third"));

    for (int i = 0; i < 4 && !idle->Finished(); ++i) {
        polls = wire_.Polls("idle");
        Board::Clock::Advance(50 * 1000LL);
        ASSERT_TRUE(TestSupport::Eventually([&] { return idle->Finished() || wire_.Polls("idle") > polls; }));
    }
    ASSERT_TRUE(TestSupport::Eventually([&] { return idle->Finished(); }));
    EXPECT_FALSE(playing->Finished());
    EXPECT_EQ(1, registry.CreatePlayback(0, "third"));  // the idle one was removed
    EXPECT_EQ(nullptr, registry.GetPlayback(0, "idle"));
    EXPECT_EQ(playing, registry.GetPlayback(0, "playing"));
}

// A playback made and resting between rounds while it waits for its start
// begins as soon as the start comes: the seam clock stands still here, so
// only the start can end its pause.
TEST_F(RelayPlaybackWireTest, AStartEndsTheRestOfAWaitingPlaybackAtOnce) {
    Script({{2, 'I', 1, 1000, kU0, KeyPayload()}});
    RelayPlaybackMgr registry(list_, config_, Link());
    ASSERT_EQ(1, registry.CreatePlayback(0, "late"));
    WaitRounds("late", 0, 1);
    RelayPlayback* late = registry.GetPlayback(0, "late");
    ASSERT_NE(nullptr, late);
    ASSERT_EQ(1, registry.StartPlayback(0, "late", kU0, 0));
    EXPECT_TRUE(TestSupport::Eventually([&] { return late->PlayHandle() != nullptr; }));
}

// A playback resting between rounds ends at once when it is stopped: the
// seam clock stands still here, so a pause that only the clock could end
// would hold the stop for ever.
TEST_F(RelayPlaybackWireTest, StopEndsARoundsPauseWhileTheClockStandsStill) {
    Script({{2, 'I', 1, 1000, kU0, KeyPayload()}});  // one frame, then the end: it idles
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RelayPlaybackMgr registry(list_, config_, Link());
        const std::string client = "idle" + std::to_string(round);
        ASSERT_EQ(1, registry.CreatePlayback(0, client));
        WaitRounds(client, 0, 1);
        RelayPlayback* idle = registry.GetPlayback(0, client);
        ASSERT_NE(nullptr, idle);
        idle->Stop();  // returns only once its thread has ended
        EXPECT_EQ(nullptr, idle->PlayHandle());
    }
}

class RelayPlaybackTest : public RelayPlaybackWireTest {
protected:
    void SetUp() override {
        SDCardPlaybackTest::SetUp();
        StreamCallbackParam callbacks = config_.CallbackParam();
        callbacks.pfSetConfigCB = &HostSetConfig;
        config_.SetConfig(kCfgCallbacks, &callbacks);
        Statuses();
        Script({}, true);
        // The playback threads idle in 50 ms steps of seam time. A test that
        // holds the ticker stops seam time until it lets go.
        ticker_ = std::thread([this] {
            while (!done_) {
                if (!hold_) Board::Clock::Advance(50000);
                std::this_thread::yield();
            }
        });
    }
    void TearDown() override {
        done_ = true;
        ticker_.join();
    }
    // A viewer's start with seam time held from the playback's making to its
    // start: the ticker runs the seam clock far faster than real time, and a
    // playback not started within 60 s of its login gives its slot back,
    // thread and all, so a test thread held up for a few milliseconds in
    // between would lose it.
    int StartHeld(RelayPlaybackMgr& registry, int channel, const std::string& client, int64_t startMs) {
        hold_ = true;
        const int started = registry.StartPlayback(channel, client, startMs, 0);
        hold_ = false;
        return started;
    }
    int64_t OpenedAt() {
        std::lock_guard<std::mutex> lock(g_hostMutex);
        return g_openedAt;
    }

    std::atomic<bool> done_{false};
    std::atomic<bool> hold_{false};
    std::thread ticker_;
};

// What a playback connection carries: 201 first, a key frame behind its
// configuration packages (video, then audio), tags behind 'S' frames, 200
// once at the end, then nothing while the thread idles; a new start opens
// a new reader and sends 201 again, holding frames back to a key frame.
TEST_F(RelayPlaybackTest, WireOrderOfAPlayback) {
    const std::vector<uint8_t> p(40, 0x33);
    Script({
        {2, 'P', 0, 960, kU0 - 40, p},                // before any key frame: held back
        {2, 'I', 1, 1000, kU0, KeyPayload()},
        {1, 0, 0, 1010, kU0 + 10, p},
        {2, 'P', 0, 1040, kU0 + 40, p},
        {2, 'S', 0, 1080, kU0 + 80, {2, 0, 0, 0, 30, 0, 0, 0, 9, 0, 0, 0}},
        {2, 'P', 0, 1120, kU0 + 120, p},
    });
    RelayPlaybackMgr registry(list_, config_, Link());
    ASSERT_EQ(1, StartHeld(registry, 0, "v", kU0 - 40));
    RelayPlayback* playback = registry.GetPlayback(0, "v");
    ASSERT_NE(nullptr, playback);
    auto flags = [](const std::vector<CloudTest::Package>& got) {
        std::vector<uint32_t> out;
        for (const auto& g : got) out.push_back(g.flags);
        return out;
    };
    ASSERT_TRUE(TestSupport::Eventually([&] {
        auto f = flags(wire_.Packages());
        return std::count(f.begin(), f.end(), 200u) == 1;
    }));
    std::vector<CloudTest::Package> got = wire_.Packages();
    ASSERT_GE(got.size(), 8u);
    EXPECT_EQ(201u, got[0].flags);
    // type / frame type of what follows the flag.
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (size_t i = 1; i + 1 < got.size(); ++i) seen.emplace_back(got[i].type, got[i].frameType);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {4, 0}, {3, 0}, {2, 1}, {1, 0}, {2, 0}, {4, 0}, {3, 0}, {2, 1}, {2, 3}, {2, 0}};
    EXPECT_EQ(want, seen);
    EXPECT_EQ(200u, got.back().flags);
    // Idle, still logged in: nothing more however long it waits.
    const size_t sent = got.size();
    for (int i = 0; i < 20; ++i) {
        Board::Clock::Advance(100000);
        std::this_thread::yield();
    }
    EXPECT_EQ(sent, wire_.Packages().size());
    EXPECT_FALSE(playback->Finished());

    // A new start: 201 again, and the first frame is a key frame.
    ASSERT_EQ(1, StartHeld(registry, 0, "v", kU0 + 40));
    ASSERT_TRUE(TestSupport::Eventually([&] {
        auto f = flags(wire_.Packages());
        return std::count(f.begin(), f.end(), 200u) == 2;
    }));
    got = wire_.Packages();
    EXPECT_EQ(201u, got[sent].flags);
    EXPECT_EQ(4u, got[sent + 1].type);
    EXPECT_EQ(2u, got[sent + 3].type);
    EXPECT_EQ(1u, got[sent + 3].frameType);
}

// A refused login ends the thread: the host hears report 10 and the
// playback is idle, removed at the next creation.
TEST_F(RelayPlaybackTest, ARefusedLoginLeavesThePlaybackIdle) {
    static std::atomic<int> reports{0};
    reports = 0;
    StreamCallbackParam callbacks = config_.CallbackParam();
    callbacks.pfStatusReportCB = [](int code, void*) {
        if (code == 10) ++reports;
        return 0;
    };
    config_.SetConfig(kCfgCallbacks, &callbacks);
    wire_.refuseLogin = true;
    RelayPlaybackMgr registry(list_, config_, Link());
    ASSERT_EQ(1, registry.CreatePlayback(0, "a"));
    RelayPlayback* a = registry.GetPlayback(0, "a");
    ASSERT_TRUE(TestSupport::Eventually([&] { return a->Finished(); }));
    EXPECT_EQ(1, reports.load());
    ASSERT_EQ(1, registry.CreatePlayback(0, "b"));
    ASSERT_EQ(1, registry.CreatePlayback(0, "c"));  // a was idle: removed
    EXPECT_EQ(nullptr, registry.GetPlayback(0, "a"));
    EXPECT_TRUE(wire_.Packages().empty());
}

// A registry's end stops every playback and joins its "RELAY_PLAY" thread,
// registry after registry; both playbacks are started, so neither gives its
// slot back on its own.
TEST_F(RelayPlaybackTest, EveryPlaybackThreadIsJoinedAtTheEnd) {
    const int before = TestSupport::ThreadCount("RELAY_PLAY");
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            RelayPlaybackMgr registry(list_, config_, Link());
            ASSERT_EQ(1, StartHeld(registry, 0, "a", kU0));
            ASSERT_EQ(1, StartHeld(registry, 0, "b", kU0));
            EXPECT_TRUE(TestSupport::Eventually(
                [&] { return TestSupport::ThreadCount("RELAY_PLAY") == before + 2; }));
        }
        EXPECT_TRUE(TestSupport::Eventually([&] { return TestSupport::ThreadCount("RELAY_PLAY") == before; }));
    }
}

TEST_F(RelayPlaybackTest, TwoViewersPerChannel) {
    {
        RelayPlaybackMgr registry(list_, config_, Link());
        EXPECT_EQ(1, StartHeld(registry, 0, "a", kU0));
        EXPECT_EQ(std::vector<int>{1}, Statuses());
        RelayPlayback* a = registry.GetPlayback(0, "a");
        ASSERT_NE(nullptr, a);
        ASSERT_TRUE(TestSupport::Eventually([&] { return a->PlayHandle() != nullptr; }));
        EXPECT_EQ(kU0, OpenedAt());

        // The same viewer again: its playback takes the new time.
        EXPECT_EQ(1, StartHeld(registry, 0, "a", kU0 + 1000));
        EXPECT_EQ(a, registry.GetPlayback(0, "a"));
        ASSERT_TRUE(TestSupport::Eventually([&] { return OpenedAt() == kU0 + 1000; }));
        EXPECT_EQ(1u, registry.Count(0));

        // Started, so its slot is kept however far the clock runs.
        EXPECT_EQ(1, StartHeld(registry, 0, "b", kU0));
        EXPECT_EQ(0, StartHeld(registry, 0, "c", kU0));  // a third viewer
        EXPECT_EQ(1, StartHeld(registry, 1, "c", kU0));  // another channel has room
        RelayPlayback* b = registry.GetPlayback(0, "b");
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(0, registry.DestroyPlayback(0, "b"));
        ASSERT_TRUE(TestSupport::Eventually([&] { return b->Finished(); }));
        EXPECT_EQ(1, StartHeld(registry, 0, "c", kU0));  // b was idle: removed
        EXPECT_EQ(2u, registry.Count(0));
        EXPECT_EQ(nullptr, registry.GetPlayback(0, "b"));

        Statuses();
        EXPECT_EQ(1, registry.StopPlayback(0, "a"));
        EXPECT_EQ(std::vector<int>{0}, Statuses());
        ASSERT_TRUE(TestSupport::Eventually([&] { return a->PlayHandle() == nullptr; }));
        EXPECT_EQ(1, registry.StopPlayback(0, "nobody"));
        EXPECT_TRUE(Statuses().empty());
    }
    EXPECT_EQ(0u, list_.Count());  // every reader released with its playback
}

TEST_F(RelayPlaybackTest, ControlEntriesOfAViewer) {
    RelayPlayback p(0, "viewer", list_, config_, Link());  // not started: the test turns the handle
    auto entry = [](int type, int channel, const char* id, int64_t start) {
        return DecodeNvrControlEntry(type, {{"channel_no", std::to_string(channel)}, {"client_id", id},
                                            {"start_time", std::to_string(start)}, {"end_time", "0"}});
    };
    struct Row {
        const char* what;
        NvrControlEntry entry;
        bool opens;
        bool handle;  // a reader afterwards
        std::vector<int> statuses;
    } rows[] = {
        {"another viewer's start", entry(1, 0, "other", kU0), false, false, {}},
        {"another channel's start", entry(1, 1, "viewer", kU0), false, false, {}},
        {"a start without a time", entry(1, 0, "viewer", 0), false, false, {}},
        {"the viewer's start", entry(1, 0, "viewer", kU0 + 2000), true, true, {1}},
        {"pause and create change nothing", entry(2, 0, "viewer", 0), false, true, {}},
        {"create is ignored", entry(4, 0, "viewer", kU0), false, true, {}},
        {"stop releases the reader", entry(3, 0, "viewer", 0), false, false, {0}},
        {"a new start opens a new reader", entry(1, 0, "viewer", kU0 + 9000), true, true, {1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        p.HandleNVRControl({row.entry});
        EXPECT_EQ(row.opens, p.CheckPlaybackHandle());
        EXPECT_EQ(row.handle, p.PlayHandle() != nullptr);
        EXPECT_EQ(row.statuses, Statuses());
    }
    EXPECT_EQ(kU0 + 9000, OpenedAt());
    // A destroy entry ends the thread.
    p.Start();
    p.HandleNVRControl({entry(5, 0, "viewer", 0)});
    ASSERT_TRUE(TestSupport::Eventually([&] { return p.Finished(); }));
    EXPECT_EQ(nullptr, p.PlayHandle());
}

TEST(NvrControlEntryTest, PropertiesFromTheWire) {
    struct Row {
        const char* name;
        const char* value;
        int channel, port;
        int64_t start;
        size_t ipLength;
    } rows[] = {
        {"channel_no", "3", 3, 0, 0, 0},
        {"channel_no", "3x", -1, 0, 0, 0},
        {"channel_no", "-2", -1, 0, 0, 0},
        {"port", "70000", -1, 0, 0, 0},
        {"port", "443", -1, 443, 0, 0},
        {"start_time", "1709335800000", -1, 0, 1709335800000LL, 0},
        {"start_time", "99999999999999999999", -1, 0, 0, 0},
        {"ip", "", -1, 0, 0, 0},
        {"unknown", "1", -1, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + "=" + row.value);
        const NvrControlEntry e = DecodeNvrControlEntry(1, {{row.name, row.value}});
        EXPECT_EQ(row.channel, e.channel);
        EXPECT_EQ(row.port, e.port);
        EXPECT_EQ(row.start, e.startTime);
        EXPECT_EQ(row.ipLength, e.ip.size());
    }
    EXPECT_EQ(63u, DecodeNvrControlEntry(1, {{"ip", std::string(100, '1')}}).ip.size());
}

}  // namespace
