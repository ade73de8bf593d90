#include "cloudstream/p2p/P2PClientPort.h"

#include <map>
#include <mutex>
#include <string>

namespace {

// The callbacks get the handle's address back; this maps it to the events
// object of the port that owns the handle.
struct P2PPortRegistry {
    std::mutex mutex;
    std::map<RIVU2DClient*, IP2PClientEvents*> events;
    IP2PClientEvents* logEvents = nullptr;  // the library's logger is process-wide
};

P2PPortRegistry& P2PPortShared() {
    static P2PPortRegistry* registry = new P2PPortRegistry;
    return *registry;
}

IP2PClientEvents* P2PPortEventsOf(void* user) {
    P2PPortRegistry& r = P2PPortShared();
    std::lock_guard<std::mutex> hold(r.mutex);
    auto it = r.events.find(static_cast<RIVU2DClient*>(user));
    return it == r.events.end() ? nullptr : it->second;
}

int P2PPortSignal(void* user, int kind, const char* from, const char* to, const P2PSignalMessage* message,
                  int32_t) {
    IP2PClientEvents* events = P2PPortEventsOf(user);
    if (!events || !message) return -1;
    return events->OnClientSignal(kind, from, to, message->text, message->length);
}

void P2PPortChannelStatus(void* user, const char* channelId, int32_t status, int32_t, void*) {
    IP2PClientEvents* events = P2PPortEventsOf(user);
    if (events) events->OnClientChannelStatus(channelId, status);
}

void P2PPortSessionStatus(void* user, const char* channelId, P2PSessionId session, int32_t status) {
    IP2PClientEvents* events = P2PPortEventsOf(user);
    if (events) events->OnClientSessionStatus(channelId, session, status);
}

void P2PPortSessionData(void* user, const char* channelId, P2PSessionId session, const uint8_t* data,
                        int32_t length, void*) {
    IP2PClientEvents* events = P2PPortEventsOf(user);
    if (events) events->OnClientSessionData(channelId, session, data, length);
}

void P2PPortLog(int level, const char* line, uint16_t length) {
    P2PPortRegistry& r = P2PPortShared();
    std::lock_guard<std::mutex> hold(r.mutex);
    if (r.logEvents) r.logEvents->OnClientLog(level, std::string(line, length).c_str());
}

class P2PLibraryPort : public P2PClientPort {
   public:
    ~P2PLibraryPort() override { Destroy(); }

    int Create(int maxChannels) override {
        initP2PLog();
        setP2PLogLevel(3);
        setP2PLogCallback(P2PPortLog);
        return createP2PClient(&m_client, maxChannels, 0);
    }
    int Init(const char* stunHost, int stunPort, const char* turnHost, int turnPort) override {
        return initP2PClient(&m_client, stunHost, stunPort, turnHost, turnPort);
    }
    int InstallCallbacks(IP2PClientEvents* events) override {
        {
            P2PPortRegistry& r = P2PPortShared();
            std::lock_guard<std::mutex> hold(r.mutex);
            r.events[&m_client] = events;
            r.logEvents = events;
        }
        int rc = setP2PSignalMsgCallback(&m_client, P2PPortSignal);
        rc |= setP2PChannelStatusCallback(&m_client, P2PPortChannelStatus);
        rc |= setP2PSessionStatusCallback(&m_client, P2PPortSessionStatus);
        rc |= setP2PSessionDataCallback(&m_client, P2PPortSessionData);
        return rc == 0 ? 0 : -1;
    }
    int Start() override { return startP2PClient(&m_client); }
    int Stop() override { return stopP2PClient(&m_client, 1); }
    void Destroy() override {
        if (m_client) destroyP2PClient(&m_client);
        m_client = nullptr;
        P2PPortRegistry& r = P2PPortShared();
        std::lock_guard<std::mutex> hold(r.mutex);
        auto it = r.events.find(&m_client);
        if (it != r.events.end()) {
            if (r.logEvents == it->second) r.logEvents = nullptr;
            r.events.erase(it);
        }
    }
    int HandleSignal(int kind, const char* text, int length) override {
        return handleP2PSignalMsg(&m_client, kind, text, length);
    }
    int CreateChannel(const char* localId, const char* peerId, int timeoutMs, P2PChannelId out) override {
        return createP2PChannel(&m_client, localId, peerId, nullptr, timeoutMs, out);
    }
    int GetChannelInfo(const char* channelId, P2PChannelInfo* info) override {
        return getChannelInfo(&m_client, channelId, info);
    }
    int DestroyChannel(const char* channelId) override { return destroyP2PChannel(&m_client, channelId); }
    int CreateSession(const char* channelId, P2PSessionId* out) override {
        return createP2PSession(&m_client, channelId, 0, 3, out);
    }
    int SendSessionData(const P2PSessionId& session, const uint8_t* data, int length, int timeoutMs) override {
        return sendSessionData(&m_client, &session, data, length, 1, timeoutMs);
    }
    int DestroySession(P2PSessionId* session) override { return destroyP2PSession(&m_client, session); }

   private:
    RIVU2DClient m_client = nullptr;
};

}  // namespace

P2PClientPort* P2PClientPort::NewLibrary() { return new P2PLibraryPort; }
