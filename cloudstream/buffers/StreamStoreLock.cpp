#include "cloudstream/buffers/StreamStoreLock.h"

#include "src/cg/unix/cg_thread.h"

void StreamStoreLock::lock() {
    const std::thread::id self = std::this_thread::get_id();
    // Only this thread stores its own id: it reads it back only while it
    // holds the lock.
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_depth;
        return;
    }
    m_mutex.lock();
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
}

void StreamStoreLock::unlock() {
    if (--m_depth > 0) return;
    const bool owed = m_owed;
    m_owed = false;
    m_owner.store(std::thread::id(), std::memory_order_relaxed);
    m_mutex.unlock();
    if (owed) SetPending();
}

void StreamStoreLock::SetOnUnlock(cg_event* event) {
    if (!event) return;
    {
        std::lock_guard<std::mutex> guard(m_pendingMutex);
        for (int i = 0; i < m_pendingCount; ++i) {
            if (m_pending[i] == event) {
                m_owed = true;
                return;
            }
        }
        if (m_pendingCount < kPendingMax) {
            m_pending[m_pendingCount++] = event;
            m_owed = true;
            return;
        }
    }
    cg_event_set(event);
}

void StreamStoreLock::Forget(cg_event* event) {
    std::lock_guard<std::mutex> guard(m_pendingMutex);
    int kept = 0;
    for (int i = 0; i < m_pendingCount; ++i) {
        if (m_pending[i] != event) m_pending[kept++] = m_pending[i];
    }
    m_pendingCount = kept;
}

// Another holder may have added events since the lock was let go: they are
// set here too, a little early, and its own unlock finds none left.
void StreamStoreLock::SetPending() {
    std::lock_guard<std::mutex> guard(m_pendingMutex);
    for (int i = 0; i < m_pendingCount; ++i) cg_event_set(m_pending[i]);
    m_pendingCount = 0;
}
