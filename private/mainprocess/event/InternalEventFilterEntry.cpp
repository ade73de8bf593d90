// The entry points the cloud bridge and the camera state call, an object of
// their own so the bridge's tests can take their place.
#include "private/mainprocess/event/InternalEventFilterEntry.h"
#include "private/mainprocess/event/InternalEventFilter.h"
#include "private/mainprocess/device/StreamSnapshot.h"

#include <utility>

void InternalEventFilterMake() { InternalEventFilter::Instance(); }
void InternalEventFilterStart(std::shared_ptr<const CloudSessionFace> cloud) {
    InternalEventFilter::Instance().Start(std::move(cloud));
}
void InternalEventFilterStop() { InternalEventFilter::Instance().Stop(); }
void InternalEventFilterStopCombineEvent() { InternalEventFilter::Instance().StopCombineEvent(); }
int InternalEventFilterSetSdcardThumb(int type, int action, void* picture) {
    return InternalEventFilter::Instance().SetSdcardThumb(type, action,
                                                          static_cast<const StreamSnapshot*>(picture));
}
