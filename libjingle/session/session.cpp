#include "libjingle/session/session.h"

#include <utility>

#include "bases/common/secret_words.h"
#include "libjingle/base/ip_address.h"
#include "libjingle/ice/transport/p2p_transport.h"
#include "libjingle/ice/transport/transport_channel_proxy.h"
#include "libjingle/log/p2p_log.h"
#include "libjingle/session/session_manager.h"
#include "natTypeCheck/nat_check.h"

namespace RIVU2D {

using ZODBase::kP2PLogError;
using ZODBase::kP2PLogInfo;
using ZODBase::kP2PLogNotice;
using ZODBase::kP2PLogWarn;

namespace {

const char* SessionReasonOrUnknown(const std::string& reason) { return reason.empty() ? "unknow" : reason.c_str(); }

// A candidate whose address parses as IPv6.
bool SessionIsIpv6Candidate(const Internal::Json::Value& c) {
    const std::string address = GetJsonString(c, "address");
    ZODBase::IPAddress ip;
    return ZODBase::ipFromString(address, &ip) && ip.family() == AF_INET6;
}

}  // namespace

session::session(sessionManager* manager, const std::string& localId, const std::string& transId, int timeoutMs)
    : m_manager(manager),
      m_signaling(manager->signalingThread()),
      m_worker(manager->workerThread()),
      m_localId(localId),
      m_transId(transId),
      m_initiator(false),
      m_timeoutMs(timeoutMs),
      m_pseudoTcpMode(manager->noDelay()) {
    P2P_LOG(kP2PLogInfo, "construct session(%p)#####", static_cast<void*>(this));
}

session::~session() {
    P2P_LOG(kP2PLogInfo, "destroy session(%p)#####", static_cast<void*>(this));
    if (m_signaling) m_signaling->clear(this);
    if (m_worker) m_worker->clear(this);
    destroyChannelProxy();
    m_cache = Internal::Json::Value(Internal::Json::objectValue);
    m_transport.reset();
}

int session::rtt() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_rtt;
}

std::string session::connectionText() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_connectionText;
}

size_t session::cachedCandidates() const {
    const Internal::Json::Value& c = m_cache["candidates"];
    return c.isArray() ? c.size() : 0;
}

// --- channel proxy --------------------------------------------------------------------------------

transportChannel* session::getChannelProxy() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_channel) return m_channel.get();
    }
    if (!m_transport) return nullptr;
    auto proxy = std::make_unique<transportChannelProxy>();
    transportChannelImpl* impl = m_transport->createChannel(false);
    if (impl) {
        proxy->setImplementation(impl);
        impl->signalRttReport.connect(this, &session::onChannelRtt);
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_channel = std::move(proxy);
    return m_channel.get();
}

void session::destroyChannelProxy() { destroyChannel(); }

transportChannel* session::currentChannel() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_channel.get();
}

void session::destroyChannel() {
    std::unique_ptr<transportChannel> gone;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        gone = std::move(m_channel);
    }
    if (!gone) return;
    // Listeners compare with the channel they were given: they are told
    // with the proxy itself, before it goes.
    gone->signalDestroyed(gone.get());
}

void session::onChannelRtt(int rtt, std::string text) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_rtt = rtt;
        m_connectionText = std::move(text);
    }
    // The channel reports on the worker; listeners hear it on the signalling thread.
    if (m_signaling && !m_signaling->isCurrent()) {
        m_signaling->post(this, kSessionMsgRtt);
        return;
    }
    signalRttReport(this, rtt);
}

void session::onMessage(ZODBase::message* msg) {
    switch (msg->messageId) {
        case kSessionMsgTimeout:
        case kSessionMsgFailure:
            onConnectionState(connFailed);
            break;
        case kSessionMsgRtt:
            signalRttReport(this, rtt());
            break;
        case kSessionMsgDirect:
        case kSessionMsgRelayed:
            onTransportDirectPath(msg->messageId == kSessionMsgDirect);
            break;
        default:
            break;
    }
}

// --- outgoing ---------------------------------------------------------------------------------------

Internal::Json::Value session::newMessage(int type) {
    Internal::Json::Value m(Internal::Json::objectValue);
    m["type"] = type;
    m["dstId"] = m_remoteId;
    m["srcId"] = m_localId;
    m["transId"] = m_transId;
    return m;
}

void session::send(Internal::Json::Value message) {
    signalOutgoingMessage(1, m_localId, m_remoteId, message);
}

void session::setState(int state, const Internal::Json::Value& message) {
    m_sessState = state;
    signalState(this, state, message);
}

bool session::checkState(int expected) {
    if (m_sessState == expected) return true;
    P2P_LOG(kP2PLogError, "p2p channel[%s] not allowed in current state(%d)", m_transId.c_str(), m_sessState);
    return false;
}

void session::armTimeout() {
    if (m_signaling) m_signaling->postDelayed(m_timeoutMs, this, kSessionMsgTimeout);
}

void session::cancelTimeout() {
    if (m_signaling) m_signaling->clear(this, kSessionMsgTimeout);
}

void session::postFailure() {
    if (m_signaling) m_signaling->post(this, kSessionMsgFailure);
}

bool session::initiate(const std::string& remoteId, const std::string& channelKey) {
    if (m_sessState != sessInit) return false;
    m_remoteId = remoteId;
    m_initiator = true;
    Internal::Json::Value m = newMessage(1);
    m["timeout"] = m_timeoutMs;
    m["ipv6Support"] = true;
    m["natType"] = natTypeName(localNatType());
    if (!channelKey.empty()) m["chanEncryKey"] = channelKey;
    send(std::move(m));
    setState(sessInitiateSent, Internal::Json::Value());
    armTimeout();
    return true;
}

bool session::accept(const std::string& channelKey) {
    if (m_sessState != sessInitiateReceived) return false;
    m_initiator = false;
    createTransport();
    Internal::Json::Value m = newMessage(2);
    m["ipv6Support"] = true;
    m["natType"] = natTypeName(localNatType());
    if (!channelKey.empty()) m["chanEncryKey"] = channelKey;
    send(std::move(m));
    startTransport();
    setState(sessAcceptSent, Internal::Json::Value());
    return true;
}

bool session::reject(const std::string& reason) {
    if (m_sessState != sessInitiateReceived) return false;
    m_initiator = false;
    Internal::Json::Value m = newMessage(3);
    if (!reason.empty()) m["reason"] = reason;
    send(std::move(m));
    P2P_LOG(kP2PLogError, "p2p channel[%s] send reject msg,reason:%s", m_transId.c_str(),
            SessionReasonOrUnknown(reason));
    setState(sessRejectSent, Internal::Json::Value());
    cancelTimeout();
    postFailure();
    return true;
}

bool session::terminate(const std::string& reason) {
    if (m_sessState >= sessRejectSent) return false;
    Internal::Json::Value m = newMessage(5);
    if (!reason.empty()) m["reason"] = reason;
    send(std::move(m));
    cancelTimeout();
    setState(sessTerminateSent, Internal::Json::Value());
    return true;
}

// --- incoming ---------------------------------------------------------------------------------------

void session::handleMessage(const Internal::Json::Value& message) {
    bool handled;
    switch (GetJsonInt(message, "type", -1)) {
        case 1: handled = onInitiateMessage(message); break;
        case 2: handled = onAcceptMessage(message); break;
        case 3: handled = onRejectMessage(message); break;
        case 4: handled = onCandidatesMessage(message); break;
        case 5: handled = onTerminateMessage(message); break;
        default: handled = onOtherMessage(message); break;
    }
    if (!handled) postFailure();
}

void session::readPeer(const Internal::Json::Value& message) {
    const Internal::Json::Value& v6 = JsonMember(message, "ipv6Support");
    m_peerIpv6 = v6.isBool() && v6.asBool();
    m_peerNatType = GetJsonString(message, "natType");
    P2P_LOG(kP2PLogInfo, "p2p channel[%s]:stunConfusion %s, ipv6Support %s, peerNatType %s", m_transId.c_str(),
            m_stunConfusion ? "enable" : "disable", m_peerIpv6 ? "enable" : "disable", m_peerNatType.c_str());
}

bool session::onInitiateMessage(const Internal::Json::Value& message) {
    if (!checkState(sessInit)) return false;
    readPeer(message);
    m_initiator = false;
    setState(sessInitiateReceived, message);
    return true;
}

bool session::onAcceptMessage(const Internal::Json::Value& message) {
    if (!checkState(sessInitiateSent)) return false;
    readPeer(message);
    createTransport();
    startTransport();
    setState(sessAcceptReceived, message);
    if (!m_transport) return true;
    Internal::Json::Value& cached = m_cache["candidates"];
    if (!cached.isNull()) {
        Internal::Json::Value copy(Internal::Json::objectValue);
        copy["candidates"] = cached;
        cached = Internal::Json::Value();
        m_transport->onRemoteCandidates(copy);
    }
    const Internal::Json::Value& own = JsonMember(message, "candidates");
    if (own.isArray() && !own.empty()) return m_transport->onRemoteCandidates(message);
    return true;
}

bool session::onRejectMessage(const Internal::Json::Value& message) {
    if (!checkState(sessInitiateSent)) return false;
    const Internal::Json::Value& reason = JsonMember(message, "reason");
    P2P_LOG(kP2PLogError, "p2p channel[%s] receive reject msg,reason: %s", m_transId.c_str(),
            reason.isString() ? reason.asString().c_str() : "unknow");
    cancelTimeout();
    setState(sessRejectReceived, Internal::Json::Value());
    postFailure();
    return true;
}

bool session::onCandidatesMessage(const Internal::Json::Value& message) {
    if (m_sessState > sessAcceptReceived) {
        P2P_LOG(kP2PLogWarn, "session(%s) status %d,can not handle candidates message.", m_transId.c_str(),
                m_sessState);
        return true;
    }
    if (m_transport) return m_transport->onRemoteCandidates(message);
    P2P_LOG(kP2PLogWarn, "session(%s) handler candidates,but not receive accept message", m_transId.c_str());
    Internal::Json::Value& cached = m_cache["candidates"];
    if (cached.isArray() && cached.size() >= kMaxCachedCandidates) {
        P2P_LOG(kP2PLogError, "session(%s) max cache %u candidates", m_transId.c_str(), kMaxCachedCandidates);
        return true;
    }
    const Internal::Json::Value& incoming = JsonMember(message, "candidates");
    if (!incoming.isArray()) return true;
    if (!cached.isArray()) cached = Internal::Json::Value(Internal::Json::arrayValue);
    for (const auto& c : incoming) cached.append(c);
    return true;
}

bool session::onTerminateMessage(const Internal::Json::Value& /*message*/) {
    P2P_LOG(kP2PLogNotice, "p2p channel[%s] receive terminate msg", m_transId.c_str());
    cancelTimeout();
    setState(sessTerminateReceived, Internal::Json::Value());
    postFailure();
    return true;
}

bool session::onOtherMessage(const Internal::Json::Value& message) {
    const Internal::Json::Value& flag = JsonMember(message, "failflag");
    if (!flag.isNull() && !(flag.isString() && flag.asString() == "0")) {
        P2P_LOG(kP2PLogError, "p2p channel[%s] receive error msg,reason: %s", m_transId.c_str(),
                GetJsonString(message, "failmsg").c_str());
    } else {
        P2P_LOG(kP2PLogError, "p2p channel[%s] receive unknow msg", m_transId.c_str());
    }
    cancelTimeout();
    setState(sessTerminateReceived, Internal::Json::Value());
    postFailure();
    return true;
}

// --- transport ---------------------------------------------------------------------------------------

void session::createTransport() {
    if (m_transport) return;
    m_transport = m_manager->createTransport();
    if (!m_transport) return;
    m_transport->signalWritableState.connect(this, &session::onTransportState);
    m_transport->signalConnecting.connect(this, &session::onTransportState);
    m_transport->signalCandidatesReady.connect(this, &session::onTransportCandidates);
    m_transport->signalBadCandidate.connect(this, &session::onTransportBadCandidate);
    m_transport->signalDirectPath.connect(this, &session::onTransportDirectPath);
    m_transport->signalChannelState.connect(this, &session::onConnectionState);
}

void session::startTransport() {
    if (!m_transport) return;
    // A stopping worker makes no channel: the connection fails.
    if (m_transport->createChannel(m_stunConfusion) == nullptr) {
        P2P_LOG(kP2PLogError, "p2p channel[%s] transport channel not created", m_transId.c_str());
        postFailure();
        return;
    }
    m_transport->connectChannels();
}

void session::onTransportState(transport* t) {
    cancelTimeout();
    transportChannelImpl* channel = t->channel();
    if (channel && !t->writable()) armTimeout();
    if (m_connState == connConnected) onConnectionState(3);
}

void session::onTransportCandidates(transport* /*t*/, const std::vector<Internal::Json::Value>& batches) {
    if (batches.empty()) return;
    Internal::Json::Value list(Internal::Json::arrayValue);
    for (const auto& batch : batches) {
        if (!batch.isArray()) continue;
        for (const auto& c : batch) {
            if (!m_peerIpv6 && SessionIsIpv6Candidate(c)) {
                P2P_LOG(kP2PLogError, "p2p channel[%s]:we collected a ipv6 candidate[%s],but peer not support ipv6,skip it",
                        m_transId.c_str(), GetJsonString(c, "address").c_str());
                continue;
            }
            list.append(c);
        }
    }
    if (list.empty()) return;
    Internal::Json::Value m = newMessage(4);
    m["candidates"] = list;
    send(std::move(m));
}

void session::onTransportBadCandidate(transport* /*t*/, const std::string& reason) { terminate(reason); }

void session::onTransportDirectPath(bool direct) {
    // The channel reports on the worker; the flag is read on the signalling thread.
    if (m_signaling && !m_signaling->isCurrent()) {
        m_signaling->post(this, direct ? kSessionMsgDirect : kSessionMsgRelayed);
        return;
    }
    m_directPath = direct;
    signalDirectPath(this, direct);
}

void session::onConnectionState(int input) {
    P2P_LOG(kP2PLogInfo, "signal session(%s) has new state(%d), current state %d", m_transId.c_str(), input,
            m_connState);
    int next = -1;
    switch (m_connState) {
        case connIdle:
            if (input == 1) next = connConnected;
            else if (input == 4) next = connFailed;
            break;
        case connConnected:
            if (input == 3) next = connEstablished;
            else if (input == 4) next = connFailed;
            break;
        case connEstablished:
            if (input == 1) next = connConnected;
            else if (input == 3) next = connEstablished;
            else if (input == 4) next = connFailed;
            break;
        default:
            break;
    }
    if (next < 0) return;
    m_connState = next;
    signalConnectionState(this, next);
}

}  // namespace RIVU2D
