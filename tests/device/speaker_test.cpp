// The speaker on the simulated chip's audio output and a manual clock: the
// player's frames and amplifier, the file thread's repeats and pauses as
// they show in the speaker recording (checked against sox and ffmpeg), the
// prompt tables, language and welcome rule, and the amplifier's hang time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device/audio/AudioPlayer.h"
#include "device/audio/Speaker.h"
#include "device/audio/SpeakerManager.h"
#include "device/audio/SpeakerPower.h"
#include "plt/psdk_audio.h"
#include "plt/psdk_config.h"
#include "plt/psdk_sys.h"
#include "src/base/src/Log.h"
#include "sim/mi/mi_ao.h"
#include "sim/mi/sim_control.h"
#include "sim/mi/sim_wav.h"
#include "src/cg/board/clock.h"
#include "tests/device/audio_steps.h"
#include "tests/device/device_box_support.h"
#include "tests/support/clock_steps.h"
#include "tests/support/eventually.h"
#include "tests/support/peer_command.h"
#include "tests/support/test_board.h"

namespace {

using AudioSteps::Pumped;
using BoxTest::LogTail;
using Device::CAudioPlayer;
using Device::CSpeaker;
using Device::CSpeakerManager;
using Device::CSpeakerPower;
using TestSupport::BoardFile;
using TestSupport::Eventually;
using TestSupport::ReadBoardFile;
using TestSupport::RunPeer;
using TestSupport::WriteBoardFile;

constexpr MI_S32 kNotPermitted = static_cast<MI_S32>(0xA0052009);
constexpr size_t kSamplesPerSecond = 8000;

std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Moves the clock on in 5 ms steps until `done` holds; false after ten
// minutes of seam time (a hang, not a speed limit).
template <class F>
bool PumpUntil(F done) {
    for (int i = 0; i < 120000; ++i) {
        if (done()) return true;
        Board::Clock::Advance(5000);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return done();
}

// Moves the clock on until the file thread has ended, from one timed wait
// of the process to the next (its pauses, the amplifier settling, a full
// output queue), each step once every thread is idle and never past the
// earliest deadline: each pause shows in the recording at its length
// however late the host runs the thread. False after ten minutes of seam
// time (a hang, not a speed limit).
bool StepPauses(const CSpeakerManager& manager) {
    const int64_t limit = Board::Clock::MonotonicUs() + 600 * 1000000LL;
    return TestSupport::StepClockUntil([&] {
               return !manager.IsRunning() || Board::Clock::MonotonicUs() > limit;
           }) &&
           Board::Clock::MonotonicUs() <= limit;
}

// Lengths of the runs of sound in the recording and of the silences
// between them, in samples.
struct Runs {
    std::vector<size_t> sound;
    std::vector<size_t> gaps;
};

// The amplifier requests of a player or the power thread, with the seam
// time of each.
struct Amplifier {
    std::mutex mutex;
    std::vector<std::pair<bool, int64_t>> calls;
    std::function<void(bool)> Link() {
        return [this](bool on) {
            std::lock_guard<std::mutex> lock(mutex);
            calls.emplace_back(on, Board::Clock::MonotonicMs());
        };
    }
    std::vector<bool> States() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<bool> out;
        for (const auto& c : calls) out.push_back(c.first);
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        calls.clear();
    }
    int64_t TimeOf(size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return i < calls.size() ? calls[i].second : -1;
    }
};

class SpeakerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Base::LogInit("/tmp", "device.log");
        // The cases read the log between marks: it is never emptied at the
        // line limit, which a case's threads may reach in a slow or
        // repeated run.
        Base::LogSetMaxLines(10000000);
        SimMi::ClearFailures();
        TestSupport::ReplaceBoardFile("/sim/ctl/audio", "source = silence\n");
        psdk_params_reset();
        ASSERT_EQ(0, psdk_sys_start());
        ASSERT_EQ(0, psdk_init("/opt/pelux", "/etc/conf", "QN-C21"));
        ASSERT_EQ(0, psdk_audio_start());
        ASSERT_EQ(MI_SUCCESS, MI_AO_SetVolume(0, 0));  // samples as sent
        power_ = true;
    }
    void TearDown() override {
        SimMi::ClearFailures();
        psdk_audio_stop();
        psdk_sys_stop();
        psdk_params_reset();
    }

    CAudioPlayer::Links PlayerLinks() {
        CAudioPlayer::Links links;
        links.speakerPower = [this] { return power_.load(); };
        links.amplifier = amplifier_.Link();
        return links;
    }

    // The recording so far (the output drained up to now).
    std::vector<int16_t> Recorded() {
        MI_AO_ChnState_t state;
        EXPECT_EQ(MI_SUCCESS, MI_AO_QueryChnStat(0, 0, &state));
        SimMi::WavData wav;
        std::string error;
        EXPECT_TRUE(SimMi::ReadWav(BoardFile(SimMi::SpeakerRecording()), &wav, &error)) << error;
        return wav.samples;
    }
    // Samples the player has sent: decoded A-law is never 0, so what was
    // played is the recording's non-zero samples, plus what is queued.
    size_t SentSamples() {
        size_t n = 0;
        for (int16_t s : Recorded()) n += s != 0;
        MI_AO_ChnState_t state;
        EXPECT_EQ(MI_SUCCESS, MI_AO_QueryChnStat(0, 0, &state));
        return n + state.u32ChnBusyNum / 2;
    }
    std::vector<int16_t> Sound() {
        std::vector<int16_t> out;
        for (int16_t s : Recorded()) {
            if (s != 0) out.push_back(s);
        }
        return out;
    }
    // Silences shorter than minGap samples (a frame late on a loaded
    // machine while the clock is moved on) do not split a run.
    Runs SoundRuns(size_t minGap) {
        Runs runs;
        size_t sound = 0;
        size_t quiet = 0;
        for (int16_t s : Recorded()) {
            if (s == 0) {
                ++quiet;
                continue;
            }
            if (sound > 0 && quiet >= minGap) {
                runs.sound.push_back(sound);
                runs.gaps.push_back(quiet);
                sound = 0;
            }
            quiet = 0;
            ++sound;
        }
        if (sound > 0) runs.sound.push_back(sound);
        return runs;
    }

    std::string Dir() { return BoardFile("/tmp/speaker"); }
    // sox's 16-bit decoding of a file it reads (A-law raw or WAVE).
    std::vector<int16_t> SoxDecode(const std::vector<std::string>& input) {
        std::vector<std::string> argv = {"sox"};
        argv.insert(argv.end(), input.begin(), input.end());
        const std::string out = Dir() + "/decoded.raw";
        argv.insert(argv.end(), {"-t", "raw", "-e", "signed", "-b", "16", "-L", out});
        TestSupport::PeerResult r = RunPeer(argv);
        EXPECT_EQ(0, r.status) << r.output;
        const std::string bytes = ReadHostFile(out);
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }
    // A 0.2 s A-law WAVE tone made by sox; its device path.
    std::string Tone(const std::string& name, int hz) {
        std::filesystem::create_directories(Dir());
        TestSupport::PeerResult r = RunPeer({"sox", "-n", "-r", "8000", "-c", "1", "-e", "a-law", Dir() + "/" + name,
                                             "synth", "0.2", "sine", std::to_string(hz)});
        EXPECT_EQ(0, r.status) << r.output;
        return "/tmp/speaker/" + name;
    }

    Board::Clock::ManualScope clock_;
    std::atomic<bool> power_{true};
    Amplifier amplifier_;
};

// ---- the player ------------------------------------------------------------

TEST_F(SpeakerTest, TalkBackIsCutIntoWholeFramesAndDecodedAsSoxDoes) {
    struct Case {
        const char* what;
        int perCall;
        std::vector<size_t> sentAfterEach;  // samples out after each call
    };
    const Case cases[] = {
        {"160 codes: one frame a call", 160, {160, 320, 480}},
        {"100 codes: the first call sends nothing", 100, {0, 160}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAudioPlayer player(PlayerLinks());
        EXPECT_FALSE(player.Play(reinterpret_cast<const uint8_t*>("x"), 1)) << "not started";
        ASSERT_TRUE(player.Start());
        ASSERT_TRUE(player.Clear());
        const size_t before = SentSamples();
        std::vector<uint8_t> codes;
        for (size_t i = 0; i < c.sentAfterEach.size(); ++i) {
            std::vector<uint8_t> block(static_cast<size_t>(c.perCall));
            for (auto& b : block) b = static_cast<uint8_t>(codes.size() + (&b - block.data()) * 7 + 3);
            codes.insert(codes.end(), block.begin(), block.end());
            bool played = false;
            Pumped([&] { played = player.Play(block.data(), c.perCall); });
            EXPECT_TRUE(played);
            EXPECT_EQ(c.sentAfterEach[i], SentSamples() - before) << "after call " << i + 1;
        }
        // The end marker sends the held rest in a zero-padded frame and
        // waits for the output to drain.
        Pumped([&] { EXPECT_TRUE(player.Play(nullptr, 0)); });
        EXPECT_EQ(codes.size(), SentSamples() - before);
        std::filesystem::create_directories(Dir());
        std::ofstream(Dir() + "/talk.al", std::ios::binary)
            .write(reinterpret_cast<const char*>(codes.data()), static_cast<std::streamsize>(codes.size()));
        const std::vector<int16_t> sound = Sound();
        ASSERT_GE(sound.size(), codes.size());
        const std::vector<int16_t> last(sound.end() - static_cast<std::ptrdiff_t>(codes.size()), sound.end());
        EXPECT_EQ(SoxDecode({"-t", "al", "-r", "8000", "-c", "1", Dir() + "/talk.al"}), last);
        EXPECT_EQ((std::vector<bool>{true, false}), amplifier_.States()) << "held from the first data to the end";
        amplifier_.Clear();
        player.Stop();
        MI_BOOL mute = FALSE;
        ASSERT_EQ(MI_SUCCESS, MI_AO_GetMute(0, &mute));
        EXPECT_TRUE(mute) << "a stopped player mutes the output";
    }
}

TEST_F(SpeakerTest, FailedSendsAreRetriedFiveTimesThenTheFrameIsDropped) {
    const struct {
        int failures;
        size_t sent;
    } cases[] = {{4, 160}, {5, 0}};
    CAudioPlayer player(PlayerLinks());
    ASSERT_TRUE(player.Start());
    std::vector<uint8_t> frame(160, 0x55);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failures);
        const size_t before = SentSamples();
        SimMi::FailCall("MI_AO_SendFrame", kNotPermitted, c.failures);
        LogTail log;
        Pumped([&] { EXPECT_TRUE(player.Play(frame.data(), 160)); });
        EXPECT_EQ(c.sent, SentSamples() - before);
        const std::string text = log.Text();
        size_t n = 0;
        for (size_t at = 0; (at = text.find("psdk_audio_send_frame failed! ret(-1)", at)) != std::string::npos; ++at) ++n;
        EXPECT_EQ(static_cast<size_t>(c.failures), n);
    }
}

TEST_F(SpeakerTest, WithoutSpeakerPowerNothingPlays) {
    power_ = false;
    CSpeakerManager manager(PlayerLinks());
    const std::string tone = Tone("quiet.wav", 700);
    std::vector<uint8_t> block(160, 0x55);
    EXPECT_TRUE(manager.PlayData(block.data(), 160));
    EXPECT_TRUE(manager.PlayPCMData(block.data(), 160));
    EXPECT_TRUE(manager.PlayData(nullptr, 0));
    ASSERT_TRUE(manager.PlayFile(tone.c_str(), 0));
    ASSERT_TRUE(PumpUntil([&] { return !manager.IsRunning(); }));
    manager.StopAll();
    EXPECT_EQ(0u, SentSamples());
    EXPECT_TRUE(amplifier_.States().empty());
}

// ---- the file thread -------------------------------------------------------

TEST_F(SpeakerTest, RepeatsArePlayedWithTheIntervalBetween) {
    CSpeakerManager manager(PlayerLinks());
    const std::string tone = Tone("tone.wav", 1000);
    const std::string bytes = ReadHostFile(BoardFile(tone));
    const size_t offset = bytes.find("data") + 8;
    LogTail log;
    ASSERT_TRUE(manager.PlayFile(tone.c_str(), 2));
    EXPECT_TRUE(manager.IsRunning());
    ASSERT_TRUE(StepPauses(manager));
    // The thread says so just after it is no longer running.
    EXPECT_TRUE(Eventually([&] { return log.Has("end thread!"); }));
    EXPECT_EQ(0, manager.GetRepeatCount());
    EXPECT_TRUE(log.Has("Play file: [/tmp/speaker/tone.wav], offset: " + std::to_string(offset) +
                        ", repeat times: 2"));
    const Runs runs = SoundRuns(kSamplesPerSecond);
    ASSERT_EQ((std::vector<size_t>{1600, 1600}), runs.sound);
    // The interval is counted from the read that found the end, which
    // comes a pause after the last chunk was queued.
    ASSERT_EQ(1u, runs.gaps.size());
    EXPECT_GE(runs.gaps[0], 10 * kSamplesPerSecond - kSamplesPerSecond / 10);
    EXPECT_LE(runs.gaps[0], 10 * kSamplesPerSecond + kSamplesPerSecond / 5);
    EXPECT_EQ((std::vector<bool>{true, false}), amplifier_.States());

    // Without end: plays until stopped.
    manager.SetRepeatInterval(1000);
    ASSERT_TRUE(manager.PlayFile(tone.c_str(), -1));
    EXPECT_TRUE(TestSupport::StepClockUntil(
        [&] { return SoundRuns(kSamplesPerSecond / 2).sound.size() >= 3; }));
    EXPECT_TRUE(manager.IsRunning());
    Pumped([&] { manager.StopAll(); });
    EXPECT_FALSE(manager.IsRunning());
    const size_t plays = SoundRuns(kSamplesPerSecond / 2).sound.size();
    for (int i = 0; i < 200; ++i) Board::Clock::Advance(5000);  // a second on
    EXPECT_EQ(plays, SoundRuns(kSamplesPerSecond / 2).sound.size()) << "nothing plays after StopAll";
}

TEST_F(SpeakerTest, TalkBackStopsAPromptAtOnce) {
    CSpeakerManager manager(PlayerLinks());
    const std::string tone = Tone("long.wav", 1000);
    LogTail log;
    ASSERT_TRUE(manager.PlayFile(tone.c_str(), -1));
    ASSERT_TRUE(PumpUntil([&] { return log.Has("Play file: ["); }));
    std::vector<uint8_t> block(160, 0x2A);
    Pumped([&] { EXPECT_TRUE(manager.PlayData(block.data(), 160)); });
    EXPECT_FALSE(manager.IsRunning());
    EXPECT_TRUE(log.InOrder({"Play file: [", "end thread!"}));
    Pumped([&] { EXPECT_TRUE(manager.PlayData(nullptr, 0)); });
    const std::vector<int16_t> sound = Sound();
    ASSERT_GE(sound.size(), 160u);
    const std::vector<int16_t> talk(sound.end() - 160, sound.end());
    std::ofstream(Dir() + "/talk.al", std::ios::binary).write(reinterpret_cast<const char*>(block.data()), 160);
    EXPECT_EQ(SoxDecode({"-t", "al", "-r", "8000", "-c", "1", Dir() + "/talk.al"}), talk);
}

TEST_F(SpeakerTest, ChunksBeforeTheDataAreSkipped) {
    // ffmpeg writes a LIST chunk between the format and the data.
    std::filesystem::create_directories(Dir());
    const std::string file = Dir() + "/listed.wav";
    TestSupport::PeerResult r = RunPeer({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                         "sine=frequency=600:duration=0.2:sample_rate=8000", "-c:a", "pcm_alaw",
                                         "-ar", "8000", "-ac", "1", file});
    ASSERT_EQ(0, r.status) << r.output;
    const std::string bytes = ReadHostFile(file);
    const size_t list = bytes.find("LIST");
    const size_t data = bytes.find("data");
    ASSERT_NE(std::string::npos, list);
    ASSERT_LT(list, data);

    CSpeakerManager manager(PlayerLinks());
    LogTail log;
    ASSERT_TRUE(manager.PlayFile("/tmp/speaker/listed.wav", 0));
    ASSERT_TRUE(PumpUntil([&] { return !manager.IsRunning(); }));
    EXPECT_TRUE(log.Has("offset: " + std::to_string(data + 8) + ", repeat times: 0"));
    EXPECT_EQ(SoxDecode({file}), Sound()) << "played once, from the first data byte";
}

TEST_F(SpeakerTest, UnreadableFilesEndTheThread) {
    CSpeakerManager manager(PlayerLinks());
    std::filesystem::create_directories(Dir());
    // A-law WAVE header with an empty data chunk.
    const uint8_t empty[44] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 6, 0,
                               1,   0,   0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    std::ofstream(Dir() + "/empty.wav", std::ios::binary).write(reinterpret_cast<const char*>(empty), sizeof empty);
    const struct {
        const char* path;
        const char* logged;
    } cases[] = {
        {"/tmp/speaker/missing.wav", "[ERROR] Open /tmp/speaker/missing.wav failed!!"},
        // A header and no samples: nothing to repeat, even without end.
        {"/tmp/speaker/empty.wav", "end thread!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        LogTail log;
        ASSERT_TRUE(manager.PlayFile(c.path, -1));
        ASSERT_TRUE(PumpUntil([&] { return !manager.IsRunning(); }));
        // The thread logs its end just after it is no longer running.
        EXPECT_TRUE(Eventually([&] { return log.Has(c.logged); }));
    }
    EXPECT_FALSE(manager.PlayFile(nullptr, 1));
    EXPECT_EQ(0u, SentSamples());
}

// ---- prompts ---------------------------------------------------------------

class SpeakerPrompts : public SpeakerTest {
protected:
    void SetUp() override {
        SpeakerTest::SetUp();
        power_ = false;  // the board's prompts play, into a silent output
        manager_ = std::make_unique<CSpeakerManager>(PlayerLinks());
    }
    void TearDown() override {
        manager_->StopAll();
        manager_.reset();
        SpeakerTest::TearDown();
    }
    std::unique_ptr<CSpeaker> Make() {
        CSpeaker::Links links;
        links.optionOn = [this](const char* section, const char* key) {
            return std::string(section) == "USERINFO" && options_.count(key) != 0;
        };
        links.configPath = [] { return std::string("/etc/conf"); };
        links.appPath = [] { return std::string("/opt/pelux"); };
        links.manager = manager_.get();
        return std::make_unique<CSpeaker>(links);
    }
    // The prompt a call asked for ("" for none) and the file the manager took.
    std::string Played(const std::function<void()>& call) {
        LogTail log;
        call();
        const std::string text = log.Text();
        const size_t at = text.find("play tips id(");
        if (at == std::string::npos) return "";
        const size_t open = text.find("file(", at) + 5;
        return text.substr(open, text.find(")\n", open) - open);
    }

    std::set<std::string> options_;
    std::unique_ptr<CSpeakerManager> manager_;
};

TEST_F(SpeakerPrompts, TablesPickTheFileRepeatAndInterval) {
    std::unique_ptr<CSpeaker> speaker = Make();
    const std::string en = "/opt/pelux/../audio/tips_8k_16bit/";
    const struct {
        int id;
        int repeat;  // -100: PlayTips, else PlayTipsRepeat with it
        const char* file;
        int repeatCount;
        int interval;
    } cases[] = {
        {2, -100, nullptr, 0, 10000},
        {13, -100, nullptr, 0, 10000},
        {24, -100, nullptr, 0, 10000},
        {20, 3, nullptr, 0, 10000},
        {20, -100, "failed_to_get_ip.wav", 0, 10000},
        {10, -100, "nonet.wav", 0, 10000},
        {10, 4, "adderror.wav", 4, 10000},
        {5, -100, "wifi_nossid.wav", 2, 10000},
        {15, -100, "alarm.wav", 0, 10},
        {15, 15, "alarm.wav", 15, 100},
        {17, -1, "monitor.wav", -1, 1000},
        {22, 2, "camera_is_being_reboot.wav", 2, 2000},
        {24, 1, "waitadd.wav", 1, 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + (c.repeat == -100 ? " tips" : " repeat"));
        manager_->SetRepeatInterval(1);
        const std::string file = Played([&] {
            if (c.repeat == -100) {
                EXPECT_TRUE(speaker->PlayTips(c.id));
            } else {
                EXPECT_TRUE(speaker->PlayTipsRepeat(c.id, c.repeat));
            }
        });
        EXPECT_EQ(c.file ? en + c.file : "", file);
        EXPECT_EQ(c.interval, manager_->GetRepeatInterval());
        if (c.file) {
            // The clock stands still: the prompt is still playing.
            EXPECT_TRUE(speaker->IsPlaying());
            EXPECT_EQ(c.repeatCount, speaker->GetRepeatCount());
            speaker->ClearRepeatCount();
            EXPECT_EQ(0, speaker->GetRepeatCount());
        }
    }
}

TEST_F(SpeakerPrompts, LanguageComesFromTheLocale) {
    options_.insert("PlayWelcometips");
    const struct {
        const char* locale;
        bool japanCustom;
        int language;
        const char* folder;
    } cases[] = {
        {"zh_tw", false, 1, "zh/"},       {"zh_tw", true, 2, "en/"},    {"ja_JP.UTF-8", false, 3, "jap/"},
        {"fr_FR", false, 2, "en/"},       {"12zh_CN", false, 1, "zh/"}, {"ZH_hk", false, 1, "zh/"},
        {"", false, 0, ""},               {nullptr, false, 0, ""},      {"zh", false, 2, "en/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale ? c.locale : "(null)");
        if (c.japanCustom) options_.insert("JapanCustom");
        std::unique_ptr<CSpeaker> speaker = Make();
        speaker->SetLocale(c.locale);
        options_.erase("JapanCustom");
        EXPECT_EQ(c.language, speaker->Language());
        EXPECT_EQ(std::to_string(c.language), ReadBoardFile("/etc/conf/localevalue.cfg"));
        // The next speaker (the next start) reads it back.
        std::unique_ptr<CSpeaker> next = Make();
        EXPECT_EQ(c.language, next->Language());
        EXPECT_EQ(std::string("/opt/pelux/../audio/tips_8k_16bit/") + c.folder + "wificonnected.wav",
                  Played([&] { next->PlayTips(4); }));
    }
    WriteBoardFile("/etc/conf/localevalue.cfg", "garbage");
    EXPECT_EQ(0, Make()->Language());
}

TEST_F(SpeakerPrompts, WelcomeRule) {
    const std::string welcome = "/opt/pelux/../audio/tips_8k_16bit/welcome.wav";
    const std::string file = "/etc/conf/welcome_disable.cfg";
    std::unique_ptr<CSpeaker> speaker = Make();

    // The setting off: no welcome, and the switchable form writes nothing.
    WriteBoardFile(file, "0");
    EXPECT_EQ("", Played([&] { speaker->PlayTips(1); }));
    EXPECT_FALSE(speaker->set_play_welcome_enable_flag(0));
    EXPECT_EQ("0", ReadBoardFile(file));

    options_.insert("PlayWelcometips");
    speaker = Make();
    const struct {
        int enable;
        const char* written;
    } flags[] = {{0, "1"}, {1, "0"}};
    for (const auto& f : flags) {
        SCOPED_TRACE(f.enable);
        EXPECT_TRUE(speaker->set_play_welcome_enable_flag(f.enable));
        EXPECT_EQ(f.written, ReadBoardFile(file));
        EXPECT_TRUE(Device::set_play_welcome_enable_flag(f.enable ^ 1));
        EXPECT_EQ(f.enable ? "1" : "0", ReadBoardFile(file)) << "the plain form";
    }

    // Silenced once: the first welcome is skipped and re-arms the next.
    WriteBoardFile(file, "1");
    LogTail log;
    EXPECT_EQ("", Played([&] { speaker->PlayTips(1); }));
    EXPECT_EQ("0", ReadBoardFile(file));
    EXPECT_EQ(welcome, Played([&] { speaker->PlayTipsRepeat(1, 1); }));
    EXPECT_TRUE(log.InOrder({"disable play welcome: 1", "disable play welcome: 0", "disable play welcome: 0"}));
    std::filesystem::remove(BoardFile(file));
    EXPECT_EQ(welcome, Played([&] { speaker->PlayTips(1); })) << "no file: it plays";
}

// ---- the amplifier ---------------------------------------------------------

TEST_F(SpeakerTest, AmplifierStaysOnForTheHangTime) {
    CSpeakerPower::Links links;
    links.amplifier = amplifier_.Link();
    links.fullDuplex = [] { return false; };
    auto power = std::make_unique<CSpeakerPower>(links);
    LogTail log;
    ASSERT_TRUE(power->Start());
    ASSERT_TRUE(Eventually([&] { return amplifier_.States().size() == 1; }));
    EXPECT_EQ((std::vector<bool>{false}), amplifier_.States()) << "off at the start";

    // Let go while off: on for the hang time, then off.
    const int64_t off = Board::Clock::MonotonicMs();
    power->TurnOff();
    ASSERT_TRUE(Eventually([&] { return amplifier_.States().size() == 2; }));
    EXPECT_TRUE(power->MicMuted());
    ASSERT_TRUE(PumpUntil([&] { return amplifier_.States().size() == 3; }));
    EXPECT_EQ((std::vector<bool>{false, true, false}), amplifier_.States());
    EXPECT_GE(amplifier_.TimeOf(2), off + 1000);
    EXPECT_FALSE(power->MicMuted());

    // Asked again inside the hang time: it stays on without switching.
    power->TurnOn();
    ASSERT_TRUE(Eventually([&] { return amplifier_.States().size() == 4; }));
    power->TurnOff();
    Board::Clock::Advance(500000);
    const int64_t again = Board::Clock::MonotonicMs();
    power->TurnOn();
    for (int i = 0; i < 30; ++i) {
        Board::Clock::Advance(100000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    power->TurnOff();
    ASSERT_TRUE(PumpUntil([&] { return amplifier_.States().size() == 5; }));
    EXPECT_EQ((std::vector<bool>{false, true, false, true, false}), amplifier_.States());
    EXPECT_GE(amplifier_.TimeOf(4), again + 3000 + 1000);

    // Stopped while asked for: switched off on the way out.
    power->TurnOn();
    ASSERT_TRUE(Eventually([&] { return amplifier_.States().size() == 6; }));
    ASSERT_TRUE(power->Stop());
    EXPECT_EQ((std::vector<bool>{false, true, false, true, false, true, false}), amplifier_.States());
    EXPECT_TRUE(log.InOrder({"__begin!", "power on and mute mic(1)", "power off and unmute mic(1)", "stop by signal!",
                             "detect mic mute, should to unmute it!", "detect speaker power on, should to shutdown it!",
                             "__end!"}));
}

}  // namespace
