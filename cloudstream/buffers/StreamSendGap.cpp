#include "cloudstream/buffers/StreamSendGap.h"

#include "cloudstream/relay/StreamFaultInjector.h"

StreamSendGap::Verdict StreamSendGap::Judge(bool key, bool video, int64_t frameTimeMs, int64_t onlineSinceMs,
                                            int64_t nowMs) {
    if (length_ == 0) {
        if (!key) return kSend;
        const int gap = faults_.SendGap(onlineSinceMs ? (nowMs - onlineSinceMs) / 1000 : 0);
        if (gap <= 0) return kSend;
        length_ = gap;
        start_ = frameTimeMs;
        return kOpened;
    }
    if (key && video && frameTimeMs - start_ > length_) {
        length_ = 0;
        return kSend;
    }
    return kHold;
}
