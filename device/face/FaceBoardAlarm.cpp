// The face board's local deterrent: the defence alarm (speaker, buzzer and
// light for configured times, per command or on detections) and the guard
// lamp blinking on a thread of its own.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/face/FaceBoard.h"
#include "plt/psdk_board.h"
#include "plt/psdk_config.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"

namespace Device {
namespace {

constexpr int kAlarmPollMs = 100;
constexpr int kAlarmStepMs = 20;
constexpr int kAlarmStopAction = 88;
constexpr int kAlarmPromptSound = 15, kAlarmPromptWelcome = 16, kAlarmPromptMonitor = 17;
constexpr int kAlarmGuardFlashDuty = 160;
constexpr int kAlarmLoudVolume = 99;
constexpr const char* kAlarmSoundFile = "/tmp/alarm.wav";
constexpr const char* kAlarmConfigFile = "/etc/conf/config.cfg";

// Fields of the alarm record and of the guard-lamp record.
enum {
    kAlarmRecMode, kAlarmRecStatus, kAlarmRecTimeMode, kAlarmRecTrigger, kAlarmRecAction,
    kAlarmRecSpeaker, kAlarmRecLightMode, kAlarmRecLight, kAlarmRecBuzzer
};
enum {
    kAlarmLampOn, kAlarmLampBrightness, kAlarmLampFlashing, kAlarmLampFrequency, kAlarmLampDuty, kAlarmLampDuration
};

int64_t AlarmNowMs() { return Board::Clock::MonotonicMs(); }

bool AlarmWithLight(int action) { return action == 2 || action == 3 || action == 6 || action == 7 || action == 9; }

// The product's configuration marks a build whose welcome prompt stays off.
bool AlarmWelcomeBarred() {
    FILE* f = std::fopen(Board::Path(kAlarmConfigFile).c_str(), "rb");
    if (!f) return false;
    char head[301] = {};
    const size_t n = std::fread(head, 1, 300, f);
    std::fclose(f);
    return std::string(head, n).find("vor.edazor") != std::string::npos;
}

}  // namespace

void CFaceBoard::Sleep(int64_t ms) {
    if (m_links.sleepMs) {
        m_links.sleepMs(ms);
    } else {
        Board::Clock::SleepUs(ms * 1000);
    }
}

void CFaceBoard::GuardLampDuty(int duty) {
    if (m_links.guardLamp) m_links.guardLamp(duty);
}

DefenceAlarmRecord CFaceBoard::AlarmRecord() const {
    return {m_alarm[kAlarmRecMode].load(),    m_alarm[kAlarmRecStatus].load(),    m_alarm[kAlarmRecTimeMode].load(),
            m_alarm[kAlarmRecTrigger].load(), m_alarm[kAlarmRecAction].load(),    m_alarm[kAlarmRecSpeaker].load(),
            m_alarm[kAlarmRecLightMode].load(), m_alarm[kAlarmRecLight].load(), m_alarm[kAlarmRecBuzzer].load()};
}

int CFaceBoard::SetDefenceAlarm(const DefenceAlarmRecord& r) {
    if (!m_triggerCleared.exchange(true)) m_triggerMask = 0;
    const int values[9] = {r.mode,       r.status,    r.timeMode,  r.trigger,   r.action,
                           r.speakerTime, r.lightMode, r.lightTime, r.buzzerTime};
    for (int i = 0; i < 9; ++i) m_alarm[i] = values[i];
    ++m_alarmCommands;
    BASE_LOG(3,
             "defence alarm data: mode:%d, status:%d, timemode:%d, trigger:%d, action:%d, speaker_time:%d, "
             "light_mode:%d, light_time:%d, buzzer_time:%d \n",
             r.mode, r.status, r.timeMode, r.trigger, r.action, r.speakerTime, r.lightMode, r.lightTime,
             r.buzzerTime);
    if (r.action == kAlarmStopAction) DefenceAlarmStop(r.speakerTime ? true : r.buzzerTime != 0);
    return 1;
}

int CFaceBoard::AddDetectTrigger(int bits) { return m_triggerMask.fetch_or(bits) | bits; }

int CFaceBoard::SetDefenceAlarmSpeakValue(int volume) {
    if (!Option("DefenceAlarmVolume")) return 0;
    if (m_alarmIdle.load() && m_links.getVolume) {
        m_savedVolume = m_links.getVolume();
        BASE_LOG(3, "get Alarm m_talk_vol %d \n", m_savedVolume.load());
    }
    m_alarmVolume = volume;
    if (!m_alarmIdle.load() && m_links.setVolume) m_links.setVolume(volume);
    BASE_LOG(3, "set Alarm m_talk_vol %d  m_alarm_vol %d \n", m_savedVolume.load(), volume);
    return 0;
}

bool CFaceBoard::IsTimeModeActive(int timeMode) const {
    switch (timeMode) {
        case 1: return !m_night.load();
        case 2: return m_night.load();
        case 3: return true;
        default: return false;
    }
}

void CFaceBoard::AlarmThread() {
    if (!Option("DefenceAlarm") && !Option("RegionHack")) return;
    while (!m_alarmStop.load()) {
        AlarmPass();
        Sleep(kAlarmPollMs);
    }
}

void CFaceBoard::AlarmPass() {
    const DefenceAlarmRecord r = AlarmRecord();
    if (r.mode == 1) {
        int commands = m_alarmCommands.load();
        if (commands != m_lastRunCommand) {
            DefenceAlarmStart(r);
            m_lastRunCommand = m_alarmCommands.load();  // commands of the run are done with it
        } else if (m_alarmCommands.compare_exchange_strong(commands, 0)) {
            m_lastRunCommand = 0;
        }
    } else if (r.mode == 0 && r.status == 1) {
        if (!IsTimeModeActive(r.timeMode)) {
            m_alarmCommands = 0;
        } else if ((m_triggerMask.load() & r.trigger) != 0) {
            // The alarm takes the detections it answers; left set they would
            // sound it again and again.
            m_triggerMask.fetch_and(~r.trigger);
            DefenceAlarmStart(r);
        }
    }
}

void CFaceBoard::SilenceAlarm() {
    if (m_links.getVolume && m_links.setVolume && m_links.getVolume() == kAlarmLoudVolume) {
        m_links.setVolume(m_savedVolume.load());
    }
    if (m_links.speakerStop) m_links.speakerStop();
    SetBuzzerState(0, 0);
}

void CFaceBoard::DefenceAlarmStart(const DefenceAlarmRecord& first) {
    DefenceAlarmRecord r = first;
    BASE_LOG(3, "m_alarm_vol(%d),speakertime(%d),buzzertime(%d),lightmode(%d),action(%d).\n", m_alarmVolume.load(),
             r.speakerTime, r.buzzerTime, r.lightMode, r.action);
    // Monotonic time: the wall clock's step at boot must not end an alarm
    // early or hold it forever.
    int64_t start = AlarmNowMs();
    const int64_t lightStart = start;
    m_alarmIdle = false;
    bool sound = false;
    if (r.speakerTime || r.buzzerTime) {
        if (m_links.setVolume) m_links.setVolume(m_alarmVolume.load());
        sound = true;
    }
    const std::string limitText = m_links.configValue ? m_links.configValue("USERINFO", "DefenceAlarmLightMax") : "";
    const int64_t lightMaxMs = int64_t{std::atoi(limitText.c_str())} * 1000;
    int commands = m_alarmCommands.load();
    while (!m_alarmStop.load()) {
        // 1. A new command takes over; a new detection prolongs the alarm.
        if (m_alarmCommands.load() != commands) {
            commands = m_alarmCommands.load();
            r = AlarmRecord();
            start = AlarmNowMs();
        }
        if (r.mode == 0) {
            if (r.status != 1 || !IsTimeModeActive(r.timeMode)) break;
            if ((m_triggerMask.load() & r.trigger) != 0) {
                m_triggerMask.fetch_and(~r.trigger);
                start = AlarmNowMs();
            }
        }
        // 2. Sound once per start.
        if (sound && start != m_lastSoundStart) {
            m_lastSoundStart = start;
            DefenceAlarmSound(r.action, r.speakerTime, r.buzzerTime);
        }
        // 3. Light.
        if (m_changeMode.load() == 1 && m_night.load()) {
            if (psdk_board_get_white_light() != 1) {
                m_alarmLight = true;
                LightCallback(1, 1);
            }
        } else if (r.lightTime > 0) {
            if (lightMaxMs > 0 && AlarmNowMs() - lightStart > lightMaxMs) {
                BASE_LOG(3, "def_light_max  break %d\n", static_cast<int>(lightMaxMs / 1000));
                break;
            }
            if (AlarmNowMs() - start < int64_t{r.lightTime} * 1000) FlashOnce(r.action, r.lightMode);
        }
        // 4. Sound over.
        const int64_t elapsed = AlarmNowMs() - start;
        const bool playing = m_links.speakerPlaying && m_links.speakerPlaying();
        if (sound && elapsed >= int64_t{std::max(r.speakerTime, r.buzzerTime)} * 1000 && !playing) {
            SilenceAlarm();
            sound = false;
        }
        // 5. Everything over.
        const int longest = std::max({r.speakerTime, r.buzzerTime, r.lightTime});
        if (elapsed >= int64_t{longest} * 1000 && (!m_links.repeatCount || m_links.repeatCount() < 1)) {
            BASE_LOG(3, "alarmtime  break %d-%d\n", static_cast<int>(elapsed / 1000), longest);
            break;
        }
        Sleep(kAlarmStepMs);
    }
    if (m_links.clearRepeatCount) m_links.clearRepeatCount();
    if (Option("DefenceAlarmPlayOver")) {
        while (!m_alarmStop.load() && m_links.speakerPlaying && m_links.speakerPlaying()) Sleep(10);
    }
    if (sound) SilenceAlarm();
    DefenceAlarmStop(sound);
}

void CFaceBoard::DefenceAlarmSound(int action, int speakerTime, int buzzerTime) {
    const auto tips = [this](int prompt, int times) {
        if (m_links.playTips) m_links.playTips(prompt, times);
    };
    const bool replace = Option("SpeakerReplaceBuzzer") && g_psdk_device_caps->buzzer_power;
    const auto buzzer = [&] {
        if (replace) {
            tips(kAlarmPromptSound, buzzerTime);
        } else if (GetBuzzerState() <= 0) {
            SetBuzzerState(1, buzzerTime);
        }
    };
    bool wait = true;
    switch (action) {
        case 1:
            if (replace && !AlarmWelcomeBarred()) {
                tips(kAlarmPromptWelcome, 1);
            } else {
                tips(kAlarmPromptSound, speakerTime);
            }
            break;
        case 2:
            wait = false;
            break;
        case 3:
            if (Option("DM")) {
                tips(kAlarmPromptMonitor, speakerTime / 2);
                wait = false;
            } else {
                tips(kAlarmPromptSound, speakerTime);
            }
            break;
        case 4: case 6:
            buzzer();
            break;
        case 5: case 7:
            tips(kAlarmPromptSound, speakerTime);
            buzzer();
            break;
        case 8: case 9: {
            BASE_LOG(3, "rep %d\n", speakerTime);
            if (m_links.playFile) m_links.playFile(kAlarmSoundFile, speakerTime < 0 ? -speakerTime : 0, 1000);
            wait = false;
            break;
        }
        default:
            break;
    }
    if (wait) Sleep(1000);
}

void CFaceBoard::FlashOnce(int action, int lightMode) {
    if (!AlarmWithLight(action)) return;
    if (g_psdk_device_caps->white_light) {
        m_alarmLight = true;
        LightCallback(1, 1);
        if (lightMode) {
            Sleep(500);
            LightCallback(0, 1);
            Sleep(500);
        } else {
            Sleep(1000);
        }
    } else if (lightMode) {
        GuardLampDuty(kAlarmGuardFlashDuty);
        Sleep(2000);
        GuardLampDuty(0);
        Sleep(1000);
    } else {
        GuardLampDuty(kAlarmGuardFlashDuty);
        Sleep(1000);
    }
}

void CFaceBoard::DefenceAlarmStop(bool restore) {
    BASE_LOG(3, " [%d] \n", m_night.load());
    if (m_links.speakerStop) m_links.speakerStop();
    SetBuzzerState(0, 0);
    const bool stayLit = (m_changeMode.load() == 2 && m_stage.load() == kStageFullColor) ||
                         (m_changeMode.load() == 1 && m_night.load());
    if (g_psdk_device_caps->white_light) {
        // The hold the alarm's own light took ends with it; a hold the user
        // set stays.
        if (m_alarmLight.exchange(false)) m_whiteLightHold = false;
        if (!m_whiteLightHold.load()) psdk_board_set_white_light(stayLit ? 1 : 0);
    } else {
        GuardLampDuty(stayLit ? 1 : 0);
    }
    m_alarmIdle = true;
    if (restore && m_links.setVolume) m_links.setVolume(m_savedVolume.load());
}

int CFaceBoard::SetGuardLamp(int on, int brightness, int flashing, int frequency, int duty, int duration) {
    if (!g_psdk_device_caps->guard_lamp) return 0;
    BASE_LOG(3, "guard lamp data: v(%d), b(%d), f(%d), ff(%d), fu(%d), d(%d).\n", on, brightness, flashing, frequency,
             duty, duration);
    // A flashing lamp needs a frequency to divide its period by.
    if (on && flashing && frequency < 1) {
        BASE_LOG(3, "guard lamp frequency %d refused\n", frequency);
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_guardMutex);
    const int values[6] = {on, brightness, flashing, frequency, std::min(std::max(duty, 0), 100), duration};
    for (int i = 0; i < 6; ++i) m_guard[i] = values[i];
    if (on && m_guardStopped.load()) {
        m_guardThread.Join();
        m_guardStopped = false;
        if (!m_guardThread.Start(nullptr, 0, [this] { GuardLampProc(); })) {
            m_guardStopped = true;
            return 0;
        }
        return 1;
    }
    m_guardStopped = true;
    m_guardThread.Join();
    return 0;
}

int CFaceBoard::IsGuardLampOn() { return g_psdk_device_caps->guard_lamp ? m_guardRunning.load() : 0; }

void CFaceBoard::StopGuardLamp() {
    std::lock_guard<std::mutex> lock(m_guardMutex);
    m_guardStopped = true;
    m_guardThread.Join();
}

void CFaceBoard::GuardLampProc() {
    m_guardRunning = true;
    const int brightness = m_guard[kAlarmLampBrightness].load();
    int64_t onUs = 500000, offUs = 500000;
    if (m_guard[kAlarmLampFlashing].load()) {
        const int64_t period = 1000000 / m_guard[kAlarmLampFrequency].load();
        onUs = period * m_guard[kAlarmLampDuty].load() / 100;
        offUs = period - onUs;
    }
    int64_t remaining = int64_t{m_guard[kAlarmLampDuration].load()} * 1000000;
    bool lit = true;
    while (!m_guardStopped.load() && remaining > 0) {
        const int64_t phase = lit ? onUs : offUs;
        GuardLampDuty(lit ? brightness : 0);
        Sleep(phase / 1000);
        remaining -= phase;
        lit = !lit;
    }
    GuardLampDuty(0);
    // A lamp that ran its time out is stopped: the next "on" starts it again.
    m_guardStopped = true;
    m_guardRunning = false;
}

}  // namespace Device
