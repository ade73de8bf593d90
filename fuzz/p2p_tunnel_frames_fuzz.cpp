// The tunnel's received stream: frames cut out with peekFrame as a channel
// would, signal frames parsed with handleSessionSignal, data headers read.
// A parsed signal frame must consume exactly what peekFrame measured and
// build back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libjingle/log/p2p_log.h"
#include "libjingle/tunnel/tunnel_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (setP2PLogLevel(7), true);
    (void)quiet;
    RIVU2D::walkFrames(
        data, size,
        [](const RIVU2D::signalHeader& header, std::vector<RIVU2D::signalAttribute>* attributes,
           const uint8_t* frame, size_t used) {
            if (used != RIVU2D::kSignalHeaderSize + header.loadLen) abort();
            const RIVU2D::tunnelFrame again =
                header.type == RIVU2D::SIGNAL_SYN ? RIVU2D::buildSignalFrame(*attributes, header.sessionId)
                                                  : RIVU2D::tunnelFrame();
            if (again.bytes && (again.length != used || std::memcmp(again.bytes.get(), frame, used) != 0)) {
                abort();
            }
            return true;
        },
        [](const RIVU2D::dataHeader&, const uint8_t*) { return true; });
    return 0;
}
