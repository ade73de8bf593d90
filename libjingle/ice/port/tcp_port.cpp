#include "libjingle/ice/port/tcp_port.h"

#include <sys/socket.h>

#include <cerrno>

#include "libjingle/log/p2p_log.h"

namespace RIVU2D {

using ZODBase::kP2PLogDebug;
using ZODBase::kP2PLogError;
using ZODBase::socketAddress;

tcpPort::tcpPort(ZODBase::thread* thread, ZODBase::socketFactory* /*factory*/,
                 ZODBase::network* network, const socketAddress& local)
    : port(thread, "local", nullptr, network, local.ip()), m_incomingOnly(local.port() != 0),
      m_localAddress(local) {
    m_listener.reset(thread->socketserver()->createAsyncSocket(SOCK_STREAM, local.ip().family()));
    if (!m_listener) return;
    m_listener->readEvent.connect(this, &tcpPort::onAcceptEvent);
    if (m_listener->bind(local) < 0) P2P_LOG(kP2PLogError, "Bind error: %d", m_listener->getError());
}

tcpPort::~tcpPort() {
    m_listener.reset();
    m_incoming.clear();
}

socketAddress tcpPort::listenAddress() const {
    return m_listener ? m_listener->getLocalAddress() : socketAddress();
}

void tcpPort::prepareAddress() {
    if (!m_listener) return;
    if (m_listener->listen(5) < 0) P2P_LOG(kP2PLogError, "Listen error: %d", m_listener->getError());
    addAddress(m_listener->getLocalAddress(), "tcp", true);
}

void tcpPort::onAcceptEvent(ZODBase::asyncSocket* listener) {
    socketAddress from;
    ZODBase::socket* accepted = listener->accept(&from);
    auto* async = dynamic_cast<ZODBase::asyncSocket*>(accepted);
    if (!async) {
        delete accepted;
        P2P_LOG(kP2PLogError, "Accept error: %d", listener->getError());
        return;
    }
    auto* packets = new ZODBase::asyncTCPSocket(async);
    packets->signalReadPacket.connect(this, &tcpPort::onIncomingPacket);
    packets->signalClose.connect(this, &tcpPort::onIncomingClose);
    P2P_LOG(kP2PLogDebug, "(%s)", from.toString().c_str());
    // Unclaimed sockets are bounded: the oldest gives way.
    if (m_incoming.size() >= kMaxIncoming) m_incoming.pop_front();
    m_incoming.push_back(incomingEntry{from, std::unique_ptr<ZODBase::asyncTCPSocket>(packets)});
    async->readEvent(async);
}

void tcpPort::onIncomingPacket(const char* data, unsigned int size, const socketAddress& remote,
                               ZODBase::asyncPacketSocket* /*socket*/) {
    onReadPacket(data, size, remote, false);
}

void tcpPort::onIncomingClose(ZODBase::asyncTCPSocket* socket, int /*error*/) {
    // A closed socket nobody claimed leaves the list at once.
    for (auto it = m_incoming.begin(); it != m_incoming.end(); ++it) {
        if (it->socket.get() == socket) {
            // Deleted from the queue: this runs inside the socket's own signal.
            thread()->post(nullptr, ZODBase::MSG_DISPOSE,
                           new ZODBase::typedMessageData<std::shared_ptr<ZODBase::asyncTCPSocket>>(
                               std::shared_ptr<ZODBase::asyncTCPSocket>(it->socket.release())));
            m_incoming.erase(it);
            return;
        }
    }
}

connection* tcpPort::createConnection(const candidate& remote, int origin) {
    if (remote.protocol != "tcp" && remote.protocol != "ssltcp") return nullptr;
    if (origin == 1 || (origin == 2 && m_incomingOnly)) return nullptr;
    if ((remote.protocol == "ssltcp" && origin == 0) || !isCompatibleAddress(remote.address)) {
        return nullptr;
    }
    ZODBase::asyncTCPSocket* socket = nullptr;
    for (auto it = m_incoming.begin(); it != m_incoming.end(); ++it) {
        if (it->address == remote.address) {
            socket = it->socket.release();
            socket->signalReadPacket.disconnect(this);
            socket->signalClose.disconnect(this);
            m_incoming.erase(it);
            break;
        }
    }
    if (!socket && remote.protocol == "ssltcp") return nullptr;  // no SSL-TCP socket to make
    connection* conn = new tcpConnection(this, remote, socket);
    addConnection(conn);
    return conn;
}

int tcpPort::sendTo(const void* data, size_t size, const socketAddress& address, bool /*payload*/) {
    ZODBase::asyncPacketSocket* socket = nullptr;
    if (auto* conn = dynamic_cast<tcpConnection*>(getConnection(address))) socket = conn->socket();
    if (!socket) {
        for (auto& e : m_incoming) {
            if (e.address == address) socket = e.socket.get();
        }
    }
    if (!socket) {
        P2P_LOG(kP2PLogError, "Unknown destination: %s", address.toString().c_str());
        return -1;
    }
    const int sent = socket->send(data, size);
    if (sent < 0) {
        m_error = socket->getError();
        P2P_LOG(kP2PLogError, "(%zu,%s) Send error %d", size, address.toString().c_str(), m_error);
    }
    return sent;
}

int tcpPort::setOption(ZODBase::socket::option opt, int value) {
    return m_listener ? m_listener->setOption(opt, value) : -1;
}

// --- connection ----------------------------------------------------------------------------

tcpConnection::tcpConnection(tcpPort* owner, const candidate& remote, ZODBase::asyncTCPSocket* socket)
    : connection(owner, 0, remote), m_socket(socket), m_error(0), m_sent(0) {
    if (!m_socket) {
        m_socket.reset(static_cast<ZODBase::asyncTCPSocket*>(
            owner->createPacketSocket(PROTO_TCP, owner->ip().family())));
        if (!m_socket) return;
        m_socket->signalConnect.connect(this, &tcpConnection::onConnect);
        setConnected(false);
        m_socket->bind(socketAddress(owner->ip(), 0));
        m_socket->connect(remote.address);
        P2P_LOG(kP2PLogDebug, "Connecting from %s to %s", owner->ip().toString().c_str(),
                remote.address.toString().c_str());
    }
    m_socket->signalReadPacket.connect(this, &tcpConnection::onReadPacket);
    m_socket->signalClose.connect(this, &tcpConnection::onClose);
}

tcpConnection::~tcpConnection() = default;

int tcpConnection::send(const void* data, size_t size) {
    if (writeState() != WRITABLE) {
        m_error = EWOULDBLOCK;
        return -1;
    }
    if (!m_socket) return -1;
    const int sent = m_socket->send(data, size);
    if (sent >= 0) {
        m_sent += static_cast<uint64_t>(sent);
    } else {
        m_error = m_socket->getError();
    }
    return sent;
}

void tcpConnection::onReadPacket(const char* data, unsigned int size, const socketAddress& /*remote*/,
                                 ZODBase::asyncPacketSocket* /*socket*/) {
    connection::onReadPacket(data, size, false);
}

void tcpConnection::onConnect(ZODBase::asyncTCPSocket* socket) {
    P2P_LOG(kP2PLogDebug, "(%s)", socket->getRemoteAddress().toString().c_str());
    setConnected(true);
}

void tcpConnection::onClose(ZODBase::asyncTCPSocket* /*socket*/, int error) {
    P2P_LOG(kP2PLogDebug, "(%d)", error);
    setConnected(false);
    setWriteState(WRITE_TIMED_OUT);
}

}  // namespace RIVU2D
