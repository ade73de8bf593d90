// The face board: status LEDs and their blink patterns, the reset and call
// keys, white light, buzzer, speaker amplifier switch, alarm input and the
// hardware watchdog's keep-alive, polled by the loop thread "Faceboard"
// every 100 ms. The day/night, full-colour, defence-alarm and guard-lamp
// operations belong to the same interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "device/AdcRegionMgr/AdcRegionMgr.h"
#include "src/base/src/LoopThread.h"
#include "src/cg/unix/cg_owned_thread.h"
#include "src/common/src/KeyLampHelper.h"

namespace Device {

// What SetDefenceAlarm takes: mode, status, time mode, trigger, action,
// speaker time, light mode, light time, buzzer time.
struct DefenceAlarmRecord {
    int32_t mode, status, timeMode, trigger, action, speakerTime, lightMode, lightTime, buzzerTime;
};

class IFaceBoard {
public:
    static IFaceBoard* Instance();
    virtual ~IFaceBoard() = default;

    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    // LEDs on with the current pattern (1) or all off (0); 0 while locked.
    virtual int Switch(int on) = 0;
    // Picks the LED pattern of a state; 0 for states without one or locked.
    virtual int SetLedState(int state) = 0;
    // The QR-code key action on the loop's next pass.
    virtual int RequestQrcodeKey() = 0;
    virtual int LockLedState(int flag) = 0;
    // The photosensor ADC value; true when it is 0 or more.
    virtual bool GetAdcValue(int32_t* value) = 0;
    virtual int Reserved1() { return 0; }
    virtual int Reserved2() { return 0; }
    virtual int Reserved3() { return 0; }
    // White light on (1) or off, held against the timers.
    virtual int SetLight(int value) = 0;
    // White light for a number of seconds; below 1 off.
    virtual int SetLightTimed(int seconds) = 0;
    virtual int Reserved4() { return 0; }
    virtual int SetGuardLamp(int on, int brightness, int flashing, int frequency, int duty,
                             int duration) = 0;
    virtual int IsGuardLampOn() = 0;
    virtual int SetDefenceAlarm(const DefenceAlarmRecord& record) = 0;
    // ORs detection bits (1 motion, 2 sound) into the trigger mask.
    virtual int AddDetectTrigger(int bits) = 0;
    virtual int GetBuzzerState() = 0;
    virtual int SetBuzzerState(int on, int seconds) = 0;
    virtual int SetNightChangeMode(int mode) = 0;
    virtual int SetDefenceAlarmSpeakValue(int volume) = 0;
    virtual int SetSleepMode(int on) = 0;
    // Type 1: a defence alarm sounds; type 2: the speaker plays. 0 for a
    // null output or another type, else 1.
    virtual int GetAlarmStatus(int type, bool* out) = 0;
    virtual int SetFullColorByBody(int value) = 0;
    virtual int Reserved5() { return 0; }
};

class CFaceBoard : public IFaceBoard, public Base::CLoopThread {
public:
    // What the board asks of the rest of the device; Instance() fills them
    // with the device box, video manager, notice bus and speaker.
    struct Links {
        std::function<std::string()> rebootType;
        std::function<bool(const char* section, const char* key)> optionOn;
        std::function<void()> raiseAlarmInput;
        std::function<void()> startVideo;
        // On-device setup: skip the next attempt's start prompt, stop the
        // attempt, start one.
        std::function<void()> skipSetupPrompt;
        std::function<void()> stopSetup;
        std::function<void()> startSetup;
        std::function<void(const char* name, const void* data, int size)> notify;
        std::function<bool()> speakerPlaying;
        // A configuration value ("" when absent).
        std::function<std::string(const char* section, const char* key)> configValue;
        // The video manager's day/night switch (0 day, 1 low-light colour,
        // 2 night) and full-colour night; both get the light callback.
        std::function<void(int mode, int pauseMs)> dayNight;
        std::function<void(int on)> fullColor;
        // Activity at night: motion status and people seen.
        std::function<int()> motionStatus;
        std::function<bool()> hasPeople;
        // The speaker: prompts by number, a sound file, stop, repeat count.
        std::function<void(int prompt, int times)> playTips;
        std::function<void(const char* path, int repeat, int intervalMs)> playFile;
        std::function<void()> speakerStop;
        std::function<int()> repeatCount;
        std::function<void()> clearRepeatCount;
        // The speaker volume of the audio encoder.
        std::function<int()> getVolume;
        std::function<void(int volume)> setVolume;
        // The guard lamp's PWM duty.
        std::function<void(int duty)> guardLamp;
        // Sleeps of the alarm and guard-lamp threads (tests step the manual clock).
        std::function<void(int64_t ms)> sleepMs;
        // What the day/night region managers share (the product's when null).
        AdcRegionMgr::Shared* adcShared = nullptr;
    };

    // Full-colour stages.
    enum Stage { kStageDay = 0, kStageBlackWhite = 1, kStageFullColor = 2, kStageTemporary = 3 };

    static CFaceBoard* Instance();
    explicit CFaceBoard(Links links);
    ~CFaceBoard() override;

    bool Start() override;
    bool Stop() override;
    int Switch(int on) override;
    int SetLedState(int state) override;
    int RequestQrcodeKey() override;
    int LockLedState(int flag) override;
    bool GetAdcValue(int32_t* value) override;
    int SetLight(int value) override;
    int SetLightTimed(int seconds) override;
    int SetGuardLamp(int on, int brightness, int flashing, int frequency, int duty,
                     int duration) override;
    int IsGuardLampOn() override;
    int SetDefenceAlarm(const DefenceAlarmRecord& record) override;
    int AddDetectTrigger(int bits) override;
    int GetBuzzerState() override { return m_buzzerTime.load(); }
    int SetBuzzerState(int on, int seconds) override;
    int SetNightChangeMode(int mode) override;
    int SetDefenceAlarmSpeakValue(int volume) override;
    int SetSleepMode(int on) override;
    int GetAlarmStatus(int type, bool* out) override;
    int SetFullColorByBody(int value) override;

    int SwitchAudioCircuit(int on);
    void HoldLeds(bool flag) { m_holdLeds.store(flag); }
    // Ends the QR key's actions until the next Start: one in progress
    // finishes first, later requests and presses start nothing. The device
    // box holds them before it stops what they would start again.
    void HoldQrcodeKey();
    int SetFastIRCut(int value);
    int SetNightMode(int mode);
    // What the video manager switches the white light with.
    int LightCallback(int on, int hold);
    int SwitchAdcThresholds(int on);
    int GetStage() const { return m_stage.load(); }
    bool IsNight() const { return m_night.load(); }
    bool IsLowLight() const { return m_lowLight.load(); }
    AdcRegionMgr& RegionManager() { return m_adc; }
    // Hands a pattern to the blinker at once, whatever the switch or lock.
    int SetLampPattern(const Utils::LampPattern& pattern);
    void CheckLightTimer();
    int GetLedState() const { return m_ledState.load(); }
    bool LedStateLocked() const { return m_ledLock.load(); }

    // One poll of the defence-alarm thread (it polls every 100 ms).
    void AlarmPass();
    // The alarm's run: sound, light and their times, until they are over.
    void DefenceAlarmStart(const DefenceAlarmRecord& record);
    void DefenceAlarmStop(bool restore);
    bool HasDetectTrigger(int bits) const { return (m_triggerMask.load() & bits) != 0; }
    bool IsTimeModeActive(int timeMode) const;
    int GetDetectTrigger() const { return m_triggerMask.load(); }

    // Start without the loop thread, and one pass of the loop as the
    // thread makes it every 100 ms: for tests that step the clock.
    bool StartParts();
    void StopParts();
    void Pass();

protected:
    void ThreadProc() override;

private:
    void CheckResetKey(int64_t now);
    void CheckCallKey(int64_t now);
    // What a short press or a held key without factory restore does.
    void ResetKeyActions();
    void QrcodeKeyAction();
    void ShortKeyAction();
    void ShowPattern(const Utils::LampPattern& pattern);
    void ReadDayNightConfig();
    void ChangeDayNightMode(int changeMode, bool night, bool lowLight);
    void CheckPhotosensor(int64_t now);
    void IntelligenceNight(int64_t now);
    void ApplyStage(int stage);
    void DayNight(int mode, int pauseMs);
    void FullColor(int on);
    DefenceAlarmRecord AlarmRecord() const;
    void DefenceAlarmSound(int action, int speakerTime, int buzzerTime);
    void FlashOnce(int action, int lightMode);
    void SilenceAlarm();
    void AlarmThread();
    void GuardLampProc();
    void StopGuardLamp();
    void StopAlarmThread();
    void Sleep(int64_t ms);
    void GuardLampDuty(int duty);
    bool Option(const char* key) const { return m_links.optionOn && m_links.optionOn("USERINFO", key); }

    Links m_links;
    std::atomic<int> m_ledSwitch{1};
    std::atomic<bool> m_ledLock{false};
    std::mutex m_lampMutex;  // the current pattern and the blinker
    Utils::LampPattern m_pattern;
    Utils::CLampHelper m_lamp;
    Utils::CKeyHelper m_key{2000};
    std::atomic<int> m_ledState{0};
    std::atomic<int> m_buzzerTime{0};
    std::atomic<bool> m_holdLeds{false};
    std::atomic<int> m_qrcodeRequest{0};
    std::mutex m_qrcodeMutex;  // one QR-key action at a time, or the hold
    bool m_qrcodeHeld = false;
    std::atomic<int> m_triggerMask{0};
    std::atomic<int> m_watchdogTimeout{0};
    std::atomic<int64_t> m_lightOffDeadline{0};
    std::atomic<bool> m_whiteLightHold{false};
    std::atomic<int> m_sleep{0};
    // Day and night.
    AdcRegionMgr m_adc;
    std::mutex m_dayNightMutex;  // one decision at a time
    std::atomic<int> m_nightMode{0};
    std::atomic<bool> m_night{false};
    std::atomic<bool> m_lowLight{false};
    std::atomic<int> m_changeMode{0};
    int m_lastChangeMode = 0;
    std::atomic<bool> m_fullColorTrigger{false};
    std::atomic<int> m_jitterMs{0};
    std::atomic<bool> m_fullColorByBody{false};
    std::atomic<int> m_stage{kStageDay};
    std::atomic<bool> m_thresholdSwitch{false};
    bool m_thresholdsSaved = false;
    int m_savedDayLow = 0, m_savedDay = 0;
    // Loop-thread state.
    int64_t m_buzzerStartS = -1;  // monotonic seconds; -1 while not timing
    uint8_t m_alarmHistory = 0;
    struct KeyCheck {
        bool first = true;
        bool longPress = false, shortPress = false, qrcode = false, supported = false;
        int64_t holdMs = 2000;
        int64_t lastChange = 0;
        int lastLevel = 0;
    } m_reset, m_call;
    // Defence alarm.
    std::atomic<int> m_alarm[9] = {};  // the record, field by field
    std::atomic<int> m_alarmCommands{0};
    std::atomic<bool> m_alarmIdle{true};
    std::atomic<bool> m_alarmStop{false};
    std::atomic<bool> m_triggerCleared{false};
    std::atomic<bool> m_alarmLight{false};  // the alarm holds the white light
    std::atomic<int> m_savedVolume{0}, m_alarmVolume{0};
    int m_lastRunCommand = 0;
    int64_t m_lastSoundStart = -1;
    CgOwnedThread m_alarmThread;
    // Guard lamp.
    std::mutex m_guardMutex;
    CgOwnedThread m_guardThread;
    std::atomic<bool> m_guardStopped{true};
    std::atomic<bool> m_guardRunning{false};
    std::atomic<int> m_guard[6] = {};  // on, brightness, flashing, frequency, duty, duration
    int64_t m_lastPhotoCheck = 0;
    bool m_detectReset = false;
    int m_rawDetect = -1, m_acceptedDetect = -1;
    int64_t m_detectChange = -1;  // -1: none yet
    int64_t m_fullColorAt = 0, m_temporaryAt = 0;
};

}  // namespace Device
