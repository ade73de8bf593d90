// The object behind a P2P client handle: the table of tunnel channels by
// channel id, the ICE-server list fetched through the signalling path and
// refreshed before it expires, the NAT type check, and the channels' and
// sessions' events turned into the application's callbacks. Its work runs
// as messages on the main thread; application threads only post.
//
// What it drives (the port allocator, the session manager's signalling
// sessions, the signalling task, the NAT test) comes in as `links`.
//
// Channels are shared-owned: an application thread that sends holds its
// channel for the call (holdChannel), so a release on the main thread
// unlists and closes it without freeing it under the sender.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "libjingle/base/message_queue.h"
#include "libjingle/base/sigslot.h"
#include "libjingle/base/socket_address.h"
#include "libjingle/base/thread.h"
#include "libjingle/ice/port/port_allocator.h"
#include "libjingle/session/session.h"
#include "libjingle/tunnel/tunnel_channel.h"
#include "natTypeCheck/nat_check.h"

namespace RIVU2D {

// The create-channel request.
struct tunnelData : public ZODBase::messageData {
    std::string localId, peerId, channelId;
    int timeoutMs = 0;
};

class tunnelClient : public tunnelClientSink,
                     public ZODBase::messageHandler,
                     public ZODBase::sigslot::hasSlots<ZODBase::sigslot::multiThreadedLocal> {
public:
    enum clientState : uint8_t { CLIENT_CREATED = 0, CLIENT_INITIALISED = 1, CLIENT_STARTED = 2 };
    enum messageId : uint32_t {
        MSG_CREATE_CHANNEL = 1,
        MSG_DESTROY_CHANNEL = 2,
        MSG_RELEASE_ALL = 3,
        MSG_FETCH_ICE = 4,
        MSG_ICE_REPLY = 5,
        MSG_ICE_TIMEOUT = 6,
        MSG_NAT_CHECK = 7,
    };
    static constexpr int kIceFetchTimeoutMs = 10000;
    static constexpr int kMaxIceRetries = 6;
    static constexpr int kDefaultStunPort = 19302;
    static constexpr int kDefaultTurnPort = 5000;
    static constexpr int kDefaultChannelTimeoutMs = 20000;

    struct links {
        // The client's main thread: every message of the client and its channels.
        ZODBase::thread* mainThread = nullptr;
        // Makes the port allocator (STUN and TURN address, TCP ports off)
        // and the session manager over it.
        std::function<void(const ZODBase::socketAddress& stun, const ZODBase::socketAddress& turn)> makeTransport;
        std::function<void(const std::vector<IceServerEntry>& list)> setIceServers;
        // The session manager's outgoing-message signal (kind 1 peer
        // signalling, 3 the ICE-server request).
        std::function<void(int kind, const std::string& from, const std::string& to, const Internal::Json::Value&)>
            sendSignal;
        // Joins or leaves the signalling task to the outgoing messages.
        std::function<void(bool connected)> connectSignalling;
        // A new outgoing signalling session under the channel id.
        std::function<session*(const std::string& localId, const std::string& channelId, int timeoutMs)>
            createSignalSession;
        // Its initiate to the peer with the channel's local key.
        std::function<void(session* signalling, const std::string& peerId, const std::string& key)> sendInitiate;
        // The session manager destroys the signalling session of that id;
        // it calls onDestroyChannel first.
        std::function<void(const std::string& channelId)> destroySignalSession;
        // The classic STUN NAT type test, keeping the process's NAT type
        // (checkNatType when empty); its NatType.
        std::function<int(const std::string& address, int port)> natCheck;
    };

    using channelStatusCallback =
        std::function<void(void* user, const std::string& channelId, int status, int path, tunnelClient* client)>;
    using sessionStatusCallback =
        std::function<void(void* user, const std::string& channelId, uint32_t sessionId, int status)>;
    using sessionDataCallback = std::function<void(void* user, const std::string& channelId, uint32_t sessionId,
                                                   const uint8_t* data, size_t length)>;
    using channelReportCallback = std::function<void(void* user, const std::string& channelId, int connectionType)>;

    tunnelClient(void* user, uint16_t maxChannels, links l);
    ~tunnelClient() override;

    void initTunnelClient(const std::string& stunHost, int stunPort, const std::string& turnHost, int turnPort);
    void startTunnelClient();
    // With releaseChannels, waits until the main thread has released them.
    void stopTunnelClient(bool releaseChannels);
    // The new channel's id; empty when not started or at the limit.
    std::string createTunnel(const std::string& localId, const std::string& peerId, int timeoutMs);
    // A session on a channel: its id, 0 when there is no such channel or no room.
    uint32_t createSession(const std::string& channelId, uint8_t pathPolicy);
    // Posts the channel's release (message 2).
    void destroyChannel(const std::string& channelId);
    // The channel for a caller that uses it across threads; null when unknown.
    std::shared_ptr<tunnelChannel> holdChannel(const std::string& channelId);
    // Every listed channel, held for the caller.
    std::vector<std::shared_ptr<tunnelChannel>> holdChannels();

    // The session manager's calls (on the main thread).
    void onCreateChannel(session* signalling, const std::string& channelId, bool incoming);
    void onDestroyChannel(const std::string& channelId);
    // A kind-3 signalling message (an ICE-server reply): queued, then handled on the main thread.
    void queueIceServerReply(const Internal::Json::Value& reply);

    void setChannelStatusCallback(channelStatusCallback cb) { m_channelStatus = std::move(cb); }
    void setSessionStatusCallback(sessionStatusCallback cb) { m_sessionStatus = std::move(cb); }
    void setSessionDataCallback(sessionDataCallback cb) { m_sessionData = std::move(cb); }
    void setChannelReportCallback(channelReportCallback cb) { m_channelReport = std::move(cb); }

    uint8_t state() const { return m_state.load(); }
    uint16_t channelCount();
    int iceRetryCount() const { return m_retries.load(); }

    // tunnelClientSink
    void chanStatusHandler(const std::string& channelId, int event, int path, bool initiator) override;
    void sessionStatus(const std::string& channelId, uint32_t sessionId, int status) override;
    void sessionData(const std::string& channelId, uint32_t sessionId, const uint8_t* data, size_t length) override;
    bool canTakeChannel() override;
    void connectionReport(const std::string& channelId, int connectionType) override;

    void onMessage(ZODBase::message* msg) override;

private:
    using channelTable = std::map<std::string, std::shared_ptr<tunnelChannel>>;
    void addChannel(const std::string& channelId, session* signalling);
    void getIceServerInfo();
    void handleIceServerInfo(const Internal::Json::Value* reply);
    void scheduleRetry();
    void runNatCheck();
    void releaseAll();
    void destroyOne(const std::string& channelId);

    void* m_user;
    uint16_t m_maxChannels;
    links m_links;
    std::atomic<uint8_t> m_state{CLIENT_CREATED};
    std::atomic<int> m_retries{0};
    channelStatusCallback m_channelStatus;
    sessionStatusCallback m_sessionStatus;
    sessionDataCallback m_sessionData;
    channelReportCallback m_channelReport;
    std::recursive_mutex m_tableLock;  // the table and the count
    channelTable m_channels;
    uint16_t m_channelCount = 0;
    std::recursive_mutex m_replyLock;
    std::deque<Internal::Json::Value> m_replies;
    std::string m_natAddress;  // main thread only
    int m_natPort = 0;
};

}  // namespace RIVU2D
