#include "cloudstream/session/SessionLock.h"

#include <cstdio>
#include <cstdlib>

#include "bases/common/sdk_log.h"

namespace {

#if PELUX_LOCK_RANK_CHECK
// The ranked locks the thread holds, in the order it took them. Deeper
// nesting than this is itself a fault of the lock order.
constexpr int kLockRankDepth = 16;
struct LockRankHeld {
    const RankedMutex* locks[kLockRankDepth];
    int count;
};
thread_local LockRankHeld t_lockRankHeld{};

const RankedMutex* LockRankBlocker(int rank) {
    for (int i = 0; i < t_lockRankHeld.count; ++i) {
        if (t_lockRankHeld.locks[i]->Rank() >= rank) return t_lockRankHeld.locks[i];
    }
    return nullptr;
}

void LockRankBeforeTake(const RankedMutex& mutex) {
    const RankedMutex* blocker = LockRankBlocker(mutex.Rank());
    if (blocker) {
        // stderr too: the log may be filtered or not yet open.
        std::fprintf(stderr, "lock order broken: %s (rank %d) taken while holding %s (rank %d)\n", mutex.Name(),
                     mutex.Rank(), blocker->Name(), blocker->Rank());
        SDK_LOG(8, "lock order broken: %s (rank %d) taken while holding %s (rank %d)\n", mutex.Name(), mutex.Rank(),
                blocker->Name(), blocker->Rank());
        std::abort();
    }
    if (t_lockRankHeld.count == kLockRankDepth) {
        std::fprintf(stderr, "lock order broken: %s nested %d deep\n", mutex.Name(), kLockRankDepth);
        std::abort();
    }
}

void LockRankTaken(const RankedMutex& mutex) { t_lockRankHeld.locks[t_lockRankHeld.count++] = &mutex; }

void LockRankReleased(const RankedMutex& mutex) {
    for (int i = t_lockRankHeld.count - 1; i >= 0; --i) {
        if (t_lockRankHeld.locks[i] != &mutex) continue;
        for (int j = i; j + 1 < t_lockRankHeld.count; ++j) t_lockRankHeld.locks[j] = t_lockRankHeld.locks[j + 1];
        --t_lockRankHeld.count;
        return;
    }
}
#endif

}  // namespace

namespace SessionLockCheck {

bool MayTake(int rank) {
#if PELUX_LOCK_RANK_CHECK
    return LockRankBlocker(rank) == nullptr;
#else
    (void)rank;
    return true;
#endif
}

int HighestHeld() {
    int highest = 0;
#if PELUX_LOCK_RANK_CHECK
    for (int i = 0; i < t_lockRankHeld.count; ++i) {
        if (t_lockRankHeld.locks[i]->Rank() > highest) highest = t_lockRankHeld.locks[i]->Rank();
    }
#endif
    return highest;
}

}  // namespace SessionLockCheck

void RankedMutex::lock() {
#if PELUX_LOCK_RANK_CHECK
    LockRankBeforeTake(*this);
    m_mutex.lock();
    LockRankTaken(*this);
#else
    m_mutex.lock();
#endif
}

bool RankedMutex::try_lock() {
#if PELUX_LOCK_RANK_CHECK
    // A try never waits, so it cannot deadlock; it is ranked all the same so
    // that a later lock sees it held.
    LockRankBeforeTake(*this);
    if (!m_mutex.try_lock()) return false;
    LockRankTaken(*this);
    return true;
#else
    return m_mutex.try_lock();
#endif
}

void RankedMutex::unlock() {
#if PELUX_LOCK_RANK_CHECK
    LockRankReleased(*this);
#endif
    m_mutex.unlock();
}
