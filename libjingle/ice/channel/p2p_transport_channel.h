// The connectivity-check engine behind a peer-to-peer stream: one channel
// joins the local ports of one allocator session to the remote candidates
// signalling brings, pairs them into connections, pings those connections,
// keeps them sorted by state, preference and round-trip time, and sends over
// the best one. It lives on the library's worker thread; sendPacket and
// setOption called from another thread are handed to the worker as messages
// (the datagram copied) and return at once, so no application thread ever
// touches a connection the worker may be deleting. At most
// kMaxForeignSends datagrams wait for the worker (more would block, error
// 11), and option changes wait as one message holding the latest values: a
// busy sender puts no more than that ahead of the worker's own timers.
//
// Locks: m_foreignLock (the options waiting for the worker) is a leaf; the
// worker's queue is posted to after it is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "libjingle/base/message_queue.h"
#include "libjingle/base/thread.h"
#include "libjingle/ice/port/port_allocator.h"
#include "libjingle/ice/channel/transport_channel.h"

namespace RIVU2D {

class p2pTransport;

// What the rest of the library needs of a channel besides the base: the
// transport that owns it, connecting, remote candidates, and its reports.
class transportChannelImpl : public transportChannel {
public:
    transportChannelImpl();
    ~transportChannelImpl() override;

    virtual p2pTransport* getTransport() = 0;
    virtual void connect() = 0;
    virtual void onCandidate(const Internal::Json::Value& candidate) = 0;

    // True when neither end of the new best connection is a relay.
    ZODBase::sigslot::signal1<bool> signalDirectPath;
    // 1 connected (first writable since the last time-out), 3 all timed out.
    ZODBase::sigslot::signal1<int> signalChannelState;
    // Round-trip time in ms of the best connection and its description.
    ZODBase::sigslot::signal2<int, std::string> signalRttReport;
    // A JSON array of new local candidates for the peer.
    ZODBase::sigslot::signal2<transportChannelImpl*, const Internal::Json::Value&> signalCandidateReady;
};

// The sort key of a connection: write state (lower is better), combined
// preference (local x remote) and round-trip time.
struct connectionRank {
    int writeState = connection::WRITE_CONNECTING;
    double preference = 0.0;
    uint32_t rtt = 0;
};

connectionRank rankOf(const connection* c);
// +1 when a is the better write state, -1 when worse, else 0.
int compareWriteStates(const connectionRank& a, const connectionRank& b);
// +1 when a's combined preference is greater, -1 smaller, 0 equal or not comparable.
int comparePreferences(const connectionRank& a, const connectionRank& b);
// Write state, then preference; 0 when both tie.
int compareRanks(const connectionRank& a, const connectionRank& b);
// The order of the sorted list: better first, ties by the smaller rtt.
bool rankLess(const connectionRank& a, const connectionRank& b);
// Whether the channel moves from current to the candidate top connection:
// among equally good ones only when the candidate is at most 10 ms slower.
bool rankShouldSwitch(const connectionRank& current, const connectionRank& top);
// Whether a local port of this type pairs with a remote candidate of that type.
bool typesCompatible(const std::string& portType, const std::string& remoteType);

class p2pTransportChannel : public transportChannelImpl, public ZODBase::messageHandler {
public:
    enum messageId : uint32_t {
        MSG_SORT = 1,
        MSG_PING = 2,
        MSG_ALLOCATE = 3,
        MSG_SIGNALING_READY = 4,
        MSG_RTT_REPORT = 5,
        // Work handed over from other threads.
        MSG_FOREIGN_SEND = 6,
        MSG_FOREIGN_OPTION = 7,
    };
    static constexpr int kPingNotWritableMs = 28;
    static constexpr int kPingWritableMs = 480;
    static constexpr uint64_t kBestPingMs = 900;
    static constexpr int kRttReportMs = 5000;
    static constexpr int kWouldBlock = 11;
    static constexpr int kMaxForeignSends = 64;

    struct remoteCandidate {
        candidate value;
        port* originPort;
    };

    // The worker thread is the thread current at construction.
    p2pTransportChannel(p2pTransport* transport, basicPortAllocator* allocator);
    ~p2pTransportChannel() override;

    int sendPacket(const char* data, size_t len) override;
    int setOption(ZODBase::socket::option opt, int value) override;
    int getError() override { return m_error.load(); }
    p2pTransport* getTransport() override { return m_transport; }
    void connect() override;
    void onCandidate(const Internal::Json::Value& candidate) override;
    void onMessage(ZODBase::message* msg) override;

    void setStunConfusion(bool value) { m_stunConfusion = value; }
    bool stunConfusion() const { return m_stunConfusion; }

    ZODBase::sigslot::signal1<p2pTransportChannel*> signalSorted;

    // Worker thread only. A remote candidate that passed translation.
    void addRemoteCandidate(const candidate& remote);
    void sortConnections();
    connection* bestConnection() const { return m_bestConnection; }
    const std::vector<connection*>& connections() const { return m_connections; }
    const std::vector<port*>& ports() const { return m_ports; }
    const std::vector<remoteCandidate>& remoteCandidates() const { return m_remoteCandidates; }
    const std::vector<portAllocatorSession*>& allocatorSessions() const { return m_allocatorSessions; }
    ZODBase::thread* workerThread() const { return m_worker; }

private:
    int sendOnWorker(const char* data, size_t len);
    int setOptionOnWorker(ZODBase::socket::option opt, int value);
    void updateConnectionStates();
    void switchBestConnectionTo(connection* conn);
    void pruneConnections();
    void handleWritable();
    void handleNotWritable();
    void handleAllTimedOut();
    void updateChannelState();
    void allocate();
    void onSignalingReady();
    void addAllocatorSession(portAllocatorSession* session);
    void onPortReady(portAllocatorSession* session, port* p);
    void onCandidatesReady(portAllocatorSession* session, const std::vector<candidate>& candidates);
    bool createConnections(const candidate& remote, port* originPort, bool readable);
    bool createConnection(port* p, const candidate& remote, port* originPort, bool readable);
    void rememberRemoteCandidate(const candidate& remote, port* originPort);
    void onUnknownAddress(port* p, const ZODBase::socketAddress& address, stunMessage* request,
                          const std::string& remoteUsername);
    void onPortDestroyed(port* p);
    void onReadPacket(connection* conn, const char* data, size_t len);
    void onConnectionStateChange(connection* conn);
    void onConnectionDestroyed(connection* conn);
    void requestSort();
    void onPing();
    connection* findNextPingableConnection(uint64_t now);
    bool isPingable(const connection* c) const;
    void reportRtt();

    bool m_waitingForSignaling = false;
    bool m_pingingStarted = false;
    bool m_sortDirty = false;
    bool m_wasWritable = false;
    bool m_wasTimedOut = true;
    bool m_connectedReported = false;
    bool m_stunConfusion = false;
    p2pTransport* m_transport;
    basicPortAllocator* m_allocator;
    ZODBase::thread* m_worker;
    connection* m_bestConnection = nullptr;
    std::atomic<int> m_error{0};
    std::vector<portAllocatorSession*> m_allocatorSessions;
    std::vector<port*> m_ports;
    std::vector<connection*> m_connections;
    std::vector<remoteCandidate> m_remoteCandidates;
    std::map<ZODBase::socket::option, int> m_options;
    // Datagrams posted by other threads and not yet sent by the worker.
    std::atomic<int> m_foreignSends{0};
    std::mutex m_foreignLock;
    std::map<ZODBase::socket::option, int> m_foreignOptions;  // under m_foreignLock
    bool m_foreignOptionsPosted = false;                       // under m_foreignLock
};

// Equal in protocol, address, user name, password, type and generation.
bool candidatesEquivalent(const candidate& a, const candidate& b);

}  // namespace RIVU2D
