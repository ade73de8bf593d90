// The window arithmetic of the setting-centre schedule lists: which entries'
// windows hold a given time, and when the list's next boundary comes. No
// clock, no profile, no timer: the schedule module feeds it.
#pragma once

#include <cstdint>
#include <functional>

#include "private/mainprocess/store/xml_config.h"

// The list a timer evaluates; the cruise, motion and off-duty lists are
// shifted for daylight saving, and an empty cruise list counts as valid.
enum class ScheduleKind { kTurnOff = 0, kCruise, kMotion, kOffduty, kTurnOn };
constexpr int kScheduleKindCount = 5;

struct ScheduleWindowInput {
    const ScheduleList* list = nullptr;
    ScheduleKind kind = ScheduleKind::kTurnOff;
    int64_t nowSeconds = 0;  // UTC, as the clock gives it
    // Start and end of each entry (whole minutes) before its window is
    // looked for: the daylight-saving shift, or null for none.
    std::function<void(int64_t* start, int64_t* stop)> shift;
    // The time of the last manual change (seconds), asked for once when now
    // lies in a window: a window that began before it does not make the
    // list valid. Null: no manual change.
    std::function<int64_t()> manual;
};

struct ScheduleWindowResult {
    int valid = 0;  // 1 when now lies in a window begun at or after the manual change
    int inside = 0;  // 1 when now lies in any window
    // The next boundary to wake at (UTC seconds), 0 for none; always after
    // nowSeconds when not 0.
    int64_t armAt = 0;
};

ScheduleWindowResult ScheduleEvaluateWindows(const ScheduleWindowInput& in);
