#include "libjingle/ice/port/turn_channel_manager.h"

#include <cassert>

#include "libjingle/log/p2p_random.h"

namespace RIVU2D {

turnChannelManager::turnChannelManager()
    : m_nextChannel(static_cast<uint16_t>((ZODBase::randomUInt32() & 0x3FFF) | 0x4000)) {}

turnChannelManager::~turnChannelManager() {
    for (auto& entry : m_byAddress) delete entry.second;
}

uint64_t turnChannelManager::nowSeconds() { return P2PMonotonicMs() / 1000; }

uint16_t turnChannelManager::nextChannelNumber() {
    m_nextChannel = m_nextChannel >= 0x7FFF ? 0x4000 : static_cast<uint16_t>(m_nextChannel + 1);
    return m_nextChannel;
}

remotePeer* turnChannelManager::createChannelBinding(const ZODBase::socketAddress& peerAddress) {
    return createChannelBinding(peerAddress, nextChannelNumber());
}

remotePeer* turnChannelManager::createChannelBinding(const ZODBase::socketAddress& peerAddress,
                                                     uint16_t channel) {
    assert(findRemotePeerByPeerAddress(peerAddress) == nullptr);
    // A number handed out again replaces the binding it had.
    auto old = m_byChannel.find(channel);
    if (old != m_byChannel.end()) {
        m_byAddress.erase(old->second->peerAddress);
        delete old->second;
        m_byChannel.erase(old);
    }
    remotePeer* peer = new remotePeer();
    peer->expiresAt = nowSeconds() + kLifetimeS;
    peer->channelNumber = channel;
    peer->lifetime = kLifetimeS;
    peer->peerAddress = peerAddress;
    m_byChannel[channel] = peer;
    m_byAddress[peerAddress] = peer;
    return peer;
}

remotePeer* turnChannelManager::dropIfExpired(remotePeer* peer) {
    if (peer->expiresAt >= nowSeconds()) return peer;
    m_byChannel.erase(peer->channelNumber);
    m_byAddress.erase(peer->peerAddress);
    delete peer;
    return nullptr;
}

remotePeer* turnChannelManager::findRemotePeerByPeerAddress(const ZODBase::socketAddress& peerAddress) {
    auto it = m_byAddress.find(peerAddress);
    return it == m_byAddress.end() ? nullptr : dropIfExpired(it->second);
}

remotePeer* turnChannelManager::findRemotePeerByChannelNumber(uint16_t channel) {
    auto it = m_byChannel.find(channel);
    return it == m_byChannel.end() ? nullptr : dropIfExpired(it->second);
}

}  // namespace RIVU2D
