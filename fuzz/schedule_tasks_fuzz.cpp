// Cloud schedules as the customer configuration hands them in: the first
// byte picks the key (995, 1126, 1165, 1164) and whether the value is also
// read as a payment schedule; the rest is the value and, after a
// separator line, the times (milliseconds, one per word) at which every
// task is asked whether it is open and for its actions, and the process
// makes a pass. Names and URLs of actions end inside their arrays.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "fuzz/support/fuzz_support.h"
#include "private/mainprocess/setting/BriskoScheduleProcess.h"
#include "private/mainprocess/schedule/ScheduleApi.h"
#include "private/mainprocess/schedule/ScheduleProcess.h"

namespace {

using Internal::Json::Value;

constexpr int kFuzzKeys[] = {995, 1126, 1165, 1164};

void FuzzCheckAction(const ScheduleAction& action) {
    if (!std::memchr(action.name, '\0', sizeof action.name)) FuzzSupport::Fail("a name not terminated");
    if (!std::memchr(action.url, '\0', sizeof action.url)) FuzzSupport::Fail("a url not terminated");
}

std::unique_ptr<CSchedule> FuzzTask(int key) {
    if (key == 1126) return std::make_unique<CSchduleTimed>();
    if (key == 1164) return std::make_unique<CSchduleAudioPlay>();
    return std::make_unique<CSchduleAntiTamper>();
}

// Every "sch" element of the value (and of its object members) as a task.
void FuzzTasks(const Value& value, int key, std::vector<std::unique_ptr<CSchedule>>* out) {
    const Value* sch = JsonFind(value, "sch");
    if (sch && sch->isArray()) {
        for (const Value& element : *sch) {
            out->push_back(FuzzTask(key));
            out->back()->HandleSchedule(element, key);
            out->push_back(std::make_unique<CSchedule>());
            out->back()->HandleSchedule(element, key);
        }
    }
    if (!value.isObject()) return;
    for (const Value& member : value) {
        const Value* inner = JsonFind(member, "sch");
        if (!inner || !inner->isArray()) continue;
        for (const Value& element : *inner) {
            out->push_back(FuzzTask(key));
            out->back()->HandleSchedule(element, key);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        sdk_log_set_level(9);
        return true;
    }();
    (void)quiet;
    if (size < 1) return 0;
    const int key = kFuzzKeys[data[0] & 3];
    const std::vector<std::string> parts = FuzzSupport::SplitParts(data + 1, size - 1, 2);
    Value value;
    if (parts.empty() || !JsonParseText(parts[0], &value)) return 0;
    std::vector<int64_t> times;
    if (parts.size() > 1) {
        std::istringstream words(parts[1]);
        long long t = 0;
        while (times.size() < 64 && words >> t) times.push_back(t);
    }

    CScheduleProcess::Links links;
    links.startOnUpdate = false;
    links.configLoaded = [] { return 1; };
    links.device = [](int, void*) { return -1; };
    CScheduleProcess process(links);
    if (key == 995 || key == 1126) {
        HandleSchedule(process, value, key);
    } else {
        HandleScheduleExtend(process, value, key);
    }
    std::vector<std::unique_ptr<CSchedule>> tasks;
    FuzzTasks(value, key, &tasks);
    const std::vector<BriskoPaymentEntry> payment = BriskoPaymentEntries(value);
    for (int64_t t : times) {
        process.BriskoEventTag(static_cast<int>(t & 63), static_cast<int>(t >> 6 & 3));
        process.Pass(t);
        for (const std::unique_ptr<CSchedule>& task : tasks) {
            int mask = static_cast<int>(t);
            std::vector<ScheduleAction> actions;
            task->IsInSchedule(t);
            task->GetActions(&mask, &actions);
            int mode = 0;
            task->GetTriggerMode(mask, &mode);
            for (const ScheduleAction& action : actions) FuzzCheckAction(action);
        }
        if (data[0] & 4) BriskoPaymentInside(payment, t / 1000);
    }
    return 0;
}
