// Stand-ins for the services of the events, uploads and playback side that
// the cloud session calls before that side is built. Each answers what the
// real one answers when idle and says once that it is not built.
#include <atomic>

#include "bases/common/sdk_log.h"
#include "cloudstream/StaticTagManager.h"

namespace {

// One "not built yet" line per operation and process.
void Absent10Once(std::atomic<bool>& logged, const char* name) {
    if (!logged.exchange(true)) SDK_LOG(3, "%s: not built yet\n", name);
}

}  // namespace

// The static engine: never static.
StaticTagManager::StaticTagManager() = default;
StaticTagManager::~StaticTagManager() = default;

void StaticTagManager::GetVideoStatic(StaticVideoState* out) {
    static std::atomic<bool> once{false};
    Absent10Once(once, "GetVideoStatic");  // PELUX_NOT_BUILT
    if (!out) return;
    out->isStatic = 0;
    out->tag = 1;
    out->lastStaticTime = 0;
}

void StaticTagManager::SetStaticStatus(int) {
    static std::atomic<bool> once{false};
    Absent10Once(once, "SetStaticStatus");  // PELUX_NOT_BUILT
}

void StaticTagManager::SetOnoff(bool) {
    static std::atomic<bool> once{false};
    Absent10Once(once, "SetOnoff");  // PELUX_NOT_BUILT
}
