// The audio player over a recording product: arbitration by type and
// priority, packets and their buffer, stop with and without play-out, the
// writer's throttle and the thread's lead on the manual clock, volumes sent
// on a type change.
#include "private/mainprocess/audio/AudioPlay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/cg/board/clock.h"
#include "tests/support/clock_pumped.h"
#include "tests/support/eventually.h"
#include "tests/support/product_table_double/product_table_double.h"

namespace {

using TestSupport::Eventually;
using TestSupport::kSlotAudio;
using TestSupport::ProductCall;
using TestSupport::ProductTableDouble;

// Holds the product inside play start (op 0) until opened: what the thread
// has not read yet stays buffered.
class StartGate {
public:
    void Close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_cond.notify_all();
    }
    void Pass() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_waiting = true;
        m_cond.wait(lock, [this] { return m_open; });
        m_waiting = false;
    }
    bool Waiting() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_open = true;
    bool m_waiting = false;
};

class AudioPlayTest : public ::testing::Test {
protected:
    AudioPlayTest() {
        product.onCall = [this](const ProductCall& call) {
            if (call.slot == kSlotAudio && call.op == 0) gate.Pass();
        };
    }
    ~AudioPlayTest() override { gate.Open(); }

    AudioPlay::Links Links() {
        return AudioPlay::Links{
            [this](int op, void* arg) { return product.Record(kSlotAudio, op, arg, nullptr); },
            [this](const char* item, int* value) {
                std::lock_guard<std::mutex> lock(itemMutex);
                auto it = items.find(item);
                if (it == items.end()) return -1;
                *value = it->second;
                return 0;
            }};
    }
    std::vector<ProductCall> Audio() {
        std::vector<ProductCall> calls;
        for (const ProductCall& c : product.Calls()) {
            if (c.slot == kSlotAudio) calls.push_back(c);
        }
        return calls;
    }
    bool SawOp(int op, int times = 1) {
        return Eventually([&] {
            int n = 0;
            for (const ProductCall& c : Audio()) n += c.op == op;
            return n >= times;
        });
    }
    // The audio bytes that reached the product, in order.
    std::string Played() {
        std::string bytes;
        for (const ProductCall& c : Audio()) {
            if (c.op == 2) bytes += c.record;
        }
        return bytes;
    }
    static std::string Tone(int bytes, int seed = 0) {
        std::string s(static_cast<size_t>(bytes), '\0');
        for (int i = 0; i < bytes; ++i) s[static_cast<size_t>(i)] = static_cast<char>((i * 7 + seed) & 0x7f);
        return s;
    }

    // Declared first: the player's thread waits on this clock until it ends.
    Board::Clock::ManualScope clock;
    ProductTableDouble product;
    StartGate gate;
    std::mutex itemMutex;
    std::map<std::string, int> items;
};

TEST_F(AudioPlayTest, ArbitrationByTypeAndPriority) {
    struct Step {
        char what;  // 'o' offer, 's' stop
        int type;
        int result;   // offers: expected result
        int current;  // current type after the step
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"talk takes over a broadcast until it stops",
         {{'o', 4, 0, 4}, {'o', 1, 0, 1}, {'o', 4, -1, 1}, {'o', 4, -1, 1}, {'s', 1, 0, 0}, {'o', 4, 0, 4}}},
        {"rtmp yields to any type",
         {{'o', 7, 0, 7}, {'o', 3, 0, 3}, {'o', 7, -1, 3}, {'s', 3, 0, 0}, {'o', 7, 0, 7}}},
        {"equal priority: the newer plays, the displaced waits",
         {{'o', 3, 0, 3}, {'o', 4, 0, 4}, {'o', 3, -1, 4}, {'o', 4, 0, 4}, {'s', 4, 0, 0}, {'o', 3, 0, 3}}},
        {"types outside 0..7 are refused",
         {{'o', 1, 0, 1}, {'o', -1, -1, 1}, {'o', 8, -1, 1}, {'s', -1, 0, 1}, {'s', 8, 0, 1}}},
    };
    const std::string packet = Tone(kAudioPacketBytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioPlay play(Links());
        AudioArbiter arbiter(play);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE(i);
            if (s.what == 'o') {
                EXPECT_EQ(s.result, arbiter.Offer(packet.data(), kAudioPacketBytes, s.type));
            } else {
                arbiter.StopType(1, s.type);
            }
            EXPECT_EQ(s.current, arbiter.CurrentType());
        }
    }
}

TEST_F(AudioPlayTest, PriorityTableRefusesTypesOutOfRange) {
    AudioPlay play(Links());
    AudioArbiter arbiter(play);
    arbiter.SetPriority(-1, 9);
    arbiter.SetPriority(8, 9);
    arbiter.SetPriority(7, 5);
    EXPECT_EQ(0, arbiter.Priority(-1));
    EXPECT_EQ(0, arbiter.Priority(8));
    EXPECT_EQ(5, arbiter.Priority(7));
    EXPECT_EQ(2, arbiter.Priority(1));
    // A raised rtmp now takes over talk, and talk may not start over it.
    const std::string packet = Tone(kAudioPacketBytes);
    EXPECT_EQ(0, arbiter.Offer(packet.data(), kAudioPacketBytes, 1));
    EXPECT_EQ(0, arbiter.Offer(packet.data(), kAudioPacketBytes, 7));
    EXPECT_EQ(7, arbiter.CurrentType());
    EXPECT_FALSE(arbiter.CanStart(1));
    EXPECT_TRUE(arbiter.CanStart(7));
}

TEST_F(AudioPlayTest, PartialBytesWaitForAPacketAndAStopSendsThem) {
    AudioPlay play(Links());
    EXPECT_EQ(-1, play.WriteAudio("x", 1, 1));  // not started
    play.Start();
    const std::string audio = Tone(200);
    ASSERT_EQ(0, play.WriteAudio(audio.data(), 100, 1));
    EXPECT_EQ(100, play.PendingBytes());
    ASSERT_EQ(0, play.WriteAudio(audio.data() + 100, 100, 1));
    EXPECT_EQ(40, play.PendingBytes());
    ASSERT_TRUE(SawOp(2));
    EXPECT_EQ(audio.substr(0, 160), Played());
    play.Stop(1);
    ASSERT_TRUE(SawOp(1));
    EXPECT_EQ(audio, Played());
    EXPECT_EQ(0, play.PendingBytes());
    std::vector<int> ops;
    for (const ProductCall& c : Audio()) ops.push_back(c.op);
    EXPECT_EQ((std::vector<int>{0, 2, 2, 1}), ops);
}

TEST(AudioBufferTest, KeepsTheNewestThousandPackets) {
    AudioBuffer buffer;
    ASSERT_TRUE(buffer.Init());
    const std::string packet(kAudioPacketBytes, 'a');
    for (int ts = 1; ts <= 1001; ++ts) ASSERT_TRUE(buffer.WriteAudioBuffer(packet.data(), kAudioPacketBytes, ts, 1, 0));
    EXPECT_EQ(1000, buffer.Count());
    EXPECT_EQ(999, buffer.GetBufferSpan());
    char out[8192];
    int ts = 0;
    int type = 0;
    int flag = -1;
    EXPECT_EQ(kAudioPacketBytes, buffer.ReadAudioBuffer(out, sizeof out, &ts, &type, &flag));
    EXPECT_EQ(2, ts);
    EXPECT_EQ(1, type);
    EXPECT_EQ(0, flag);
    // A packet that does not fit the reader's buffer is dropped, not cut.
    EXPECT_EQ(-1, buffer.ReadAudioBuffer(out, 100, &ts, &type, &flag));
    EXPECT_EQ(998, buffer.Count());
    EXPECT_EQ(kAudioPacketBytes, buffer.ReadAudioBuffer(out, sizeof out, &ts, &type, &flag));
    EXPECT_EQ(4, ts);
    EXPECT_FALSE(buffer.WriteAudioBuffer(packet.data(), 0, 1, 1, 0));
    buffer.ResetBuffer();
    EXPECT_EQ(-1, buffer.ReadAudioBuffer(out, sizeof out, &ts, &type, &flag));
}

TEST_F(AudioPlayTest, StopDiscardsOrPlaysOutTheBufferedAudio) {
    struct Case {
        int flag;
        int dataOps;  // the packet read before the stop plus what plays out
    };
    for (const Case& c : {Case{0, 1}, Case{1, 10}}) {
        SCOPED_TRACE(c.flag);
        product.Clear();
        gate.Close();
        AudioPlay play(Links());
        play.Start();
        const std::string audio = Tone(10 * kAudioPacketBytes);
        ASSERT_EQ(0, play.WriteAudio(audio.data(), kAudioPacketBytes, 1));
        ASSERT_TRUE(Eventually([&] { return gate.Waiting(); }));
        ASSERT_EQ(0, play.WriteAudio(audio.data() + kAudioPacketBytes, 9 * kAudioPacketBytes, 1));
        play.Stop(c.flag);
        gate.Open();
        ASSERT_TRUE(SawOp(1));
        EXPECT_EQ(audio.substr(0, static_cast<size_t>(c.dataOps * kAudioPacketBytes)), Played());
        EXPECT_EQ(1, Audio().back().op);
    }
}

TEST_F(AudioPlayTest, WriterWaitsForTheExcessOverTwoSecondsExceptRtmp) {
    struct Case {
        int type;
        int64_t waitMs;
    };
    // 125 packets buffered behind the one being started: 2480 ms apart.
    for (const Case& c : {Case{1, 480}, Case{4, 480}, Case{7, 0}}) {
        SCOPED_TRACE(c.type);
        gate.Close();
        AudioPlay play(Links());
        play.Start();
        const std::string audio = Tone(126 * kAudioPacketBytes);
        ASSERT_EQ(0, play.WriteAudio(audio.data(), kAudioPacketBytes, c.type));
        ASSERT_TRUE(Eventually([&] { return gate.Waiting(); }));
        std::atomic<bool> done{false};
        int64_t waitedUs = -1;
        std::thread writer([&] {
            const int64_t begin = Board::Clock::MonotonicUs();
            play.WriteAudio(audio.data() + kAudioPacketBytes, 125 * kAudioPacketBytes, c.type);
            waitedUs = Board::Clock::MonotonicUs() - begin;
            done = true;
        });
        if (c.waitMs > 0) {
            ASSERT_TRUE(Eventually([&] { return play.ThrottledWriters() == 1; }));
            Board::Clock::Advance((c.waitMs - 1) * 1000);
            EXPECT_FALSE(Eventually([&] { return done.load(); }, std::chrono::milliseconds(50)));
            Board::Clock::Advance(1000);
        }
        writer.join();
        EXPECT_EQ(c.waitMs * 1000, waitedUs);
        gate.Open();
    }
}

TEST_F(AudioPlayTest, PlayThreadKeepsItsLeadNearOneSecond) {
    AudioPlay play(Links());
    play.Start();
    constexpr int kPackets = 300;  // 6 s of audio
    const std::string audio = Tone(kPackets * kAudioPacketBytes);
    const int done = TestSupport::ClockPumped(
        [&] {
            play.WriteAudio(audio.data(), static_cast<int>(audio.size()), 1);
            play.Stop(1);
            return SawOp(1) ? 0 : -1;
        },
        5000, 500);
    ASSERT_EQ(0, done);
    std::vector<ProductCall> calls = Audio();
    ASSERT_EQ(0, calls.front().op);
    const int64_t startUs = calls.front().atUs;
    int packets = 0;
    int64_t lastUs = startUs;
    for (const ProductCall& c : calls) {
        if (c.op != 2) continue;
        ++packets;
        lastUs = c.atUs;
        if (packets % 10 == 0) {
            SCOPED_TRACE(packets);
            const int64_t leadMs = packets * kAudioPacketMs - (c.atUs - startUs) / 1000;
            EXPECT_LE(leadMs, AudioPlay::kLeadLimitMs);
        }
    }
    EXPECT_EQ(kPackets, packets);
    EXPECT_EQ(audio, Played());
    // Six seconds of audio took at least five on the clock.
    EXPECT_GE(lastUs - startUs, int64_t{(kPackets * kAudioPacketMs - AudioPlay::kLeadLimitMs) * 1000});
}

TEST_F(AudioPlayTest, TypeChangeSendsTheVolumeBeforeTheNextData) {
    struct Case {
        const char* name;
        int vol;
        int alarmVolume;
        int alarmSound;
        int type;
        std::vector<std::pair<int, int64_t>> before;  // ops before the first data
    };
    const Case cases[] = {
        {"talk: vol", 40, 60, 70, 1, {{0, 0}, {4, 40}}},
        {"alarm: alarmvolume", 40, 60, 70, 2, {{0, 0}, {8, 60}}},
        {"alarm unset: vol", 40, -1, 70, 2, {{0, 0}, {4, 40}}},
        {"sound file: its volume", 40, 60, 70, 3, {{0, 0}, {8, 70}}},
        {"sound file unset: vol", 40, 60, -1, 3, {{0, 0}, {4, 40}}},
        {"broadcast: none", 40, 60, 70, 4, {{0, 0}}},
    };
    const std::string audio = Tone(kAudioPacketBytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        product.Clear();
        {
            std::lock_guard<std::mutex> lock(itemMutex);
            items = {{"vol", c.vol}, {"alarmvolume", c.alarmVolume}};
        }
        AudioPlay play(Links());
        play.SetAlarmSoundVolume(c.alarmSound);
        play.Start();
        ASSERT_EQ(0, play.WriteAudio(audio.data(), kAudioPacketBytes, c.type));
        ASSERT_TRUE(SawOp(2));
        std::vector<std::pair<int, int64_t>> ops = product.Ops(kSlotAudio);
        ops.resize(c.before.size());
        EXPECT_EQ(c.before, ops);
    }
    // Talk, then an alarm: the alarm volume comes between their packets.
    product.Clear();
    {
        std::lock_guard<std::mutex> lock(itemMutex);
        items = {{"vol", 40}, {"alarmvolume", 60}};
    }
    AudioPlay play(Links());
    play.Start();
    ASSERT_EQ(0, play.WriteAudio(audio.data(), kAudioPacketBytes, 1));
    ASSERT_TRUE(SawOp(2));
    ASSERT_EQ(0, play.WriteAudio(audio.data(), kAudioPacketBytes, 2));
    ASSERT_TRUE(SawOp(2, 2));
    EXPECT_EQ((std::vector<std::pair<int, int64_t>>{{0, 0}, {4, 40}, {2, 1}, {8, 60}, {2, 2}}),
              product.Ops(kSlotAudio));
}

TEST_F(AudioPlayTest, ClearQueueDropsWhatIsBuffered) {
    gate.Close();
    AudioPlay play(Links());
    play.Start();
    const std::string audio = Tone(5 * kAudioPacketBytes + 50);
    ASSERT_EQ(0, play.WriteAudio(audio.data(), kAudioPacketBytes, 1));
    ASSERT_TRUE(Eventually([&] { return gate.Waiting(); }));
    ASSERT_EQ(0, play.WriteAudio(audio.data() + kAudioPacketBytes, 4 * kAudioPacketBytes + 50, 1));
    EXPECT_EQ(4, play.Buffer().Count());
    play.ClearQueue();
    EXPECT_EQ(0, play.Buffer().Count());
    EXPECT_EQ(0, play.PendingBytes());
    gate.Open();
}

}  // namespace
