// The microphone road on the simulated chip: the PCM ring and the AAC
// encoder on their own, the audio encoder service's answers, and the audio
// manager's capture loop on a manual clock that the test moves one frame
// at a time (packets, time stamps, streams, the AAC thread, the start that
// fails half way and the no-audio reboot cause).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/audio/AACEncoder.h"
#include "device/audio/AudioEncoder.h"
#include "device/detect/AudioDetect.h"
#include "device/audio/AudioManager.h"
#include "device/conf/DeviceConfig.h"
#include "device/reboot/ExceptionProc.h"
#include "device/audio/PcmRingBuffer.h"
#include "plt/psdk_audio.h"
#include "plt/psdk_config.h"
#include "plt/psdk_sys.h"
#include "sim/mi/mi_ai.h"
#include "sim/mi/sim_control.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/journal.h"
#include "bases/bus/StreamNoticeManager.h"
#include "src/stream/CodecSpecific.h"
#include "src/stream/MediaPacket.h"
#include "tests/device/audio_steps.h"
#include "tests/device/device_services.h"
#include "tests/support/eventually.h"
#include "tests/support/test_board.h"
#include "tests/support/thread_count.h"

namespace {

using Device::AACEncoder;
using Device::CAudioEncoder;
using Device::CAudioManager;
using Device::PcmRingBuffer;
using TestSupport::BoardFile;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

constexpr MI_S32 kAmFailure = static_cast<MI_S32>(0xA004200E);  // the input's "nothing to take"

// Real-time limit of a wait that only stops a hang.
bool Eventually(const std::function<bool()>& done, int seconds = 120) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

std::string Bytes(const void* data, size_t n) { return std::string(static_cast<const char*>(data), n); }

// ---- the ring ------------------------------------------------------------------

TEST(PcmRingBufferTest, SizesPutsAcrossTheEndAndTrims) {
    for (uint32_t size : {0u, 3000u, 4095u, 6144u}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(nullptr, PcmRingBuffer::Create(size)) << "not a power of two";
    }
    std::unique_ptr<PcmRingBuffer> ring = PcmRingBuffer::Create(4096);
    ASSERT_NE(nullptr, ring);
    std::string in(5000, '\0');
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<char>(i * 7 + 1);

    EXPECT_EQ(4096u, ring->Put(in.data(), 5000)) << "904 bytes dropped";
    EXPECT_EQ(4096u, ring->Used());
    EXPECT_EQ(0u, ring->Put(in.data(), 1)) << "full";
    std::string out(5000, '\0');
    EXPECT_EQ(3000u, ring->Get(&out[0], 3000));
    EXPECT_EQ(in.substr(0, 3000), out.substr(0, 3000));
    // 1096 bytes left at the end; the next put wraps to the start.
    EXPECT_EQ(2000u, ring->Put(in.data() + 1000, 2000));
    EXPECT_EQ(3096u, ring->Get(&out[0], 5000));
    EXPECT_EQ(in.substr(3000, 1096) + in.substr(1000, 2000), out.substr(0, 3096));
    EXPECT_EQ(0u, ring->Get(&out[0], 10)) << "empty";

    ring->Put(in.data(), 100);
    ring->KeepLast(30);
    EXPECT_EQ(30u, ring->Used());
    EXPECT_EQ(30u, ring->Get(&out[0], 100));
    EXPECT_EQ(in.substr(70, 30), out.substr(0, 30));
    ring->Put(in.data(), 10);
    ring->KeepLast(30);
    EXPECT_EQ(10u, ring->Used()) << "fewer bytes than kept: nothing dropped";
    ring->Reset();
    EXPECT_EQ(0u, ring->Used());
}

TEST(PcmRingBufferTest, WriterAndReaderThreadsPassEveryByteInOrder) {
    std::unique_ptr<PcmRingBuffer> ring = PcmRingBuffer::Create(4096);
    ASSERT_NE(nullptr, ring);
    constexpr uint32_t kTotal = 1 << 20;
    std::thread writer([&] {
        uint8_t chunk[1280];
        for (uint32_t sent = 0; sent < kTotal;) {
            uint32_t n = std::min<uint32_t>(sizeof chunk, kTotal - sent);
            for (uint32_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>((sent + i) % 251);
            uint32_t put = ring->Put(chunk, n);
            sent += put;
            if (put < n) std::this_thread::yield();
        }
    });
    uint32_t got = 0;
    uint32_t wrong = 0;
    uint8_t chunk[2048];
    while (got < kTotal) {
        uint32_t n = ring->Get(chunk, sizeof chunk);
        for (uint32_t i = 0; i < n; ++i) wrong += chunk[i] != static_cast<uint8_t>((got + i) % 251);
        got += n;
        if (n == 0) std::this_thread::yield();
    }
    writer.join();
    EXPECT_EQ(kTotal, got);
    EXPECT_EQ(0u, wrong);
}

// ---- the AAC encoder ---------------------------------------------------------------

// 16-bit little-endian samples of a sine.
std::string Tone(int rate, int hz, int samples, int first = 0) {
    std::string pcm(static_cast<size_t>(samples) * 2, '\0');
    for (int i = 0; i < samples; ++i) {
        auto v = static_cast<int16_t>(10000 * std::sin(2 * M_PI * hz * (first + i) / rate));
        pcm[2 * i] = static_cast<char>(v & 0xff);
        pcm[2 * i + 1] = static_cast<char>((v >> 8) & 0xff);
    }
    return pcm;
}

struct Adts {
    int profile, rateIndex, channels, length;
    bool crc;
};

bool ParseAdts(const uint8_t* h, Adts* out) {
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return false;  // sync, layer 0
    out->crc = (h[1] & 1) == 0;
    out->profile = h[2] >> 6;
    out->rateIndex = (h[2] >> 2) & 0xF;
    out->channels = ((h[2] & 1) << 2) | (h[3] >> 6);
    out->length = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
    return (h[1] & 0x08) == 0;  // MPEG-4
}

TEST(AacEncoderTest, RefusesWhatItCannotEncode) {
    struct Case {
        int rate, channels, bits;
    };
    for (const Case& c : {Case{8000, 1, 24}, Case{8000, 1, 8}, Case{50000, 1, 16}, Case{8000, 0, 16},
                          Case{8000, 3, 16}}) {
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.channels) + "/" + std::to_string(c.bits));
        AACEncoder aac;
        EXPECT_FALSE(aac.init(c.rate, c.channels, c.bits));
        std::string pcm = Tone(8000, 1000, 2048);
        EXPECT_EQ(0, aac.putData(reinterpret_cast<const uint8_t*>(pcm.data()), static_cast<int>(pcm.size())));
        uint8_t* out = nullptr;
        EXPECT_EQ(0, aac.getData(&out));
    }
}

TEST(AacEncoderTest, FramesCarryTheirAdtsHeaderOnePerFrameOfPcm) {
    struct Case {
        int rate;
        int rateIndex;
        uint32_t ring;
    };
    for (const Case& c : {Case{8000, 11, 4096}, Case{16000, 8, 8192}, Case{48000, 3, 32768}}) {
        SCOPED_TRACE(c.rate);
        AACEncoder aac;
        ASSERT_TRUE(aac.init(c.rate, 1, 16));
        EXPECT_EQ(2048, aac.InputBytes());
        EXPECT_EQ(c.ring, aac.RingSize());
        uint8_t* out = nullptr;
        std::string pcm = Tone(c.rate, 1000, 1023);
        EXPECT_EQ(2046, aac.putData(reinterpret_cast<const uint8_t*>(pcm.data()), 2046));
        pcm = std::string(1, '\0');
        aac.putData(reinterpret_cast<const uint8_t*>(pcm.data()), 1);
        EXPECT_EQ(0, aac.getData(&out)) << "2047 bytes are no frame";
        EXPECT_EQ(2047, aac.Buffered()) << "and nothing is consumed";

        // 40 frames' worth in ring-sized pieces: at most one ADTS frame per
        // 2048 bytes, none while priming.
        int frames = 0;
        int fed = 0;
        int firstFrameAt = -1;
        for (int i = 0; i < 40; ++i) {
            pcm = Tone(c.rate, 1000, 1024, 1024 * i);
            if (i == 0) pcm = pcm.substr(0, 2048 - 2047 + 1);  // completes the first frame, plus one byte
            int put = aac.putData(reinterpret_cast<const uint8_t*>(pcm.data()), static_cast<int>(pcm.size()));
            EXPECT_EQ(static_cast<int>(pcm.size()), put);
            fed += put;
            int length = aac.getData(&out);
            if (length == 0) continue;
            if (firstFrameAt < 0) firstFrameAt = i;
            ++frames;
            Adts h{};
            ASSERT_TRUE(ParseAdts(out, &h));
            EXPECT_FALSE(h.crc);
            EXPECT_EQ(1, h.profile) << "LC";
            EXPECT_EQ(c.rateIndex, h.rateIndex);
            EXPECT_EQ(1, h.channels);
            EXPECT_EQ(length, h.length);
            EXPECT_LE(length, 768 + 7);
        }
        EXPECT_GE(firstFrameAt, 1) << "the encoder primes first";
        EXPECT_GT(frames, 30);
        EXPECT_LE(frames, (2047 + fed) / 2048);
    }
}

// ---- the encoder service ---------------------------------------------------------

TEST(AudioEncoderTest, FormatAndSpecificFollowTheSettings) {
    struct Case {
        const char* payload;
        int codec;
    };
    const Case cases[] = {{"aac", 4}, {"g726", 5}, {"g711a", 6}, {"g711u", 7}, {"pcm", 3}, {"", 6}, {"opus", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        psdk_params_reset();
        g_psdk_config->audio_payload = c.payload;
        g_psdk_config->audio_sample_rate = 16000;
        CAudioEncoder encoder;
        Device::AudioFormat format{};
        ASSERT_TRUE(encoder.GetAudioFormat(0, format));
        EXPECT_EQ(c.codec, format.codec);
        EXPECT_EQ(1, format.channels);
        EXPECT_EQ(16000, format.sampleRate);
        EXPECT_EQ(16, format.bitWidth);
    }
    psdk_params_reset();
    g_psdk_config->audio_sample_rate = 16000;
    CAudioEncoder encoder;
    Base::CBuffer expected;
    ASSERT_TRUE(Stream::MakeAudioSpecific(16000, 1, expected));
    for (int stream : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(stream);
        const bool has = stream == 0 || stream == 2 || stream == 3;
        Device::AudioFormat format{-5, -5, -5, -5, -5};
        EXPECT_EQ(has, encoder.GetAudioFormat(stream, format));
        if (!has) {
            EXPECT_EQ(-5, format.enabled) << "left alone";
            EXPECT_EQ(-5, format.bitWidth);
        }
        Base::CBuffer specific;
        specific.Append("xyz", 3);
        EXPECT_EQ(has, encoder.GetAudioSpecific(stream, specific));
        if (has) {
            EXPECT_EQ(Bytes(expected.Data(), expected.Size()), Bytes(specific.Data(), specific.Size()));
            // The rate index of the configuration: 8 is 16000 Hz.
            EXPECT_EQ(8, ((specific.Data()[0] & 7) << 1) | (specific.Data()[1] >> 7));
        }
    }
    EXPECT_EQ(nullptr, Device::IAudioEncoder::Instance(1));
    EXPECT_EQ(CAudioEncoder::Instance(), Device::IAudioEncoder::Instance(0));
    psdk_params_reset();
}

// ---- the manager -------------------------------------------------------------------

TEST(AudioAlignTest, OffsetFollowsVideoOutsideTheWindowOnly) {
    struct Case {
        const char* what;
        uint64_t last, offset, video, expected;
    };
    const Case cases[] = {
        {"no capture yet", 0, 0, 5000, 0},
        {"no capture yet keeps an offset", 0, 77, 5000, 77},
        {"far behind", 1000, 0, 5000, 4000},
        {"far behind with an offset", 1040, 4000, 5300, 4260},
        // Audio ahead of a video stamp (a late video thread) is held, never
        // pulled back behind what was published.
        {"ahead of video", 9000, 0, 5000, 0},
        {"video lags a second behind", 2000, 4000, 5000, 4000},
        {"at the window's upper edge", 1000, 4000, 4800, 4000},
        {"at the window's lower edge", 1000, 4000, 5200, 4000},
        {"just outside", 1000, 4000, 5201, 4201},
        {"inside", 1000, 3950, 5000, 3950},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, CAudioManager::AlignedOffset(c.last, c.offset, c.video));
    }
    CAudioManager manager;
    EXPECT_TRUE(manager.AlignTimestamp(5000));
    EXPECT_EQ(0u, manager.Offset()) << "nothing captured yet";
}

struct AmPacket {
    Stream::StreamInfo info;
    std::string payload;
};
std::mutex g_amLock;
std::vector<AmPacket> g_amPackets;

int AmListen(const Stream::StreamInfo* header, const void* payload, int length) {
    std::lock_guard<std::mutex> guard(g_amLock);
    g_amPackets.push_back({*header, Bytes(payload, static_cast<size_t>(length))});
    return 0;
}

std::vector<AmPacket> AmTake() {
    std::lock_guard<std::mutex> guard(g_amLock);
    return std::exchange(g_amPackets, {});
}

class AudioManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(DeviceTest::StartServices()); }

    void SetUp() override {
        SimMi::ClearFailures();
        psdk_params_reset();
        Options("SupportMicphone=On\nAudioEnPcm=On\n");
        ASSERT_EQ(0, psdk_sys_start());
        ASSERT_EQ(0, psdk_init("/opt/pelux", "/etc/conf", "QN-C21"));
        AmTake();
        Manager::IStreamNoticeManager::Instance()->SetStreamCallback(&AmListen);
    }

    void TearDown() override {
        if (manager_ && manager_->IsStarted()) Pumped([this] { manager_->Stop(); });
        manager_.reset();
        Manager::IStreamNoticeManager::Instance()->SetStreamCallback(nullptr);
        SimMi::ClearFailures();
        psdk_sys_stop();
        psdk_params_reset();
    }

    static void Options(const std::string& lines) {
        WriteBoardFile("/etc/conf/userconfig.ini", "[USERINFO]\n" + lines);
        Device::CDeviceConfig::Instance().DeviceConfGetUser();
    }

    static void Pumped(const std::function<void()>& call) { AudioSteps::Pumped(call); }

    // Starts a manager of the test's own; frames are due from now on.
    CAudioManager& Start() {
        manager_ = std::make_unique<CAudioManager>();
        frames_ = std::make_unique<AudioSteps::FrameClock>(*manager_, Board::Clock::MonotonicUs());
        EXPECT_TRUE(manager_->Start());
        return *manager_;
    }

    bool Frames(int frames) { return frames_->Take(frames); }

    Board::Clock::ManualScope clock_;
    std::unique_ptr<CAudioManager> manager_;
    std::unique_ptr<AudioSteps::FrameClock> frames_;
};

TEST_F(AudioManagerTest, WithoutTheMicrophoneNothingStarts) {
    Options("SupportMicphone=Off\nAudioEnPcm=On\n");
    CAudioManager& m = Start();
    EXPECT_FALSE(m.IsStarted());
    MI_AUDIO_Attr_t attr;
    EXPECT_NE(MI_SUCCESS, MI_AI_GetPubAttr(0, &attr)) << "the input unit was never set up";
    EXPECT_TRUE(m.Stop());
    EXPECT_TRUE(m.Restart());
    EXPECT_FALSE(m.IsStarted());
}

TEST_F(AudioManagerTest, G711PacketsOfEachFrameAndPcmPacketsOfTheFrame) {
    struct Case {
        int rate;  // configured; the unit captures at 8000 Hz either way
        std::vector<size_t> g711;
    };
    // 640 samples (1280 bytes) per frame at 8000, 480 (960 bytes) at 6000.
    for (const Case& c : {Case{8000, {320, 320}}, Case{6000, {320, 160}}}) {
        SCOPED_TRACE(c.rate);
        g_psdk_config->audio_sample_rate = c.rate;
        CAudioManager& m = Start();
        ASSERT_TRUE(m.IsStarted());
        ASSERT_TRUE(Frames(3));
        std::vector<AmPacket> got = AmTake();
        Pumped([&] { m.Stop(); });
        AmTake();  // the frame the stop waited for
        ASSERT_EQ(3 * (1 + c.g711.size()), got.size());
        for (size_t f = 0; f < 3; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            const AmPacket& pcm = got[f * (1 + c.g711.size())];
            EXPECT_EQ(Stream::kCodecPcm, pcm.info.codec);
            EXPECT_EQ(2 * (c.g711[0] + c.g711[1]), pcm.payload.size());
            EXPECT_EQ(pcm.payload.size(), pcm.info.length);
            EXPECT_EQ(0u, pcm.info.seq);
            for (size_t k = 0; k < c.g711.size(); ++k) {
                const AmPacket& g = got[f * (1 + c.g711.size()) + 1 + k];
                SCOPED_TRACE("chunk " + std::to_string(k));
                EXPECT_EQ(Stream::kCodecG711A, g.info.codec);
                EXPECT_EQ(c.g711[k], g.payload.size());
                EXPECT_EQ(c.g711[k], g.info.length);
                EXPECT_EQ(pcm.info.pts + 40 * k, g.info.pts);
                EXPECT_EQ(Stream::kMediaAudio, g.info.format);
                EXPECT_EQ(6, g.info.flags);
                EXPECT_EQ(0, g.info.streamId);
                if (f || k) {
                    const AmPacket& previous = got[f * (1 + c.g711.size()) + k - (k ? 0 : 1)];
                    EXPECT_EQ(previous.info.seq + 1, g.info.seq) << "one process-wide counter";
                }
            }
        }
        // Stamps are capture microseconds shifted by 10 bits, frames 80 ms
        // (60 ms) apart, no offset without video.
        EXPECT_EQ(0u, m.Offset());
        const uint64_t frameUs = c.g711[0] + c.g711[1] == 640 ? 80000 : 60000;
        EXPECT_NEAR(static_cast<double>(frameUs) / 1024, static_cast<double>(got[1 + c.g711.size()].info.pts - got[0].info.pts), 1.0);
        psdk_params_reset();
    }
}

TEST_F(AudioManagerTest, PcmPayloadWithoutRawPacketsStillFeedsDetection) {
    Options("SupportMicphone=On\nAudioEnPcm=Off\n");
    g_psdk_config->audio_payload = "pcm";
    // Muted detection says so for every frame it is handed. Started: a suite
    // before may have stopped it with its box.
    Device::CAudioDetect::Instance()->Start();
    Device::CAudioDetect::Instance()->DisableMoment(60000);
    CAudioManager& m = Start();
    ASSERT_TRUE(Frames(3));
    EXPECT_TRUE(AmTake().empty());
    EXPECT_NE(std::string::npos, ReadBoardFile("/tmp/device.log").find("In disable moment!"));
    EXPECT_NE(0u, m.LastCapture());
    Device::CAudioDetect::Instance()->DisableMoment(0);
}

TEST_F(AudioManagerTest, PacketsGoToStreamZeroThenTheConfiguredStreams) {
    struct Case {
        int second, third;
        std::vector<int16_t> streams;
    };
    const Case cases[] = {{0, 0, {0}}, {1, 0, {0, 2}}, {0, 1, {0, 3}}, {2, 5, {0, 2, 3}}};
    Options("SupportMicphone=On\nAudioEnPcm=On\n");
    g_psdk_config->audio_payload = "pcm";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.second) + "/" + std::to_string(c.third));
        g_psdk_device_caps->second_stream = c.second;
        g_psdk_device_caps->third_stream = c.third;
        Start();
        ASSERT_TRUE(Frames(2));
        std::vector<AmPacket> got = AmTake();
        Pumped([this] { manager_->Stop(); });
        AmTake();
        ASSERT_EQ(2 * c.streams.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(c.streams[i % c.streams.size()], got[i].info.streamId);
            EXPECT_EQ(got[i - i % c.streams.size()].info.pts, got[i].info.pts) << "the same packet each time";
        }
    }
    g_psdk_device_caps->second_stream = 0;
    g_psdk_device_caps->third_stream = 0;
}

TEST_F(AudioManagerTest, FailingCryDetectorStartLeavesTheManagerStoppedAndTheUnitsOn) {
    Options("SupportMicphone=On\nCryDetect=On\n");
    SimMi::FailCall("MI_AI_EnableAed", kAmFailure);
    CAudioManager& m = Start();
    EXPECT_FALSE(m.IsStarted());
    EXPECT_NE(std::string::npos, ReadBoardFile("/tmp/device.log").find("psdk_audio_cry_detect_start failed"));
    int volume = -1;
    EXPECT_EQ(0, psdk_audio_ai_get_volume(&volume)) << "the input unit stays enabled";
    EXPECT_EQ(90, volume);
    EXPECT_TRUE(m.Stop()) << "nothing to stop";
    EXPECT_EQ(0, psdk_audio_stop());

    // A later start goes through and stops with the detector.
    Start();
    EXPECT_TRUE(manager_->IsStarted());
    ASSERT_TRUE(Frames(1));
    Pumped([this] { manager_->Stop(); });
    EXPECT_FALSE(manager_->IsStarted());
}

TEST_F(AudioManagerTest, AacThreadPublishesAdtsFramesStampedWithTheLatestCapture) {
    // PCM packets too: their stamps are the capture times (no video, no
    // offset).
    g_psdk_config->audio_payload = "aac";
    CAudioManager& m = Start();
    ASSERT_TRUE(Frames(24));
    // 24 frames of 1280 bytes are 15 AAC frames of PCM; the encoder
    // primes for one.
    auto aacFrames = [] {
        std::lock_guard<std::mutex> guard(g_amLock);
        return std::count_if(g_amPackets.begin(), g_amPackets.end(),
                             [](const AmPacket& p) { return p.info.codec == Stream::kCodecAac; });
    };
    ASSERT_TRUE(Eventually([&] {
        Board::Clock::Advance(1000);
        return aacFrames() >= 13;
    }));
    Pumped([&] { m.Stop(); });
    std::vector<uint64_t> captures;
    std::vector<AmPacket> aac;
    for (AmPacket& p : AmTake()) {
        if (p.info.codec == Stream::kCodecPcm) captures.push_back(p.info.pts);
        if (p.info.codec == Stream::kCodecAac) aac.push_back(std::move(p));
    }
    EXPECT_LE(aac.size(), captures.size() * 1280 / 2048);
    uint64_t previous = 0;
    for (const AmPacket& p : aac) {
        EXPECT_EQ(0, p.info.streamId);
        EXPECT_EQ(p.payload.size(), p.info.length);
        EXPECT_EQ(0u, p.info.seq);
        Adts h{};
        ASSERT_TRUE(ParseAdts(reinterpret_cast<const uint8_t*>(p.payload.data()), &h));
        EXPECT_EQ(static_cast<int>(p.payload.size()), h.length);
        EXPECT_EQ(11, h.rateIndex);
        // Two AAC frames finished after one capture: the second one past the first.
        const bool capture = std::find(captures.begin(), captures.end(), p.info.pts) != captures.end();
        EXPECT_TRUE(capture || p.info.pts == previous + 1) << p.info.pts;
        EXPECT_GT(p.info.pts, previous);
        previous = p.info.pts;
    }
}

// Video stamps fall behind by up to a second (a video thread late under
// load) and then catch up. The audio stamps of every kind of packet rise
// strictly all along, each frame a frame's time on, and once the video has
// caught up they are within one audio frame of the video clock. The video clock starts 5 s ahead of the
// audio one, in the unit of either video road: microseconds / 1000 (the
// packet road, which drifts 2.4% from the audio unit, within a frame over
// this run) or the audio unit itself (the compact road).
TEST_F(AudioManagerTest, StampsRiseWhileVideoLagsAndFollowTheVideoOnceCaughtUp) {
    struct Case {
        const char* what;
        const char* payload;
        bool compact;
    };
    const Case cases[] = {{"g711a, packet road", "g711a", false},
                          {"g711a, compact road", "g711a", true},
                          {"aac, packet road", "aac", false}};
    // Lag of the video stamps per audio frame (80 ms), in ms: steady, up to
    // a second, back in big steps, steady again.
    std::vector<uint64_t> lags(6, 0);
    for (uint64_t lag = 80; lag <= 1000; lag += 80) lags.push_back(lag);
    for (uint64_t lag : {800, 500, 200, 0}) lags.push_back(lag);
    const size_t caughtUp = lags.size();
    lags.resize(lags.size() + 6, 0);
    constexpr uint64_t kFrame = 80;       // one audio frame, in ms
    constexpr uint64_t kFrameUnits = 78;  // the same in the audio unit (78 and a bit)

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_psdk_config->audio_payload = c.payload;
        const bool aac = std::string(c.payload) == "aac";
        CAudioManager& m = Start();
        auto videoClock = [&](uint64_t audioUnits) {
            return (c.compact ? audioUnits : audioUnits * 1024 / 1000) + 5000;
        };
        std::vector<uint64_t> clock;  // the video clock at each frame's capture
        for (uint64_t lag : lags) {
            ASSERT_TRUE(Frames(1));
            if (aac) ASSERT_TRUE(frames_->DrainAac());
            const uint64_t video = videoClock(m.LastCapture());
            clock.push_back(video);
            // Two video frames per audio frame, both late by the lag.
            m.AlignTimestamp(video - lag);
            m.AlignTimestamp(video + 40 - lag);
        }
        Pumped([&] { m.Stop(); });
        std::vector<AmPacket> got = AmTake();

        // Per stream and kind of packet: strictly rising.
        std::map<std::pair<int, int>, std::vector<uint64_t>> stamps;
        for (const AmPacket& p : got) stamps[{p.info.streamId, p.info.codec}].push_back(p.info.pts);
        ASSERT_EQ(2u, stamps.size()) << "PCM and the payload's packets";
        for (const auto& kind : stamps) {
            SCOPED_TRACE("codec " + std::to_string(kind.first.second));
            const std::vector<uint64_t>& s = kind.second;
            for (size_t i = 1; i < s.size(); ++i) EXPECT_LT(s[i - 1], s[i]) << "packet " << i;
        }
        // PCM packets, one per frame (the last one taken while stopping):
        // on the video clock once it has caught up.
        const std::vector<uint64_t>& pcm = stamps[{0, Stream::kCodecPcm}];
        ASSERT_GE(pcm.size(), lags.size());
        // Nor is audio time squeezed to stay past what was published: each
        // frame is at least a frame's time after the one before.
        for (size_t i = 1; i < lags.size(); ++i) EXPECT_GE(pcm[i] - pcm[i - 1], kFrameUnits) << "frame " << i;
        for (size_t i = caughtUp; i < lags.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            EXPECT_LE(pcm[i] > clock[i] ? pcm[i] - clock[i] : clock[i] - pcm[i], kFrame);
        }
        // AAC frames carry the stamp of the newest frame (or one past the
        // previous AAC frame's when two come from one frame).
        const std::vector<uint64_t>& encoded = stamps[{0, Stream::kCodecAac}];
        EXPECT_EQ(aac, !encoded.empty());
        for (size_t i = 0; i < encoded.size(); ++i) {
            const bool onClock = std::find(pcm.begin(), pcm.end(), encoded[i]) != pcm.end();
            EXPECT_TRUE(onClock || (i > 0 && encoded[i] == encoded[i - 1] + 1)) << encoded[i];
        }
        psdk_params_reset();
    }
}

// The stop joins the loop thread and the AAC thread, start after start: the
// process has as many threads after each stop as after the first.
TEST_F(AudioManagerTest, StartAndStopInALoopLeaveNoThread) {
    g_psdk_config->audio_payload = "aac";
    int after = -1;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        CAudioManager& m = Start();
        ASSERT_TRUE(m.IsStarted());
        ASSERT_TRUE(Frames(2));
        Pumped([&] { m.Stop(); });
        AmTake();
        if (after < 0) after = TestSupport::ThreadCount();
        EXPECT_TRUE(Eventually([&] { return TestSupport::ThreadCount() <= after; }))
            << TestSupport::ThreadCount() << " threads, " << after << " after the first stop";
    }
}

TEST_F(AudioManagerTest, TwentyThousandFailuresRecordNoAudioOnceAndAGoodFrameForgetsIt) {
    ::unlink(BoardFile("/etc/conf/exception_record.cfg").c_str());
    const size_t journalFrom = Board::ReadJournal().size();
    // Causes logged before this case (the log is kept across cases).
    const size_t causesFrom = ReadBoardFile(Device::CExceptionProc::kRebootCauseLog).size();
    // One report at the 20000th failure; the count starts again, so 19999
    // more make none.
    SimMi::FailCall("MI_AI_GetFrame", kAmFailure, 2 * CAudioManager::kNoAudioRetries - 1);
    Options("SupportMicphone=On\nAudioEnPcm=Off\n");
    g_psdk_config->audio_payload = "pcm";  // no packets while the clock races
    Base::LogSetLevel(7);                  // nor 80000 error lines
    CAudioManager& m = Start();
    // The loop pauses 10 ms between attempts: the clock races on, and each
    // pause is also cut short by a wake-up so that it does not wait for the
    // manual clock's real-time slice.
    std::atomic<bool> done{false};
    std::thread race([&] {
        while (!done) {
            Board::Clock::Advance(10000);
            m.SignalThread(0);
            std::this_thread::yield();
        }
    });
    // Forty thousand rounds of the loop, each a hand-off between two
    // threads: on a busy machine that takes minutes, so the wait ends as a
    // hang only when the failures stop being used up.
    bool forgotten = TestSupport::EventuallyWhileProgressing<int>(
        [&] {
            return m.LastCapture() != 0 &&
                   ReadBoardFile("/etc/conf/exception_record.cfg") == "{\"reboot_by_no_audio\":0}\n";
        },
        [] { return SimMi::FailuresLeft("MI_AI_GetFrame"); });
    done = true;
    race.join();
    Base::LogSetLevel(0);
    EXPECT_TRUE(forgotten) << ReadBoardFile("/etc/conf/exception_record.cfg");
    std::vector<std::string> journal = Board::ReadJournal();
    int reboots = 0;
    for (size_t i = journalFrom; i < journal.size(); ++i) reboots += journal[i] == "cmd reboot";
    EXPECT_EQ(1, reboots);
    std::string causes = ReadBoardFile(Device::CExceptionProc::kRebootCauseLog);
    if (causesFrom <= causes.size()) causes.erase(0, causesFrom);  // else it was cut
    size_t n = 0;
    for (size_t at = 0; (at = causes.find("reboot_by_no_audio", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(1u, n);
}

}  // namespace
