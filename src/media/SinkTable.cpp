#include "src/media/SinkTable.h"

#include <climits>
#include <mutex>

#include "src/base/src/Log.h"

namespace Media {

int CSinkTable::NextHandle() {
    // Handles stay positive and unique among the stored sinks, also after
    // the counter wraps.
    for (;;) {
        int handle = m_nextHandle;
        m_nextHandle = m_nextHandle == INT_MAX ? 1 : m_nextHandle + 1;
        bool taken = false;
        for (const Slot& slot : m_slots) taken = taken || slot.handle == handle;
        if (!taken) return handle;
    }
}

bool CSinkTable::Attach(const Sink& sink, int* handle) {
    BASE_LOG(2, "tracepoint\n");
    if (handle) *handle = 0;
    if (sink.Empty()) {
        BASE_LOG(8, "empty sink!\n");
        return false;
    }
    std::lock_guard<Base::CMutex> lock(m_mutex);
    for (Slot& slot : m_slots) {
        if (slot.handle != 0) continue;
        slot.sink = sink;
        slot.handle = NextHandle();
        ++m_count;
        if (handle) *handle = slot.handle;
        return true;
    }
    return true;
}

bool CSinkTable::Detach(int handle) {
    BASE_LOG(2, "tracepoint\n");
    if (handle == 0) return true;
    Sink dropped;
    {
        std::lock_guard<Base::CMutex> lock(m_mutex);
        for (Slot& slot : m_slots) {
            if (slot.handle != handle) continue;
            // Destroyed after the lock: a sink's own destruction may call
            // back into the table.
            dropped = std::move(slot.sink);
            slot.handle = 0;
            --m_count;
            break;
        }
    }
    return true;
}

void CSinkTable::Deliver(const Base::CPacket& packet) {
    std::unique_lock<Base::CMutex> lock(m_mutex);
    if (m_count == 0) return;
    for (Slot& slot : m_slots) {
        if (slot.handle == 0) continue;
        {
            Sink copy(slot.sink);
            lock.unlock();
            copy(packet);
        }
        lock.lock();
    }
}

int CSinkTable::Count() {
    std::lock_guard<Base::CMutex> lock(m_mutex);
    return m_count;
}

}  // namespace Media
