// Stand-ins for the services of the events, uploads and playback side that
// the cloud session calls before that side is built. Each answers what the
// real one answers when idle and says once that it is not built.
#include "bases/common/sdk_log.h"
#include "cloudstream/absent10/EventsSide.h"

    PELUX_NOT_BUILT();
    PELUX_NOT_BUILT();
    return nullptr;
