#include "libjingle/ice/transport/transport_channel_proxy.h"

#include "libjingle/ice/transport/p2p_transport.h"
#include "libjingle/log/p2p_log.h"

namespace RIVU2D {

using ZODBase::kP2PLogInfo;

transportChannelProxy::transportChannelProxy() {
    P2P_LOG(kP2PLogInfo, "construct transportChannelProxy(%p)#####", static_cast<void*>(this));
}

transportChannelProxy::~transportChannelProxy() {
    P2P_LOG(kP2PLogInfo, "begin destroy transportChannelProxy(%p)#####", static_cast<void*>(this));
    transportChannelImpl* impl;
    {
        std::lock_guard<std::mutex> hold(m_implLock);
        impl = m_impl;
        m_impl = nullptr;
    }
    if (impl) {
        impl->signalStateChange.disconnect(this);
        impl->signalReadPacket.disconnect(this);
        impl->signalRouteChange.disconnect(this);
        impl->signalDestroyed.disconnect(this);
        // The implementation is gone once its transport returns.
        p2pTransport* owner = impl->getTransport();
        P2P_LOG(kP2PLogInfo, "begin destroy transport(%p)#####", static_cast<void*>(owner));
        if (owner) owner->destroyChannel();
        P2P_LOG(kP2PLogInfo, "begin destroy transport(%p)#####", static_cast<void*>(owner));
    }
    P2P_LOG(kP2PLogInfo, "end destroy transportChannelProxy(%p)#####", static_cast<void*>(this));
    disconnectAll();
}

void transportChannelProxy::setImplementation(transportChannelImpl* impl) {
    if (!impl) return;
    {
        std::lock_guard<std::mutex> hold(m_implLock);
        m_impl = impl;
    }
    impl->signalStateChange.connect(this, &transportChannelProxy::onImplStateChange);
    impl->signalReadPacket.connect(this, &transportChannelProxy::onImplReadPacket);
    impl->signalRouteChange.connect(this, &transportChannelProxy::onImplRouteChange);
    impl->signalDestroyed.connect(this, &transportChannelProxy::onImplDestroyed);
    std::vector<std::pair<ZODBase::socket::option, int>> pending;
    pending.swap(m_pendingOptions);
    for (const auto& option : pending) impl->setOption(option.first, option.second);
}

transportChannelImpl* transportChannelProxy::implementation() {
    std::lock_guard<std::mutex> hold(m_implLock);
    return m_impl;
}

int transportChannelProxy::sendPacket(const char* data, size_t len) {
    std::lock_guard<std::mutex> hold(m_implLock);
    if (!m_impl) return -1;
    return m_impl->sendPacket(data, len);
}

int transportChannelProxy::setOption(ZODBase::socket::option opt, int value) {
    std::lock_guard<std::mutex> hold(m_implLock);
    if (!m_impl) {
        m_pendingOptions.emplace_back(opt, value);
        return 0;
    }
    return m_impl->setOption(opt, value);
}

int transportChannelProxy::getError() {
    std::lock_guard<std::mutex> hold(m_implLock);
    return m_impl ? m_impl->getError() : p2pTransportChannel::kWouldBlock;
}

void transportChannelProxy::onImplStateChange(transportChannel* /*channel*/, bool readableChanged) {
    transportChannelImpl* impl = implementation();
    if (!impl) return;
    if (readableChanged) {
        const bool value = impl->readable();
        if (value == readable()) return;
        setReadable(value);
    } else {
        const bool value = impl->writable();
        if (value == writable()) return;
        setWritable(value);
    }
}

void transportChannelProxy::onImplReadPacket(transportChannel* /*channel*/, connection* conn,
                                             const char* data, unsigned int len) {
    signalReadPacket(this, conn, data, len);
}

void transportChannelProxy::onImplRouteChange(transportChannel* /*channel*/,
                                              const ZODBase::socketAddress& address) {
    signalRouteChange(this, address);
}

void transportChannelProxy::onImplDestroyed(transportChannel* /*channel*/) {
    // Waits for a forwarded call in progress; later ones find no implementation.
    std::lock_guard<std::mutex> hold(m_implLock);
    m_impl = nullptr;
}

}  // namespace RIVU2D
