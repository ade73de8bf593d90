// The signalling sessions of a P2P client, one per channel under its
// transaction id, and the one entry and exit of peer signalling: every JSON
// message from a peer is checked and dispatched here, every message a
// session sends leaves through signalOutgoingMessage. It also names the two
// library threads and the port allocator the sessions' transports use.
//
// Everything runs on the signalling thread; the table has no lock. Only
// the outgoing signal is joined and left from other threads, under the
// signal's own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bases/common/json/json_util.h"
#include "libjingle/base/sigslot.h"
#include "libjingle/base/thread.h"
#include "libjingle/ice/transport/p2p_transport.h"

namespace RIVU2D {

class basicPortAllocator;
class session;

// Who owns the channels over the sessions (the tunnel client).
class sessionClient {
public:
    virtual ~sessionClient() = default;
    virtual void onCreateChannel(session* signalling, bool incoming) = 0;
    virtual void onDestroyChannel(session* signalling) = 0;
};

class sessionManager : public ZODBase::sigslot::hasSlots<ZODBase::sigslot::multiThreadedLocal> {
public:
    // Makes a session's transport; p2pTransport when none is given.
    using transportMaker = std::function<std::unique_ptr<transport>(const transportLinks&)>;

    // The worker is the signalling thread when none is given.
    sessionManager(ZODBase::thread* signalingThread, ZODBase::thread* workerThread,
                   basicPortAllocator* allocator, transportMaker maker = nullptr);
    ~sessionManager() override;
    sessionManager(const sessionManager&) = delete;
    sessionManager& operator=(const sessionManager&) = delete;

    ZODBase::thread* signalingThread() const { return m_signaling; }
    ZODBase::thread* workerThread() const { return m_worker; }
    basicPortAllocator* portAllocator() const { return m_allocator; }

    // Kind (1 peer signalling, 3 the ICE-server request), from, to, message.
    ZODBase::sigslot::signal4<int, const std::string&, const std::string&, const Internal::Json::Value&>
        signalOutgoingMessage;

    // Set once, before the first session.
    void setSessionClient(sessionClient* client) { m_client = client; }
    // Copied into every new session for its pseudo-TCP (0x01 no Nagle,
    // 0x10 no delayed ACK).
    void setNoDelay(int flags) { m_noDelay = flags; }
    int noDelay() const { return m_noDelay; }

    // The outgoing form: no remote id yet, not incoming.
    session* createSignalSession(const std::string& localId, const std::string& transId, int timeoutMs);
    // Null when a session is already stored under the id: it stays.
    session* createSignalSession(const std::string& localId, const std::string& remoteId,
                                 const std::string& transId, bool incoming, int timeoutMs);
    session* findSession(const std::string& transId);
    // The client hears of it first, then the session is deleted.
    void destroySession(const std::string& transId);
    size_t sessionCount() const { return m_sessions.size(); }

    // A peer's message (the signal task hands them over one at a time).
    void onIncomingMessage(const Internal::Json::Value& message);

    // For the sessions.
    std::unique_ptr<transport> createTransport();

private:
    void onSessionOutgoing(int kind, const std::string& from, const std::string& to,
                           const Internal::Json::Value& message);

    ZODBase::thread* m_signaling;
    ZODBase::thread* m_worker;
    basicPortAllocator* m_allocator;
    transportMaker m_maker;
    sessionClient* m_client = nullptr;
    int m_noDelay = 0;
    std::map<std::string, std::unique_ptr<session>> m_sessions;
};

}  // namespace RIVU2D
