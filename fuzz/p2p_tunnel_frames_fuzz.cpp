// The tunnel's received stream: frames cut out with peekFrame as a channel
// would, signal frames parsed with handleSessionSignal, data headers read.
// A parsed signal frame must consume exactly what peekFrame measured and
// build back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libjingle/p2p_log.h"
#include "libjingle/tunnel/tunnel_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (setP2PLogLevel(7), true);
    (void)quiet;
    size_t at = 0;
    while (at < size) {
        const RIVU2D::framePeek peek = RIVU2D::peekFrame(data + at, size - at);
        if (!peek.complete) break;
        if (peek.kind == RIVU2D::FRAME_SIGNAL) {
            RIVU2D::signalHeader header;
            std::vector<RIVU2D::signalAttribute> attributes;
            const int used = RIVU2D::handleSessionSignal(data + at, size - at, &header, &attributes);
            if (used < 0) break;
            if (static_cast<size_t>(used) != RIVU2D::kSignalHeaderSize + header.loadLen) abort();
            const RIVU2D::tunnelFrame again =
                header.type == RIVU2D::SIGNAL_SYN ? RIVU2D::buildSignalFrame(attributes, header.sessionId)
                                                  : RIVU2D::tunnelFrame();
            if (again.bytes && (again.length != static_cast<size_t>(used) ||
                                std::memcmp(again.bytes.get(), data + at, again.length) != 0)) {
                abort();
            }
            at += static_cast<size_t>(used);
        } else {
            RIVU2D::dataHeader header;
            if (RIVU2D::readDataHeader(data + at, size - at, &header) != RIVU2D::kDataHeaderSize) abort();
            at += RIVU2D::kDataHeaderSize + header.length;
        }
    }
    return 0;
}
