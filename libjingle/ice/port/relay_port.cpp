#include "libjingle/ice/port/relay_port.h"

#include <cstring>

#include "libjingle/base/byte_buffer.h"
#include "libjingle/base/text_helpers.h"
#include "libjingle/log/p2p_log.h"
#include "libjingle/log/p2p_random.h"
#include "src/common/src/secure_zero.h"

namespace RIVU2D {

using ZODBase::kP2PLogError;
using ZODBase::kP2PLogInfo;
using ZODBase::kP2PLogWarn;
using ZODBase::socketAddress;

namespace {

constexpr uint16_t kRelayClassRequest = 0x000;
constexpr uint16_t kRelayClassIndication = 0x010;
constexpr uint16_t kRelayClassSuccess = 0x100;
constexpr uint16_t kRelayMethodData = 7;
constexpr size_t kRelayIntegritySize = 24;

const char kRelayCookie[4] = {'\x21', '\x12', '\xA4', '\x42'};

uint16_t RelayU16(const char* p) {
    return static_cast<uint16_t>((static_cast<uint8_t>(p[0]) << 8) | static_cast<uint8_t>(p[1]));
}

std::string RelayCookieId(const std::string& id) { return std::string(kRelayCookie, 4) + id.substr(4); }

// REALM, NONCE and MESSAGE-INTEGRITY once the key exists.
void RelayAddCredentials(relayPort* port, stunMessage* message) {
    if (port->username().empty() || port->key().empty()) return;
    if (!port->realm().empty()) {
        auto* realm = stunAttribute::createByteString(STUN_ATTR_REALM);
        realm->setString(port->realm());
        message->addAttribute(realm);
    }
    if (!port->nonce().empty()) {
        auto* nonce = stunAttribute::createByteString(STUN_ATTR_NONCE);
        nonce->setString(port->nonce());
        message->addAttribute(nonce);
    }
    if (port->realm().empty() || port->nonce().empty()) return;
    ZODBase::byteBuffer buf;
    message->write(&buf);
    std::string bytes(buf.data(), buf.length());
    const uint16_t raised = static_cast<uint16_t>(message->length() + kRelayIntegritySize);
    bytes[2] = static_cast<char>(raised >> 8);
    bytes[3] = static_cast<char>(raised & 0xFF);
    uint8_t mac[20];
    ZODBase::hmacSha1(mac, bytes.data(), bytes.size(), port->key().data(), port->key().size());
    auto* mi = stunAttribute::createByteString(STUN_ATTR_MESSAGE_INTEGRITY);
    mi->setBytes(reinterpret_cast<const char*>(mac), sizeof(mac));
    message->addAttribute(mi);
}

void RelayAddSoftware(relayPort* port, stunMessage* message) {
    if (port->software().empty()) return;
    auto* sw = stunAttribute::createByteString(STUN_ATTR_SOFTWARE);
    sw->setString(port->software());
    message->addAttribute(sw);
}

void RelayAddUser(relayPort* port, stunMessage* message) {
    auto* user = stunAttribute::createByteString(STUN_ATTR_USERNAME);
    user->setString(port->username());
    message->addAttribute(user);
}

}  // namespace

bool turnIntegrityMatches(const char* data, size_t size, const std::string& key) {
    if (size < kStunHeaderSize) return false;
    size_t at = kStunHeaderSize;
    while (at + 4 <= size) {
        const uint16_t type = RelayU16(data + at);
        const uint16_t length = RelayU16(data + at + 2);
        if (type == STUN_ATTR_MESSAGE_INTEGRITY) {
            if (length != 20 || at + 24 > size) return false;
            std::string covered(data, at);
            const uint16_t field = static_cast<uint16_t>(at + kRelayIntegritySize - kStunHeaderSize);
            covered[2] = static_cast<char>(field >> 8);
            covered[3] = static_cast<char>(field & 0xFF);
            uint8_t mac[20];
            if (!ZODBase::hmacSha1(mac, covered.data(), covered.size(), key.data(), key.size())) {
                return false;
            }
            return std::memcmp(mac, data + at + 4, 20) == 0;
        }
        at += 4 + length + (4 - length % 4) % 4;
    }
    return true;
}

// --- port ----------------------------------------------------------------------------------

relayPort::relayPort(ZODBase::thread* thread, ZODBase::socketFactory* factory,
                     ZODBase::network* network, const ZODBase::IPAddress& ip,
                     const std::string& username, const std::string& password,
                     const std::string& extra1, const std::string& extra2, int relayProtocol,
                     uint32_t lifetime)
    : port(thread, "relay", factory, network, ip), m_localAddress(ip, 0), m_ready(false),
      m_allocated(false), m_extra1(extra1), m_extra2(extra2), m_software("RIVU2D"),
      m_username(username), m_password(password), m_lifetime(lifetime), m_refreshDeadline(0),
      m_requestedTransport(1), m_relayProtocol(relayProtocol) {
    m_entries.emplace_back(new relayEntry(this, socketAddress(), m_localAddress));
}

relayPort::~relayPort() {
    m_entries.clear();
    Crypto::Core::SecureZero(&m_password[0], m_password.size());
    Crypto::Core::SecureZero(&m_key[0], m_key.size());
}

const protocolAddress* relayPort::serverAddress(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= m_servers.size()) return nullptr;
    return &m_servers[static_cast<size_t>(index)];
}

void relayPort::setRealmNonce(const std::string* realm, const std::string* nonce) {
    if (realm) m_realm = *realm;
    if (nonce) m_nonce = *nonce;
}

void relayPort::makeKey() {
    Crypto::Core::SecureZero(&m_key[0], m_key.size());
    std::string text = m_username + ":" + m_realm + ":" + m_password;
    m_key = ZODBase::md5Raw(text);
    Crypto::Core::SecureZero(&text[0], text.size());
}

void relayPort::prepareAddress() {
    if (m_entries.size() != 1) return;
    m_ready = false;
    m_entries[0]->connect();
}

connection* relayPort::createConnection(const candidate& remote, int origin) {
    if (remote.protocol != "udp" && origin != 0) return nullptr;
    if (remote.type == "relay") return nullptr;
    if (!isCompatibleAddress(remote.address)) return nullptr;
    size_t index = 0;
    for (size_t i = 0; i < candidates().size(); ++i) {
        if (candidates()[i].protocol == remote.protocol) {
            index = i;
            break;
        }
    }
    connection* conn = new proxyConnection(this, index, remote);
    addConnection(conn);
    return conn;
}

int relayPort::sendTo(const void* data, size_t size, const socketAddress& address, bool /*payload*/) {
    relayEntry* entry = firstEntry();
    if (!entry || !entry->connected()) {
        m_error = EWOULDBLOCK;
        return -1;
    }
    const int sent = entry->sendTo(data, size, address);
    if (sent > 0) return static_cast<int>(size);
    m_error = entry->getError();
    return -1;
}

int relayPort::setOption(ZODBase::socket::option opt, int value) {
    int result = 0;
    for (auto& e : m_entries) {
        if (e->socket() && e->socket()->setOption(opt, value) < 0) {
            m_error = e->socket()->getError();
            result = -1;
        }
    }
    m_options.emplace_back(opt, value);
    return result;
}

void relayPort::onEntryReadPacket(const char* data, size_t size, const socketAddress& remote,
                                  bool wrap) {
    dispatchPacket(data, size, remote, wrap);
}

void relayPort::addExternalAddress(const protocolAddress& address) {
    for (const candidate& c : candidates()) {
        if (c.address == address.address && c.protocol == protocolName(address.proto)) {
            P2P_LOG(kP2PLogInfo, "Redundant relay address: %s@%s", protocolName(address.proto),
                    address.address.toString().c_str());
            return;
        }
    }
    addAddress(address.address, protocolName(address.proto), false);
}

void relayPort::setReady() {
    if (m_ready) return;
    m_ready = true;
    signalAddressReady(this);
}

// --- entry ---------------------------------------------------------------------------------

relayEntry::relayEntry(relayPort* owner, const socketAddress& destination, const socketAddress& local)
    : m_connected(false), m_locked(false), m_port(owner), m_destination(destination),
      m_local(local), m_serverIndex(0), m_requests(owner->thread()) {
    m_requests.signalSendPacket.connect(this, &relayEntry::onSendPacket);
}

relayEntry::~relayEntry() {
    if (m_socket) m_requests.sendOnce(new allocateRequest(this, true, true));
    m_requests.clear();
    std::lock_guard<std::recursive_mutex> hold(m_socketLock);
    m_socket.reset();
}

void relayEntry::connect() {
    if (m_port->relayProtocol() == 1 && m_port->allocated()) return;
    if (m_socket) return;
    const protocolAddress* server = m_port->serverAddress(m_serverIndex);
    if (!server) {
        P2P_LOG(kP2PLogError, "Out of relay server connections");
        return;
    }
    P2P_LOG(kP2PLogInfo, "Connecting to relay via %s@%s", protocolName(server->proto),
            server->address.toString().c_str());
    ZODBase::asyncPacketSocket* socket =
        m_port->createPacketSocket(server->proto, m_local.ip().family());
    if (!socket) return;
    {
        std::lock_guard<std::recursive_mutex> hold(m_socketLock);
        m_socket.reset(socket);
    }
    socket->signalReadPacket.connect(this, &relayEntry::onReadPacket);
    if (socket->bind(m_local) < 0) P2P_LOG(kP2PLogError, "bind: %s", std::strerror(socket->getError()));
    for (const auto& opt : m_port->options()) socket->setOption(opt.first, opt.second);
    m_port->setRequestedTransport(1);
    m_requests.sendNow(new allocateRequest(this, false, false));
}

void relayEntry::sendAllocate(bool refresh, bool deallocate) {
    m_requests.send(new allocateRequest(this, refresh, deallocate));
}

void relayEntry::onConnect(const socketAddress& relayed) {
    m_port->setAllocated();
    P2P_LOG(kP2PLogInfo, "Relay allocate succeeded: %s@%s", "udp", relayed.toString().c_str());
    m_connected = true;
    protocolAddress address;
    address.address = relayed;
    m_port->addExternalAddress(address);
    m_port->setReady();
}

int relayEntry::getError() {
    std::lock_guard<std::recursive_mutex> hold(m_socketLock);
    return m_socket ? m_socket->getError() : -1;
}

void relayEntry::onSendPacket(const void* data, size_t size, stunRequest* /*request*/) {
    sendPacket(data, size);
}

int relayEntry::sendPacket(const void* data, size_t size) {
    const protocolAddress* server = m_port->serverAddress(m_serverIndex);
    std::lock_guard<std::recursive_mutex> hold(m_socketLock);
    if (!server) {
        if (m_socket) m_socket->setError(107);
        return -1;
    }
    if (!m_socket) return -1;
    const int sent = m_socket->sendTo(data, size, server->address);
    if (sent < 1) {
        P2P_LOG(kP2PLogError, "sendto: %s error no %d", std::strerror(m_socket->getError()),
                m_socket->getError());
    }
    return sent;
}

void relayEntry::bindChannel(const socketAddress& peerAddress) {
    remotePeer* peer = m_port->channels().findRemotePeerByPeerAddress(peerAddress);
    if (!peer) peer = m_port->channels().createChannelBinding(peerAddress);
    m_requests.send(new channelBindRequest(this, *peer));
}

int relayEntry::sendTo(const void* data, size_t size, const socketAddress& destination) {
    remotePeer* peer = m_port->channels().findRemotePeerByPeerAddress(destination);
    if (!peer) {
        bindChannel(destination);
        return 1;
    }
    const uint64_t now = turnChannelManager::nowSeconds();
    // Renewals are sent without waiting on this thread: every port shares it.
    if (m_port->allocated() && m_port->refreshDeadline() < now) {
        m_port->setRefreshDeadline(now + m_port->lifetime());
        sendAllocate(true, false);
    }
    if (m_port->allocated()) {
        for (auto& entry : m_port->channelRefresh()) {
            if (entry.second == 0 || entry.second > now) continue;
            entry.second = 0;
            if (remotePeer* due = m_port->channels().findRemotePeerByChannelNumber(entry.first)) {
                bindChannel(due->peerAddress);
            }
        }
    }
    peer = m_port->channels().findRemotePeerByPeerAddress(destination);
    if (!peer || !peer->bound) return 1;
    ZODBase::byteBuffer buf;
    buf.writeUInt16(peer->channelNumber);
    buf.writeUInt16(static_cast<uint16_t>(size));
    buf.writeBytes(static_cast<const char*>(data), size);
    return sendPacket(buf.data(), buf.length());
}

void relayEntry::onReadPacket(const char* data, unsigned int size, const socketAddress& /*remote*/,
                              ZODBase::asyncPacketSocket* socket) {
    if (socket != m_socket.get()) return;
    onServerPacket(data, size);
}

void relayEntry::onServerPacket(const char* data, size_t size) {
    size_t length = size;
    const bool wrap = stripConfusionPrefix(&data, &length);
    if (length >= 24 && std::memcmp(data + 4, kRelayCookie, 4) == 0) {
        onStun(data, length);
    } else {
        onChannelData(data, length, wrap);
    }
}

void relayEntry::onStun(const char* data, size_t size) {
    ZODBase::byteBuffer buf(data, size);
    stunMessage message;
    message.setFraming(STUN_FRAMING_RFC5389);
    bool parsed = message.read(&buf);
    if (parsed) {
        const stunByteStringAttribute* realm = message.getByteString(STUN_ATTR_REALM);
        const stunByteStringAttribute* nonce = message.getByteString(STUN_ATTR_NONCE);
        const std::string realmText = realm ? realm->getString() : std::string();
        const std::string nonceText = nonce ? nonce->getString() : std::string();
        m_port->setRealmNonce(realm ? &realmText : nullptr, nonce ? &nonceText : nullptr);
        if (message.getByteString(STUN_ATTR_MESSAGE_INTEGRITY) &&
            !turnIntegrityMatches(data, size, m_port->key())) {
            P2P_LOG(kP2PLogError, "Stun response message integrity is bad!");
            parsed = false;
        }
    }
    if (!parsed) {
        P2P_LOG(kP2PLogError, "Incoming packet not a valid stun packet");
        return;
    }
    const stunErrorCodeAttribute* error = message.getErrorCode();
    if (!m_port->realm().empty() && !m_port->nonce().empty() && error && error->errorClass() == 4 &&
        (error->number() == 1 || error->number() == 38) && m_port->key().empty()) {
        m_port->makeKey();
        m_requests.cancel(&message);
        // Answered on the spot: the allocation waits on nothing else.
        m_requests.sendNow(new allocateRequest(this, false, false));
        return;
    }
    if (m_requests.checkResponse(&message)) return;
    if (message.type() == kRelayMethodData && message.classBits() == kRelayClassIndication) {
        const stunAddressAttribute* from = message.getAddress(STUN_ATTR_PEER_ADDRESS);
        if (!from) {
            P2P_LOG(kP2PLogError, "Data indication has no source address");
            return;
        }
        if (from->family() != STUN_ADDRESS_IPV4 && from->family() != STUN_ADDRESS_IPV6) {
            P2P_LOG(kP2PLogError, "Source address has bad family");
            return;
        }
        const stunByteStringAttribute* payload = message.getByteString(STUN_ATTR_DATA);
        if (!payload) {
            P2P_LOG(kP2PLogError, "Data indication has no data");
            return;
        }
        stunAddressAttribute peer(*from);
        peer.xorWith(message);
        const char* bytes = payload->bytes();
        size_t length = payload->length();
        const bool wrap = stripConfusionPrefix(&bytes, &length);
        m_port->onEntryReadPacket(bytes, length, peer.address(), wrap);
        return;
    }
    P2P_LOG(kP2PLogError, "LINE %d received BAD stun type from server: %d", 760, message.type());
}

void relayEntry::onChannelData(const char* data, size_t size, bool /*wrap*/) {
    if (!m_locked) {
        P2P_LOG(kP2PLogWarn, "Dropping packet: entry not locked");
        return;
    }
    if (size < 4) return;
    remotePeer* peer = m_port->channels().findRemotePeerByChannelNumber(RelayU16(data));
    if (!peer) return;
    // A length beyond the datagram is refused; a shorter one leaves padding behind.
    const size_t length = RelayU16(data + 2);
    if (length + 4 > size) return;
    const char* bytes = data + 4;
    size_t n = length;
    const bool wrap = stripConfusionPrefix(&bytes, &n);
    m_port->onEntryReadPacket(bytes, n, peer->peerAddress, wrap);
}

// --- requests --------------------------------------------------------------------------------

turnRequest::turnRequest(relayEntry* entry) : stunRequest(false), m_entry(entry) {
    if (entry->port()->relayProtocol() == 1) setId(RelayCookieId(id()));
}

int turnRequest::getNextDelay() {
    const uint32_t n = count();
    stunRequest::getNextDelay();  // counts the call
    if (n == 4) setTimedOut();
    return 100 * (n < 1 ? 2 : (1 << n));
}

allocateRequest::allocateRequest(relayEntry* entry, bool refresh, bool deallocate)
    : turnRequest(entry), m_refresh(refresh), m_deallocate(deallocate) {}

void allocateRequest::prepare(stunMessage* message) {
    relayPort* port = m_entry->port();
    message->setFraming(STUN_FRAMING_RFC5389);
    message->setType(m_refresh ? STUN_REFRESH_REQUEST : STUN_ALLOCATE_REQUEST);
    message->setClassBits(kRelayClassRequest);
    RelayAddUser(port, message);
    auto* e1 = stunAttribute::createByteString(STUN_ATTR_RELAY_EXTENSION_1);
    e1->setString(port->extra1());
    message->addAttribute(e1);
    auto* e2 = stunAttribute::createByteString(STUN_ATTR_RELAY_EXTENSION_2);
    e2->setString(port->extra2());
    message->addAttribute(e2);
    RelayAddSoftware(port, message);
    auto* life = stunAttribute::createUInt32(STUN_ATTR_LIFETIME);
    life->setValue(m_deallocate ? 0 : port->lifetime());
    message->addAttribute(life);
    // Only an Allocate names the transport: TURN servers refuse a Refresh
    // that carries it (420), which would leave refreshes and the
    // deallocation without effect.
    if (!m_refresh) {
        auto* transport = stunAttribute::createUInt32(STUN_ATTR_REQUESTED_TRANSPORT);
        transport->setValue(port->requestedTransport() == 2 ? 0x06000000u : 0x11000000u);
        message->addAttribute(transport);
    }
    RelayAddCredentials(port, message);
}

void allocateRequest::onResponse(stunMessage* response) {
    relayPort* port = m_entry->port();
    const stunAddressAttribute* relayed = response->getAddress(STUN_ATTR_XOR_RELAYED_ADDRESS);
    const stunUInt32Attribute* lifetime = response->getUInt32(STUN_ATTR_LIFETIME);
    if (!m_refresh) {
        if (!relayed) {
            P2P_LOG(kP2PLogError, "Allocate response missing mapped address.");
            return;
        }
        if (relayed->family() != STUN_ADDRESS_IPV4 && relayed->family() != STUN_ADDRESS_IPV6) {
            P2P_LOG(kP2PLogError, "Mapped address has bad family");
            return;
        }
    }
    if (!m_deallocate && lifetime) {
        port->setLifetime(lifetime->value());
        port->setRefreshDeadline(turnChannelManager::nowSeconds() +
                                 static_cast<uint64_t>(lifetime->value()) * 5 / 8);
        if (!m_refresh) m_entry->onConnect(relayed->address());
        return;
    }
    const stunErrorCodeAttribute* error = response->getErrorCode();
    if (m_refresh && !m_deallocate && error && error->errorClass() == 4 && error->number() == 38) {
        port->makeKey();
        m_entry->sendAllocate(true, false);
    }
}

void allocateRequest::onErrorResponse(stunMessage* response) {
    if (const stunErrorCodeAttribute* error = response->getErrorCode()) {
        P2P_LOG(kP2PLogError, "Allocate error response: code= %d,reason=%s", error->code(),
                error->reason().c_str());
    } else {
        P2P_LOG(kP2PLogError, "Bad allocate response error code");
    }
}

void allocateRequest::onTimeout() { P2P_LOG(kP2PLogError, "Allocate request timed out"); }

channelBindRequest::channelBindRequest(relayEntry* entry, const remotePeer& peer)
    : turnRequest(entry), m_channel(peer.channelNumber), m_peerAddress(peer.peerAddress) {}

void channelBindRequest::prepare(stunMessage* message) {
    relayPort* port = m_entry->port();
    message->setFraming(STUN_FRAMING_RFC5389);
    message->setType(STUN_CHANNEL_BIND_REQUEST);
    message->setClassBits(kRelayClassRequest);
    RelayAddUser(port, message);
    RelayAddSoftware(port, message);
    auto* number = stunAttribute::createUInt32(STUN_ATTR_CHANNEL_NUMBER);
    number->setValue(static_cast<uint32_t>(m_channel) << 16);
    message->addAttribute(number);
    // The codec writes 0x0012 plain: XORed here it is RFC 5766's XOR-PEER-ADDRESS.
    auto* peer = stunAttribute::createAddress(STUN_ATTR_PEER_ADDRESS);
    peer->setAddress(m_peerAddress);
    peer->xorWith(*message);
    message->addAttribute(peer);
    RelayAddCredentials(port, message);
}

void channelBindRequest::onResponse(stunMessage* response) {
    if (response->type() != STUN_CHANNEL_BIND_REQUEST) return;
    relayPort* port = m_entry->port();
    if (response->classBits() == kRelayClassSuccess) {
        const uint64_t now = turnChannelManager::nowSeconds();
        if (remotePeer* peer = port->channels().findRemotePeerByChannelNumber(m_channel)) {
            peer->expiresAt = now + peer->lifetime;
            peer->bound = 1;
        }
        port->channelRefresh()[m_channel] = now + relayPort::kChannelRenewS;
        m_entry->setLocked();
        return;
    }
    const stunErrorCodeAttribute* error = response->getErrorCode();
    if (error && error->errorClass() == 4 && error->number() == 38) {
        port->makeKey();
        m_entry->bindChannel(m_peerAddress);
    }
}

void channelBindRequest::onErrorResponse(stunMessage* response) {
    if (const stunErrorCodeAttribute* error = response->getErrorCode()) {
        P2P_LOG(kP2PLogError, "channel bind error response:code=%d reason=%s", error->code(),
                error->reason().c_str());
    } else {
        P2P_LOG(kP2PLogError, "bad channel bind response error code");
    }
}

void channelBindRequest::onTimeout() {
    P2P_LOG(kP2PLogError, "channel bind request timed out");
    // The allocation stays: the next send binds this number again.
    m_entry->port()->channelRefresh()[m_channel] = turnChannelManager::nowSeconds();
}


}  // namespace RIVU2D
