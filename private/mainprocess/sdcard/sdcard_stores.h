// The recorder's tag manager and thumbnail store. SDCardStart makes them
// and SDCardStop drops them while cloud-side threads may be inside a query:
// callers hold a shared reference, so a query in progress finishes on the
// object it started with.
#pragma once

#include <cstdint>
#include <memory>

class SDCardTagMgr;
class SDCardThumb;

std::shared_ptr<SDCardTagMgr> SDCardCurrentTagMgr();
std::shared_ptr<SDCardThumb> SDCardCurrentThumb();
// Makes what is missing: the tag manager when the tag flag is set or device
// feature 631 is, the thumbnail store (started) with feature 631.
void SDCardOpenStores(int32_t tagFlag);
// Stops the thumbnail store's writing and lets both go.
void SDCardCloseStores();
