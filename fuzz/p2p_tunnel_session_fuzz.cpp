// A tunnel session fed what a peer sends on the stream: frames cut with
// peekFrame as a channel would, signal frames into the handshake, data
// frames into the session. The first byte picks the session's side (ours
// opened with a SYN, or the peer's). Delivered data never exceeds a frame's
// payload (plain) or the decipher room (enciphered).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "libjingle/log/p2p_log.h"
#include "libjingle/tunnel/tunnel_session.h"

namespace {

class FuzzTunnelHost : public RIVU2D::tunnelSessionHost {
public:
    int sendSignalMessage(RIVU2D::tunnelSession*, const uint8_t*, size_t length, int) override {
        return static_cast<int>(length);
    }
    std::string channelLocalKey() override { return "fuzzChn1"; }
    std::string channelRemoteKey() override { return "fuzzChn2"; }
    void onSessionStatus(RIVU2D::tunnelSession*, int status) override {
        if (status != 1 && status != 2 && status != 3 && status != 5) abort();
    }
    void onSessionData(RIVU2D::tunnelSession*, const uint8_t*, size_t length) override { delivered = length; }
    size_t delivered = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (setP2PLogLevel(7), true);
    (void)quiet;
    if (size == 0) return 0;
    FuzzTunnelHost host;
    RIVU2D::tunnelSession session(&host, 3);
    if (data[0] & 1) {
        session.setSessionId(0x0A0B0C0D);
        session.sendSyn();
    }
    RIVU2D::walkFrames(
        data + 1, size - 1,
        [&session](const RIVU2D::signalHeader& header, std::vector<RIVU2D::signalAttribute>* attributes,
                   const uint8_t*, size_t) {
            session.handleSignalMsg(header, attributes);
            return true;
        },
        [&](const RIVU2D::dataHeader& header, const uint8_t* payload) {
            host.delivered = 0;
            session.handleDataPacket(header, payload);
            const size_t room = RIVU2D::isEncrypted(header) ? RIVU2D::tunnelSession::kDecipherRoom : header.length;
            if (host.delivered > room) abort();
            return true;
        });
    return 0;
}
