// The recorder's tag manager and thumbnail store. SDCardStart makes them
// and SDCardStop drops them while cloud-side threads may be inside a query:
// callers hold a shared reference, so a query in progress finishes on the
// object it started with.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

class SDCardManager;
class SDCardTagMgr;
class SDCardThumb;

// The living recorder's event side: its stores and the event mask that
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

// The living recorder's event side, or null (no recorder: no stores, no
// events seen).
SDCardEventsState* SDCardLiveEvents();
// The living recorder's card manager, or null (no recorder: no card).
std::shared_ptr<SDCardManager> SDCardLiveManager();
// The living recorder's recording stop (what a card format ends first): its
// result, -1 when no recorder lives or it was made without one.
int SDCardStopRecording();

std::shared_ptr<SDCardTagMgr> SDCardCurrentTagMgr();
std::shared_ptr<SDCardThumb> SDCardCurrentThumb();
// Makes what is missing: the tag manager when the tag flag is set or device
// feature 631 is, the thumbnail store (started) with feature 631.
void SDCardOpenStores(int32_t tagFlag);
// Stops the thumbnail store's writing and lets both go.
void SDCardCloseStores();
