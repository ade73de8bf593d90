#include "libjingle/p2p_client.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "libjingle/base/network.h"
#include "libjingle/base/thread.h"
#include "libjingle/ice/port/port_allocator.h"
#include "libjingle/session/session.h"
#include "libjingle/session/session_manager.h"
#include "libjingle/session/signal_task.h"
#include "libjingle/tunnel/tunnel_client.h"
#include "natTypeCheck/nat_check.h"

namespace {

using ZODBase::kP2PLogError;
using ZODBase::kP2PLogInfo;
using ZODBase::kP2PLogWarn;

// TCP candidates stay off.
constexpr uint32_t kP2PClientAllocatorFlags = 8;

// What the lookups answer, kept apart from the sessions so any thread may
// read it without waiting for the main thread.
struct P2PClientChannelFacts {
    std::string localId, remoteId, peerNatType, connectionText;
    int rtt = -1;
};

void P2PClientCopy(char* out, size_t size, const std::string& text) {
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The client behind a handle slot and everything it owns. Lock order:
// m_factsLock is a leaf; the tunnel client's table lock is never held
// while taking it.
class P2PClientParts : public RIVU2D::sessionClient,
                       public ZODBase::sigslot::hasSlots<ZODBase::sigslot::multiThreadedLocal> {
public:
    P2PClientParts(RIVU2DClient* user, uint16_t maxChannels)
        : user(user), main(nullptr, "KRP2P_MAIN_THRD"), worker(nullptr, "KRP2P_WORK_THRD") {
        main.start();
        worker.start();
        RIVU2D::tunnelClient::links l;
        l.mainThread = &main;
        l.makeTransport = [this](const ZODBase::socketAddress& stun, const ZODBase::socketAddress& turn) {
            allocator = std::make_unique<RIVU2D::basicPortAllocator>(&networks, stun,
                                                                      std::vector<ZODBase::socketAddress>{turn});
            allocator->setFlags(kP2PClientAllocatorFlags);
            manager = std::make_unique<RIVU2D::sessionManager>(&main, &worker, allocator.get());
            manager->setNoDelay(1);
            manager->setSessionClient(this);
            task = std::make_unique<RIVU2D::signalTask>(this->user, manager.get());
            task->setCallback([this](void* u, int kind, const std::string& from, const std::string& to,
                                     const char* text, size_t length) {
                P2PSignalMsgCallback cb = signalCallback;
                if (!cb) return -1;
                P2PSignalMessage m{text, static_cast<int32_t>(length)};
                return cb(u, kind, from.c_str(), to.c_str(), &m, 0);
            });
        };
        l.setIceServers = [this](const std::vector<RIVU2D::IceServerEntry>& list) {
            if (allocator) allocator->setIceServers(list);
        };
        l.sendSignal = [this](int kind, const std::string& from, const std::string& to,
                              const Internal::Json::Value& m) {
            if (manager) manager->signalOutgoingMessage(kind, from, to, m);
        };
        l.connectSignalling = [this](bool on) {
            if (!manager || !task) return;
            if (on) manager->signalOutgoingMessage.connect(task.get(), &RIVU2D::signalTask::onOutgoingMessage);
            else manager->signalOutgoingMessage.disconnect(task.get());
        };
        l.createSignalSession = [this](const std::string& localId, const std::string& id, int timeoutMs) {
            return manager ? manager->createSignalSession(localId, id, timeoutMs) : nullptr;
        };
        l.sendInitiate = [this](RIVU2D::session* s, const std::string& peerId, const std::string& key) {
            if (!s) return;
            {
                // Known before the offer leaves: the application may look it up at once.
                std::lock_guard<std::mutex> hold(factsLock);
                auto it = facts.find(s->transId());
                if (it != facts.end()) it->second.remoteId = peerId;
            }
            s->initiate(peerId, key);
        };
        l.destroySignalSession = [this](const std::string& id) {
            if (manager) manager->destroySession(id);
        };
        client = std::make_unique<RIVU2D::tunnelClient>(user, maxChannels, std::move(l));
    }

    ~P2PClientParts() override {
        client->stopTunnelClient(true);
        worker.stop();
        main.stop();
        client.reset();
        task.reset();
        manager.reset();
        allocator.reset();
    }

    bool onClientThread() const { return main.isCurrent() || worker.isCurrent(); }

    // sessionClient, on the main thread.
    void onCreateChannel(RIVU2D::session* s, bool incoming) override {
        {
            std::lock_guard<std::mutex> hold(factsLock);
            P2PClientChannelFacts& f = facts[s->transId()];
            f.localId = s->localId();
            f.remoteId = s->remoteId();
        }
        s->signalState.connect(this, &P2PClientParts::onSessionState);
        s->signalRttReport.connect(this, &P2PClientParts::onSessionRtt);
        client->onCreateChannel(s, s->transId(), incoming);
    }
    void onDestroyChannel(RIVU2D::session* s) override {
        {
            std::lock_guard<std::mutex> hold(factsLock);
            facts.erase(s->transId());
        }
        client->onDestroyChannel(s->transId());
    }
    void onSessionState(RIVU2D::session* s, int, const Internal::Json::Value&) {
        std::lock_guard<std::mutex> hold(factsLock);
        auto it = facts.find(s->transId());
        if (it == facts.end()) return;
        it->second.remoteId = s->remoteId();
        it->second.peerNatType = s->peerNatType();
    }
    void onSessionRtt(RIVU2D::session* s, int rtt) {
        std::lock_guard<std::mutex> hold(factsLock);
        auto it = facts.find(s->transId());
        if (it == facts.end()) return;
        it->second.rtt = rtt;
        it->second.connectionText = s->connectionText();
    }

    bool channelFacts(const std::string& id, P2PClientChannelFacts* out) {
        std::lock_guard<std::mutex> hold(factsLock);
        auto it = facts.find(id);
        if (it == facts.end()) return false;
        *out = it->second;
        return true;
    }

    // The channel holding a session of that id, held for the caller.
    std::shared_ptr<RIVU2D::tunnelChannel> channelOfSession(uint32_t id,
                                                            std::shared_ptr<RIVU2D::tunnelSession>* found) {
        for (auto& channel : client->holdChannels()) {
            std::shared_ptr<RIVU2D::tunnelSession> s = channel->findSession(id, false);
            if (!s) continue;
            if (found) *found = s;
            return channel;
        }
        return nullptr;
    }

    RIVU2DClient* user;
    ZODBase::thread main;
    ZODBase::thread worker;
    ZODBase::networkManager networks;
    std::unique_ptr<RIVU2D::basicPortAllocator> allocator;
    std::unique_ptr<RIVU2D::sessionManager> manager;
    std::unique_ptr<RIVU2D::signalTask> task;
    std::unique_ptr<RIVU2D::tunnelClient> client;

    std::atomic<P2PSignalMsgCallback> signalCallback{nullptr};
    P2PChannelStatusCallback channelStatus = nullptr;
    P2PSessionStatusCallback sessionStatus = nullptr;
    P2PSessionDataCallback sessionData = nullptr;
    P2PChannelReportCallback channelReport = nullptr;
    std::mutex setterLock;

    std::mutex factsLock;
    std::map<std::string, P2PClientChannelFacts> facts;
};

P2PClientParts* P2PClientOf(RIVU2DClient* client) {
    return client && *client ? static_cast<P2PClientParts*>(*client) : nullptr;
}

bool P2PClientValidSession(const P2PSessionId* s) { return s && s->session && s->sessionId != 0; }

}  // namespace

extern "C" {

int createP2PClient(RIVU2DClient* client, int32_t maxChannels, int32_t /*reserved*/) {
    P2P_LOG(ZODBase::kP2PLogError, "createP2PClient >>> build:[%s %s]", __DATE__, __TIME__);
    initP2PLog();
    if (!client) return -1;
    if (maxChannels < 1) {
        P2P_LOG(kP2PLogError, "max channel should been > 0");
        return -1;
    }
    const uint16_t max = maxChannels > 0xffff ? 0xffff : static_cast<uint16_t>(maxChannels);
    *client = new P2PClientParts(client, max);
    return 0;
}

int initP2PClient(RIVU2DClient* client, const char* stunHost, int32_t stunPort, const char* turnHost,
                  int32_t turnPort) {
    P2PClientParts* p = P2PClientOf(client);
    if (!p) return -1;
    p->client->initTunnelClient(stunHost ? stunHost : "", stunPort, turnHost ? turnHost : "", turnPort);
    return 0;
}

int setP2PSignalMsgCallback(RIVU2DClient* client, P2PSignalMsgCallback cb) {
    P2PClientParts* p = P2PClientOf(client);
    if (!p || !cb || !p->task) return -1;
    p->signalCallback = cb;
    return 0;
}

int setP2PChannelStatusCallback(RIVU2DClient* client, P2PChannelStatusCallback cb) {
    P2PClientParts* p = P2PClientOf(client);
    if (!p || !cb) return -1;
    std::lock_guard<std::mutex> hold(p->setterLock);
    if (p->channelStatus) return -1;
    p->channelStatus = cb;
    p->client->setChannelStatusCallback(
        [cb](void* user, const std::string& id, int status, int path, RIVU2D::tunnelClient* c) {
            cb(user, id.c_str(), status, path, c);
        });
    return 0;
}

int setP2PSessionStatusCallback(RIVU2DClient* client, P2PSessionStatusCallback cb) {
    P2PClientParts* p = P2PClientOf(client);
    if (!p || !cb) return -1;
    std::lock_guard<std::mutex> hold(p->setterLock);
    if (p->sessionStatus) return -1;
    p->sessionStatus = cb;
    p->client->setSessionStatusCallback([cb, p](void* user, const std::string& id, uint32_t sessionId, int status) {
        std::shared_ptr<RIVU2D::tunnelSession> s;
        std::shared_ptr<RIVU2D::tunnelChannel> channel = p->client->holdChannel(id);
        if (channel) s = channel->findSession(sessionId, false);
        // A session already out of the tables still gets a non-null key.
        P2PSessionId record{s ? static_cast<void*>(s.get()) : static_cast<void*>(channel.get()), sessionId};
        if (!record.session) record.session = p;
        cb(user, id.c_str(), record, status);
    });
    return 0;
}

int setP2PSessionDataCallback(RIVU2DClient* client, P2PSessionDataCallback cb) {
    P2PClientParts* p = P2PClientOf(client);
    if (!p || !cb) return -1;
    std::lock_guard<std::mutex> hold(p->setterLock);
    if (p->sessionData) return -1;
    p->sessionData = cb;
    p->client->setSessionDataCallback(
        [cb, p](void* user, const std::string& id, uint32_t sessionId, const uint8_t* data, size_t length) {
            std::shared_ptr<RIVU2D::tunnelSession> s;
            std::shared_ptr<RIVU2D::tunnelChannel> channel = p->client->holdChannel(id);
            if (channel) s = channel->findSession(sessionId, false);
            void* key = s ? static_cast<void*>(s.get()) : static_cast<void*>(p);
            cb(user, id.c_str(), P2PSessionId{key, sessionId}, data, static_cast<int32_t>(length), key);
        });
    return 0;
}

int setP2PChannelReportCallback(RIVU2DClient* client, P2PChannelReportCallback cb) {
    P2PClientParts* p = P2PClientOf(client);
    if (!p || !cb) return -1;
    std::lock_guard<std::mutex> hold(p->setterLock);
    if (p->channelReport) return -1;
    p->channelReport = cb;
    p->client->setChannelReportCallback(
        [cb](void* user, const std::string& id, int type) { cb(user, id.c_str(), type); });
    return 0;
}

int startP2PClient(RIVU2DClient* client) {
    P2PClientParts* p = P2PClientOf(client);
    if (!p) return -1;
    p->client->startTunnelClient();
    return 0;
}

int handleP2PSignalMsg(RIVU2DClient* client, int32_t kind, const char* text, int32_t length) {
    P2PClientParts* p = P2PClientOf(client);
    if (!p || !text || length <= 0) return -1;
    Internal::Json::Value message;
    if (!JsonParseText(text, static_cast<size_t>(length), &message)) return -1;
    // Text that parses to no object carries no message.
    if (!message.isObject()) return -1;
    if (kind == 1) {
        if (!p->task) return -1;
        p->task->handleIncoming(1, message);
    } else if (kind == 3) {
        p->client->queueIceServerReply(message);
    }
    return 0;
}

int createP2PChannel(RIVU2DClient* client, const char* localId, const char* peerId,
                     const P2PChannelOptions* /*options*/, int32_t timeoutMs, P2PChannelId channelId) {
    P2PClientParts* p = P2PClientOf(client);
    if (!p) return -1;
    if (!peerId || !*peerId) {
        P2P_LOG(kP2PLogError, "RIVU2DClient peerId is invalid");
        return -1;
    }
    if (!localId || !*localId) {
        P2P_LOG(kP2PLogError, "RIVU2DClient localId is invalid");
        return -1;
    }
    const std::string id = p->client->createTunnel(localId, peerId, timeoutMs > 0 ? timeoutMs : 0);
    if (channelId) P2PClientCopy(channelId, sizeof(P2PChannelId), id);
    return id.empty() ? -1 : 0;
}

int getChannelInfo(RIVU2DClient* client, const char* channelId, P2PChannelInfo* info) {
    P2PClientParts* p = P2PClientOf(client);
    if (!p) return -1;
    if (!channelId || !*channelId) {
        P2P_LOG(kP2PLogError, "RIVU2DClient channel Id is invalid");
        return -1;
    }
    P2PClientChannelFacts f;
    if (info && p->channelFacts(channelId, &f)) {
        P2PClientCopy(info->channelId, sizeof info->channelId, channelId);
        P2PClientCopy(info->localId, sizeof info->localId, f.localId);
        P2PClientCopy(info->remoteId, sizeof info->remoteId, f.remoteId);
        P2PClientCopy(info->localNatType, sizeof info->localNatType, natTypeName(localNatType()));
        P2PClientCopy(info->peerNatType, sizeof info->peerNatType, f.peerNatType);
        P2PClientCopy(info->connectionText, sizeof info->connectionText, f.connectionText);
        info->connectionType = f.rtt;
    }
    return 0;
}

int setP2PChanMaxSession(RIVU2DClient* client, const char* channelId, int32_t max) {
    P2PClientParts* p = P2PClientOf(client);
    if (!p) return -1;
    if (!channelId || !*channelId) {
        P2P_LOG(kP2PLogError, "RIVU2DClient channel Id is invalid");
        return -1;
    }
    if (auto channel = p->client->holdChannel(channelId)) channel->setMaxSessions(max);
    return 0;
}

int getP2PChanInfo(RIVU2DClient* client, const char* channelId, void* info) {
    if (!P2PClientOf(client)) return -1;
    if (!channelId || !*channelId) P2P_LOG(kP2PLogError, "RIVU2DClient channel Id is invalid");
    else if (!info) P2P_LOG(kP2PLogError, "RIVU2DClient channel info is null");
    else P2P_LOG(kP2PLogError, "RIVU2DClient this method not implement");
    return -1;
}

int destroyP2PChannel(RIVU2DClient* client, const char* channelId) {
    P2PClientParts* p = P2PClientOf(client);
    if (!p) return -1;
    if (!channelId || !*channelId) {
        P2P_LOG(kP2PLogError, "RIVU2DClient channel Id is invalid");
        return -1;
    }
    std::shared_ptr<RIVU2D::tunnelChannel> channel = p->client->holdChannel(channelId);
    if (!channel) return -1;
    p->client->destroyChannel(channelId);
    return 0;
}

int createP2PSession(RIVU2DClient* client, const char* channelId, int32_t /*reserved*/, int32_t pathPolicy,
                     P2PSessionId* session) {
    P2PClientParts* p = P2PClientOf(client);
    if (!p) return -1;
    if (!channelId || !*channelId) {
        P2P_LOG(kP2PLogError, "RIVU2DClient channel Id is invalid");
        return -1;
    }
    if (p->client->state() != RIVU2D::tunnelClient::CLIENT_STARTED || !session) return -1;
    std::shared_ptr<RIVU2D::tunnelChannel> channel = p->client->holdChannel(channelId);
    if (!channel) return -1;
    const uint32_t id = channel->createSession(static_cast<uint8_t>(pathPolicy));
    if (id == 0) return -1;
    std::shared_ptr<RIVU2D::tunnelSession> s = channel->findSession(id, false);
    session->session = s ? static_cast<void*>(s.get()) : static_cast<void*>(channel.get());
    session->sessionId = id;
    return 0;
}

int getP2PSessionInfo(RIVU2DClient* client, const P2PSessionId* session, P2PSessionInfo* info) {
    P2PClientParts* p = P2PClientOf(client);
    if (!p) return -1;
    if (!P2PClientValidSession(session)) {
        P2P_LOG(kP2PLogError, "RIVU2DClient session Id is invalid");
        return -1;
    }
    std::shared_ptr<RIVU2D::tunnelChannel> channel = p->channelOfSession(session->sessionId, nullptr);
    if (!channel) return -1;
    P2PClientChannelFacts f;
    p->channelFacts(channel->id(), &f);
    if (info) {
        P2PClientCopy(info->channelId, sizeof info->channelId, channel->id());
        P2PClientCopy(info->localKey, sizeof info->localKey, channel->localKey());
        P2PClientCopy(info->remoteId, sizeof info->remoteId, f.remoteId);
    }
    return 0;
}

int sendSessionData(RIVU2DClient* client, const P2PSessionId* session, const uint8_t* data, int32_t length,
                    uint8_t encrypt, int32_t timeoutMs) {
    P2PClientParts* p = P2PClientOf(client);
    if (!p) return -1;
    if (!P2PClientValidSession(session)) {
        P2P_LOG(kP2PLogError, "RIVU2DClient session Id is invalid");
        return -1;
    }
    if (!data || length <= 0) {
        P2P_LOG(kP2PLogError, "RIVU2DClient send sessionData data is invalid");
        return -1;
    }
    std::shared_ptr<RIVU2D::tunnelChannel> channel = p->channelOfSession(session->sessionId, nullptr);
    if (!channel) return -1;
    int budget = timeoutMs;
    return channel->sendSessionData(session->sessionId, data, static_cast<size_t>(length), encrypt != 0, &budget);
}

int destroyP2PSession(RIVU2DClient* client, P2PSessionId* session) {
    P2PClientParts* p = P2PClientOf(client);
    if (!p) return -1;
    if (!P2PClientValidSession(session)) {
        P2P_LOG(kP2PLogError, "RIVU2DClient session Id is invalid");
        return -1;
    }
    const uint32_t id = session->sessionId;
    session->session = nullptr;
    session->sessionId = 0;
    if (auto channel = p->channelOfSession(id, nullptr)) channel->destorySession(id);
    return 0;
}

int stopP2PClient(RIVU2DClient* client, int32_t releaseChannels) {
    P2PClientParts* p = P2PClientOf(client);
    if (!p) return -1;
    p->client->stopTunnelClient(releaseChannels != 0);
    return 0;
}

void destroyP2PClient(RIVU2DClient* client) {
    P2PClientParts* p = P2PClientOf(client);
    if (!p) return;
    if (p->onClientThread()) {
        // Deleting the client joins the very thread that runs this call.
        P2P_LOG(kP2PLogError, "destroyP2PClient called on a client thread, not destroyed");
        return;
    }
    *client = nullptr;
    delete p;
    shutdownP2PLog();
}

}  // extern "C"
