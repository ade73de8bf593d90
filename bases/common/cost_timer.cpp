#include "bases/common/cost_timer.h"

#include "bases/common/sdk_log.h"

void CostTimer_Start(CostTimer* timer) {
    if (!timer) return;
    if (timer->start == 0) timer->start = sdk_get_monotonic_ms();
    ++timer->tries;
}

void CostTimer_Stop(CostTimer* timer) {
    if (timer) timer->end = sdk_get_monotonic_ms();
}

void CostTimer_Reset(CostTimer* timer) {
    if (!timer) return;
    timer->start = 0;
    timer->end = 0;
    timer->tries = 0;
}

int64_t CostTimer_GetCost(const CostTimer* timer) { return timer ? timer->end - timer->start : 0; }

int32_t CostTimer_GetTries(const CostTimer* timer) { return timer ? timer->tries : 0; }
