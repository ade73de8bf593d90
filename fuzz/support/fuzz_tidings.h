// The links a device-configuration set reaches above the dispatch, for
// fuzz targets: nothing beyond these answers.
#pragma once

#include <cstdint>

#include "private/mainprocess/message/DeviceTidings.h"

inline const TidingsLinks& FuzzTidings() {
    static const TidingsLinks links = [] {
        TidingsLinks made;
        made.refreshDst = [] { return 0; };
        made.liveCount = [] { return 0; };
        made.setEvent = [](uint64_t, int, int, void*, const char*) { return 0; };
        made.handWifi = [](const CoreWifiInfo*) { return 0; };
        made.callResponse = [](int) {};
        made.serverTime = [](int64_t) {};
        return made;
    }();
    return links;
}
