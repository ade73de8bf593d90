#include "libjingle/base/async_packet_socket.h"

#include <cassert>
#include <cerrno>
#include <cstring>

#include "libjingle/log/p2p_log.h"

namespace ZODBase {

asyncPacketSocket::asyncPacketSocket(asyncSocket* socket) : m_socket(socket) {}

asyncPacketSocket::~asyncPacketSocket() { delete m_socket; }

socketAddress asyncPacketSocket::getLocalAddress() const { return m_socket->getLocalAddress(); }

socketAddress asyncPacketSocket::getRemoteAddress() const { return m_socket->getRemoteAddress(); }

int asyncPacketSocket::bind(const socketAddress& address) { return m_socket->bind(address); }

int asyncPacketSocket::connect(const socketAddress& address) { return m_socket->connect(address); }

int asyncPacketSocket::send(const void* data, size_t length) { return m_socket->send(data, length); }

int asyncPacketSocket::sendTo(const void* data, size_t length, const socketAddress& address) {
    return m_socket->sendTo(data, length, address);
}

int asyncPacketSocket::close() { return m_socket->close(); }

int asyncPacketSocket::setOption(socket::option opt, int value) {
    return m_socket->setOption(opt, value);
}

int asyncPacketSocket::getError() const { return m_socket->getError(); }

void asyncPacketSocket::setError(int error) { m_socket->setError(error); }

// --- UDP ---------------------------------------------------------------------

asyncUDPSocket::asyncUDPSocket(asyncSocket* socket)
    : asyncPacketSocket(socket), m_buffer(new char[kBufferSize]), m_alive(std::make_shared<bool>(true)) {
    assert(socket && "socket_");
    m_socket->readEvent.connect(this, &asyncUDPSocket::onReadEvent);
}

asyncUDPSocket::~asyncUDPSocket() { *m_alive = false; }

void asyncUDPSocket::onReadEvent([[maybe_unused]] asyncSocket* socket) {
    assert(socket == m_socket && "socket == socket_");
    const std::shared_ptr<bool> alive = m_alive;
    for (int i = 0; i < kReadBurst; ++i) {
        socketAddress from;
        const int n = m_socket->recvFrom(m_buffer.get(), kBufferSize, &from);
        if (n < 0) return;
        signalReadPacket.emit(m_buffer.get(), static_cast<unsigned int>(n), from, this);
        if (!*alive) return;
    }
}

// --- TCP ---------------------------------------------------------------------

asyncTCPSocket::asyncTCPSocket(asyncSocket* socket)
    : asyncPacketSocket(socket),
      m_input(new char[kBufferSize]),
      m_output(new char[kBufferSize]),
      m_inputLength(0),
      m_outputLength(0) {
    assert(socket && "socket_ != __null");
    m_socket->connectEvent.connect(this, &asyncTCPSocket::onConnectEvent);
    m_socket->readEvent.connect(this, &asyncTCPSocket::onReadEvent);
    m_socket->writeEvent.connect(this, &asyncTCPSocket::onWriteEvent);
    m_socket->closeEvent.connect(this, &asyncTCPSocket::onCloseEvent);
    // A reset peer surfaces as a receive error: the stream is over all the same.
    m_socket->recvErrorEvent.connect(this, &asyncTCPSocket::onCloseEvent);
}

int asyncTCPSocket::send(const void* data, size_t length) {
    if (length > 0xffff) {
        setError(kErrMessageTooLong);
        return -1;
    }
    if (m_outputLength > 0) return static_cast<int>(length);
    m_output[0] = static_cast<char>(length >> 8);
    m_output[1] = static_cast<char>(length);
    if (length) std::memcpy(m_output.get() + 2, data, length);
    m_outputLength = length + 2;
    int rc = flush();
    if (rc <= 0) {
        m_outputLength = 0;
        return rc;
    }
    return static_cast<int>(length);
}

int asyncTCPSocket::sendTo(const void* data, size_t length, const socketAddress& address) {
    if (address != getRemoteAddress()) {
        setError(kErrNotConnected);
        return -1;
    }
    return send(data, length);
}

int asyncTCPSocket::sendRaw(const void* data, size_t length) {
    if (m_outputLength + length > kBufferSize) {
        setError(kErrMessageTooLong);
        return -1;
    }
    if (length) std::memcpy(m_output.get() + m_outputLength, data, length);
    m_outputLength += length;
    return flush();
}

int asyncTCPSocket::flush() {
    int rc = m_socket->send(m_output.get(), m_outputLength);
    if (rc <= 0) return rc;
    if (static_cast<size_t>(rc) > m_outputLength) return -1;
    m_outputLength -= static_cast<size_t>(rc);
    if (m_outputLength) std::memmove(m_output.get(), m_output.get() + rc, m_outputLength);
    return rc;
}

size_t asyncTCPSocket::processInput(char* data, size_t length) {
    const socketAddress remote = getRemoteAddress();
    size_t held = length;
    while (held >= 2) {
        const size_t payload = static_cast<uint8_t>(data[0]) << 8 | static_cast<uint8_t>(data[1]);
        if (held < payload + 2) break;
        signalReadPacket.emit(data + 2, static_cast<unsigned int>(payload), remote, this);
        held -= payload + 2;
        if (held) std::memmove(data, data + payload + 2, held);
    }
    return held;
}

void asyncTCPSocket::onReadEvent([[maybe_unused]] asyncSocket* socket) {
    assert(socket == m_socket);
    int n = m_socket->recv(m_input.get() + m_inputLength, kBufferSize - m_inputLength);
    if (n < 0) {
        const int error = m_socket->getError();
        if (error != EINPROGRESS && error != EAGAIN) {
            P2P_LOG(kP2PLogError, "recvfrom: %d %s", errno, std::strerror(errno));
        }
        return;
    }
    m_inputLength += static_cast<size_t>(n);
    m_inputLength = processInput(m_input.get(), m_inputLength);
    if (m_inputLength >= kBufferSize) {
        P2P_LOG(kP2PLogInfo, "input buffer overflow");
        m_inputLength = 0;
    }
}

void asyncTCPSocket::onWriteEvent([[maybe_unused]] asyncSocket* socket) {
    assert(socket == m_socket);
    if (m_outputLength > 0) flush();
}

void asyncTCPSocket::onConnectEvent([[maybe_unused]] asyncSocket* socket) {
    assert(socket == m_socket);
    signalConnect.emit(this);
}

void asyncTCPSocket::onCloseEvent([[maybe_unused]] asyncSocket* socket, int error) {
    assert(socket == m_socket);
    signalClose.emit(this, error);
}

}  // namespace ZODBase
