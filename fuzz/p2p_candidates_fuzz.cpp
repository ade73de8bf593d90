// A peer's candidate message as the transport receives it from signalling:
// the JSON text through the one bounded entry, then onRemoteCandidates and
// each element's translation. An accepted candidate, written back as we
// announce candidates, must read as the same candidate.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bases/common/json/json_util.h"
#include "libjingle/base/thread.h"
#include "libjingle/ice/transport/p2p_transport.h"
#include "libjingle/log/p2p_log.h"

namespace {

ZODBase::thread* FuzzCandidatesThread() {
    static ZODBase::autoThread* own = nullptr;
    if (!ZODBase::thread::current()) own = new ZODBase::autoThread;
    (void)own;
    return ZODBase::thread::current();
}

// Serves what the transport posted (candidates with no channel are dropped).
void FuzzCandidatesDrain(ZODBase::thread* t) {
    ZODBase::message m;
    while (t->get(&m, 0)) t->dispatch(&m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (setP2PLogLevel(7), true);
    (void)quiet;
    ZODBase::thread* t = FuzzCandidatesThread();

    Json::Value message;
    if (!JsonParseText(reinterpret_cast<const char*>(data), size, &message)) return 0;
    RIVU2D::p2pTransport transport({t, t, nullptr});
    transport.onRemoteCandidates(message);
    FuzzCandidatesDrain(t);

    const Json::Value& list = JsonMember(message, "candidates");
    if (list.isArray()) {
        for (const Json::Value& element : list) {
            RIVU2D::candidate c;
            if (!transport.translateCandidate(element, c)) continue;
            Json::Value written;
            if (!transport.translateCandidates({c}, written) || written.size() != 1) abort();
            RIVU2D::candidate back;
            if (!transport.translateCandidate(written[0], back)) abort();
            if (!RIVU2D::candidatesEquivalent(back, c)) abort();
        }
    }
    return 0;
}
