// The face board's day and night: the decision from the night mode and the
// region manager's light regions, and in the automatic full-colour modes
// the stages of the white light driven by activity at night.
#include <cstdlib>
#include <string>

#include "device/face/FaceBoard.h"
#include "plt/psdk_board.h"
#include "plt/psdk_config.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"

namespace Device {
namespace {

constexpr int64_t kDayNightCheckMs = 300;
constexpr int kDayNightPauseMs = 10000;
constexpr int kDayNightStagePauseMs = 5000;
constexpr int64_t kDayNightMotionHoldMs = 10000;
constexpr int64_t kDayNightPeopleHoldMs = 30000;
constexpr int64_t kDayNightFullColorAfterMs = 1500;
constexpr int64_t kDayNightFullColorMaxMs = 1800000;
constexpr int64_t kDayNightTemporaryMs = 6000;
constexpr int kDayNightJitterMaxMs = 2000;

enum { kDayNightForcedDay = 0, kDayNightForcedNight = 1, kDayNightAuto = 2 };

}  // namespace

void CFaceBoard::DayNight(int mode, int pauseMs) {
    if (m_links.dayNight) m_links.dayNight(mode, pauseMs);
}

void CFaceBoard::FullColor(int on) {
    if (m_links.fullColor) m_links.fullColor(on);
}

void CFaceBoard::ReadDayNightConfig() {
    if (Option("FullColorMix") && m_nightMode.load() == kDayNightAuto) SetNightChangeMode(2);
    const std::string def = m_links.configValue ? m_links.configValue("DEFAULTINFO", "DefaultFullColorNight") : "";
    if (def == "1" || def == "2" || def == "3") SetNightChangeMode(def[0] - '1');
    const std::string jitter = m_links.configValue ? m_links.configValue("USERINFO", "FullColorJitterTm") : "";
    const int ms = std::atoi(jitter.c_str());
    if (ms >= 1 && ms <= kDayNightJitterMaxMs) m_jitterMs = ms;
    if (Option("FullColorByBody")) m_fullColorByBody = true;
    m_thresholdSwitch = Option("AdcChangeOnLed") && g_psdk_config->adc_threshold_day_low_ex > 0 &&
                        g_psdk_config->adc_threshold_day_ex > 0;
}

int CFaceBoard::SetNightMode(int mode) {
    BASE_LOG(3, "night mode(%d)\n", mode);
    m_nightMode = mode;
    if (mode == kDayNightForcedDay || mode == kDayNightForcedNight) {
        ChangeDayNightMode(m_changeMode.load(), mode == kDayNightForcedNight, m_lowLight.load());
    }
    if (Option("PhotosensitiveLock")) {
        m_adc.ResetLockStatus();
        m_adc.SetLockEnable(true);
    }
    m_adc.Reset();
    m_adc.ResetLockStatus();
    return 1;
}

int CFaceBoard::SetNightChangeMode(int mode) {
    if (!Option("FullColorNight") || mode == m_changeMode.load()) return 1;
    m_changeMode = mode;
    BASE_LOG(3, "NightChangeMode mode %d \n", mode);
    if (Option("PhotosensitiveLock")) m_adc.SetLockEnable(true);
    m_adc.ResetLockStatus();
    if (mode == 0) {
        FullColor(0);
    } else if (mode == 3) {
        m_fullColorTrigger = true;
        FullColor(0);
    } else if (mode == 1 || mode == 2) {
        FullColor(1);
    }
    ChangeDayNightMode(mode, m_night.load(), m_lowLight.load());
    m_adc.Reset();
    return 1;
}

int CFaceBoard::SetFullColorByBody(int value) {
    m_fullColorByBody = value == 1;
    return 1;
}

int CFaceBoard::SetSleepMode(int on) {
    const int was = m_sleep.load();
    if (was == on) return 1;
    BASE_LOG(3, "m_sleep %d -> %d\n", was, on);
    m_sleep = on;
    if (on == 0) {
        m_adc.Reset();
        m_adc.SetLockEnable(true);
        m_adc.ResetLockStatus();
        return 1;
    }
    m_stage = kStageDay;
    m_adc.SetLockEnable(false);
    ChangeDayNightMode(m_changeMode.load(), false, false);
    DayNight(0, kDayNightPauseMs);
    m_whiteLightHold = false;
    psdk_board_set_white_light(0);
    m_stage = kStageDay;
    return 1;
}

int CFaceBoard::SetFastIRCut(int value) { return m_adc.SetFastIRCut(value); }

int CFaceBoard::LightCallback(int on, int hold) {
    if (hold) {
        m_whiteLightHold = on == 1;
        psdk_board_set_white_light(on);
    } else if (!m_whiteLightHold.load()) {
        psdk_board_set_white_light(on);
    }
    return 1;
}

int CFaceBoard::SwitchAdcThresholds(int on) {
    if (!m_thresholdSwitch.load()) return 1;
    std::lock_guard<std::mutex> lock(m_dayNightMutex);
    psdk_config& c = *g_psdk_config;
    if (!m_thresholdsSaved) {
        m_thresholdsSaved = true;
        m_savedDayLow = c.adc_threshold_day_low;
        m_savedDay = c.adc_threshold_day;
    }
    if (on) {
        c.adc_threshold_day_low = c.adc_threshold_day_low_ex;
        c.adc_threshold_day = c.adc_threshold_day_ex;
    } else {
        c.adc_threshold_day_low = m_savedDayLow;
        c.adc_threshold_day = m_savedDay;
    }
    return 1;
}

void CFaceBoard::ChangeDayNightMode(int changeMode, bool night, bool lowLight) {
    if (night) lowLight = false;
    BASE_LOG(3, "set to night change mode(%d), mode(%s/%s)!\n", changeMode, night ? "night" : "day",
             lowLight ? "lowlight" : "normal");
    std::lock_guard<std::mutex> lock(m_dayNightMutex);
    if (changeMode == m_lastChangeMode && night == m_night.load() && lowLight == m_lowLight.load()) return;
    m_lastChangeMode = changeMode;
    m_night = night;
    m_lowLight = lowLight;
    if (changeMode > 1) {
        BASE_LOG(3, "intelligence_night %d\n", night);
        m_fullColorTrigger = night;
    } else if (night) {
        DayNight(2, kDayNightPauseMs);
    } else {
        DayNight(lowLight ? 1 : 0, kDayNightPauseMs);
    }
}

void CFaceBoard::CheckPhotosensor(int64_t now) {
    const int nightMode = m_nightMode.load();
    if (nightMode == kDayNightForcedNight) return;
    if (now - m_lastPhotoCheck <= kDayNightCheckMs) return;
    int region = kRegionKeep;
    if (!m_adc.GetAdcRegionValue(&region)) return;
    m_lastPhotoCheck = now;
    const int changeMode = m_changeMode.load();
    const bool night = m_night.load(), low = m_lowLight.load();
    const auto lowLightDay = [&] {
        if (night || !low) ChangeDayNightMode(changeMode, false, true);
    };
    switch (region) {
        case kRegionNight:
            if (nightMode == kDayNightAuto) {
                if (!night) ChangeDayNightMode(changeMode, true, false);
            } else {
                lowLightDay();
            }
            break;
        case kRegionLowlight1:
            if (nightMode != kDayNightAuto || !night) lowLightDay();
            break;
        case kRegionLowlight2:
            lowLightDay();
            break;
        case kRegionDay:
            if (night || low) ChangeDayNightMode(changeMode, false, false);
            break;
        default:
            break;
    }
}

void CFaceBoard::ApplyStage(int stage) {
    m_adc.SetLockEnable(stage != kStageFullColor);
    FullColor(stage == kStageFullColor || stage == kStageDay ? 1 : 0);
    DayNight(stage == kStageDay ? 0 : 2, kDayNightStagePauseMs);
}

void CFaceBoard::IntelligenceNight(int64_t now) {
    const int changeMode = m_changeMode.load();
    if (changeMode == 0 || changeMode == 1) {
        if (!m_detectReset) {
            m_detectReset = true;
            m_rawDetect = m_acceptedDetect = -1;
            m_detectChange = -1;
        }
        m_stage = kStageDay;
        return;
    }
    m_detectReset = false;
    const int start = m_stage.load();
    int stage = start;
    const auto go = [&](int next) {
        if (next == stage) return;
        stage = next;
        m_stage = next;
        ApplyStage(next);
    };
    const bool byBody = m_fullColorByBody.load();
    const int raw = byBody ? (m_links.hasPeople && m_links.hasPeople() ? 1 : 0)
                           : (m_links.motionStatus ? m_links.motionStatus() : 0);
    const int64_t holdMs = byBody ? kDayNightPeopleHoldMs : kDayNightMotionHoldMs;
    if (raw != m_rawDetect || m_detectChange < 0) {
        m_detectChange = now;
        m_rawDetect = raw;
    }
    int value = raw;
    const int jitter = m_jitterMs.load();
    if (jitter > 0) {
        if (raw != m_acceptedDetect && (m_acceptedDetect < 0 || now - m_detectChange >= jitter)) {
            BASE_LOG(3, "lastmd(%d),jitter_new motion(%d).\n", m_acceptedDetect, raw);
            m_acceptedDetect = raw;
        }
        value = m_acceptedDetect;
    }
    const bool active = value > 0;
    const int64_t since = now - m_detectChange;
    if (m_fullColorTrigger.load()) {
        if (!active && (stage == kStageDay || (stage == kStageFullColor && since > holdMs))) {
            BASE_LOG(3, "change to whiteblack in night [%d -> 1]\n", stage);
            go(kStageBlackWhite);
        } else if (active && since > kDayNightFullColorAfterMs && stage != kStageFullColor) {
            m_fullColorAt = now;
            BASE_LOG(3, "change to fullcolor in night [%d -> 2].\n", stage);
            go(kStageFullColor);
        }
    } else if (changeMode != 3) {
        if (stage == kStageFullColor) {
            if ((!active && since > holdMs) || now - m_fullColorAt > kDayNightFullColorMaxMs) {
                m_temporaryAt = now;
                BASE_LOG(3, "change to tmp stage whiteblack [2 -> 3],md(%d),.\n", value);
                go(kStageTemporary);
            }
        } else if (stage == kStageTemporary) {
            if (now - m_temporaryAt > kDayNightTemporaryMs) {
                BASE_LOG(3, "change to daymode [3 -> 0].\n");
                go(kStageDay);
            }
        } else if (stage == kStageBlackWhite) {
            BASE_LOG(3, "change to daymode [1 -> 0].\n");
            go(kStageDay);
        }
    }
    // Another thread changed the stage meanwhile: the pass's own view wins.
    if (m_stage.load() != stage) {
        m_stage = start;
        ApplyStage(start);
    }
}

}  // namespace Device
