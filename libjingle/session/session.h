// One channel's signalling session: the offer and answer state machine
// (initiate, accept, reject, candidates, terminate) with the peer, the
// connection state the transport drives, the transport that gathers and
// checks candidates, and the channel proxy the pseudo-TCP stream reaches
// the transport's channel through. The tunnel channel listens to its
// signals and drives it; the session manager creates and deletes it.
//
// Everything runs on the signalling thread except the channel proxy's own
// calls. The proxy pointer is guarded by m_lock (a leaf lock).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"

#include "libjingle/base/message_queue.h"
#include "libjingle/base/sigslot.h"
#include "libjingle/base/thread.h"
#include "libjingle/ice/channel/transport_channel.h"

namespace RIVU2D {

class sessionManager;
class transport;
class transportChannelProxy;

class session : public ZODBase::messageHandler, public ZODBase::sigslot::hasSlots<ZODBase::sigslot::multiThreadedLocal> {
public:
    enum sessState {
        sessInit = 0,
        sessInitiateSent = 1,
        sessInitiateReceived = 2,
        sessAcceptSent = 3,
        sessAcceptReceived = 4,
        sessRejectSent = 5,
        sessRejectReceived = 6,
        sessTerminateSent = 7,
        sessTerminateReceived = 8,
    };
    enum connState { connIdle = 0, connConnected = 1, connFailed = 4, connEstablished = 5 };
    enum { kSessionMsgTimeout = 1, kSessionMsgFailure = 2 };
    // More cached candidates than this and a further early message is dropped.
    static constexpr unsigned kMaxCachedCandidates = 10;

    session(sessionManager* manager, const std::string& localId, const std::string& transId, int timeoutMs);
    ~session() override;
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    ZODBase::thread* workerThread() const { return m_worker; }
    bool isInitiator() const { return m_initiator; }
    // No-delay flags for pseudo-TCP: 0x01 no Nagle, 0x10 no delayed ACK.
    int pseudoTcpMode() const { return m_pseudoTcpMode; }

    const std::string& localId() const { return m_localId; }
    const std::string& remoteId() const { return m_remoteId; }
    const std::string& transId() const { return m_transId; }
    void setRemoteId(const std::string& id) { m_remoteId = id; }
    int timeoutMs() const { return m_timeoutMs; }
    int state() const { return m_sessState; }
    int connectionState() const { return m_connState; }
    bool peerIpv6Support() const { return m_peerIpv6; }
    const std::string& peerNatType() const { return m_peerNatType; }
    bool directPath() const { return m_directPath; }
    // The transport's last report of its best connection; -1 and "" before one.
    int rtt() const;
    std::string connectionText() const;
    transport* currentTransport() const { return m_transport.get(); }
    // Entries held back until the accept.
    size_t cachedCandidates() const;

    // Made on first call over the transport's channel; null without a transport.
    transportChannel* getChannelProxy();
    void destroyChannelProxy();
    transportChannel* currentChannel();

    void onMessage(ZODBase::message* msg) override;

    bool initiate(const std::string& remoteId, const std::string& channelKey);
    virtual bool accept(const std::string& channelKey);
    virtual bool reject(const std::string& reason);
    virtual bool terminate(const std::string& reason);
    // A peer's message for this transaction.
    void handleMessage(const Internal::Json::Value& message);

    // State changes with the received initiate or accept (null otherwise).
    ZODBase::sigslot::signal3<session*, int, const Internal::Json::Value&> signalState;
    ZODBase::sigslot::signal2<session*, int> signalConnectionState;
    ZODBase::sigslot::signal2<session*, bool> signalDirectPath;
    ZODBase::sigslot::signal2<session*, int> signalRttReport;
    // Kind 1, srcId, dstId, message.
    ZODBase::sigslot::signal4<int, const std::string&, const std::string&, const Internal::Json::Value&>
        signalOutgoingMessage;

private:
    enum {
        kSessionMsgRtt = 5,
        kSessionMsgDirect = 6,
        kSessionMsgRelayed = 7,
    };
    bool checkState(int expected);
    void setState(int state, const Internal::Json::Value& message);
    void send(Internal::Json::Value message);
    Internal::Json::Value newMessage(int type);
    void readPeer(const Internal::Json::Value& message);
    bool onInitiateMessage(const Internal::Json::Value& message);
    bool onAcceptMessage(const Internal::Json::Value& message);
    bool onRejectMessage(const Internal::Json::Value& message);
    bool onCandidatesMessage(const Internal::Json::Value& message);
    bool onTerminateMessage(const Internal::Json::Value& message);
    bool onOtherMessage(const Internal::Json::Value& message);
    void postFailure();
    void armTimeout();
    void cancelTimeout();
    void createTransport();
    void startTransport();
    void onTransportState(transport* t);
    void onTransportCandidates(transport* t, const std::vector<Internal::Json::Value>& batches);
    void onTransportBadCandidate(transport* t, const std::string& reason);
    void onTransportDirectPath(bool direct);
    void onConnectionState(int input);
    void onChannelRtt(int rtt, std::string text);
    void destroyChannel();

    sessionManager* m_manager;
    ZODBase::thread* m_signaling;
    ZODBase::thread* m_worker;
    std::string m_localId, m_remoteId, m_transId;
    bool m_initiator;
    int m_timeoutMs = 0;
    int m_pseudoTcpMode;
    int m_sessState = sessInit;
    int m_connState = connIdle;
    bool m_stunConfusion = false;
    bool m_peerIpv6 = false;
    std::string m_peerNatType;
    bool m_directPath = true;
    Internal::Json::Value m_cache{Internal::Json::objectValue};
    std::unique_ptr<transport> m_transport;

    mutable std::mutex m_lock;  // the channel and the report
    std::unique_ptr<transportChannel> m_channel;
    int m_rtt = -1;
    std::string m_connectionText;
};

}  // namespace RIVU2D
