// The camera's side of P2P viewing: the one P2P client of the process, the
// channels viewers open to it and the sessions on each channel. Signalling
// texts pass through unchanged between the cloud session and the client.
// Every session gets a receive ring from which its service reads messages
// framed as a 4-byte big-endian length and that many bytes.
//
// Sessions and channels are shared-owned: the channel's map holds one
// reference, the service thread that serves a session another, so a
// channel torn down under a running service never frees what it reads.
//
// Channel status 0x10 and session status 1 are handled on the client's
// thread; every other change is queued and handled by the "P2P_NEW" worker.
//
// Lock order: P2PNew::m_stopLock, then P2PNew::m_lock, then a channel's lock, then a session's lock;
// the message list's lock is taken alone. Hooks run without session locks.
//
// Results: bool in classes; ReadMsg 0 (nothing whole yet), the length, or -1
// (no ring, or a protocol error that closed the session); SendData the
// client's result.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloudstream/p2p/P2PClientPort.h"

struct cg_thread;
class P2PSession;
class P2PChannel;
class P2PNew;

enum {
    kP2PSessionPeerOpened = 1,
    kP2PSessionLocalOpened = 2,
    kP2PSessionFailed = 3,
    kP2PSessionClosed = 5,
    kP2PChannelConnected = 0x10,
    kP2PChannelConnected2 = 0x20,
    kP2PChannelFailed = 0x50,
    kP2PChannelClosed = 0x60,
    kP2PRingHeader = 4,
};

struct P2PNewCallbacks {
    // A session a peer opened (or this side created).
    std::function<void(const std::shared_ptr<P2PSession>&)> sessionCreated;
    // Outgoing signalling (type, sender, receiver, text, length).
    std::function<int(int, const char*, const char*, const char*, int)> signal;
};

class P2PSession {
   public:
    P2PSession(P2PClientPort* client, const std::string& channelId, const P2PSessionId& handle);
    ~P2PSession();
    P2PSession(const P2PSession&) = delete;
    P2PSession& operator=(const P2PSession&) = delete;

    void SetRecvBufSize(int bytes);
    // One whole message into buffer (*length: its capacity in, the message
    // length out). A length word above what the ring can ever hold or a
    // message longer than the buffer is a protocol error: the session is
    // closed and -1 returned; nothing is written past the buffer.
    int ReadMsg(uint8_t* buffer, int* length);
    int SendData(const uint8_t* data, int length);
    bool IsConnected();
    void SetHooks(std::function<void(int)> onStatus, std::function<void(const uint8_t*, int)> onData);
    void DestroySession();
    void OnStatus(int status);
    void OnSessionData(const uint8_t* data, int length);
    void SetStatus(int status);
    // Exactly n bytes when at least n are buffered, else 0 and nothing taken.
    int ReadRaw(uint8_t* out, int n);
    int FillLevel();
    int FreeSpace();

    uint32_t Id() const { return m_handle.sessionId; }
    const std::string& ChannelId() const { return m_channelId; }
    int Status();

   private:
    int FillLocked() const;
    int FreeLocked() const;
    void CopyOut(int at, uint8_t* out, int n) const;

    P2PClientPort* m_client;
    const std::string m_channelId;
    std::mutex m_lock;
    P2PSessionId m_handle;
    int m_status = kP2PSessionClosed;
    bool m_established = false;
    std::function<void(int)> m_onStatus;
    std::function<void(const uint8_t*, int)> m_onData;
    std::vector<uint8_t> m_ring;
    int m_write = 0;
    int m_read = 0;
};

class P2PChannel {
   public:
    P2PChannel(P2PClientPort* client, const std::string& channelId);
    // Runs DestroyChannel.
    ~P2PChannel();
    P2PChannel(const P2PChannel&) = delete;
    P2PChannel& operator=(const P2PChannel&) = delete;

    std::shared_ptr<P2PSession> CreateSession(const P2PSessionId& handle, int waitMs);
    void RemoveSession(P2PSession* session);
    std::shared_ptr<P2PSession> GetSession(uint32_t id);
    bool IsConnected();
    void Stop();
    void DestroyChannel();
    // Stores the connection mode and the status (0 is never stored).
    void ApplyStatus(int status);
    void CloseSessions();
    // Status 5 to every session, then waits (50 × 100 ms at most) for the
    // services to remove them.
    void CloseSessionsAndWait();
    int SessionCount();
    void AddPair(uint32_t a, uint32_t b);
    void RemovePair(uint32_t a, uint32_t b);

    const std::string& ChannelId() const { return m_channelId; }
    std::string PeerId();
    std::string LocalId();
    void SetIds(const std::string& local, const std::string& peer);
    int Status();
    int ConnectType();
    void SetStatusRaw(int status);
    void SetSessionCreated(std::function<void(const std::shared_ptr<P2PSession>&)> hook);

   private:
    P2PClientPort* m_client;
    const std::string m_channelId;
    std::mutex m_lock;
    std::string m_peerId;
    std::string m_localId;
    std::map<uint32_t, std::shared_ptr<P2PSession>> m_sessions;
    std::mutex m_goneLock;
    std::condition_variable m_gone;  // a session left the map
    int m_status = kP2PChannelClosed;
    bool m_connected = false;
    std::atomic<bool> m_stop{false};
    int m_connectType = 0;
    bool m_destroyed = false;
    std::function<void(const std::shared_ptr<P2PSession>&)> m_sessionCreated;
    std::vector<std::pair<uint32_t, uint32_t>> m_pairs;
};

// A queued state change.
struct P2PNewMsg {
    std::string channelId;
    P2PSessionId session;
    int kind;  // 1 channel status, 2 session status
    int status;
};

class CMsgList {
   public:
    bool InsertMsg(const P2PNewMsg& msg);
    // Takes every queued message in order.
    std::deque<P2PNewMsg> TakeAll();
    void Clear();
    void SetStop(bool stop);
    bool Stopped() const { return m_stop; }
    // Until a message comes or the list stops.
    void Wait();

   private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<P2PNewMsg> m_list;
    std::atomic<bool> m_stop{true};
};

class P2PNew : private IP2PClientEvents {
   public:
    // The product's one, over the library's client.
    static P2PNew& Instance();

    // Takes ownership of the client port.
    explicit P2PNew(P2PClientPort* client);
    ~P2PNew() override;
    P2PNew(const P2PNew&) = delete;
    P2PNew& operator=(const P2PNew&) = delete;

    void SetServerAddr(const char* stunHost, int stunPort, const char* turnHost, int turnPort);
    bool Init();
    void SetCallbacks(const P2PNewCallbacks& hooks);
    bool StartP2P();
    bool StopP2P();
    void Uninit();
    int HandleP2PMsg(int type, const char* text, int length);
    std::shared_ptr<P2PChannel> FindChannelOfSession(const P2PSession& session);
    std::shared_ptr<P2PChannel> FindChannel(const std::string& channelId);
    std::shared_ptr<P2PChannel> CheckCreateChannel(const char* localId, const char* peerId, int waitMs,
                                                   std::string* channelId);
    void StopCreateChannel() { m_stopCreate = true; }
    bool HasChannel(const P2PChannel* channel);
    int ChannelCount();
    // Every session of every channel gets status 5 (the services end).
    void CloseAllSessions();
    // The peer id the client holds for a channel; empty when none.
    std::string PeerOfChannel(const std::string& channelId);

    // The client's reports (public for scripted clients in tests).
    int OnClientSignal(int kind, const char* from, const char* to, const char* text, int length) override;
    void OnClientChannelStatus(const char* channelId, int status) override;
    void OnClientSessionStatus(const char* channelId, P2PSessionId session, int status) override;
    void OnClientSessionData(const char* channelId, P2PSessionId session, const uint8_t* data,
                             int length) override;
    void OnClientLog(int level, const char* text) override;

    // The worker's one pass: handles every queued message (tests drive it).
    void DrainMessages();

   private:
    static void WorkerMain(cg_thread* self, void* arg);
    void OnChannelStatus(const std::string& channelId, int status);
    void AcceptSession(const std::string& channelId, const P2PSessionId& session, int status);
    std::shared_ptr<P2PChannel> NewChannelRecord(const std::string& channelId);
    void EraseChannel(const std::string& channelId);
    void DestroyAllChannels();
    // StopP2P's steps; the caller holds m_stopLock.
    bool StopClient();

    std::unique_ptr<P2PClientPort> m_client;
    // Held across Init, a start, a stop or Uninit: the client's start, stop
    // and destruction run outside m_lock (its threads report, taking
    // m_lock, meanwhile).
    std::mutex m_stopLock;
    std::mutex m_lock;
    bool m_inited = false;
    bool m_started = false;
    bool m_clientMade = false;
    std::map<std::string, std::shared_ptr<P2PChannel>> m_channels;
    P2PNewCallbacks m_hooks;
    std::string m_stunHost, m_turnHost;
    int m_stunPort = 0, m_turnPort = 0;
    std::atomic<bool> m_stopCreate{false};
    CMsgList m_msgs;
    cg_thread* m_worker = nullptr;
};
