// The internal event filter: detection events on their way from the product
// to the cloud session and the SD card, merged, delayed and flagged for
// notification. Plain entry points over the one filter.
#pragma once

void InternalEventFilterStart();
void InternalEventFilterStop();
// Forwards the held stop of every open event at once.
void InternalEventFilterStopCombineEvent();
// Attaches a snapshot to the open SD-card slot of an event type: 0, -1 for
// no picture, or a refusal code.
int InternalEventFilterSetSdcardThumb(int type, int action, void* picture);
// Switches the filter's SD-card events and their thumbnails on (1) or off (0).
void InternalEventFilterStartSDCardEventAndThumb(int on);
