// Sessions for stream tests and benchmarks, made the way the client makes
// them: two session managers back to back (what one sends the other
// receives at once), each session's transport taken from its manager, and
// the stream reaching the transport's channel through the session's proxy.
//
// LinkedChannelPair gives the managers transports whose channel is one end
// of an in-process link, one link model per direction. Each channel lives
// on its worker thread: packets arrive there as signalReadPacket, and
// sendPacket may be called from any thread (it only offers to the link and
// posts the delivery). Time is the library clock, so the manual clock
// drives the link too. The ends stay shut until the test opens them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "bases/common/json/json_util.h"
#include "libjingle/base/message_queue.h"
#include "libjingle/base/sigslot.h"
#include "libjingle/base/thread.h"
#include "libjingle/ice/transport/p2p_transport.h"
#include "libjingle/session/session.h"
#include "libjingle/session/session_manager.h"
#include "sim/link/link_model.h"

namespace P2PTest {

class LinkedChannelPair;
class SessionPair;

// Runs fn on the thread and waits for it (at once when it is the caller's).
void RunOn(ZODBase::thread* thread, const std::function<void()>& fn);

class LinkedChannel : public RIVU2D::transportChannelImpl {
public:
    LinkedChannel(LinkedChannelPair* pair, int side, RIVU2D::p2pTransport* owner);
    ~LinkedChannel() override;

    int sendPacket(const char* data, size_t len) override;
    int setOption(ZODBase::socket::option opt, int value) override;
    int getError() override { return m_error; }
    RIVU2D::p2pTransport* getTransport() override { return m_owner; }
    // The pair opens the end (Open), as a check answered would.
    void connect() override {}
    void onCandidate(const Internal::Json::Value&) override {}

    using transportChannel::setReadable;
    using transportChannel::setWritable;
    int dontFragment() const { return m_dontFragment; }
    int receiveBuffer() const { return m_receiveBuffer; }

private:
    LinkedChannelPair* m_pair;
    int m_side;
    RIVU2D::p2pTransport* m_owner;
    std::atomic<int> m_error{0};
    std::atomic<int> m_dontFragment{-1};
    std::atomic<int> m_receiveBuffer{-1};
};

// A session's transport whose one channel is a linked end; candidates are
// neither gathered nor needed.
class LinkedTransport : public RIVU2D::p2pTransport {
public:
    LinkedTransport(const RIVU2D::transportLinks& links, LinkedChannelPair* pair, int side);
    ~LinkedTransport() override;
    bool onRemoteCandidates(const Internal::Json::Value&) override { return true; }

protected:
    RIVU2D::transportChannelImpl* createTransportChannel() override;
    void destroyTransportChannel(RIVU2D::transportChannelImpl* channel) override;

private:
    LinkedChannelPair* m_pair;
    int m_side;
};

class LinkedChannelPair {
public:
    // Side 0 runs on worker0, side 1 on worker1 (they may be one thread).
    LinkedChannelPair(const SimLink::LinkParams& zeroToOne, const SimLink::LinkParams& oneToZero,
                      ZODBase::thread* worker0, ZODBase::thread* worker1);
    ~LinkedChannelPair();
    LinkedChannelPair(const LinkedChannelPair&) = delete;
    LinkedChannelPair& operator=(const LinkedChannelPair&) = delete;

    // What a side's manager makes its sessions' transports with.
    RIVU2D::sessionManager::transportMaker Transports(int side);
    // The side's end while its transport holds one, else null.
    LinkedChannel* Channel(int side);
    ZODBase::thread* Worker(int side) const { return m_workers[side]; }
    // On the side's worker: readable, connected, writable, then a route
    // change, in the order the ICE channel reports them.
    void Open(int side);
    // Send results the link gives instead of taking packets (0: none).
    void FailSends(int side, int error);
    SimLink::LinkCounters Counters(int side);
    // Datagrams the side sent from another thread than its worker.
    uint64_t SendsOffWorker(int side);

private:
    friend class LinkedChannel;
    friend class LinkedTransport;
    class Courier : public ZODBase::messageHandler {
    public:
        Courier(LinkedChannelPair* pair, int side) : m_pair(pair), m_side(side) {}
        ~Courier() override;
        void onMessage(ZODBase::message* msg) override;

    private:
        LinkedChannelPair* m_pair;
        int m_side;
    };

    LinkedChannel* Make(int side, RIVU2D::p2pTransport* owner);
    int Send(int side, const char* data, size_t len, int* error);
    void Deliver(int side);
    void Forget(int side, LinkedChannel* channel);

    std::mutex m_lock;
    std::unique_ptr<SimLink::LinkModel> m_links[2];  // [side]: from side to the other
    ZODBase::thread* m_workers[2];
    LinkedChannel* m_channels[2] = {nullptr, nullptr};
    int m_failWith[2] = {0, 0};
    uint64_t m_offWorker[2] = {0, 0};
    std::unique_ptr<Courier> m_couriers[2];
};

// Two session managers on one signalling thread, each one's outgoing
// signalling handed straight to the other; side i's transports come from
// its maker (the ICE transport when none) on its worker.
class SessionPair : public RIVU2D::sessionClient,
                    public ZODBase::sigslot::hasSlots<ZODBase::sigslot::multiThreadedLocal> {
public:
    struct Side {
        ZODBase::thread* worker = nullptr;
        RIVU2D::basicPortAllocator* allocator = nullptr;
        RIVU2D::sessionManager::transportMaker transports;
    };
    // noDelay: the managers' pseudo-TCP flags.
    SessionPair(ZODBase::thread* signalling, const Side& side0, const Side& side1, int noDelay = 0);
    // Over a linked pair of channels, each side on the pair's worker.
    SessionPair(ZODBase::thread* signalling, LinkedChannelPair* pair, int noDelay = 0);
    // Both managers on the signalling thread, whose sessions are the
    // pair's: a session pointer is dead once it returns.
    ~SessionPair() override;
    SessionPair(const SessionPair&) = delete;
    SessionPair& operator=(const SessionPair&) = delete;

    RIVU2D::sessionManager* Manager(int side) { return m_managers[side].get(); }
    static const char* Id(int side) { return side == 0 ? "linked-near" : "linked-far"; }

    // On the signalling thread: side 0 offers, side 1 accepts, each with
    // no channel key; both transports hold their channels on return.
    // False (nulls) when a side refused.
    bool Connect(RIVU2D::session** initiator, RIVU2D::session** passive);

    // Side 1 made a session for an offer, before it reads it.
    std::function<void(RIVU2D::session*)> onIncoming;
    // Whether a message from a side is handed over (all when empty).
    std::function<bool(int from, const Internal::Json::Value&)> pass;

    void onCreateChannel(RIVU2D::session* signalling, bool incoming) override;
    void onDestroyChannel(RIVU2D::session*) override {}

private:
    void FromNear(int kind, const std::string& from, const std::string& to, const Internal::Json::Value& message);
    void FromFar(int kind, const std::string& from, const std::string& to, const Internal::Json::Value& message);
    void HandOver(int from, const Internal::Json::Value& message);

    ZODBase::thread* m_signalling;
    std::unique_ptr<RIVU2D::sessionManager> m_managers[2];
    int m_transactions = 0;
};

}  // namespace P2PTest
