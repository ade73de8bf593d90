#include "private/mainprocess/schedule/ScheduleApi.h"

#include <memory>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/schedule/ScheduleProcess.h"

namespace {

using Internal::Json::Value;
using ScheduleList = std::vector<std::unique_ptr<CSchedule>>;

constexpr int kScheduleApiDefense = 995;
constexpr int kScheduleApiTimed = 1126;
constexpr int kScheduleApiDefenseExtend = 1165;
constexpr int kScheduleApiAudioPlay = 1164;

bool ScheduleApiStatusOff(const Value& object) {
    int status = -1;
    return JsonReadNumber(JsonMember(object, "sta"), &status) && status == 0;
}

std::unique_ptr<CSchedule> ScheduleApiMake(int keyId) {
    switch (keyId) {
    case kScheduleApiDefense:
    case kScheduleApiDefenseExtend:
        return std::make_unique<CSchduleAntiTamper>();
    case kScheduleApiTimed:
        return std::make_unique<CSchduleTimed>();
    case kScheduleApiAudioPlay:
        return std::make_unique<CSchduleAudioPlay>();
    default:
        return nullptr;
    }
}

void ScheduleApiAppend(const Value& object, int keyId, ScheduleList* list) {
    const Value* sch = JsonFind(object, "sch");
    if (!sch || !sch->isArray()) return;
    for (Internal::Json::ArrayIndex i = 0; i < sch->size(); ++i) {
        std::unique_ptr<CSchedule> task = ScheduleApiMake(keyId);
        if (!task) return;
        task->HandleSchedule((*sch)[i], keyId);
        list->push_back(std::move(task));
    }
}

}  // namespace

int HandleSchedule(CScheduleProcess& process, const Value& value, int keyId) {
    if (keyId != kScheduleApiDefense && ScheduleApiStatusOff(value)) {
        SDK_LOG(3, "keyid[%d]:all status is off\n", keyId);
        process.UpdateSchduleList({}, keyId);
        return 0;
    }
    ScheduleList list;
    if (keyId == kScheduleApiDefense || keyId == kScheduleApiTimed) ScheduleApiAppend(value, keyId, &list);
    const Value* usage = JsonFind(value, "usage");
    if (usage && usage->isString()) process.SetUsage(usage->asString());
    process.UpdateSchduleList(std::move(list), keyId);
    return 0;
}

int HandleScheduleExtend(CScheduleProcess& process, const Value& value, int keyId) {
    ScheduleList list;
    if (value.isObject() && (keyId == kScheduleApiDefenseExtend || keyId == kScheduleApiAudioPlay)) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const Value& member = *it;
            if (!member.isObject()) continue;
            if (ScheduleApiStatusOff(member)) {
                SDK_LOG(3, "keyid[%d],key[%s]:all status is off\n", keyId, it.name().c_str());
                continue;
            }
            ScheduleApiAppend(member, keyId, &list);
        }
    }
    process.UpdateSchduleList(std::move(list), keyId);
    return 0;
}
