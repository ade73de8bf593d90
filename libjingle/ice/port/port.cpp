#include "libjingle/ice/port/port.h"

#include <sys/socket.h>

#include <cassert>
#include <cerrno>

#include "libjingle/base/byte_buffer.h"
#include "libjingle/base/ip_address.h"
#include "libjingle/log/p2p_log.h"
#include "libjingle/log/p2p_random.h"

namespace RIVU2D {

using ZODBase::kP2PLogDebug;
using ZODBase::kP2PLogError;
using ZODBase::kP2PLogInfo;
using ZODBase::kP2PLogWarn;
using ZODBase::socketAddress;

namespace {

const char* const kPortProtocolNames[] = {"udp", "tcp", "ssltcp"};
constexpr size_t kPortFragmentLength = 16;

bool PortStartsWith(const std::string& text, const std::string& head) {
    return text.size() >= head.size() && text.compare(0, head.size(), head) == 0;
}

bool PortEndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// An answer's type, the request's id and a copy of its USERNAME.
void PortStartAnswer(const stunMessage& request, uint16_t type, stunMessage* answer) {
    answer->setType(type);
    answer->setTransactionId(request.transactionId());
    if (const stunByteStringAttribute* user = request.getByteString(STUN_ATTR_USERNAME)) {
        stunByteStringAttribute* copy = stunAttribute::createByteString(STUN_ATTR_USERNAME);
        copy->setString(user->getString());
        answer->addAttribute(copy);
    }
}

}  // namespace

const char* protocolName(int index) {
    if (index < 0 || index > 2) return "";
    return kPortProtocolNames[index];
}

bool protocolIndex(const std::string& name, int* index) {
    for (int i = 0; i < 3; ++i) {
        if (name == kPortProtocolNames[i]) {
            *index = i;
            return true;
        }
    }
    return false;
}

// --- port ----------------------------------------------------------------------------

port::port(ZODBase::thread* thread, const std::string& type, ZODBase::socketFactory* factory,
           ZODBase::network* network, const ZODBase::IPAddress& ip)
    : m_error(0), m_lifetime(LT_NOT_STARTED), m_generation(0), m_preference(-1.0f),
      m_thread(thread), m_factory(factory ? factory : thread->socketserver()), m_type(type),
      m_network(network), m_ip(ip), m_usernameFragment(ZODBase::randomString(kPortFragmentLength)),
      m_password(ZODBase::randomString(kPortFragmentLength)) {}

port::~port() {
    // Collected first: each deletion would otherwise edit the map walked.
    std::vector<connection*> held;
    for (auto& entry : m_connections) held.push_back(entry.second);
    m_connections.clear();
    for (connection* conn : held) delete conn;
}

std::string port::toString() const {
    return "port[:" + m_type + ":" + (m_network ? ZODBase::networkToString(*m_network) : "") + "]";
}

void port::start() {
    if (m_lifetime != LT_NOT_STARTED) {
        P2P_LOG(kP2PLogWarn, "%s port restart attempted", toString().c_str());
        return;
    }
    m_lifetime = LT_PRETIMEOUT;
    m_thread->postDelayed(kPortTimeoutMs, this, MSG_PORT_TIMEOUT);
}

void port::onMessage(ZODBase::message* msg) {
    if (msg->messageId == MSG_PORT_TIMEOUT) {
        assert(m_lifetime == LT_PRETIMEOUT);
        m_lifetime = LT_TIMED_OUT;
        destroyIfIdle();
    } else if (msg->messageId == MSG_PORT_DELETE) {
        delete this;
    }
}

void port::destroy() {
    assert(m_connections.empty());
    P2P_LOG(kP2PLogInfo, "begin %s port deleted", toString().c_str());
    signalDestroyed(this);
    P2P_LOG(kP2PLogInfo, "end %s port deleted", toString().c_str());
    m_thread->post(this, MSG_PORT_DELETE);
    P2P_LOG(kP2PLogInfo, "destroy end.");
}

void port::destroyIfIdle() {
    if (m_lifetime == LT_TIMED_OUT && m_connections.empty()) destroy();
}

void port::addAddress(const socketAddress& address, const std::string& protocol, bool final) {
    candidate c;
    c.preference = m_preference;
    c.generation = m_generation;
    c.protocol = protocol;
    c.username = m_usernameFragment;
    c.password = m_password;
    c.type = m_type;
    c.networkName = m_network ? m_network->name() : std::string();
    c.address = address;
    m_candidates.push_back(c);
    if (final) signalAddressReady(this);
}

void port::addConnection(connection* conn) {
    m_connections[conn->remoteCandidate().address] = conn;
    conn->signalDestroyed.connect(this, &port::onConnectionDestroyed);
    signalConnectionCreated(this, conn);
}

void port::onConnectionDestroyed(connection* conn) {
    auto it = m_connections.find(conn->remoteCandidate().address);
    assert(it != m_connections.end());
    if (it != m_connections.end()) m_connections.erase(it);
    destroyIfIdle();
}

connection* port::getConnection(const socketAddress& remote) const {
    auto it = m_connections.find(remote);
    return it == m_connections.end() ? nullptr : it->second;
}

bool port::isCompatibleAddress(const socketAddress& remote) const {
    if (remote.ip().family() != m_ip.family()) return false;
    if (m_ip.family() == AF_INET6) {
        return ZODBase::ipIsLinkLocal(remote.ip()) == ZODBase::ipIsLinkLocal(m_ip);
    }
    return true;
}

ZODBase::asyncPacketSocket* port::createPacketSocket(int protocol, int family) {
    // TCP for the TCP port's outgoing connections; no SSL-TCP socket exists.
    if (protocol != PROTO_UDP && protocol != PROTO_TCP) {
        P2P_LOG(kP2PLogError, "%s Unknown protocol (%d)", toString().c_str(), protocol);
        return nullptr;
    }
    ZODBase::asyncSocket* socket =
        m_factory->createAsyncSocket(protocol == PROTO_UDP ? SOCK_DGRAM : SOCK_STREAM, family);
    if (!socket) return nullptr;
    if (protocol == PROTO_TCP) return new ZODBase::asyncTCPSocket(socket);
    return new ZODBase::asyncUDPSocket(socket);
}

bool port::getStunMessage(const char* data, size_t size, const socketAddress& remote,
                          stunMessage** out, std::string* remoteUsername, bool wrap) {
    *out = nullptr;
    ZODBase::byteBuffer buf(data, size);
    std::unique_ptr<stunMessage> message(new stunMessage());
    if (!message->read(&buf) || buf.length() != 0) return false;

    const stunByteStringAttribute* user = message->getByteString(STUN_ATTR_USERNAME);
    const std::string name = user ? user->getString() : std::string();
    const long remaining = static_cast<long>(name.size()) - static_cast<long>(m_usernameFragment.size());

    if (message->type() == STUN_BINDING_REQUEST) {
        if (remaining < 0 || !PortStartsWith(name, m_usernameFragment)) {
            P2P_LOG(kP2PLogError, "Line %d %s Received STUN request with bad username", 271,
                    toString().c_str());
            sendBindingErrorResponse(message.get(), remote, 400, "BAD REQUEST", wrap);
            return true;
        }
        *remoteUsername = name.substr(m_usernameFragment.size());
    } else if (message->type() == STUN_BINDING_RESPONSE ||
               message->type() == STUN_BINDING_ERROR_RESPONSE) {
        if (remaining < 0 || !PortEndsWith(name, m_usernameFragment)) {
            P2P_LOG(kP2PLogError, "Line %d %s Received STUN response with bad username", 280,
                    toString().c_str());
            return true;
        }
        *remoteUsername = name.substr(0, static_cast<size_t>(remaining));
        if (message->type() == STUN_BINDING_ERROR_RESPONSE) {
            const stunErrorCodeAttribute* code = message->getErrorCode();
            if (!code) {
                P2P_LOG(kP2PLogError, "%s Received STUN error response with no error code",
                        toString().c_str());
                return true;
            }
            P2P_LOG(kP2PLogError, "%s Received STUN binding error: class= %d number= %d reason:%s",
                    toString().c_str(), code->errorClass(), code->number(), code->reason().c_str());
        }
    } else {
        P2P_LOG(kP2PLogError, "%s Received STUN packet with invalid type (%d)", toString().c_str(),
                message->type());
        return true;
    }
    *out = message.release();
    return true;
}

void port::onReadPacket(const char* data, size_t size, const socketAddress& remote, bool wrap) {
    stunMessage* message = nullptr;
    std::string remoteUsername;
    if (!getStunMessage(data, size, remote, &message, &remoteUsername, wrap)) {
        P2P_LOG(kP2PLogError, "%s Received non-STUN packet from unknown address (%s)",
                toString().c_str(), remote.toString().c_str());
        return;
    }
    if (!message) return;
    if (message->type() == STUN_BINDING_REQUEST && !signalUnknownAddress.isEmpty()) {
        signalUnknownAddress(this, remote, message, remoteUsername);
        return;
    }
    if (message->type() != STUN_BINDING_REQUEST) {
        P2P_LOG(kP2PLogError, "%s Received unexpected STUN message type (%d) from unknown address (%s)",
                toString().c_str(), message->type(), remote.toString().c_str());
    }
    delete message;
}

void port::sendStun(const stunMessage& message, const socketAddress& remote, bool wrap) {
    ZODBase::byteBuffer buf;
    if (wrap) buf.writeString(stunConfusionPrefix());
    message.write(&buf);
    sendTo(buf.data(), buf.length(), remote, false);
}

void port::sendBindingResponse(stunMessage* request, const socketAddress& remote, bool wrap) {
    assert(request->type() == STUN_BINDING_REQUEST);
    stunMessage response;
    PortStartAnswer(*request, STUN_BINDING_RESPONSE, &response);
    stunAddressAttribute* mapped = stunAttribute::createAddress(STUN_ATTR_MAPPED_ADDRESS);
    mapped->setAddress(remote);
    response.addAttribute(mapped);
    sendStun(response, remote, wrap);
    if (connection* conn = getConnection(remote)) conn->notePingReceived();
}

void port::sendBindingErrorResponse(stunMessage* request, const socketAddress& remote, int code,
                                    const std::string& reason, bool wrap) {
    assert(request->type() == STUN_BINDING_REQUEST);
    stunMessage response;
    PortStartAnswer(*request, STUN_BINDING_ERROR_RESPONSE, &response);
    stunErrorCodeAttribute* error = stunAttribute::createErrorCode();
    error->setCode(code);
    error->setReason(reason);
    response.addAttribute(error);
    sendStun(response, remote, wrap);
}

void port::dispatchPacket(const char* data, size_t size, const socketAddress& remote, bool wrap) {
    if (connection* conn = getConnection(remote)) {
        conn->onReadPacket(data, size, wrap);
    } else {
        onReadPacket(data, size, remote, wrap);
    }
}

// --- connection ---------------------------------------------------------------------------

connection::connection(port* owner, size_t localCandidateIndex, const candidate& remote)
    : m_port(owner), m_wrap(false), m_connected(true), m_pruned(false),
      m_readState(READ_TIMED_OUT), m_writeState(WRITE_CONNECTING),
      m_localCandidateIndex(localCandidateIndex), m_rtt(0), m_rttSamples(0), m_lastPingSent(0),
      m_lastPingReceived(0), m_remote(remote), m_requests(owner->thread()) {
    m_requests.signalSendPacket.connect(this, &connection::onSendStunPacket);
}

connection::~connection() = default;

const candidate& connection::localCandidate() const {
    return m_port->candidates().at(m_localCandidateIndex);
}

std::string connection::toString() const {
    const candidate* local = m_localCandidateIndex < m_port->candidates().size()
                                 ? &m_port->candidates()[m_localCandidateIndex]
                                 : nullptr;
    std::string s = "Conn[" + std::to_string(local ? local->generation : 0) + ":" + ":" +
                    (local ? local->type : std::string()) + ":" +
                    (local ? local->address.toString() : std::string()) + "->" + ":" +
                    m_remote.type + ":" + m_remote.address.toString() + "|";
    s += m_connected ? 'C' : '-';
    s += m_readState == READABLE ? 'R' : '-';
    s += m_writeState == WRITABLE ? 'W' : (m_writeState == WRITE_CONNECTING ? 'w' : '-');
    s += "]";
    return s;
}

void connection::onSendStunPacket(const void* data, size_t size, stunRequest* /*request*/) {
    m_port->sendTo(data, size, m_remote.address, false);
}

void connection::setConnected(bool value) {
    if (value == m_connected) return;
    m_connected = value;
    P2P_LOG(kP2PLogDebug, "%s set connected", toString().c_str());
}

void connection::setReadState(int state) {
    if (state == m_readState) return;
    m_readState = state;
    P2P_LOG(kP2PLogDebug, "%s set Read State", toString().c_str());
    signalStateChange(this);
    deleteIfDead();
}

void connection::setWriteState(int state) {
    if (state == m_writeState) return;
    m_writeState = state;
    P2P_LOG(kP2PLogDebug, "%s set Write State", toString().c_str());
    signalStateChange(this);
    deleteIfDead();
}

void connection::deleteIfDead() {
    if (m_readState == READ_TIMED_OUT && m_writeState == WRITE_TIMED_OUT) {
        m_port->thread()->post(this, MSG_DELETE);
    }
}

void connection::onMessage(ZODBase::message* msg) {
    if (msg->messageId != MSG_DELETE) return;
    P2P_LOG(kP2PLogInfo, "%s connection deleted", toString().c_str());
    signalDestroyed(this);
    delete this;
}

void connection::notePingReceived() {
    m_lastPingReceived = ZODBase::timeMillis();
    setReadState(READABLE);
}

void connection::ping(uint64_t now) {
    assert(m_connected && "connected_");
    m_pings.push_back(now);
    m_lastPingSent = now;
    m_requests.send(new connectionRequest(this));
}

void connection::refreshStates(uint64_t now) {
    if (m_readState == READABLE && m_lastPingReceived + kReadTimeoutMs <= now) {
        setReadState(READ_TIMED_OUT);
    }
    uint64_t roundTrip = 3000;
    if (m_rttSamples > 0) {
        roundTrip = 2u * static_cast<uint64_t>(m_rtt);
        if (roundTrip < 100) roundTrip = 100;
        if (roundTrip > 3000) roundTrip = 3000;
    }
    // The fifth unanswered ping, oldest first, had time to be answered.
    if (m_writeState == WRITABLE && m_pings.size() >= 5 && m_pings[4] + roundTrip < now &&
        m_pings.front() + kWriteConnectingMs < now) {
        setWriteState(WRITE_CONNECTING);
    }
    if (m_writeState == WRITE_CONNECTING && !m_pings.empty() &&
        m_pings.front() + kWriteTimeoutMs < now) {
        setWriteState(WRITE_TIMED_OUT);
    }
}

void connection::prune() {
    if (m_pruned) return;
    P2P_LOG(kP2PLogInfo, "%s connection pruned", toString().c_str());
    m_pruned = true;
    m_requests.clear();
    setWriteState(WRITE_TIMED_OUT);
}

void connection::destroy() {
    P2P_LOG(kP2PLogInfo, "%s connection destroyed", toString().c_str());
    setReadState(READ_TIMED_OUT);
    setWriteState(WRITE_TIMED_OUT);
}

void connection::onReadPacket(const char* data, size_t size, bool wrap) {
    stunMessage* raw = nullptr;
    std::string remoteUsername;
    if (!m_port->getStunMessage(data, size, m_remote.address, &raw, &remoteUsername, wrap)) {
        if (m_readState != READABLE) {
            P2P_LOG(kP2PLogWarn, "%s Received non-STUN packet from an unreadable connection.",
                    toString().c_str());
            return;
        }
        signalReadPacket(this, data, size);
        if (!m_pruned && m_writeState == WRITE_TIMED_OUT) setWriteState(WRITE_CONNECTING);
        return;
    }
    if (!raw) return;
    std::unique_ptr<stunMessage> message(raw);
    if (remoteUsername != m_remote.username) {
        P2P_LOG(kP2PLogError, "%s Received STUN packet on wrong address.", toString().c_str());
        if (message->type() == STUN_BINDING_REQUEST) {
            m_port->sendBindingErrorResponse(message.get(), m_remote.address, 400, "BAD REQUEST",
                                             wrap);
        }
        return;
    }
    if (message->type() == STUN_BINDING_REQUEST) {
        m_port->sendBindingResponse(message.get(), m_remote.address, wrap);
        if (!m_pruned && m_writeState == WRITE_TIMED_OUT) setWriteState(WRITE_CONNECTING);
    } else {
        m_requests.checkResponse(message.get());
    }
}

void connection::onConnectionRequestResponse(stunMessage* response, uint64_t elapsed) {
    if (response->type() != STUN_BINDING_RESPONSE) return;
    const stunByteStringAttribute* user = response->getByteString(STUN_ATTR_USERNAME);
    const std::string& fragment = m_port->usernameFragment();
    if (!user) {
        P2P_LOG(kP2PLogError, "%s Received likely STUN packet with no username", toString().c_str());
        return;
    }
    const std::string name = user->getString();
    if (name.size() <= fragment.size()) {
        P2P_LOG(kP2PLogError, "%s Received likely STUN packet with short username",
                toString().c_str());
        return;
    }
    if (!PortEndsWith(name, fragment)) {
        P2P_LOG(kP2PLogError, "Line %d %s Received STUN response with bad username", 758,
                toString().c_str());
        return;
    }
    setWriteState(WRITABLE);
    m_pings.clear();
    m_rtt = static_cast<uint32_t>((3u * static_cast<uint64_t>(m_rtt) + elapsed) / 4u);
    ++m_rttSamples;
}

void connection::onConnectionRequestErrorResponse(stunMessage* response, uint64_t /*elapsed*/) {
    const stunErrorCodeAttribute* error = response->getErrorCode();
    const int code = error ? error->code() : 0;
    if (code == 401 || code == 420 || code == 430 || code == 500) return;
    setWriteState(WRITE_TIMED_OUT);
}

// --- proxy connection ---------------------------------------------------------------------

proxyConnection::proxyConnection(port* owner, size_t localCandidateIndex, const candidate& remote)
    : connection(owner, localCandidateIndex, remote), m_error(0) {}

int proxyConnection::send(const void* data, size_t size) {
    if (writeState() != WRITABLE) {
        m_error = EWOULDBLOCK;
        return -1;
    }
    const int sent = m_port->sendTo(data, size, remoteCandidate().address, true);
    if (sent <= 0) m_error = m_port->getError();
    return sent;
}

// --- connection request ----------------------------------------------------------------------

connectionRequest::connectionRequest(connection* conn)
    : stunRequest(conn->wrap()), m_connection(conn),
      m_localFragment(conn->getPort()->usernameFragment()),
      m_remoteUsername(conn->remoteCandidate().username) {}

void connectionRequest::prepare(stunMessage* message) {
    message->setType(STUN_BINDING_REQUEST);
    stunByteStringAttribute* user = stunAttribute::createByteString(STUN_ATTR_USERNAME);
    user->setString(m_remoteUsername + m_localFragment);
    message->addAttribute(user);
}

void connectionRequest::onResponse(stunMessage* response) {
    m_connection->onConnectionRequestResponse(response, elapsed());
}

void connectionRequest::onErrorResponse(stunMessage* response) {
    m_connection->onConnectionRequestErrorResponse(response, elapsed());
}

int connectionRequest::getNextDelay() {
    setTimedOut();
    return 5000;
}

}  // namespace RIVU2D
