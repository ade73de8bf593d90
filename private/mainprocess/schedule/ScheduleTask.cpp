#include "private/mainprocess/schedule/ScheduleTask.h"

#include <time.h>

#include <cstdio>
#include <cstring>

#include "bases/common/sdk_log.h"
#include "bases/httpc/include/Httpc.h"
#include "src/cg/board/clock.h"

namespace {

using Internal::Json::Value;

constexpr int64_t kScheduleDay = 86400;
// Times further out than this are clamped: beyond any real schedule, and
// far enough from the int64 edge that window arithmetic cannot overflow.
constexpr int64_t kScheduleTimeLimit = int64_t{1} << 40;

int64_t ScheduleClamp(int64_t t) {
    if (t > kScheduleTimeLimit) return kScheduleTimeLimit;
    if (t < -kScheduleTimeLimit) return -kScheduleTimeLimit;
    return t;
}

int64_t ScheduleFloorMod(int64_t a, int64_t m) {
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

int64_t ScheduleMinute(int64_t seconds) { return seconds - ScheduleFloorMod(seconds, 60); }

// Whole-minute seconds of a wall time in milliseconds.
int64_t ScheduleNow(int64_t nowMs) {
    const int64_t seconds = nowMs / 1000 - (nowMs % 1000 < 0 ? 1 : 0);
    return ScheduleMinute(ScheduleClamp(seconds));
}

int64_t ScheduleDuration(int64_t start, int64_t end) {
    int64_t d = end - start;
    if (d < 0) d += kScheduleDay;
    if (d > kScheduleDay) d %= kScheduleDay;
    return d;
}

// Start of the daily window open at now, or of the next one: yesterday's
// when now lies before its end, else today's, else tomorrow's.
int64_t ScheduleDailyStart(int64_t start, int64_t duration, int64_t now) {
    const int64_t t = ScheduleFloorMod(start, kScheduleDay) + (now - ScheduleFloorMod(now, kScheduleDay));
    if (now < t - kScheduleDay + duration) return t - kScheduleDay;
    if (now < t + duration) return t;
    return t + kScheduleDay;
}

struct ScheduleLocal {
    int secondOfDay;
    int weekday;
};

ScheduleLocal ScheduleLocalTime(int64_t t) {
    const time_t seconds = static_cast<time_t>(t);
    struct tm local {};
    if (!localtime_r(&seconds, &local)) return {0, 0};
    return {local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec, local.tm_wday};
}

// "HH:MM:SS" of the local time of day, truncated to the minute.
std::string ScheduleLocalText(int64_t t) {
    const int second = ScheduleLocalTime(ScheduleMinute(t)).secondOfDay;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", second / 3600, second / 60 % 60, second % 60);
    return text;
}

// Seconds of the day of an "HH:MM:SS" text; -1 when it is not one.
int ScheduleTextSeconds(const std::string& text) {
    int h = -1, m = -1, s = -1;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%3d:%3d:%3d%c", &h, &m, &s, &tail) != 3) return -1;
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return -1;
    return h * 3600 + m * 60 + s;
}

bool ScheduleInt(const Value& object, const char* name, int32_t* out) {
    return JsonReadNumber(JsonMember(object, name), out);
}

bool ScheduleInt64(const Value& object, const char* name, int64_t* out) {
    int64_t value = 0;
    if (!JsonReadNumber(JsonMember(object, name), &value)) return false;
    *out = ScheduleClamp(value);
    return true;
}

bool ScheduleString(const Value& object, const char* name, std::string* out) {
    const Value* member = JsonFind(object, name);
    if (!member || !member->isString()) return false;
    *out = member->asString();
    return true;
}

// Copies at most size - 1 bytes, terminated.
void ScheduleCopy(char* out, size_t size, const std::string& text) {
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Texts kept from a schedule are short; a longer one is no time of day.
constexpr size_t kScheduleTextMax = 15;

ScheduleAction ScheduleReadAction(const Value& element) {
    ScheduleAction action;
    if (!element.isObject()) return action;
    ScheduleInt(element, "tp", &action.type);
    ScheduleInt(element, "cnt", &action.count);
    ScheduleInt(element, "tm", &action.time);
    ScheduleInt(element, "md", &action.mode);
    std::string text;
    if (ScheduleString(element, "name", &text)) ScheduleCopy(action.name, sizeof action.name, text);
    if (ScheduleString(element, "url", &text)) ScheduleCopy(action.url, sizeof action.url, text);
    if (const Value* param = JsonFind(element, "url_param")) action.urlParam = *param;
    return action;
}

void ScheduleLogAction(int index, const ScheduleAction& action) {
    char url[512];
    httpc_url_for_log(action.url, url, sizeof url);
    const std::string param = action.urlParam.isNull() ? std::string() : JsonToString(action.urlParam);
    SDK_LOG(3, "action[%d],tp[%d],cnt[%d],tm[%d],name[%s],url[%s],url_param[%s]\n", index, action.type,
            action.count, action.time, action.name, url, param.c_str());
}

}  // namespace

bool ScheduleWeeklyInside(int start, int end, int now, int weekday, int mask) {
    const bool today = (mask >> weekday & 1) != 0;
    if (start < end) return today && start <= now && now <= end;
    if (now >= start && today) return true;
    if (now <= end) return (mask >> ((weekday + 6) % 7) & 1) != 0;
    return false;
}

// --- the general task ---------------------------------------------------------

void CSchedule::ReadCommon(const Value& element, int keyId) {
    m_keyId = keyId;
    SDK_LOG(3, "m_keyid: %d\n", keyId);
    if (ScheduleInt64(element, "start", &m_start)) {
        m_startText = ScheduleLocalText(m_start);
        SDK_LOG(3, "startTime: %lld, [%s]\n", static_cast<long long>(m_start), m_startText.c_str());
    }
    if (ScheduleInt64(element, "end", &m_end)) {
        m_endText = ScheduleLocalText(m_end);
        SDK_LOG(3, "endTime: %lld,[%s]\n", static_cast<long long>(m_end), m_endText.c_str());
    }
    if (ScheduleInt(element, "rpt", &m_repeat)) SDK_LOG(3, "repeatType: %d\n", m_repeat);
    if (ScheduleInt(element, "wk", &m_weekdays)) SDK_LOG(3, "weekly: 0x%x\n", m_weekdays);
    if (ScheduleInt(element, "sta", &m_status)) {
        SDK_LOG(3, "status: %d\n", m_status);
    } else {
        m_status = 1;
        SDK_LOG(3, "def status: %d\n", m_status);
    }
    const Value* acts = JsonFind(element, "act");
    if (acts && acts->isArray()) {
        for (Internal::Json::ArrayIndex i = 0; i < acts->size(); ++i) {
            m_actions.push_back(ScheduleReadAction((*acts)[i]));
            ScheduleLogAction(static_cast<int>(i), m_actions.back());
        }
    }
    std::string name;
    if (ScheduleString(element, "name", &name)) m_name = name.substr(0, 63);
}

int CSchedule::HandleSchedule(const Value& element, int keyId) {
    ReadCommon(element, keyId);
    return 0;
}

int64_t CSchedule::OpenWindowStart(int64_t now, int64_t duration) const {
    const int64_t start = ScheduleMinute(m_start);
    switch (m_repeat) {
    case 0:
        return start <= now && now < start + duration ? start : -1;
    case 1: {
        const int64_t e = ScheduleDailyStart(start, duration, now);
        return e <= now ? e : -1;
    }
    default:
        return -1;
    }
}

bool CSchedule::IsInSchedule(int64_t nowMs) {
    // A task without a start (or switched off) never fires.
    if (m_status == 0 || m_start <= 0) return false;
    const int64_t now = ScheduleNow(nowMs);
    if (m_repeat == 2) {
        const int s = ScheduleTextSeconds(m_startText), e = ScheduleTextSeconds(m_endText);
        if (s < 0 || e < 0) return false;
        const ScheduleLocal local = ScheduleLocalTime(now);
        return ScheduleWeeklyInside(s, e, local.secondOfDay, local.weekday, m_weekdays);
    }
    const int64_t duration = ScheduleDuration(ScheduleMinute(m_start), ScheduleMinute(m_end));
    return OpenWindowStart(now, duration) > 0;
}

int CSchedule::GetActions(int*, std::vector<ScheduleAction>* out) {
    if (out) out->insert(out->end(), m_actions.begin(), m_actions.end());
    return 0;
}

bool CSchedule::GetTriggerMode(int, int*) { return false; }

void CSchedule::KeepFirings(const CSchedule&) {}

bool CSchedule::SameWindow(const CSchedule& other) const {
    return m_keyId == other.m_keyId && m_repeat == other.m_repeat && m_weekdays == other.m_weekdays &&
           m_status == other.m_status && m_start == other.m_start && m_end == other.m_end &&
           m_startText == other.m_startText && m_endText == other.m_endText;
}

// --- anti-tamper --------------------------------------------------------------

int CSchduleAntiTamper::HandleSchedule(const Value& element, int keyId) {
    ReadCommon(element, keyId);
    ScheduleInt(element, "tri", &m_triggerMask);
    ScheduleInt(element, "tri_md", &m_triggerMode);
    ScheduleInt(element, "itv", &m_interval);
    SDK_LOG(3, "tri[%d],tri_md[%d],itv[%d]\n", m_triggerMask, m_triggerMode, m_interval);
    return 0;
}

bool CSchduleAntiTamper::IsInSchedule(int64_t nowMs) { return CSchedule::IsInSchedule(nowMs); }

int CSchduleAntiTamper::GetActions(int* alarmMask, std::vector<ScheduleAction>* out) {
    if (!alarmMask || (*alarmMask & m_triggerMask) == 0) return 0;
    if (out) out->insert(out->end(), m_actions.begin(), m_actions.end());
    *alarmMask = 0;
    return 0;
}

bool CSchduleAntiTamper::GetTriggerMode(int tagMask, int* mode) {
    if (tagMask != m_triggerMask) return false;
    if (mode) *mode = m_triggerMode;
    return true;
}

// --- timed --------------------------------------------------------------------

int CSchduleTimed::HandleSchedule(const Value& element, int keyId) {
    m_keyId = keyId;
    SDK_LOG(3, "m_keyid: %d\n", keyId);
    std::string text;
    if (ScheduleString(element, "start", &text)) {
        m_startText = text.substr(0, kScheduleTextMax);
        SDK_LOG(3, "startTime: %s\n", m_startText.c_str());
    }
    if (ScheduleString(element, "end", &text)) {
        m_endText = text.substr(0, kScheduleTextMax);
        SDK_LOG(3, "endTime: %s\n", m_endText.c_str());
    }
    if (ScheduleInt(element, "rpt", &m_repeat)) SDK_LOG(3, "repeatType: %d\n", m_repeat);
    if (ScheduleInt(element, "wk", &m_weekdays)) SDK_LOG(3, "weekly: %d\n", m_weekdays);
    if (!ScheduleInt(element, "sta", &m_status)) m_status = 1;
    if (ScheduleInt(element, "interval", &m_interval)) SDK_LOG(3, "interval: %d\n", m_interval);
    const Value* acts = JsonFind(element, "act");
    if (acts && acts->isArray()) {
        for (Internal::Json::ArrayIndex i = 0; i < acts->size(); ++i) {
            ScheduleAction snapshot;
            snapshot.type = kScheduleActSnapshot;
            m_actions.push_back(snapshot);
        }
    }
    return 0;
}

bool CSchduleTimed::IsInSchedule(int64_t nowMs) {
    if (m_status == 0) return false;
    const int s = ScheduleTextSeconds(m_startText), e = ScheduleTextSeconds(m_endText);
    if (s < 0 || e < 0) return false;
    const int64_t now = ScheduleNow(nowMs);
    const ScheduleLocal local = ScheduleLocalTime(now);
    const int64_t midnight = now - local.secondOfDay;
    int64_t g = ScheduleMinute(midnight + s);
    int64_t end = ScheduleMinute(midnight + e);
    if (end <= g) end += kScheduleDay;
    const int64_t duration = ScheduleDuration(g, end);
    switch (m_repeat) {
    case 0:
        if (!(g <= now && now < g + duration && g > 0)) return false;
        break;
    case 1:
        g = ScheduleDailyStart(g, duration, now);
        if (!(g <= now && g > 0)) return false;
        break;
    case 2:
        if (!ScheduleWeeklyInside(s, e, local.secondOfDay, local.weekday, m_weekdays)) return false;
        g = 0;
        break;
    default:
        return false;
    }
    const int64_t m = m_interval;
    if (m <= 0) return false;
    const int64_t o = ScheduleFloorMod(now - g, m);
    if (o > 60) return false;
    const int64_t mono = Board::Clock::MonotonicUs() / 1000000;
    if (mono < m_nextFire) return false;
    m_nextFire = mono + (m - o == 0 ? 60 : m - o);
    return true;
}

int CSchduleTimed::GetActions(int*, std::vector<ScheduleAction>* out) {
    if (out) out->insert(out->end(), m_actions.begin(), m_actions.end());
    return 0;
}

bool CSchduleTimed::GetTriggerMode(int, int*) { return false; }

void CSchduleTimed::KeepFirings(const CSchedule& replaced) {
    const auto* old = dynamic_cast<const CSchduleTimed*>(&replaced);
    if (old && SameWindow(*old) && old->m_interval == m_interval) m_nextFire = old->m_nextFire;
}

// --- audio play ---------------------------------------------------------------

int CSchduleAudioPlay::HandleSchedule(const Value& element, int keyId) {
    ReadCommon(element, keyId);
    m_endText = "00:00:00";
    return 0;
}

bool CSchduleAudioPlay::IsInSchedule(int64_t nowMs) {
    bool inside = false;
    if (m_status != 0 && m_start > 0) {
        const int64_t now = ScheduleNow(nowMs);
        if (m_repeat == 2) {
            // Only the start minute of the day: a schedule pushed or a
            // device started later that day does not play it late.
            const int s = ScheduleTextSeconds(m_startText);
            const ScheduleLocal local = ScheduleLocalTime(now);
            inside = s >= 0 && (m_weekdays >> local.weekday & 1) != 0 && local.secondOfDay / 60 == s / 60;
        } else {
            inside = OpenWindowStart(now, 60) > 0;
        }
    }
    if (!inside) {
        m_armed = 1;
        return false;
    }
    if (!m_armed) return false;
    m_armed = 0;
    return true;
}

int CSchduleAudioPlay::GetActions(int*, std::vector<ScheduleAction>* out) {
    for (ScheduleAction& action : m_actions) {
        if (action.type != kScheduleActAudioPlay) continue;
        action.reminder = 1;
        action.reminderTime = m_start;
    }
    if (out) out->insert(out->end(), m_actions.begin(), m_actions.end());
    return 0;
}

bool CSchduleAudioPlay::GetTriggerMode(int, int*) { return false; }

void CSchduleAudioPlay::KeepFirings(const CSchedule& replaced) {
    const auto* old = dynamic_cast<const CSchduleAudioPlay*>(&replaced);
    if (old && SameWindow(*old)) m_armed = old->m_armed;
}
