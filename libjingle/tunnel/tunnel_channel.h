// This side's end of one peer-to-peer channel as its stream sees it: the
// tunnel sessions multiplexed on one reliable byte stream, three tables of
// them (handshaking, established, closing), the stream cut into frames and
// routed, signal and session data written with time-outs on the clock
// seam, and the channel's state events for the tunnel client. A writer the
// stream holds back waits until the stream says it has room again (or the
// channel or its session ends), never longer than its time-out. The
// signalling session drives it through onConnectState and onPathChange.
//
// Sessions are shared-owned: a sender on an application thread holds its
// session for the call, so a release on the main thread never frees it
// under the sender; a released session reads closed and the send ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "libjingle/base/message_queue.h"
#include "libjingle/base/sigslot.h"
#include "libjingle/base/thread.h"
#include "libjingle/session/session.h"
#include "libjingle/tunnel/tunnel_session.h"

namespace RIVU2D {

// The reliable stream under a channel (the pseudo-TCP channel).
class tunnelStream {
public:
    enum { RESULT_ERROR = 0, RESULT_SUCCESS = 1, RESULT_BLOCK = 2 };
    enum { STREAM_OPEN = 1, STREAM_READ = 2, STREAM_WRITE = 4, STREAM_CLOSE = 8 };
    virtual ~tunnelStream() = default;
    virtual int read(char* buffer, size_t size, size_t* read, int* error) = 0;
    virtual int write(const char* data, size_t size, size_t* written, int* error) = 0;
};

// What the channel tells the tunnel client.
class tunnelClientSink {
public:
    virtual ~tunnelClientSink() = default;
    virtual void chanStatusHandler(const std::string& channelId, int event, int path, bool initiator) = 0;
    virtual void sessionStatus(const std::string& channelId, uint32_t sessionId, int status) = 0;
    virtual void sessionData(const std::string& channelId, uint32_t sessionId, const uint8_t* data,
                             size_t length) = 0;
    // Whether one more channel fits (the client's channel count against its maximum).
    virtual bool canTakeChannel() { return true; }
    virtual void connectionReport(const std::string& /*channelId*/, int /*connectionType*/) {}
};

class pseudoTcpStream;

class tunnelChannel : public ZODBase::messageHandler,
                      public tunnelSessionHost,
                      public ZODBase::sigslot::hasSlots<ZODBase::sigslot::multiThreadedLocal> {
public:
    enum channelState : uint8_t { CHAN_NEW = 0, CHAN_CONNECTING = 1, CHAN_CONNECTED = 2, CHAN_CLOSED = 4 };
    enum messageId : uint32_t {
        MSG_STREAM_OPEN = 1,
        MSG_STREAM_CLOSED = 2,
        MSG_START_SESSION = 3,
        MSG_RELEASE_SESSION = 4,
        MSG_ACCEPT = 5,
        MSG_REJECT = 6,
    };
    enum event : int {
        EVENT_PATH = 0x00,
        EVENT_ACCEPTED = 0x10,
        EVENT_CONNECTED = 0x20,
        EVENT_FAILED = 0x50,
        EVENT_LOST = 0x60,
    };
    static constexpr int kDefaultMaxSessions = 20;

    // Messages go to the thread current at construction (the client's main thread).
    tunnelChannel(tunnelClientSink* client, const std::string& id, bool initiator);
    // Bound to a signalling session: its events drive the channel, its
    // accept, reject and terminate answer the peer, and once negotiated the
    // channel opens its pseudo-TCP stream over the session's transport.
    tunnelChannel(tunnelClientSink* client, const std::string& id, session* signalling);
    ~tunnelChannel() override;

    void onSessionMsgInfo(session* signalling, int state, const Internal::Json::Value& message);
    void terminate();
    // Lets go of the stream, the signalling session and every session
    // (no FIN or reset goes out); the owner deletes the channel after.
    void releaseChannel();
    // The client's lookups: a session of the handshaking or established table.
    std::shared_ptr<tunnelSession> findSession(uint32_t sessionId, bool remove);

    void setStream(tunnelStream* stream);
    void setMaxSessions(int max) { m_maxSessions = max; }
    const std::string& localKey() const { return m_localKey; }
    void setRemoteKey(const std::string& key) { m_remoteKey = key; }
    uint8_t state() const { return m_state; }
    uint8_t path() const { return m_path; }
    const std::string& id() const { return m_id; }

    // Connection states of the signalling session: 1 connecting, 2 stream
    // open, 4 failed or closed; 5 (every check timed out) acts on nothing.
    void onConnectState(int state);
    void onPathChange(bool direct);
    void onStreamEvent(int events, int error);
    // The stream has room again (any thread): waiting writers go on.
    void onStreamRoom() { roomChanged(); }
    void onMessage(ZODBase::message* msg) override;

    // Reads what the stream holds and routes every whole frame; -1 on a read error.
    int handleRecvData();
    // One whole frame: the bytes it took, 0 or less when it cannot be handled.
    int handleSessionData(const uint8_t* frame, size_t length);

    // A session opened by this side: its id, 0 at the session limit.
    uint32_t createSession(uint8_t pathPolicy);
    // Session data from any thread: the bytes queued, -1 when the channel
    // is not connected or the stream failed, -2 a direct-only session on a
    // relayed path, -3 the session's first frame could not be built.
    int sendSessionData(uint32_t sessionId, const uint8_t* data, size_t length, bool encrypt, int* timeoutMs);
    bool destorySession(uint32_t sessionId);
    size_t sessionCount(int table);  // 0 handshaking, 1 established, 2 closing

    // tunnelSessionHost
    int sendSignalMessage(tunnelSession* session, const uint8_t* frame, size_t length, int timeoutMs) override;
    std::string channelLocalKey() override { return m_localKey; }
    std::string channelRemoteKey() override { return m_remoteKey; }
    void onSessionStatus(tunnelSession* session, int status) override;
    void onSessionData(tunnelSession* session, const uint8_t* data, size_t length) override;

private:
    using sessionTable = std::map<uint32_t, std::shared_ptr<tunnelSession>>;
    void setState(int connectionState);
    void report(int event);
    void replyControl(uint32_t sessionId, uint16_t type);
    std::shared_ptr<tunnelSession> find(sessionTable& table, uint32_t id);
    int writeQueued(int* budgetMs, tunnelSession* session);
    // Writers waiting for room: roomEvents() before a write that may be
    // held back, wait() after it until roomChanged() moved it on or the
    // budget is spent (the time waited is taken off the budget).
    uint64_t roomEvents();
    void roomChanged();
    void wait(int* budgetMs, uint64_t seen);
    void closeOnSendError();
    void openStream();
    void onSignallingConnectState(session* signalling, int state);
    void onSignallingDirectPath(session* signalling, bool direct);
    void onSignallingReport(session* signalling, int connectionType);

    tunnelClientSink* m_client;
    std::string m_id;
    bool m_initiator;
    ZODBase::thread* m_main;
    int m_maxSessions = kDefaultMaxSessions;
    int m_sessionCount = 0;
    std::atomic<bool> m_closed{false};
    std::atomic<uint8_t> m_state{CHAN_NEW};
    uint8_t m_path = 0;
    std::string m_localKey;
    std::string m_remoteKey;
    std::vector<uint8_t> m_received;
    size_t m_receivedLength = 0;  // bytes of m_received that hold data
    size_t m_expected = kDataHeaderSize;
    std::vector<uint8_t> m_sendBuffer;
    size_t m_sendWritten = 0;
    tunnelStream* m_stream = nullptr;
    session* m_signalling = nullptr;
    std::unique_ptr<pseudoTcpStream> m_ownStream;
    std::recursive_mutex m_sendLock;
    std::recursive_mutex m_sessionLock;
    // A leaf: no other lock is taken while holding it.
    std::mutex m_roomLock;
    std::condition_variable m_room;
    uint64_t m_roomEvents = 0;  // guarded by m_roomLock
    sessionTable m_handshaking;
    sessionTable m_established;
    sessionTable m_closing;
};

}  // namespace RIVU2D
