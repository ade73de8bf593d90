#include "libjingle/session/session_manager.h"

#include <utility>

#include "bases/common/secret_words.h"
#include "libjingle/ice/transport/p2p_transport.h"
#include "libjingle/log/p2p_log.h"
#include "libjingle/session/session.h"

namespace RIVU2D {

using ZODBase::kP2PLogError;
using ZODBase::kP2PLogInfo;

sessionManager::sessionManager(ZODBase::thread* signalingThread, ZODBase::thread* workerThread,
                               basicPortAllocator* allocator, transportMaker maker)
    : m_signaling(signalingThread),
      m_worker(workerThread ? workerThread : signalingThread),
      m_allocator(allocator),
      m_maker(std::move(maker)) {}

sessionManager::~sessionManager() {
    // Sessions still listed go without telling the client: it is going too.
    m_sessions.clear();
}

std::unique_ptr<transport> sessionManager::createTransport() {
    const transportLinks links{m_signaling, m_worker, m_allocator};
    if (m_maker) return m_maker(links);
    return std::make_unique<p2pTransport>(links);
}

session* sessionManager::createSignalSession(const std::string& localId, const std::string& transId,
                                             int timeoutMs) {
    return createSignalSession(localId, "", transId, false, timeoutMs);
}

session* sessionManager::createSignalSession(const std::string& localId, const std::string& remoteId,
                                             const std::string& transId, bool incoming, int timeoutMs) {
    if (m_sessions.count(transId)) {
        // Replacing it would free a session its channel still drives.
        P2P_LOG(kP2PLogError, "session(%s) exists, not created again", transId.c_str());
        return nullptr;
    }
    auto made = std::make_unique<session>(this, localId, transId, timeoutMs);
    session* s = made.get();
    if (!remoteId.empty()) s->setRemoteId(remoteId);
    s->signalOutgoingMessage.connect(this, &sessionManager::onSessionOutgoing);
    m_sessions[transId] = std::move(made);
    if (m_client) m_client->onCreateChannel(s, incoming);
    return s;
}

session* sessionManager::findSession(const std::string& transId) {
    auto it = m_sessions.find(transId);
    return it == m_sessions.end() ? nullptr : it->second.get();
}

void sessionManager::destroySession(const std::string& transId) {
    auto it = m_sessions.find(transId);
    if (it == m_sessions.end()) return;
    if (m_client) m_client->onDestroyChannel(it->second.get());
    // The client may have destroyed it already through another path.
    it = m_sessions.find(transId);
    if (it == m_sessions.end()) return;
    std::unique_ptr<session> gone = std::move(it->second);
    m_sessions.erase(it);
    gone.reset();
}

void sessionManager::onSessionOutgoing(int kind, const std::string& from, const std::string& to,
                                       const Internal::Json::Value& message) {
    signalOutgoingMessage(kind, from, to, message);
}

void sessionManager::onIncomingMessage(const Internal::Json::Value& message) {
    // Keys and account fields never reach the log.
    P2P_LOG(kP2PLogError, "incoming message Handler: %s", LoggableJson(message, true).c_str());
    if (!message.isObject()) {
        P2P_LOG(kP2PLogError, "incoming message illegality!!");
        return;
    }
    const std::string dstId = GetJsonString(message, "dstId");
    const std::string srcId = GetJsonString(message, "srcId");
    const std::string transId = GetJsonString(message, "transId");
    if (dstId.empty() || srcId.empty() || transId.empty()) {
        P2P_LOG(kP2PLogError, "incoming message illegality!!");
        return;
    }
    if (session* s = findSession(transId)) {
        s->handleMessage(message);
        return;
    }
    const Internal::Json::Value& type = JsonMember(message, "type");
    if (type.isNull()) return;
    const int kind = GetJsonInt(message, "type", -1);
    if (kind == 1) {
        session* s = createSignalSession(dstId, srcId, transId, true, GetJsonInt(message, "timeout", 0));
        // The client may have refused the channel and dropped the session.
        if (s && findSession(transId) == s) s->handleMessage(message);
    } else if (kind == 2) {
        Internal::Json::Value reply(Internal::Json::objectValue);
        reply["srcId"] = dstId;
        reply["dstId"] = srcId;
        reply["transId"] = transId;
        reply["type"] = 3;
        reply["error"] = "p2p signal message error";
        signalOutgoingMessage(1, dstId, srcId, reply);
    }
}

}  // namespace RIVU2D
