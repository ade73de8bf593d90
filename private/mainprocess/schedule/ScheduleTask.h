// Schedule tasks: one element of a cloud schedule ("sch"), its window and
// its actions. Four kinds share one interface: the general task (absolute
// start and end), the anti-tamper task (actions only after an alarm event of
// its trigger mask), the timed task (local times of day and a repeat
// interval; snapshots) and the audio-play task (fires once at the start
// minute of each window; reminders).
//
// Times given to IsInSchedule are wall-clock milliseconds; windows are
// evaluated on whole minutes. Daily windows are UTC days, weekly windows
// local days. A task is used by one thread at a time (the schedule process
// holds its mutex around every call).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"

// Action types of "tp".
enum {
    kScheduleActSpeaker = 1,
    kScheduleActLight = 2,
    kScheduleActBuzzer = 3,
    kScheduleActAudioPlay = 4,
    kScheduleActSnapshot = 100,
};

// One element of "act".
struct ScheduleAction {
    int32_t type = -1;
    int32_t count = -1;
    int32_t time = -1;
    int32_t mode = -1;
    char name[64] = {};   // at most 63 characters, terminated
    char url[256] = {};   // at most 255 characters, terminated
    uint8_t reminder = 0;  // set on audio actions handed out by an audio-play task
    int64_t reminderTime = 0;
    Internal::Json::Value urlParam;
};

class CSchedule {
public:
    virtual ~CSchedule() = default;
    // Reads one element of a "sch" array: 0.
    virtual int HandleSchedule(const Internal::Json::Value& element, int keyId);
    virtual bool IsInSchedule(int64_t nowMs);
    // Copies the actions the task releases now: 0.
    virtual int GetActions(int* alarmMask, std::vector<ScheduleAction>* out);
    // True when the task claims events of the tag mask, with its trigger mode.
    virtual bool GetTriggerMode(int tagMask, int* mode);
    // Takes over what the task it replaces remembers of its firings, when
    // that task is the same schedule: a configuration pulled again must not
    // fire a snapshot or a reminder a second time.
    virtual void KeepFirings(const CSchedule& replaced);

    int KeyId() const { return m_keyId; }
    const std::string& Name() const { return m_name; }

protected:
    bool SameWindow(const CSchedule& other) const;
    // Start, end, repeat, weekdays, status, actions and name of the element.
    void ReadCommon(const Internal::Json::Value& element, int keyId);
    // The start of the open window at now (whole-minute seconds) with the
    // given duration, or -1 when the repeat type has none open.
    int64_t OpenWindowStart(int64_t now, int64_t duration) const;

    int32_t m_repeat = 0;
    int32_t m_weekdays = 0;
    int32_t m_status = 1;
    int64_t m_start = 0;
    int64_t m_end = 0;
    int32_t m_keyId = 0;
    std::string m_name;
    std::string m_startText;
    std::string m_endText;
    std::vector<ScheduleAction> m_actions;
};

class CSchduleAntiTamper : public CSchedule {
public:
    int HandleSchedule(const Internal::Json::Value& element, int keyId) override;
    bool IsInSchedule(int64_t nowMs) override;
    int GetActions(int* alarmMask, std::vector<ScheduleAction>* out) override;
    bool GetTriggerMode(int tagMask, int* mode) override;

private:
    int32_t m_triggerMask = 0;
    int32_t m_triggerMode = 0;
    int32_t m_interval = 0;
};

class CSchduleTimed : public CSchedule {
public:
    int HandleSchedule(const Internal::Json::Value& element, int keyId) override;
    bool IsInSchedule(int64_t nowMs) override;
    int GetActions(int* alarmMask, std::vector<ScheduleAction>* out) override;
    bool GetTriggerMode(int tagMask, int* mode) override;
    void KeepFirings(const CSchedule& replaced) override;

private:
    int32_t m_interval = 0;
    int64_t m_nextFire = 0;  // monotonic seconds
};

class CSchduleAudioPlay : public CSchedule {
public:
    int HandleSchedule(const Internal::Json::Value& element, int keyId) override;
    bool IsInSchedule(int64_t nowMs) override;
    int GetActions(int* alarmMask, std::vector<ScheduleAction>* out) override;
    bool GetTriggerMode(int tagMask, int* mode) override;
    void KeepFirings(const CSchedule& replaced) override;

private:
    uint8_t m_armed = 1;
};

// The weekly rule on local seconds of the day: start s, end e, now n on
// local weekday w (Sunday 0) with the day mask. A window whose end is not
// after its start crosses midnight and belongs to the day it started on.
bool ScheduleWeeklyInside(int start, int end, int now, int weekday, int mask);
