// The recorder's tag manager and thumbnail store. SDCardStart makes them
// and SDCardStop drops them while cloud-side threads may be inside a query:
// callers hold a shared reference, so a query in progress finishes on the
// object it started with.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

class CSDCardRecorder;
class SDCardManager;
class SDCardTagMgr;
class SDCardThumb;

// The recorder's event side: its stores and the event mask that
// GetEventStatus answers from. Locks: each taken alone.
struct SDCardEventsState {
    std::mutex storesMutex;
    std::shared_ptr<SDCardTagMgr> tagMgr;
    std::shared_ptr<SDCardThumb> thumb;
    std::mutex maskMutex;  // the mask and the seen time and flag
    uint32_t mask = 0;
    int64_t seenMs = 0;
    bool seen = false;
    bool maskClearedOnce = false;
};

// The recorder's event side, or null (no recorder: no stores, no events
// seen).
SDCardEventsState* SDCardEventsOf(CSDCardRecorder* recorder);
// The recorder's card manager, or null (no recorder: no card).
std::shared_ptr<SDCardManager> SDCardManagerOf(CSDCardRecorder* recorder);
// The recorder's recording stop (what a card format ends first): its
// result, -1 without a recorder or when it was made without one.
int SDCardStopRecording(CSDCardRecorder* recorder);

std::shared_ptr<SDCardTagMgr> SDCardCurrentTagMgr(CSDCardRecorder* recorder);
std::shared_ptr<SDCardThumb> SDCardCurrentThumb(CSDCardRecorder* recorder);
// Makes what is missing: the tag manager when the tag flag is set or device
// feature 631 is, the thumbnail store (started) with feature 631.
void SDCardOpenStores(CSDCardRecorder* recorder, int32_t tagFlag);
// Stops the thumbnail store's writing and lets both go.
void SDCardCloseStores(CSDCardRecorder* recorder);
