#include "libjingle/tunnel/tunnel_session.h"

#include <algorithm>

#include "libjingle/log/p2p_log.h"
#include "libjingle/log/p2p_random.h"

namespace RIVU2D {

using ZODBase::kP2PLogError;
using ZODBase::kP2PLogInfo;
using ZODBase::kP2PLogWarn;

namespace {

signalAttribute TunnelAttribute(uint8_t type, const uint8_t* value, size_t length) {
    signalAttribute a;
    a.type = type;
    a.length = static_cast<uint8_t>(std::min<size_t>(length, 255));
    std::copy(value, value + a.length, a.value);
    return a;
}

signalAttribute TunnelByteAttribute(uint8_t type, uint8_t value) { return TunnelAttribute(type, &value, 1); }

}  // namespace

tunnelSession::tunnelSession(tunnelSessionHost* host, uint8_t pathPolicy)
    : m_pathPolicy(pathPolicy), m_host(host) {
    P2P_LOG(kP2PLogError, "tunnel session %p", static_cast<void*>(this));
}

tunnelSession::~tunnelSession() {
    P2P_LOG(kP2PLogInfo, "debug delete tunnelSession %p", static_cast<void*>(this));
}

uint32_t tunnelSession::newSessionId() {
    const uint32_t magic = (static_cast<uint32_t>(kTunnelMagic[0]) << 24) |
                           (static_cast<uint32_t>(kTunnelMagic[1]) << 16) |
                           (static_cast<uint32_t>(kTunnelMagic[2]) << 8) | kTunnelMagic[3];
    uint32_t id;
    do {
        id = ZODBase::randomNumber();
    } while (id == magic);
    return id;
}

uint8_t tunnelSession::currentState() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_state;
}

void tunnelSession::markClosing() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_state == STATE_ESTABLISHED) m_state = STATE_CLOSING;
}

void tunnelSession::markReleased() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_state = STATE_CLOSED;
}

void tunnelSession::report(int status) {
    if (m_host) m_host->onSessionStatus(this, status);
}

bool tunnelSession::sendSignal(const tunnelFrame& frame) {
    if (!frame.bytes || !m_host) return false;
    P2P_LOG(kP2PLogInfo, "session %p will send signal message", static_cast<void*>(this));
    const int sent = m_host->sendSignalMessage(this, frame.bytes.get(), frame.length, kSignalTimeoutMs);
    P2P_LOG(kP2PLogInfo, "session %p end send signal message", static_cast<void*>(this));
    return sent > 0;
}

void tunnelSession::createSessionSynAttr(std::vector<signalAttribute>* attributes) {
    const uint8_t ciphers[2] = {CIPHER_AES, CIPHER_NONE};
    attributes->push_back(TunnelAttribute(ATTR_CIPHER_LIST, ciphers, sizeof ciphers));
    if (m_localKey.empty()) m_localKey = ZODBase::randomString(kSessionKeyLength);
    uint8_t sealed[kSessionKeyLength + 16];
    const int n = SessionCipher::encryptWithKey(CIPHER_AES, m_host ? m_host->channelLocalKey() : std::string(),
                                                reinterpret_cast<const uint8_t*>(m_localKey.data()),
                                                static_cast<int>(m_localKey.size()), sealed);
    if (n > 0) attributes->push_back(TunnelAttribute(ATTR_ENCIPHERED_KEY, sealed, static_cast<size_t>(n)));
    // The key itself never reaches the log.
    P2P_LOG(kP2PLogInfo, "session(%u) local encrypt key of %u bytes", m_sessionId,
            static_cast<unsigned>(m_localKey.size()));
}

bool tunnelSession::sendSyn() {
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        if (m_state != STATE_IDLE) return false;
    }
    m_initiator = 1;
    std::vector<signalAttribute> attributes;
    createSessionSynAttr(&attributes);
    attributes.push_back(TunnelByteAttribute(ATTR_PATH_POLICY, m_pathPolicy));
    if (!sendSignal(buildSignalFrame(attributes, m_sessionId))) return false;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_state = STATE_SYN_SENT;
    return true;
}

uint8_t tunnelSession::chooseCipher(const signalAttribute& list) {
    for (uint8_t i = 0; i < list.length; ++i) {
        if (list.value[i] == CIPHER_AES || list.value[i] == CIPHER_NONE) return list.value[i];
    }
    return CIPHER_NONE;
}

void tunnelSession::readRemoteKey(const signalAttribute& attribute) {
    // An enciphered 8-byte key is exactly one 16-byte block.
    if (attribute.length != 16 || !m_host) return;
    uint8_t plain[32];
    const int n = SessionCipher::decryptWithKey(CIPHER_AES, m_host->channelRemoteKey(), attribute.value,
                                                attribute.length, plain);
    if (n != static_cast<int>(kSessionKeyLength)) return;
    m_remoteKey.assign(reinterpret_cast<const char*>(plain), kSessionKeyLength);
    P2P_LOG(kP2PLogInfo, "session(%u) remote encrypt key of %u bytes", m_sessionId,
            static_cast<unsigned>(m_remoteKey.size()));
}

void tunnelSession::setUpSendContext() {
    if (m_sendCipher != CIPHER_NONE && !m_localKey.empty() &&
        m_sendContext.initial(SessionCipher::MODE_ENCRYPT, m_sendCipher, m_localKey) == 0) {
        return;
    }
    m_sendCipher = CIPHER_NONE;
}

void tunnelSession::setUpReceiveContext() {
    if (m_receiveCipher != CIPHER_NONE && !m_remoteKey.empty() &&
        m_receiveContext.initial(SessionCipher::MODE_DECRYPT, m_receiveCipher, m_remoteKey) == 0) {
        return;
    }
    m_receiveCipher = CIPHER_NONE;
}

void tunnelSession::handleSessionAttr(const signalHeader& header, std::vector<signalAttribute>* attributes) {
    std::vector<signalAttribute> reply;
    if (header.type == SIGNAL_SYN) {
        m_sessionId = header.sessionId;
        createSessionSynAttr(&reply);
    }
    if (header.type == SIGNAL_SYN || header.type == SIGNAL_SYN_WITH_ACK || header.type == SIGNAL_SYN_ACK) {
        for (const signalAttribute& a : *attributes) {
            // Empty values are ignored: there is nothing to choose from.
            if (a.length == 0) continue;
            if (a.type == ATTR_CIPHER_LIST && header.type != SIGNAL_SYN_ACK) {
                m_receiveCipher = chooseCipher(a);
            } else if (a.type == ATTR_ENCIPHERED_KEY && header.type != SIGNAL_SYN_ACK) {
                readRemoteKey(a);
            } else if (a.type == ATTR_PATH_POLICY && header.type == SIGNAL_SYN) {
                m_pathPolicy = a.value[0];
            } else if (a.type == ATTR_CHOSEN_CIPHER && header.type != SIGNAL_SYN) {
                m_sendCipher = a.value[0];
            }
        }
    }
    if (header.type == SIGNAL_SYN_WITH_ACK || header.type == SIGNAL_SYN_ACK) setUpSendContext();
    if (header.type == SIGNAL_SYN || header.type == SIGNAL_SYN_WITH_ACK) {
        setUpReceiveContext();
        reply.push_back(TunnelByteAttribute(ATTR_CHOSEN_CIPHER, m_receiveCipher));
    }
    attributes->swap(reply);
}

void tunnelSession::handleSignalMsg(const signalHeader& header, std::vector<signalAttribute>* attributes) {
    uint8_t old;
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        old = m_state;
    }
    P2P_LOG(kP2PLogInfo, "session %p handle signal message", static_cast<void*>(this));
    auto setState = [this](uint8_t s) {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        m_state = s;
    };
    if (old == STATE_IDLE && header.type == SIGNAL_SYN) {
        P2P_LOG(kP2PLogError, "session %u handle syn message", header.sessionId);
        handleSessionAttr(header, attributes);
        setState(STATE_SYN_ACK_SENT);
        if (!sendSignal(buildSynWithAckFrame(*attributes, m_sessionId))) report(STATUS_FAILED);
    } else if (old == STATE_SYN_SENT && header.type == SIGNAL_SYN_WITH_ACK) {
        P2P_LOG(kP2PLogError, "session %u handle synwithack message", m_sessionId);
        handleSessionAttr(header, attributes);
        setState(STATE_ESTABLISHED);
        report(sendSignal(buildSynAckFrame(m_sessionId)) ? STATUS_CONNECTED : STATUS_FAILED);
    } else if (old == STATE_SYN_ACK_SENT && header.type == SIGNAL_SYN_ACK) {
        P2P_LOG(kP2PLogError, "session %u handle synack message", m_sessionId);
        handleSessionAttr(header, attributes);
        setState(STATE_ESTABLISHED);
        report(STATUS_ACCEPTED);
    } else if ((old == STATE_ESTABLISHED || old == STATE_CLOSING) && header.type == SIGNAL_FIN) {
        P2P_LOG(kP2PLogError, "session(%u) receive fin message", m_sessionId);
        setState(STATE_CLOSED);
        report(STATUS_CLOSED);
    } else {
        if (header.type == SIGNAL_RESET) {
            P2P_LOG(kP2PLogWarn, "sesstion(%u) receive reset message", m_sessionId);
        } else if (header.type == SIGNAL_REJECT) {
            P2P_LOG(kP2PLogWarn, "sesstion(%u) receive reject message", m_sessionId);
        } else {
            P2P_LOG(kP2PLogWarn, "sesstion(%u) status error(curstaus %d,msgType %d)", m_sessionId, old,
                    header.type);
        }
        setState(STATE_CLOSED);
        if (old < STATE_ESTABLISHED) report(STATUS_FAILED);
        else if (old != STATE_CLOSED) report(STATUS_CLOSED);
    }
    P2P_LOG(kP2PLogInfo, "session %p handle signal message over", static_cast<void*>(this));
}

void tunnelSession::stopSession() {
    P2P_LOG(kP2PLogInfo, "stop session(%u)", m_sessionId);
    uint8_t old;
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        old = m_state;
        m_state = STATE_CLOSED;
    }
    if (old == STATE_CLOSED) return;
    const tunnelFrame frame = (old == STATE_ESTABLISHED || old == STATE_CLOSING)
                                  ? buildFinFrame(m_sessionId)
                                  : buildControlFrame(m_sessionId, SIGNAL_RESET);
    P2P_LOG(kP2PLogInfo, "session(%u) send session fin message", m_sessionId);
    sendSignal(frame);
}

int tunnelSession::buildPlainPacket(const uint8_t* data, size_t length, std::vector<uint8_t>* out) {
    const size_t chunk = length <= kPlainWhole ? length : kPlainChunk;
    const size_t at = out->size();
    out->resize(at + kDataHeaderSize + chunk);
    writeDataHeader(out->data() + at, static_cast<uint16_t>(chunk), m_sessionId, 0);
    std::copy(data, data + chunk, out->data() + at + kDataHeaderSize);
    return static_cast<int>(chunk);
}

int tunnelSession::buildDataPacket(const uint8_t* data, size_t length, bool encrypt, std::vector<uint8_t>* out) {
    if (currentState() != STATE_ESTABLISHED) return -1;
    if (!encrypt || m_sendCipher == CIPHER_NONE) return buildPlainPacket(data, length, out);
    const size_t head = std::min(length, kEncipheredHead);
    uint8_t sealed[kEncipheredHead + 16];
    int n = 0, tail = 0;
    if (!m_sendContext.encryptUpdate(sealed, &n, data, static_cast<int>(head)) ||
        !m_sendContext.encryptFinal(sealed + n, &tail)) {
        return -1;
    }
    const size_t total = static_cast<size_t>(n + tail);
    const size_t at = out->size();
    out->resize(at + kDataHeaderSize + total);
    writeDataHeader(out->data() + at, static_cast<uint16_t>(total), m_sessionId, 0x01);
    std::copy(sealed, sealed + total, out->data() + at + kDataHeaderSize);
    return static_cast<int>(head);
}

void tunnelSession::resetFromData() {
    uint8_t old;
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        old = m_state;
        m_state = STATE_CLOSED;
    }
    if (old == STATE_CLOSED) return;
    sendSignal(buildControlFrame(m_sessionId, SIGNAL_RESET));
    report(old < STATE_ESTABLISHED ? STATUS_FAILED : STATUS_CLOSED);
}

bool tunnelSession::handleDataPacket(const dataHeader& header, const uint8_t* payload) {
    if (!isEncrypted(header)) {
        if (m_host) m_host->onSessionData(this, payload, header.length);
        return true;
    }
    // This side never sends either: a peer that does is out of step.
    if (m_receiveCipher == CIPHER_NONE || header.length > kDecipherRoom) {
        P2P_LOG(kP2PLogWarn, "session(%u) enciphered payload of %u bytes dropped", m_sessionId,
                static_cast<unsigned>(header.length));
        resetFromData();
        return false;
    }
    uint8_t plain[kDecipherRoom + 16];
    int n = 0, tail = 0;
    if (!m_receiveContext.decryptUpdate(plain, &n, payload, header.length) ||
        !m_receiveContext.decryptFinal(plain + n, &tail)) {
        P2P_LOG(kP2PLogWarn, "session(%u) enciphered payload does not decipher", m_sessionId);
        return false;
    }
    if (m_host) m_host->onSessionData(this, plain, static_cast<size_t>(n + tail));
    return true;
}

}  // namespace RIVU2D
