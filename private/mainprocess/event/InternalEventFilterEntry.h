// The internal event filter: detection events on their way from the product
// to the cloud session and the SD card, merged, delayed and flagged for
// notification. Plain entry points over the core's filter.
#pragma once

#include <cstdint>
#include <memory>

#include "private/mainprocess/event/InternalEventFilter.h"

struct CloudSessionFace;

// The core's filter: the Core makes one with the product's links (a test
// that calls the entry points makes its own), and the entry points below
// work on the living one. With none living they do nothing: the filter's
// input answers 1 and a thumbnail -1.
class CCoreEventFilter {
public:
    explicit CCoreEventFilter(const InternalEventFilter::Links& links = InternalEventFilter::ProductLinks());
    // Gone from the entry points first; the filter's drop then stops its thread.
    ~CCoreEventFilter();
    CCoreEventFilter(const CCoreEventFilter&) = delete;
    CCoreEventFilter& operator=(const CCoreEventFilter&) = delete;

    InternalEventFilter& Filter() { return m_filter; }

private:
    InternalEventFilter m_filter;
};
// Starts the filter on the cloud session its events go to (see
// InternalEventFilter::Start).
void InternalEventFilterStart(std::shared_ptr<const CloudSessionFace> cloud);
void InternalEventFilterStop();
// Forwards the held stop of every open event at once.
void InternalEventFilterStopCombineEvent();
// Attaches a snapshot (a StreamSnapshot) to the open SD-card slot of an event type: 0, -1 for
// no picture, or a refusal code.
int InternalEventFilterSetSdcardThumb(int type, int action, void* picture);
// Switches the filter's SD-card events and their thumbnails on (1) or off (0).
void InternalEventFilterStartSDCardEventAndThumb(int on);
// The filter's input: action 0 start, 1 stop, 2 single event; attribute is
// the product's cc_event_attribute (its picture length at word 2) or null.
// 1 always.
int InternalEventFilterFilter(int64_t timeMs, int type, int action, int extra, void* attribute);
// Off (0) forwards delayed and held stops at once.
void InternalEventFilterSwitch(int on);
// The schedules' switches of motion (type 0), off-duty (25) and payment (24) events.
void InternalEventFilterSetMotionScheduleFilter(int flag);
void InternalEventFilterSetOffdutyScheduleFilter(int flag);
void InternalEventFilterSetPaymentScheduleFilter(int flag);
// The combine span in seconds; refused without the product's combine define.
void InternalEventFilterSetCombineSpan(int seconds);
// The event types recorded on the microSD card (low 16 bits).
void InternalEventFilterSetSDCardSupportedEventMask(uint64_t mask);
