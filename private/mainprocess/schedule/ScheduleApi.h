// The schedule API: cloud schedules of the customer configuration turned
// into schedule tasks of the schedule process. Both calls replace the key's
// tasks; 0 always.
#pragma once

#include "bases/common/json/json_util.h"

class CScheduleProcess;

// {"sch":[...], "sta", "usage"}: anti-tamper tasks for key 995, timed tasks
// for 1126, into the process. An integer "sta" 0 (other keys than 995)
// removes the key's tasks.
int HandleSchedule(CScheduleProcess& process, const Internal::Json::Value& value, int keyId);
// {"<name>":{"sta", "sch":[...]}, ...}: anti-tamper tasks for key 1165,
// audio-play tasks for 1164, into the process.
int HandleScheduleExtend(CScheduleProcess& process, const Internal::Json::Value& value, int keyId);
