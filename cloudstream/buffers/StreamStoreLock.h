// The frame store's recursive lock, which also guards every packet list on
// the store.
//
// Events a holder asks to set (the lists' write events) are set once its
// outermost hold is left, so a reader woken by a write does not wake only
// to wait for the lock the writer still holds. The holder may also keep
// them pending past its unlock (more writes follow at once): the next hold
// that asks for an event sets them all.
//
// Lock order: the lock, then the setting mutex, then an event's own mutex.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

struct cg_event;

class StreamStoreLock {
   public:
    StreamStoreLock() = default;
    StreamStoreLock(const StreamStoreLock&) = delete;
    StreamStoreLock& operator=(const StreamStoreLock&) = delete;

    void lock();
    void unlock();

    // Holder only: `event` is set once the outermost hold is left (at once
    // when too many are pending). An event pending twice is set once.
    void SetOnUnlock(cg_event* event);
    // Holder only: the outermost hold's unlock sets every pending event.
    void SetAllOnUnlock() { m_owed = true; }
    // Holder only: true when the hold is the outermost one and its unlock
    // would set events.
    bool LastHoldSetsEvents() const { return m_depth == 1 && m_owed; }
    // Holder only: this hold's unlock leaves the pending events for a later
    // hold to set.
    void KeepEventsPending() { m_owed = false; }
    // Holder only: a pending set of `event` is dropped; once this returns,
    // no unlock sets it, and its owner may destroy it.
    void Forget(cg_event* event);

   private:
    static constexpr int kPendingMax = 16;

    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    // Under the lock.
    int m_depth = 0;
    bool m_owed = false;  // the unlock sets the pending events
    cg_event* m_pending[kPendingMax] = {};
    int m_pendingCount = 0;
    // Held by a thread that sets events it took out of the pending ones,
    // from before it lets the lock go until the last is set: Forget waits
    // for it.
    std::mutex m_settingMutex;
};
