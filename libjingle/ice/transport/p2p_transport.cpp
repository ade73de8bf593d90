#include "libjingle/ice/transport/p2p_transport.h"

#include <cmath>
#include <memory>
#include <limits>
#include <utility>

#include "libjingle/log/p2p_log.h"

namespace RIVU2D {

using ZODBase::kP2PLogInfo;

namespace {

using TransportCandidateData = ZODBase::typedMessageData<Internal::Json::Value>;
using TransportParamsData = ZODBase::typedMessageData<channelParams*>;

bool TransportIsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Null (absent) or a string.
bool TransportTextOrNull(const Internal::Json::Value& v) { return v.isNull() || v.isString(); }

// An integer value of the JSON, whether written as an integer or a whole real.
bool TransportWholeNumber(const Internal::Json::Value& v, double* out) {
    double d = 0;
    if (!JsonReadNumber(v, &d) || std::floor(d) != d) return false;
    *out = d;
    return true;
}

// Null, or a whole number in [low, high].
bool TransportNumberInRange(const Internal::Json::Value& v, double low, double high) {
    if (v.isNull()) return true;
    double d = 0;
    return TransportWholeNumber(v, &d) && d >= low && d <= high;
}

}  // namespace

transport::transport(const transportLinks& links) : m_links(links) {}

transport::~transport() {
    disconnectAll();
}

transportChannelImpl* transport::channel() {
    std::lock_guard<std::recursive_mutex> hold(m_channelMutex);
    return m_channel;
}

transportChannelImpl* transport::createChannel(bool stunConfusion) {
    ZODBase::thread* worker = m_links.worker;
    if (!worker || worker->isStopping()) return nullptr;
    channelParams params;
    params.stunConfusion = stunConfusion;
    TransportParamsData data(&params);
    worker->send(this, MSG_CREATE_CHANNEL, &data);
    return params.channel;
}

void transport::connectChannels() {
    ZODBase::thread* worker = m_links.worker;
    if (worker) worker->post(this, MSG_CONNECT_CHANNELS);
}

void transport::destroyChannel() {
    if (m_destroyed) return;
    m_destroyed = true;
    P2P_LOG(kP2PLogInfo, "start destroy channel %p ....", static_cast<void*>(this));
    ZODBase::thread* worker = m_links.worker;
    if (worker && !worker->isStopping()) {
        worker->send(this, MSG_DESTROY_CHANNEL);
    } else {
        // No worker left to run it: the channel goes here.
        destroyChannelW();
    }
    P2P_LOG(kP2PLogInfo, "end destroy channel %p ....", static_cast<void*>(this));
}

void transport::onRemoteCandidate(const Internal::Json::Value& element) {
    ZODBase::thread* worker = m_links.worker;
    if (!worker || worker->isStopping()) return;
    worker->post(this, MSG_REMOTE_CANDIDATE, new TransportCandidateData(element));
}

void transport::postToSignaling(uint32_t id) {
    ZODBase::thread* signaling = m_links.signaling;
    if (signaling) signaling->post(this, id);
}

void transport::onMessage(ZODBase::message* msg) {
    switch (msg->messageId) {
        case MSG_CREATE_CHANNEL:
            createChannelW(static_cast<TransportParamsData*>(msg->data)->data());
            break;
        case MSG_DESTROY_CHANNEL:
            P2P_LOG(kP2PLogInfo, "receive destroy channel,,,");
            destroyChannelW();
            break;
        case MSG_CONNECT_CHANNELS:
            connectChannelsW();
            break;
        case MSG_REMOTE_CANDIDATE: {
            std::unique_ptr<TransportCandidateData> element(static_cast<TransportCandidateData*>(msg->data));
            msg->data = nullptr;
            onRemoteCandidateW(element->data());
            break;
        }
        case MSG_READABLE_STATE: {
            std::lock_guard<std::recursive_mutex> hold(m_channelMutex);
            m_readable = m_channel ? m_channel->readable() : false;
            break;
        }
        case MSG_WRITABLE_STATE: {
            bool now;
            {
                std::lock_guard<std::recursive_mutex> hold(m_channelMutex);
                now = m_channel ? m_channel->writable() : false;
            }
            if (now != m_writable) {
                m_writable = now;
                signalWritableState(this);
            }
            break;
        }
        case MSG_FLUSH_CANDIDATES:
            flushCandidates();
            break;
        case MSG_CONNECTING:
            signalConnecting(this);
            break;
        case MSG_CHANNEL_STATE_TIMED_OUT:
            signalChannelState(3);
            break;
        case MSG_CHANNEL_STATE_CONNECTED:
            signalChannelState(1);
            break;
        default:
            break;
    }
}

void transport::createChannelW(channelParams* params) {
    transportChannelImpl* existing = channel();
    if (existing) {
        params->channel = existing;
        return;
    }
    transportChannelImpl* made = createTransportChannel();
    if (auto* ice = dynamic_cast<p2pTransportChannel*>(made)) ice->setStunConfusion(params->stunConfusion);
    made->signalStateChange.connect(this, &transport::onChannelStateChange);
    made->signalCandidateReady.connect(this, &transport::onChannelCandidateReady);
    made->signalDirectPath.connect(this, &transport::onChannelDirectPath);
    made->signalChannelState.connect(this, &transport::onChannelState);
    {
        std::lock_guard<std::recursive_mutex> hold(m_channelMutex);
        m_channel = made;
        m_destroyed = false;
        if (m_connectRequested) {
            m_channel->connect();
            postToSignaling(MSG_CONNECTING);
        }
    }
    params->channel = made;
}

void transport::connectChannelsW() {
    if (m_connectRequested) return;
    m_connectRequested = true;
    postToSignaling(MSG_FLUSH_CANDIDATES);
    std::lock_guard<std::recursive_mutex> hold(m_channelMutex);
    if (m_channel) {
        m_channel->connect();
        postToSignaling(MSG_CONNECTING);
    }
}

void transport::destroyChannelW() {
    transportChannelImpl* gone;
    {
        std::lock_guard<std::recursive_mutex> hold(m_channelMutex);
        gone = m_channel;
        m_channel = nullptr;
    }
    if (!gone) return;
    P2P_LOG(kP2PLogInfo, "begin destroyW tarnsort %p", static_cast<void*>(this));
    // A proxy still holding it lets go before it is deleted.
    gone->signalDestroyed(gone);
    destroyTransportChannel(gone);
    P2P_LOG(kP2PLogInfo, "end destroyW tarnsort %p", static_cast<void*>(this));
}

void transport::onRemoteCandidateW(const Internal::Json::Value& element) {
    if (transportChannelImpl* c = channel()) c->onCandidate(element);
}

void transport::flushCandidates() {
    std::vector<Internal::Json::Value> taken;
    {
        std::lock_guard<std::recursive_mutex> hold(m_channelMutex);
        taken.swap(m_pendingCandidates);
    }
    if (!taken.empty()) signalCandidatesReady(this, taken);
}

void transport::onChannelStateChange(transportChannel* /*channel*/, bool readableChanged) {
    postToSignaling(readableChanged ? MSG_READABLE_STATE : MSG_WRITABLE_STATE);
}

void transport::onChannelCandidateReady(transportChannelImpl* /*channel*/,
                                        const Internal::Json::Value& array) {
    if (array.isNull()) return;
    std::lock_guard<std::recursive_mutex> hold(m_channelMutex);
    m_pendingCandidates.push_back(array);
    if (m_connectRequested) postToSignaling(MSG_FLUSH_CANDIDATES);
}

void transport::onChannelDirectPath(bool direct) { signalDirectPath(direct); }

void transport::onChannelState(int state) {
    if (state == 3) postToSignaling(MSG_CHANNEL_STATE_TIMED_OUT);
    else if (state == 1) postToSignaling(MSG_CHANNEL_STATE_CONNECTED);
}

// --- p2pTransport ---------------------------------------------------------------------------

p2pTransport::p2pTransport(const transportLinks& links) : transport(links) {
    P2P_LOG(kP2PLogInfo, "construct p2pTransport(%p)#####", static_cast<void*>(this));
}

p2pTransport::~p2pTransport() {
    P2P_LOG(kP2PLogInfo, "destroy p2pTransport(%p)#####", static_cast<void*>(this));
    destroyChannel();
}

transportChannelImpl* p2pTransport::createTransportChannel() {
    P2P_LOG(kP2PLogInfo, "create p2p transport Channel %p #####  ###", static_cast<void*>(this));
    return new p2pTransportChannel(this, links().allocator);
}

void p2pTransport::destroyTransportChannel(transportChannelImpl* channel) {
    P2P_LOG(kP2PLogInfo, "destroy p2p transport Channel %p #####  ###", static_cast<void*>(this));
    delete channel;
}

bool p2pTransport::onRemoteCandidates(const Internal::Json::Value& message) {
    if (!message.isObject()) return false;
    const Internal::Json::Value& list = JsonMember(message, "candidates");
    if (!list.isArray() || list.empty()) return false;
    for (const Internal::Json::Value& element : list) {
        candidate checked;
        if (!translateCandidate(element, checked)) return false;
        onRemoteCandidate(element);
    }
    return true;
}

bool p2pTransport::refuse(const char* reason) {
    signalBadCandidate(this, reason);
    return false;
}

bool p2pTransport::verifyCandidateAddress(const Internal::Json::Value& element,
                                          ZODBase::socketAddress* out) {
    const Internal::Json::Value& portValue = JsonMember(element, "port");
    const Internal::Json::Value& addressValue = JsonMember(element, "address");
    double port = 0;
    if (!portValue.isNull()) TransportWholeNumber(portValue, &port);
    const std::string text = addressValue.isString() ? addressValue.asString() : std::string();
    ZODBase::socketAddress address;
    address.setIP(text);
    address.setPort(static_cast<int>(port));
    ZODBase::IPAddress numeric;
    const bool isNumeric = ZODBase::ipFromString(text, &numeric);
    if (text.empty() || (isNumeric && ZODBase::ipIsAny(numeric))) {
        return refuse("candidate has address of zero");
    }
    if (address.isLocalIP()) return refuse("candidate has local IP address");
    if (address.port() < 1024) {
        if (address.port() != 80 && address.port() != 443) {
            return refuse("candidate has port below 1024, but not 80 or 443");
        }
        if (isNumeric && address.isPrivateIP()) {
            return refuse("candidate has port of 80 or 443 with private");
        }
    }
    *out = address;
    return true;
}

bool p2pTransport::translateCandidate(const Internal::Json::Value& element, candidate& out) {
    if (element.isNull() || !element.isObject()) return refuse("candidate missing required elem");

    // Every member's type first: the peer's text never reaches a throwing conversion.
    const Internal::Json::Value& preference = JsonMember(element, "preference");
    double preferenceValue = 0.0;
    const bool typesOk =
        TransportTextOrNull(JsonMember(element, "address")) &&
        TransportNumberInRange(JsonMember(element, "port"), 0, 65535) &&
        TransportTextOrNull(JsonMember(element, "username")) &&
        TransportTextOrNull(JsonMember(element, "protocol")) &&
        TransportTextOrNull(JsonMember(element, "password")) &&
        TransportTextOrNull(JsonMember(element, "type")) &&
        TransportNumberInRange(JsonMember(element, "generation"), 0,
                               static_cast<double>(std::numeric_limits<uint32_t>::max())) &&
        (preference.isNull() || JsonReadNumber(preference, &preferenceValue));
    if (!typesOk) return refuse("candidate has bad member type");

    ZODBase::socketAddress address;
    if (!verifyCandidateAddress(element, &address)) return false;

    candidate c;
    c.address = address;
    c.username = GetJsonString(element, "username");
    c.preference = preferenceValue;
    c.protocol = GetJsonString(element, "protocol");
    double generation = 0;
    TransportWholeNumber(JsonMember(element, "generation"), &generation);
    c.generation = static_cast<int32_t>(static_cast<uint32_t>(generation));
    for (char ch : c.username) {
        if (!TransportIsBase64Char(ch)) return refuse("candidate username has non-base64 encoded characters");
    }
    c.password = GetJsonString(element, "password");
    c.type = GetJsonString(element, "type");
    out = c;
    return true;
}

bool p2pTransport::translateCandidates(const std::vector<candidate>& candidates,
                                       Internal::Json::Value& array) {
    if (candidates.empty()) return false;
    array = Internal::Json::Value();
    for (const candidate& c : candidates) {
        Internal::Json::Value o(Json::objectValue);
        o["address"] = c.address.hostname().empty() ? c.address.ipAsString() : c.address.hostname();
        o["port"] = static_cast<int>(c.address.port());
        o["preference"] = c.preference;
        o["username"] = c.username;
        o["protocol"] = c.protocol;
        o["generation"] = static_cast<Json::UInt>(static_cast<uint32_t>(c.generation));
        if (!c.password.empty()) o["password"] = c.password;
        if (!c.type.empty()) o["type"] = c.type;
        array.append(o);
    }
    return true;
}

}  // namespace RIVU2D
