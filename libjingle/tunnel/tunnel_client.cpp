#include "libjingle/tunnel/tunnel_client.h"

#include <algorithm>
#include <utility>

#include "bases/common/secret_words.h"
#include "libjingle/base/ip_address.h"
#include "libjingle/log/p2p_log.h"
#include "libjingle/log/p2p_random.h"

namespace RIVU2D {

using ZODBase::kP2PLogError;
using ZODBase::kP2PLogInfo;
using ZODBase::kP2PLogWarn;

namespace {

using TunnelChannelIdData = ZODBase::typedMessageData<std::string>;

}  // namespace

tunnelClient::tunnelClient(void* user, uint16_t maxChannels, links l)
    : m_user(user), m_maxChannels(maxChannels), m_links(std::move(l)) {
    P2P_LOG(kP2PLogInfo, "create new P2P Client....");
}

tunnelClient::~tunnelClient() {
    if (m_links.mainThread) m_links.mainThread->clear(this);
    channelTable channels;
    {
        std::lock_guard<std::recursive_mutex> lock(m_tableLock);
        channels.swap(m_channels);
        m_channelCount = 0;
    }
    for (auto& entry : channels) entry.second->releaseChannel();
}

void tunnelClient::initTunnelClient(const std::string& stunHost, int stunPort, const std::string& turnHost,
                                    int turnPort) {
    if (m_state.load() != CLIENT_CREATED) {
        P2P_LOG(kP2PLogInfo, "client has been initialized");
        return;
    }
    P2P_LOG(kP2PLogInfo, "initP2PClient stun host:%s,return host:%s", stunHost.c_str(), turnHost.c_str());
    const ZODBase::socketAddress stun(stunHost, stunPort < 1 ? kDefaultStunPort : stunPort);
    const ZODBase::socketAddress turn(turnHost, turnPort < 1 ? kDefaultTurnPort : turnPort);
    if (m_links.makeTransport) m_links.makeTransport(stun, turn);
    m_state = CLIENT_INITIALISED;
}

void tunnelClient::startTunnelClient() {
    if (m_state.load() != CLIENT_INITIALISED) {
        P2P_LOG(kP2PLogWarn, "p2p client is not initialization status");
        return;
    }
    P2P_LOG(kP2PLogInfo, "start get ice server");
    m_state = CLIENT_STARTED;
    if (m_links.connectSignalling) m_links.connectSignalling(true);
    m_links.mainThread->post(this, MSG_FETCH_ICE);
}

void tunnelClient::stopTunnelClient(bool releaseChannels) {
    if (m_state.load() != CLIENT_STARTED) return;
    P2P_LOG(kP2PLogInfo, "stop get ice server(%d)", releaseChannels ? 1 : 0);
    m_state = CLIENT_INITIALISED;
    if (releaseChannels) m_links.mainThread->send(this, MSG_RELEASE_ALL);
    if (m_links.connectSignalling) m_links.connectSignalling(false);
}

std::string tunnelClient::createTunnel(const std::string& localId, const std::string& peerId, int timeoutMs) {
    if (m_state.load() != CLIENT_STARTED) {
        P2P_LOG(kP2PLogError, "client has not been started");
        return std::string();
    }
    auto* data = new tunnelData;
    {
        std::lock_guard<std::recursive_mutex> lock(m_tableLock);
        if (m_maxChannels < m_channelCount) {
            P2P_LOG(kP2PLogError, "create channel failed: maxChan(%u) < curChan(%u)", m_maxChannels, m_channelCount);
            delete data;
            return std::string();
        }
    }
    data->localId = localId;
    data->peerId = peerId;
    data->channelId = ZODBase::randomString(16);
    data->timeoutMs = std::max(timeoutMs, 0);
    const std::string id = data->channelId;
    m_links.mainThread->post(this, MSG_CREATE_CHANNEL, data);
    return id;
}

uint32_t tunnelClient::createSession(const std::string& channelId, uint8_t pathPolicy) {
    std::shared_ptr<tunnelChannel> channel = holdChannel(channelId);
    return channel ? channel->createSession(pathPolicy) : 0;
}

void tunnelClient::destroyChannel(const std::string& channelId) {
    m_links.mainThread->post(this, MSG_DESTROY_CHANNEL, new TunnelChannelIdData(channelId));
}

std::shared_ptr<tunnelChannel> tunnelClient::holdChannel(const std::string& channelId) {
    std::lock_guard<std::recursive_mutex> lock(m_tableLock);
    auto it = m_channels.find(channelId);
    return it == m_channels.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<tunnelChannel>> tunnelClient::holdChannels() {
    std::vector<std::shared_ptr<tunnelChannel>> out;
    std::lock_guard<std::recursive_mutex> lock(m_tableLock);
    for (auto& entry : m_channels) out.push_back(entry.second);
    return out;
}

uint16_t tunnelClient::channelCount() {
    std::lock_guard<std::recursive_mutex> lock(m_tableLock);
    return m_channelCount;
}

void tunnelClient::addChannel(const std::string& channelId, session* signalling) {
    auto channel = std::make_shared<tunnelChannel>(this, channelId, signalling);
    std::lock_guard<std::recursive_mutex> lock(m_tableLock);
    // An id already listed keeps its channel: ids are 16 random letters,
    // a repeat is a peer's mistake, not a new channel.
    if (!m_channels.emplace(channelId, channel).second) return;
    ++m_channelCount;
}

void tunnelClient::onCreateChannel(session* signalling, const std::string& channelId, bool incoming) {
    P2P_LOG(kP2PLogInfo, "create p2p channel(%d)", incoming ? 1 : 0);
    if (!incoming) return;
    addChannel(channelId, signalling);
}

void tunnelClient::onDestroyChannel(const std::string& channelId) {
    P2P_LOG(kP2PLogInfo, "destroy channel(%s)", channelId.c_str());
    std::shared_ptr<tunnelChannel> channel;
    {
        std::lock_guard<std::recursive_mutex> lock(m_tableLock);
        auto it = m_channels.find(channelId);
        if (it == m_channels.end()) return;
        channel = it->second;
        m_channels.erase(it);
        --m_channelCount;
    }
    P2P_LOG(kP2PLogInfo, "enter release channel");
    channel->releaseChannel();
}

void tunnelClient::queueIceServerReply(const Internal::Json::Value& reply) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_replyLock);
        m_replies.push_back(reply);
    }
    m_links.mainThread->post(this, MSG_ICE_REPLY);
}

void tunnelClient::getIceServerInfo() {
    P2P_LOG(kP2PLogInfo, "get ice server info");
    Internal::Json::Value request(Internal::Json::objectValue);
    request["serverType"] = 3;
    request["userId"] = ZODBase::randomString(6);
    if (m_links.sendSignal) m_links.sendSignal(3, "", "server", request);
    m_links.mainThread->postDelayed(kIceFetchTimeoutMs, this, MSG_ICE_TIMEOUT);
}

void tunnelClient::scheduleRetry() {
    const int retries = std::min(m_retries.load() + 1, kMaxIceRetries);
    m_retries = retries;
    m_links.mainThread->postDelayed(retries * 2000 + 10000, this, MSG_FETCH_ICE);
}

void tunnelClient::handleIceServerInfo(const Internal::Json::Value* reply) {
    m_links.mainThread->clear(this, MSG_FETCH_ICE);
    m_links.mainThread->clear(this, MSG_ICE_TIMEOUT);
    // The flag is a text; a number 0 means the same.
    const Internal::Json::Value* flag = reply ? JsonFind(*reply, "failflag") : nullptr;
    double number = 1.0;
    const bool flagClear =
        !flag || (flag->isString() ? flag->asString() == "0" : JsonReadNumber(*flag, &number) && number == 0.0);
    const bool failed = !reply || !flagClear;
    if (failed) {
        const std::string why = reply ? GetJsonString(*reply, "failmsg") : std::string("timeout");
        P2P_LOG(kP2PLogInfo, "get ice server error: %s", why.c_str());
        if (m_links.setIceServers) m_links.setIceServers({});
        scheduleRetry();
        return;
    }
    std::vector<IceServerEntry> list;
    int delay = 0;
    const Internal::Json::Value& uris = JsonMember(*reply, "uris");
    if (uris.isArray()) {
        for (const Internal::Json::Value& item : uris) {
            if (!item.isObject()) continue;
            IceServerEntry entry;
            entry.type = GetJsonInt(item, "type", 0);
            entry.protocol = GetJsonInt(item, "proto", 0);
            entry.port = GetJsonInt(item, "port", 0);
            entry.address = GetJsonString(item, "address");
            entry.username = GetJsonString(item, "username");
            entry.password = GetJsonString(item, "password");
            const int lifetime = GetJsonInt(item, "lifetime", 0);
            ZODBase::IPAddress ip;
            if (entry.type == 1 && ZODBase::ipFromString(entry.address, &ip) && ip.family() == AF_INET) {
                m_natAddress = entry.address;
                m_natPort = entry.port;
            }
            if (delay < 1 || lifetime < delay) delay = lifetime;
            list.push_back(std::move(entry));
        }
    }
    if (m_links.setIceServers) m_links.setIceServers(list);
    P2P_LOG(kP2PLogInfo, "get ice servers delay:%d. result: %s", delay, LoggableJson(*reply).c_str());
    if (!m_natAddress.empty() && m_natPort != 0) m_links.mainThread->post(this, MSG_NAT_CHECK);
    if (m_state.load() != CLIENT_STARTED) return;
    if (delay < 1) {
        scheduleRetry();
    } else {
        m_retries = 0;
        // Refreshed at 80 % of the shortest lifetime (seconds).
        m_links.mainThread->postDelayed(static_cast<int>(std::min<int64_t>(static_cast<int64_t>(delay) * 800, INT32_MAX)),
                                        this, MSG_FETCH_ICE);
    }
}

void tunnelClient::runNatCheck() {
    const int type = m_links.natCheck ? m_links.natCheck(m_natAddress, m_natPort)
                                      : checkNatType(m_natAddress.c_str(), m_natPort);
    P2P_LOG(kP2PLogError, "nat type is %s", natTypeName(type));
}

void tunnelClient::destroyOne(const std::string& channelId) {
    if (std::shared_ptr<tunnelChannel> channel = holdChannel(channelId)) channel->terminate();
    if (m_links.destroySignalSession) {
        m_links.destroySignalSession(channelId);
    } else {
        onDestroyChannel(channelId);
    }
}

void tunnelClient::releaseAll() {
    m_links.mainThread->clear(this);
    channelTable channels;
    {
        std::lock_guard<std::recursive_mutex> lock(m_tableLock);
        channels.swap(m_channels);
        m_channelCount = 0;
    }
    for (auto& entry : channels) {
        P2P_LOG(kP2PLogInfo, "release channel[%s]", entry.first.c_str());
        entry.second->terminate();
        entry.second->releaseChannel();
        if (m_links.destroySignalSession) m_links.destroySignalSession(entry.first);
    }
}

void tunnelClient::chanStatusHandler(const std::string& channelId, int event, int path, bool initiator) {
    if (!initiator && event == tunnelChannel::EVENT_FAILED) {
        destroyChannel(channelId);
        return;
    }
    if (m_channelStatus && m_user) {
        m_channelStatus(m_user, channelId, event | path, path, this);
        return;
    }
    if (event == tunnelChannel::EVENT_FAILED || event == tunnelChannel::EVENT_LOST) {
        P2P_LOG(kP2PLogWarn, "not channel status callback,release resource internal");
        destroyChannel(channelId);
    }
}

void tunnelClient::sessionStatus(const std::string& channelId, uint32_t sessionId, int status) {
    if (m_sessionStatus && m_user) m_sessionStatus(m_user, channelId, sessionId, status);
}

void tunnelClient::sessionData(const std::string& channelId, uint32_t sessionId, const uint8_t* data,
                               size_t length) {
    if (m_sessionData && m_user) m_sessionData(m_user, channelId, sessionId, data, length);
}

bool tunnelClient::canTakeChannel() {
    std::lock_guard<std::recursive_mutex> lock(m_tableLock);
    return m_maxChannels >= m_channelCount;
}

void tunnelClient::connectionReport(const std::string& channelId, int connectionType) {
    if (m_channelReport && m_user) m_channelReport(m_user, channelId, connectionType);
}

void tunnelClient::onMessage(ZODBase::message* msg) {
    switch (msg->messageId) {
        case MSG_CREATE_CHANNEL: {
            auto* request = static_cast<tunnelData*>(msg->data);
            session* signalling =
                m_links.createSignalSession
                    ? m_links.createSignalSession(request->localId, request->channelId,
                                                  request->timeoutMs ? request->timeoutMs : kDefaultChannelTimeoutMs)
                    : nullptr;
            if (!signalling) break;
            addChannel(request->channelId, signalling);
            std::shared_ptr<tunnelChannel> channel = holdChannel(request->channelId);
            if (channel && m_links.sendInitiate) m_links.sendInitiate(signalling, request->peerId, channel->localKey());
            break;
        }
        case MSG_DESTROY_CHANNEL:
            destroyOne(static_cast<TunnelChannelIdData*>(msg->data)->data());
            break;
        case MSG_RELEASE_ALL:
            releaseAll();
            break;
        case MSG_FETCH_ICE:
            getIceServerInfo();
            break;
        case MSG_ICE_REPLY: {
            Internal::Json::Value reply;
            {
                std::lock_guard<std::recursive_mutex> lock(m_replyLock);
                if (m_replies.empty()) break;
                reply = std::move(m_replies.front());
                m_replies.pop_front();
            }
            if (!reply.isNull()) handleIceServerInfo(&reply);
            break;
        }
        case MSG_ICE_TIMEOUT:
            handleIceServerInfo(nullptr);
            break;
        case MSG_NAT_CHECK:
            runNatCheck();
            break;
        default:
            break;
    }
    delete msg->data;
    msg->data = nullptr;
}

}  // namespace RIVU2D
