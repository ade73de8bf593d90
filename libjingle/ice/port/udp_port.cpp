#include "libjingle/ice/port/udp_port.h"

#include <cstring>

#include "libjingle/log/p2p_log.h"
#include "libjingle/log/p2p_random.h"

namespace RIVU2D {

using ZODBase::kP2PLogError;
using ZODBase::socketAddress;

udpPort::udpPort(ZODBase::thread* thread, ZODBase::socketFactory* factory,
                 ZODBase::network* network, const ZODBase::IPAddress& ip)
    : port(thread, "local", factory, network, ip) {
    m_socket.reset(createPacketSocket(PROTO_UDP, ip.family()));
    if (m_socket) m_socket->signalReadPacket.connect(this, &udpPort::onReadPacketSlot);
    bindSocket("udpPort");
}

udpPort::udpPort(ZODBase::thread* thread, const std::string& type, ZODBase::socketFactory* factory,
                 ZODBase::network* network, const ZODBase::IPAddress& ip, const char* logName)
    : port(thread, type, factory, network, ip) {
    m_socket.reset(createPacketSocket(PROTO_UDP, ip.family()));
    bindSocket(logName);
}

udpPort::~udpPort() = default;

void udpPort::bindSocket(const char* logName) {
    if (!m_socket) return;
    if (m_socket->bind(socketAddress(ip(), 0)) < 0) {
        // Kept: its sends fail and say why.
        P2P_LOG(kP2PLogError, "bind %s", std::strerror(m_socket->getError()));
        (void)logName;
    }
}

void udpPort::prepareAddress() {
    if (!m_socket) return;
    addAddress(m_socket->getLocalAddress(), "udp", true);
}

connection* udpPort::createConnection(const candidate& remote, int /*origin*/) {
    if (remote.protocol != "udp" || !isCompatibleAddress(remote.address)) return nullptr;
    connection* conn = new proxyConnection(this, 0, remote);
    addConnection(conn);
    return conn;
}

int udpPort::sendTo(const void* data, size_t size, const socketAddress& address, bool /*payload*/) {
    if (!m_socket) {
        m_error = EBADF;
        return -1;
    }
    const int sent = m_socket->sendTo(data, size, address);
    if (sent < 0) m_error = m_socket->getError();
    return sent;
}

int udpPort::setOption(ZODBase::socket::option opt, int value) {
    return m_socket ? m_socket->setOption(opt, value) : -1;
}

void udpPort::onReadPacketSlot(const char* data, unsigned int size, const socketAddress& remote,
                               ZODBase::asyncPacketSocket* /*socket*/) {
    size_t length = size;
    const bool wrap = stripConfusionPrefix(&data, &length);
    dispatchPacket(data, length, remote, wrap);
}

// --- STUN port ----------------------------------------------------------------------------

stunPort::stunPort(ZODBase::thread* thread, ZODBase::socketFactory* factory,
                   ZODBase::network* network, const ZODBase::IPAddress& ip,
                   const socketAddress& server)
    : udpPort(thread, "stun", factory, network, ip, "stunPort"), m_server(server),
      m_requests(new stunRequestManager(thread)) {
    if (m_socket) m_socket->signalReadPacket.connect(this, &stunPort::onReadPacket);
    m_requests->signalSendPacket.connect(this, &stunPort::onSendPacket);
}

stunPort::~stunPort() {
    m_socket.reset();
    m_requests.reset();
}

void stunPort::prepareAddress() {
    m_requests->send(new stunPortBindingRequest(this, true, m_server));
}

void stunPort::onReadPacket(const char* data, unsigned int size, const socketAddress& remote,
                            ZODBase::asyncPacketSocket* /*socket*/) {
    size_t length = size;
    const bool wrap = stripConfusionPrefix(&data, &length);
    if (m_requests->checkResponse(data, length)) return;
    dispatchPacket(data, length, remote, wrap);
}

void stunPort::onSendPacket(const void* data, size_t size, stunRequest* request) {
    const socketAddress& to = static_cast<stunPortBindingRequest*>(request)->serverAddress();
    if (!m_socket) return;
    if (m_socket->sendTo(data, size, to) < 0) {
        P2P_LOG(kP2PLogError, "sendto %s", std::strerror(m_socket->getError()));
    }
}

// --- binding request ------------------------------------------------------------------------

stunPortBindingRequest::stunPortBindingRequest(stunPort* owner, bool keepAlive,
                                               const socketAddress& server)
    : stunRequest(false), m_port(owner), m_keepAlive(keepAlive), m_server(server),
      m_startTime(ZODBase::timeMillis()) {}

void stunPortBindingRequest::prepare(stunMessage* message) {
    message->setType(STUN_BINDING_REQUEST);
}

void stunPortBindingRequest::retryAfter(int delay, bool limited) {
    if (!m_keepAlive) return;
    if (limited && ZODBase::timeMillis() - m_startTime > stunPort::kRetryWindowMs) return;
    m_port->requests().sendDelayed(new stunPortBindingRequest(m_port, true, m_server), delay);
}

void stunPortBindingRequest::onResponse(stunMessage* response) {
    const stunAddressAttribute* mapped = response->getAddress(STUN_ATTR_MAPPED_ADDRESS);
    if (!mapped) {
        P2P_LOG(kP2PLogError, "Binding response missing mapped address.");
    } else if (mapped->family() != STUN_ADDRESS_IPV4 && mapped->family() != STUN_ADDRESS_IPV6) {
        P2P_LOG(kP2PLogError, "Binding address has bad family");
    } else {
        m_port->addAddress(mapped->address(), "udp", true);
    }
    retryAfter(stunPort::kKeepAliveDelayMs, false);
}

void stunPortBindingRequest::onErrorResponse(stunMessage* response) {
    if (const stunErrorCodeAttribute* code = response->getErrorCode()) {
        P2P_LOG(kP2PLogError, "Binding error response: class=%d number=%d reason=%s",
                code->errorClass(), code->number(), code->reason().c_str());
    } else {
        P2P_LOG(kP2PLogError, "Bad allocate response error code");
    }
    m_port->signalAddressError(m_port);
    retryAfter(stunPort::kKeepAliveDelayMs, true);
}

void stunPortBindingRequest::onTimeout() {
    const socketAddress local =
        m_port->socket() ? m_port->socket()->getLocalAddress() : socketAddress();
    P2P_LOG(kP2PLogError, "Binding request timed out from %s (%s)", local.toString().c_str(),
            m_port->network() ? m_port->network()->name().c_str() : "");
    m_port->signalAddressError(m_port);
    retryAfter(stunPort::kRetryAfterTimeoutMs, true);
}

}  // namespace RIVU2D
