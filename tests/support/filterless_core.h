// The links of a Core made by a test, probe or bench that drives the
// bridge's table or the cloud library's callbacks: the product's, with a
// cloud session and a card recorder's face of its own, and a bridge whose
// event-filter calls do nothing, so no filter thread starts beside what it
// drives.
#pragma once

#include <memory>

#include "private/mainprocess/Core.h"

namespace TestSupport {

inline Core::Links FilterlessCoreLinks(const CloudSessionFace& cloud, const SDCardRecorderFace& recorder) {
    Core::Links links = Core::ProductLinks();
    links.cloud = cloud;
    links.recorder = recorder;
    links.bridge.filterStart = [](std::shared_ptr<const CloudSessionFace>) {};
    links.bridge.filterStop = [] {};
    links.bridge.filterStopCombined = [] {};
    links.bridge.filterThumb = [](int, int, void*) { return -1; };
    return links;
}

}  // namespace TestSupport
