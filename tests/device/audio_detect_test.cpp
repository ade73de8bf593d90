// Sound detection: sensitivity, muting on the monotonic clock, blocks of
// 1280 bytes, settings, sound and crying events, and the callback swapped
// while frames arrive.
#include "device/detect/AudioDetect.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device/face/FaceBoard.h"
#include "src/cg/board/clock.h"

namespace {

using Device::CAudioDetect;
using Device::IAudioDetect;

// Counts the triggers detection adds; everything else answers 0.
class TriggerBoard : public Device::IFaceBoard {
public:
    bool Start() override { return true; }
    bool Stop() override { return true; }
    int Switch(int) override { return 0; }
    int SetLedState(int) override { return 0; }
    int RequestQrcodeKey() override { return 0; }
    int LockLedState(int) override { return 0; }
    bool GetAdcValue(int32_t*) override { return false; }
    int SetLight(int) override { return 0; }
    int SetLightTimed(int) override { return 0; }
    int SetGuardLamp(int, int, int, int, int, int) override { return 0; }
    int IsGuardLampOn() override { return 0; }
    int SetDefenceAlarm(const Device::DefenceAlarmRecord&) override { return 0; }
    int AddDetectTrigger(int bits) override { return triggers.fetch_or(bits) | bits; }
    int GetBuzzerState() override { return 0; }
    int SetBuzzerState(int, int) override { return 0; }
    int SetNightChangeMode(int) override { return 0; }
    int SetDefenceAlarmSpeakValue(int) override { return 0; }
    int SetSleepMode(int) override { return 0; }
    int GetAlarmStatus(int, bool*) override { return 0; }
    int SetFullColorByBody(int) override { return 0; }
    std::atomic<int> triggers{0};
};

std::vector<uint8_t> Quiet(int bytes) { return std::vector<uint8_t>(static_cast<size_t>(bytes), 0); }

std::vector<uint8_t> Loud(int bytes) {
    std::vector<int16_t> samples(static_cast<size_t>(bytes / 2));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i % 2 ? 32767 : -32767);
    std::vector<uint8_t> out(static_cast<size_t>(bytes));
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

class AudioDetect : public ::testing::Test {
protected:
    CAudioDetect& Make(std::map<std::string, std::string> settings = {}, int crying = 0) {
        settings_ = std::move(settings);
        crying_ = crying;
        CAudioDetect::Links links;
        links.config = [this](const char*, const char* key, std::string* value) {
            auto it = settings_.find(key);
            if (it == settings_.end()) return false;
            *value = it->second;
            return true;
        };
        links.faceBoard = [this] { return &board_; };
        links.cryingResult = [this] { return crying_.load(); };
        detect_ = std::make_unique<CAudioDetect>(links);
        detect_->SetDetectCallback(IAudioDetect::Callback(
            [this](IAudioDetect::DetectType type, IAudioDetect::ActionType action, uint64_t time, int value) {
                events_.push_back({type, action, time, value});
            }));
        return *detect_;
    }
    void Feed(const std::vector<uint8_t>& frame) { detect_->OnAiFrame(0, frame.data(), static_cast<int>(frame.size())); }

    struct Event {
        int type, action;
        uint64_t time;
        int value;
    };
    Board::Clock::ManualScope clock_;
    TriggerBoard board_;
    std::map<std::string, std::string> settings_;
    std::atomic<int> crying_{0};
    std::unique_ptr<CAudioDetect> detect_;
    std::vector<Event> events_;
};

TEST_F(AudioDetect, SensitivityTable) {
    CAudioDetect& d = Make();
    EXPECT_EQ(d.GetSensitivity(), 40);
    const int rows[][2] = {{0, 1}, {-3, 1}, {79, 79}, {80, 70}, {85, 80}, {90, 85}, {95, 93}, {150, 99}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0]);
        EXPECT_TRUE(d.SetSensitivity(row[0]));
        EXPECT_EQ(d.GetSensitivity(), row[1]);
    }
    d.SetSensitivityReal(0);
    EXPECT_EQ(d.GetSensitivity(), 1);
    d.SetSensitivityReal(120);
    EXPECT_EQ(d.GetSensitivity(), 99);
}

TEST_F(AudioDetect, LoudBurstReportsOnceWithATrigger) {
    Make();
    ASSERT_TRUE(detect_->Start());
    Feed(Quiet(640));
    EXPECT_TRUE(events_.empty());  // half a block: no detection yet
    Feed(Loud(640));               // the block is full: quiet, then loud
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].type, IAudioDetect::kDetectSound);
    EXPECT_EQ(events_[0].action, 0);
    EXPECT_EQ(events_[0].value, 1);
    EXPECT_EQ(events_[0].time, static_cast<uint64_t>(Board::Clock::WallMs() / 1000 * 1000));
    EXPECT_EQ(board_.triggers.load(), 2);
    // The same loudness goes on: no new sound.
    Feed(Loud(1280));
    EXPECT_EQ(events_.size(), 1u);

    // Without a callback neither the event nor the trigger.
    board_.triggers = 0;
    detect_->ClearDetectCallback(IAudioDetect::Callback());
    Feed(Quiet(1280));
    Feed(Loud(1280));
    EXPECT_EQ(events_.size(), 1u);
    EXPECT_EQ(board_.triggers.load(), 0);
}

TEST_F(AudioDetect, MutedFramesAreDroppedWithoutFillingTheBlock) {
    Make();
    detect_->Start();
    detect_->DisableMoment(5000);
    Feed(Loud(640));
    Board::Clock::Advance(4999 * 1000);
    Feed(Loud(640));  // still muted: dropped
    Board::Clock::Advance(2 * 1000);
    // Had a muted frame stayed, this quiet one would complete a block
    // ending quiet, and the loud one after it would be half a block.
    Feed(Quiet(640));
    EXPECT_TRUE(events_.empty());
    Feed(Loud(640));
    EXPECT_EQ(events_.size(), 1u);
}

TEST_F(AudioDetect, SettingsAndCrying) {
    struct Row {
        const char* detec;  // null: unreadable
        const char* cry;
        int crying;
        std::vector<int> types;
    } rows[] = {
        {"Off", "On", 1, {}},                   // stopped also blocks the crying poll
        {nullptr, "On", 1, {1, 2, 2}},         // unreadable counts as on
        {"On", "Off", 1, {1}},
        {"On", "On", 0, {1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.detec ? row.detec : "-") + "/" + row.cry);
        std::map<std::string, std::string> settings = {{"CryDetect", row.cry}};
        if (row.detec) settings["DetecAudio"] = row.detec;
        events_.clear();
        Make(settings, row.crying);
        detect_->Start();
        Feed(Quiet(640));
        Feed(Loud(640));
        std::vector<int> types;
        for (const Event& e : events_) types.push_back(e.type);
        // Sound first (on the completed block), then the crying poll of
        // each frame.
        std::sort(types.begin(), types.end());
        EXPECT_EQ(types, row.types);
        detect_.reset();
    }
}

TEST(AudioDetectThreads, CallbackSwappedWhileFramesArrive) {
    CAudioDetect::Links links;
    links.cryingResult = [] { return 1; };
    links.config = [](const char*, const char* key, std::string* value) {
        *value = std::strcmp(key, "CryDetect") == 0 ? "On" : "On";
        return true;
    };
    CAudioDetect detect(links);
    detect.Start();
    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    std::thread capture([&] {
        const std::vector<uint8_t> quiet = Quiet(640), loud = Loud(640);
        for (int i = 0; i < 400; ++i) detect.OnAiFrame(0, (i % 4 < 2 ? quiet : loud).data(), 640);
        done = true;
    });
    while (!done) {
        detect.SetDetectCallback(IAudioDetect::Callback(
            [&calls](IAudioDetect::DetectType, IAudioDetect::ActionType, uint64_t, int) { ++calls; }));
        detect.ClearDetectCallback(IAudioDetect::Callback());
        detect.SetSensitivity(calls % 100);
        detect.DisableMoment(0);
    }
    capture.join();
    EXPECT_TRUE(detect.Stop());
}

}  // namespace
