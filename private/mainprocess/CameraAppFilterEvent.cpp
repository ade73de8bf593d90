// The operation table's event filter entry: the event goes to the internal
// event filter. An object of its own, so tests of the callers can take its
// place.
#include "private/mainprocess/CameraAppParts.h"
#include "private/mainprocess/event/InternalEventFilterEntry.h"

int CameraAppFilterEvent(uint64_t timeMs, int type, int action, int extra, void* attribute) {
    return InternalEventFilterFilter(static_cast<int64_t>(timeMs), type, action, extra, attribute);
}
