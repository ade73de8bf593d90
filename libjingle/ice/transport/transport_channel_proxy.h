// The transport channel the session and pseudo-TCP hold: it may exist before
// the ICE channel does, keeping socket options until one is attached, then
// forwards to it and re-fires its events as its own, so receivers never see
// the implementation. Destroying the proxy destroys the implementation
// through its transport, on the worker thread.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "libjingle/ice/channel/p2p_transport_channel.h"
#include "libjingle/ice/channel/transport_channel.h"

namespace RIVU2D {

class transportChannelProxy : public transportChannel {
public:
    transportChannelProxy();
    ~transportChannelProxy() override;

    // Once, right after the transport made the channel; null is ignored.
    void setImplementation(transportChannelImpl* impl);
    transportChannelImpl* implementation();

    // Without an implementation: -1 with error 11 (would block).
    int sendPacket(const char* data, size_t len) override;
    // Without an implementation the option is kept for it and 0 returned.
    int setOption(ZODBase::socket::option opt, int value) override;
    int getError() override;

    const std::vector<std::pair<ZODBase::socket::option, int>>& pendingOptions() const {
        return m_pendingOptions;
    }

private:
    void onImplStateChange(transportChannel* channel, bool readableChanged);
    void onImplReadPacket(transportChannel* channel, connection* conn, const char* data,
                          unsigned int len);
    void onImplRouteChange(transportChannel* channel, const ZODBase::socketAddress& address);
    // The transport destroyed the channel first (its own destruction).
    void onImplDestroyed(transportChannel* channel);

    // Held while a call is forwarded and while the implementation is
    // detached: an application thread never reaches a channel being destroyed.
    std::mutex m_implLock;
    transportChannelImpl* m_impl = nullptr;
    std::vector<std::pair<ZODBase::socket::option, int>> m_pendingOptions;
};

}  // namespace RIVU2D
