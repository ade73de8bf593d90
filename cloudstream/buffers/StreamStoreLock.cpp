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
    if (!m_owed) {
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
        m_mutex.unlock();
        return;
    }
    m_owed = false;
    cg_event* events[kPendingMax];
    const int count = m_pendingCount;
    for (int i = 0; i < count; ++i) events[i] = m_pending[i];
    m_pendingCount = 0;
    std::lock_guard<std::mutex> setting(m_settingMutex);
    m_owner.store(std::thread::id(), std::memory_order_relaxed);
    m_mutex.unlock();
    for (int i = 0; i < count; ++i) cg_event_set(events[i]);
}

void StreamStoreLock::SetOnUnlock(cg_event* event) {
    if (!event) return;
    for (int i = 0; i < m_pendingCount; ++i) {
        if (m_pending[i] == event) {
            m_owed = true;
            return;
        }
    }
    if (m_pendingCount == kPendingMax) {
        cg_event_set(event);
        return;
    }
    m_pending[m_pendingCount++] = event;
    m_owed = true;
}

void StreamStoreLock::Forget(cg_event* event) {
    int kept = 0;
    for (int i = 0; i < m_pendingCount; ++i) {
        if (m_pending[i] != event) m_pending[kept++] = m_pending[i];
    }
    m_pendingCount = kept;
    // A thread that took it out before may still be setting it.
    std::lock_guard<std::mutex> setting(m_settingMutex);
}
