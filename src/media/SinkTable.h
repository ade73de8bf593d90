// The sinks of one media stream: 16 fixed places, handles counted from 1.
//
// Delivery copies each sink and calls the copy with the table's mutex
// released, so a sink may attach, detach (itself or another) or stop its
// stream while it runs; a change takes effect from the next place
// visited, at the latest from the next packet.
#pragma once

#include "src/base/src/Mutex.h"
#include "src/media/Media.h"

namespace Media {

class CSinkTable {
public:
    static constexpr int kSlots = 16;

    // Stores a copy in the first free place and writes its handle (when
    // handle is not null). A full table writes 0 and stores nothing; an
    // empty sink is refused (false, handle 0): it could not be called.
    bool Attach(const Sink& sink, int* handle);
    // True; handle 0 or an unknown handle change nothing.
    bool Detach(int handle);
    // Calls every stored sink with the packet, in place order.
    void Deliver(const Base::CPacket& packet);
    // Sinks stored now.
    int Count();

private:
    struct Slot {
        Sink sink;
        int handle = 0;  // 0: free
    };

    int NextHandle();  // the mutex is held

    Base::CMutex m_mutex;
    Slot m_slots[kSlots];
    int m_count = 0;
    int m_nextHandle = 1;
};

}  // namespace Media
