// The entry points the cloud bridge, the camera state, the settings and the
// schedules call, over the living core's filter.
#include "private/mainprocess/event/InternalEventFilterEntry.h"

#include <utility>

#include "private/mainprocess/basics/LiveState.h"
#include "private/mainprocess/device/StreamSnapshot.h"

namespace {

CLiveState<InternalEventFilter> g_eventFilterLive;

}  // namespace

CCoreEventFilter::CCoreEventFilter(const InternalEventFilter::Links& links) : m_filter(links) {
    g_eventFilterLive.Claim(&m_filter, "event filter");
}

CCoreEventFilter::~CCoreEventFilter() { g_eventFilterLive.Release(); }

void InternalEventFilterStart(std::shared_ptr<const CloudSessionFace> cloud) {
    if (InternalEventFilter* filter = g_eventFilterLive.Get()) filter->Start(std::move(cloud));
}
void InternalEventFilterStop() {
    if (InternalEventFilter* filter = g_eventFilterLive.Get()) filter->Stop();
}
void InternalEventFilterStopCombineEvent() {
    if (InternalEventFilter* filter = g_eventFilterLive.Get()) filter->StopCombineEvent();
}
int InternalEventFilterSetSdcardThumb(int type, int action, void* picture) {
    InternalEventFilter* filter = g_eventFilterLive.Get();
    return filter ? filter->SetSdcardThumb(type, action, static_cast<const StreamSnapshot*>(picture)) : -1;
}
int InternalEventFilterFilter(int64_t timeMs, int type, int action, int extra, void* attribute) {
    InternalEventFilter* filter = g_eventFilterLive.Get();
    return filter ? filter->Filter(timeMs, type, action, extra, static_cast<const cc_event_attribute*>(attribute))
                  : 1;
}
void InternalEventFilterSwitch(int on) {
    if (InternalEventFilter* filter = g_eventFilterLive.Get()) filter->Switch(on);
}
void InternalEventFilterSetMotionScheduleFilter(int flag) {
    if (InternalEventFilter* filter = g_eventFilterLive.Get()) filter->SetMotionScheduleFilter(flag);
}
void InternalEventFilterSetOffdutyScheduleFilter(int flag) {
    if (InternalEventFilter* filter = g_eventFilterLive.Get()) filter->SetOffdutyScheduleFilter(flag);
}
void InternalEventFilterSetPaymentScheduleFilter(int flag) {
    if (InternalEventFilter* filter = g_eventFilterLive.Get()) filter->SetPaymentScheduleFilter(flag);
}
void InternalEventFilterSetCombineSpan(int seconds) {
    if (InternalEventFilter* filter = g_eventFilterLive.Get()) filter->SetCombineSpan(seconds);
}
void InternalEventFilterSetSDCardSupportedEventMask(uint64_t mask) {
    if (InternalEventFilter* filter = g_eventFilterLive.Get()) filter->SetSDCardSupportedEventMask(mask);
}
void InternalEventFilterStartSDCardEventAndThumb(int on) {
    if (InternalEventFilter* filter = g_eventFilterLive.Get()) filter->StartSDCardEventAndThumb(on);
}
