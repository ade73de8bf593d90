// A fixed list of handlers invoked together (notices, item observers).
//
// Handlers run without the signal's lock held, so a handler may connect,
// disconnect (itself too) and emit on the same signal. A handler removed by
// another thread during a dispatch may still receive the call whose copy
// was already taken: owners disconnect before they are destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "src/base/src/Mutex.h"

namespace Base {

template <class Sig>
class TSignal;

template <class R, class... Args>
class TSignal<R(Args...)> {
public:
    using Handler = std::function<R(Args...)>;
    static constexpr int kDefaultCapacity = 32;

    explicit TSignal(int capacity = kDefaultCapacity)
        : m_slots(static_cast<size_t>(capacity > 0 ? capacity : 0)) {}
    TSignal(const TSignal&) = delete;
    TSignal& operator=(const TSignal&) = delete;

    // Stores fn in the lowest free slot; returns its id (ids start at 1
    // and are never reused), or 0 when every slot is taken.
    uint32_t Connect(Handler fn) {
        std::lock_guard<CMutex> lock(m_mutex);
        for (Slot& slot : m_slots) {
            if (slot.id != 0) continue;
            slot.fn = std::move(fn);
            slot.id = m_nextId++;
            if (m_nextId == 0) m_nextId = 1;
            ++m_connected;
            return slot.id;
        }
        return 0;
    }

    // False when no slot has that id (0 never matches).
    bool Disconnect(uint32_t id) {
        if (id == 0) return false;
        Handler dropped;
        std::lock_guard<CMutex> lock(m_mutex);
        for (Slot& slot : m_slots) {
            if (slot.id != id) continue;
            // Destroyed after the unlock: the handler's state is not ours.
            dropped = std::move(slot.fn);
            slot.fn = nullptr;
            slot.id = 0;
            --m_connected;
            return true;
        }
        return false;
    }

    // Calls every connected handler in slot order; results are ignored.
    // A handler connected meanwhile into a later slot runs in this
    // dispatch, one in an earlier slot does not.
    void Emit(Args... args) {
        std::unique_lock<CMutex> lock(m_mutex);
        for (size_t i = 0; i < m_slots.size(); ++i) {
            if (m_slots[i].id == 0 || !m_slots[i].fn) continue;
            Handler copy = m_slots[i].fn;
            lock.unlock();
            copy(args...);
            copy = nullptr;
            lock.lock();
        }
    }

    int Connected() const {
        std::lock_guard<CMutex> lock(m_mutex);
        return m_connected;
    }

    int Capacity() const { return static_cast<int>(m_slots.size()); }

private:
    struct Slot {
        Handler fn;
        uint32_t id = 0;  // 0: free
    };

    mutable CMutex m_mutex;
    std::vector<Slot> m_slots;
    int m_connected = 0;
    uint32_t m_nextId = 1;
};

}  // namespace Base
