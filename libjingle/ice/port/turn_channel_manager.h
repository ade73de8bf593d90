// The relay port's TURN channel bindings: channel numbers 0x4000..0x7FFF
// handed out in turn, each bound to one peer address, forgotten lazily once
// 600 s passed without a renewed binding.
#pragma once

#include <cstdint>
#include <map>

#include "libjingle/base/socket_address.h"

namespace RIVU2D {

struct remotePeer {
    int bound = 0;
    uint64_t expiresAt = 0;  // seconds of the library clock
    uint16_t channelNumber = 0;
    uint32_t lifetime = 600;
    ZODBase::socketAddress peerAddress;
};

class turnChannelManager {
public:
    static constexpr uint32_t kLifetimeS = 600;

    // The first number: random low 14 bits with bit 14 set.
    turnChannelManager();
    explicit turnChannelManager(uint16_t start) : m_nextChannel(start) {}
    ~turnChannelManager();
    turnChannelManager(const turnChannelManager&) = delete;
    turnChannelManager& operator=(const turnChannelManager&) = delete;

    uint16_t nextChannelNumber();
    remotePeer* createChannelBinding(const ZODBase::socketAddress& peerAddress);
    remotePeer* createChannelBinding(const ZODBase::socketAddress& peerAddress, uint16_t channel);
    // Null when absent; an expired binding is dropped and null returned.
    remotePeer* findRemotePeerByPeerAddress(const ZODBase::socketAddress& peerAddress);
    remotePeer* findRemotePeerByChannelNumber(uint16_t channel);
    size_t size() const { return m_byChannel.size(); }

    static uint64_t nowSeconds();

private:
    remotePeer* dropIfExpired(remotePeer* peer);

    uint16_t m_nextChannel;
    std::map<uint16_t, remotePeer*> m_byChannel;
    std::map<ZODBase::socketAddress, remotePeer*> m_byAddress;
};

}  // namespace RIVU2D
