#include "cloudstream/session/SessionShared.h"

namespace {

constexpr int kSharedRequestCounterMax = 9999;

}  // namespace

SessionShared& SessionShared::Process() {
    static SessionShared* shared = new SessionShared;
    return *shared;
}

bool SessionShared::TakeUnsyncReport(int64_t nowMs, int64_t gapMs) {
    int64_t last = m_unsyncReportMs;
    if (last != 0 && nowMs - last < gapMs) return false;
    return m_unsyncReportMs.compare_exchange_strong(last, nowMs);
}

bool SessionShared::TakeAiRound(int64_t nowMs, int64_t spanMs) {
    int64_t last = m_lastAiRoundMs.load();
    if (last != 0 && nowMs >= last && nowMs - last < spanMs) return false;
    return m_lastAiRoundMs.compare_exchange_strong(last, nowMs);
}

int SessionShared::NextRequestCounter() {
    int current = m_requestCounter.load();
    int next;
    do {
        next = current >= kSharedRequestCounterMax ? 1 : current + 1;
    } while (!m_requestCounter.compare_exchange_weak(current, next));
    return next;
}
