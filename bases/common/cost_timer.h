// A cost timer of the connection state machine: when a step first started,
// when it ended and how often it was tried. Times are milliseconds of the
// monotonic clock. A null timer is ignored (readings give 0).
#pragma once

#include <cstdint>

struct CostTimer {
    int64_t start;
    int64_t end;
    int32_t tries;
};

// Stamps the start time only while it is still 0; counts one try each call.
void CostTimer_Start(CostTimer* timer);
void CostTimer_Stop(CostTimer* timer);
void CostTimer_Reset(CostTimer* timer);
// End minus start.
int64_t CostTimer_GetCost(const CostTimer* timer);
int32_t CostTimer_GetTries(const CostTimer* timer);
