#include "device/face/FaceBoard.h"

#include <utility>

#include "plt/psdk_board.h"
#include "plt/psdk_buzzer.h"
#include "plt/psdk_config.h"
#include "plt/psdk_watchdog.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "bases/bus/Notices.h"

namespace Device {
namespace {

constexpr int kFaceBoardPassMs = 100;
constexpr int kFaceBoardWatchdogS = 5;
constexpr int64_t kFaceBoardLongPressMs = 5000;
constexpr int64_t kFaceBoardHoldMs = 2000;
constexpr int64_t kFaceBoardShortMinMs = 101;
constexpr int64_t kFaceBoardShortMaxMs = 2999;
constexpr int64_t kFaceBoardCallMinMs = 100;

using Utils::LampPattern;
constexpr LampPattern kFaceBoardGreenSteady = {0, 0, 0, 0, 500, 0, 0, 0, 0};
constexpr LampPattern kFaceBoardRedSteady = {0, 500, 0, 0, 0, 0, 0, 0, 0};
constexpr LampPattern kFaceBoardRedBlink = {0, 500, 500, 0, 0, 0, 0, 0, 0};
constexpr LampPattern kFaceBoardGreenBlink = {0, 0, 0, 0, 500, 500, 0, 0, 0};
constexpr LampPattern kFaceBoardGreenFastBlink = {0, 0, 0, 0, 125, 125, 0, 0, 0};
constexpr LampPattern kFaceBoardAllOff = {0, 0, 500, 0, 0, 500, 0, 0, 500};

int64_t FaceBoardNowMs() { return Board::Clock::MonotonicMs(); }

}  // namespace

CFaceBoard::CFaceBoard(Links links)
    : Base::CLoopThread("Faceboard"),
      m_links(std::move(links)),
      m_pattern(kFaceBoardGreenSteady),
      m_adc([this](const char* key) { return Option(key); }, m_links.adcShared) {
    m_lamp.SetPattern(kFaceBoardGreenSteady);
    m_savedVolume = g_psdk_config->audio_volume_out;
    m_alarmVolume = g_psdk_config->audio_volume_out;
}

CFaceBoard::~CFaceBoard() {
    StopThread();
    StopAlarmThread();
    StopGuardLamp();
}

void CFaceBoard::StopAlarmThread() {
    m_alarmStop = true;
    m_alarmThread.Join();
}

bool CFaceBoard::StartParts() {
    // 1. A watchdog or ordered restart keeps the IR-cut filter where it is.
    const std::string rebootType = m_links.rebootType ? m_links.rebootType() : std::string();
    if (rebootType == "watchdog" || rebootType == "reboot") psdk_board_set_warm_boot(1);
    // 2. Pins, then the buzzer.
    psdk_board_start();
    psdk_buzzer_open();
    // 3. The amplifier stays off until the speaker asks for it.
    BASE_LOG(3, "turn %s audio circuit!\n", "off");
    if (g_psdk_device_caps->speaker_power) psdk_board_set_speaker_power(0);
    // 4. The hardware watchdog.
    if (m_links.optionOn && m_links.optionOn("USERINFO", "HardWatchDog")) {
        m_watchdogTimeout.store(kFaceBoardWatchdogS);
        psdk_watch_dog_start();
        psdk_watch_dog_set_timeout(kFaceBoardWatchdogS);
        int timeout = kFaceBoardWatchdogS;
        psdk_watch_dog_get_timeout(&timeout);
        m_watchdogTimeout.store(timeout);
        BASE_LOG(3, "psdk_watch_dog_get_timeout %ds\n", timeout);
    }
    // 5. The defence-alarm thread starts with the loop (Start).
    // 6. Region manager; 7. day/night configuration.
    m_adc.Start();
    ReadDayNightConfig();
    return true;
}

bool CFaceBoard::Start() {
    {
        std::lock_guard<std::mutex> lock(m_qrcodeMutex);
        m_qrcodeHeld = false;
    }
    StartParts();
    m_alarmStop = false;
    // Unnamed, as the guard lamp's: both keep their creator's name.
    if (!m_alarmThread.Joinable()) m_alarmThread.Start(nullptr, 0, [this] { AlarmThread(); });
    // 8. The loop.
    return StartThread();
}

void CFaceBoard::StopParts() {
    m_adc.Stop();
    psdk_buzzer_close();
    psdk_board_stop();
    if (m_watchdogTimeout.exchange(0) > 0) psdk_watch_dog_stop();
}

bool CFaceBoard::Stop() {
    BASE_LOG(2, "tracepoint\n");
    const bool stopped = StopThread();
    StopAlarmThread();
    StopParts();
    StopGuardLamp();
    return stopped;
}

void CFaceBoard::ThreadProc() {
    BASE_LOG(2, "__begin!\n");
    for (;;) {
        Pass();
        if (WaitSignal(kFaceBoardPassMs) < 0) break;
    }
    BASE_LOG(2, "__end!\n");
}

void CFaceBoard::Pass() {
    // 1. Watchdog.
    if (m_watchdogTimeout.load() > 0) {
        const int rc = psdk_watch_keepalive();
        if (rc != 0) BASE_LOG(8, "psdk_watch_keepalive err %d\n", rc);
    }
    // 2. QR-code key request.
    if (m_qrcodeRequest.exchange(0) == 1) QrcodeKeyAction();
    // 3. Keys.
    const int64_t now = FaceBoardNowMs();
    CheckResetKey(now);
    CheckCallKey(now);
    // 4. Buzzer timing in whole seconds of the monotonic clock: a wall-clock
    // step at boot can neither hold it on nor cut it short.
    const int buzzerTime = m_buzzerTime.load();
    if (buzzerTime > 0) {
        const int64_t nowS = now / 1000;
        if (m_buzzerStartS < 0) {
            m_buzzerStartS = nowS;
            BASE_LOG(3, "m_buzzer_time = %d!\n", buzzerTime);
        } else if (nowS - m_buzzerStartS >= buzzerTime) {
            m_buzzerTime.store(0);
            m_buzzerStartS = -1;
            BASE_LOG(3, "psdk_buzzer_off!\n");
            psdk_buzzer_off();
        }
    } else {
        m_buzzerStartS = -1;
    }
    // 5. Held LEDs: the factory test drives them.
    if (m_holdLeds.load()) return;
    // 6. LEDs.
    int red = 0, green = 0, blue = 0;
    {
        std::lock_guard<std::mutex> lock(m_lampMutex);
        m_lamp.GetColor(static_cast<uint64_t>(now), &red, &green, &blue);
    }
    psdk_board_set_led(red, green, blue);
    // 7. Asleep: nothing more.
    if (m_sleep.load() != 0) return;
    // 8. Alarm input: raised once it was active and is no longer.
    m_alarmHistory = static_cast<uint8_t>((m_alarmHistory << 1) | (psdk_board_get_alarm() == 1 ? 1 : 0));
    if (m_alarmHistory != 0 && (m_alarmHistory & 1) == 0) {
        if (m_links.raiseAlarmInput) m_links.raiseAlarmInput();
        m_alarmHistory = 0;
    }
    // 9. Photosensor and full-colour night.
    CheckPhotosensor(now);
    IntelligenceNight(FaceBoardNowMs());
    // 10. Light timer.
    CheckLightTimer();
}

void CFaceBoard::CheckLightTimer() {
    if (!g_psdk_device_caps->white_light) return;
    const int64_t deadline = m_lightOffDeadline.load();
    if (deadline == 0 || FaceBoardNowMs() < deadline) return;
    m_lightOffDeadline.store(0);
    if (!m_whiteLightHold.load()) psdk_board_set_white_light(0);
}

void CFaceBoard::CheckResetKey(int64_t now) {
    KeyCheck& k = m_reset;
    if (k.first) {
        k.first = false;
        const auto on = [this](const char* key) { return m_links.optionOn && m_links.optionOn("USERINFO", key); };
        k.longPress = on("LongPressFacRestore");
        k.shortPress = on("ShortPress");
        k.qrcode = on("QrcodeAutoRegister") && !on("UnQrcodekey");
        k.holdMs = k.longPress ? kFaceBoardLongPressMs : kFaceBoardHoldMs;
        BASE_LOG(3, "s_long_press_for_fac_restore(%d),s_support_short_press(%d),s_support_qrcode(%d).\n",
                 k.longPress, k.shortPress, k.qrcode);
        k.lastChange = now;
        return;
    }
    const int level = psdk_board_get_reset_key();
    if (level != k.lastLevel) {
        const int64_t held = now - k.lastChange;
        if (k.longPress && level == 0 && held >= kFaceBoardShortMinMs && held <= kFaceBoardShortMaxMs) {
            ResetKeyActions();
        }
        k.lastChange = now;
        k.lastLevel = level;
    } else if (level == 1 && now - k.lastChange > k.holdMs) {
        k.lastChange = now;  // a held key repeats every hold time
        if (k.longPress) {
            BASE_LOG(3, "restore factory.\n");
            if (m_links.notify) m_links.notify(Manager::Notice::OnFactoryRestore, nullptr, 0);
        } else {
            ResetKeyActions();
        }
    }
}

void CFaceBoard::ResetKeyActions() {
    if (m_reset.qrcode) {
        BASE_LOG(3, "qrcode.\n");
        QrcodeKeyAction();
    }
    if (m_reset.shortPress) {
        BASE_LOG(3, "shortkey.\n");
        ShortKeyAction();
    }
}

void CFaceBoard::CheckCallKey(int64_t now) {
    KeyCheck& k = m_call;
    if (k.first) {
        k.first = false;
        k.supported = m_links.optionOn && m_links.optionOn("USERINFO", "CallKey");
        BASE_LOG(3, "s_support_callkey(%d).\n", k.supported);
        k.lastChange = now;
        return;
    }
    if (!k.supported) return;
    const int level = psdk_board_get_call_key();
    if (level == k.lastLevel) return;
    if (level == 0 && now - k.lastChange > kFaceBoardCallMinMs) {
        BASE_LOG(3, "shortkey.\n");
        ShortKeyAction();
    }
    k.lastChange = now;
    k.lastLevel = level;
}

void CFaceBoard::HoldQrcodeKey() {
    std::lock_guard<std::mutex> lock(m_qrcodeMutex);
    m_qrcodeHeld = true;
}

void CFaceBoard::QrcodeKeyAction() {
    std::lock_guard<std::mutex> lock(m_qrcodeMutex);
    if (m_qrcodeHeld) {
        BASE_LOG(3, "qrcode press while stopping: ignored\n");
        return;
    }
    BASE_LOG(3, "qrcode press!\n");
    if (m_links.skipSetupPrompt) m_links.skipSetupPrompt();
    if (m_links.stopSetup) m_links.stopSetup();
    if (m_links.startVideo) m_links.startVideo();
    if (m_links.startSetup) m_links.startSetup();
}

void CFaceBoard::ShortKeyAction() {
    BASE_LOG(3, "short press!\n");
    if (m_links.notify) {
        m_links.notify(Manager::Notice::QrcodeReset, Manager::Notice::ShortKeyText,
                       Manager::Notice::kShortKeySize);
    }
}

void CFaceBoard::ShowPattern(const LampPattern& pattern) {
    std::lock_guard<std::mutex> lock(m_lampMutex);
    m_lamp.SetPattern(pattern);
}

int CFaceBoard::SetLedState(int state) {
    m_ledState.store(state);
    BASE_LOG(3, "LED state %d\n", state);
    if (m_ledLock.load()) {
        BASE_LOG(3, "disabled to chage led state!\n");
        return 0;
    }
    const bool single = g_psdk_device_caps->single_green_light != 0;
    LampPattern pattern;
    switch (state) {
        case 0: case 4: case 7:
            pattern = single ? kFaceBoardGreenFastBlink : kFaceBoardRedSteady;
            break;
        case 3: case 6: case 8: case 10: case 11:
            pattern = kFaceBoardGreenBlink;
            break;
        case 5: case 9:
            pattern = kFaceBoardGreenSteady;
            break;
        case 12:
            pattern = single ? kFaceBoardGreenFastBlink : kFaceBoardRedBlink;
            break;
        default:
            return 0;
    }
    std::lock_guard<std::mutex> lock(m_lampMutex);
    m_pattern = pattern;
    if (m_ledSwitch.load() == 1) m_lamp.SetPattern(pattern);
    return 1;
}

int CFaceBoard::Switch(int on) {
    BASE_LOG(3, "on(%d) >>>\n", on);
    if (m_ledLock.load()) {
        BASE_LOG(3, "disabled to chage led state!\n");
        return 0;
    }
    if (m_ledSwitch.exchange(on) != on) {
        std::lock_guard<std::mutex> lock(m_lampMutex);
        m_lamp.SetPattern(on ? m_pattern : kFaceBoardAllOff);
    }
    return 1;
}

int CFaceBoard::RequestQrcodeKey() {
    m_qrcodeRequest.store(1);
    return 1;
}

int CFaceBoard::LockLedState(int flag) {
    m_ledLock.store(flag != 0);
    return 1;
}

bool CFaceBoard::GetAdcValue(int32_t* value) {
    const int adc = psdk_board_get_adc();
    if (value) *value = adc;
    return adc >= 0;
}

int CFaceBoard::SetLight(int value) {
    BASE_LOG(3, "value is %d\n", value);
    m_whiteLightHold.store(value == 1);
    psdk_board_set_white_light(value & 0xFF);
    return 1;
}

int CFaceBoard::SetLightTimed(int seconds) {
    if (!g_psdk_device_caps->white_light) return 1;
    if (seconds < 1) {
        m_lightOffDeadline.store(0);
        if (!m_whiteLightHold.load()) psdk_board_set_white_light(0);
        return 1;
    }
    m_lightOffDeadline.store(FaceBoardNowMs() + int64_t{seconds} * 1000);
    if (!m_whiteLightHold.load()) psdk_board_set_white_light(1);
    return 1;
}

int CFaceBoard::SetBuzzerState(int on, int seconds) {
    BASE_LOG(3, "SetBuzzerState(%d)\n", on);
    if (on) {
        psdk_buzzer_on();
        m_buzzerTime.store(seconds);
    } else {
        psdk_buzzer_off();
        m_buzzerTime.store(0);
    }
    return 1;
}

int CFaceBoard::GetAlarmStatus(int type, bool* out) {
    if (!out) return 0;
    if (type == 1) {
        *out = !m_alarmIdle.load();
        return 1;
    }
    if (type == 2) {
        *out = m_links.speakerPlaying && m_links.speakerPlaying();
        return 1;
    }
    return 0;
}

int CFaceBoard::SwitchAudioCircuit(int on) {
    BASE_LOG(3, "turn %s audio circuit!\n", on ? "on" : "off");
    if (g_psdk_device_caps->speaker_power) psdk_board_set_speaker_power(on);
    return 1;
}

int CFaceBoard::SetLampPattern(const LampPattern& pattern) {
    ShowPattern(pattern);
    return 1;
}

}  // namespace Device
