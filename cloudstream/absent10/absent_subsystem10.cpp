// Stand-ins for the services of the events, uploads and playback side that
// the cloud session calls before that side is built. Each answers what the
// real one answers when idle and says once that it is not built.
#include "bases/common/sdk_log.h"
#include "cloudstream/StaticTagManager.h"

// The static engine: never static.
StaticTagManager::StaticTagManager() = default;
StaticTagManager::~StaticTagManager() = default;

void StaticTagManager::GetVideoStatic(StaticVideoState* out) {
    PELUX_NOT_BUILT();
    if (!out) return;
    out->isStatic = 0;
    out->tag = 1;
    out->lastStaticTime = 0;
}

void StaticTagManager::SetStaticStatus(int) { PELUX_NOT_BUILT(); }

void StaticTagManager::SetOnoff(bool) { PELUX_NOT_BUILT(); }
