// Signals and slots of the P2P library: objects announce events to each
// other only through these. A signal calls its slots in connection order
// under its own recursive lock, over a snapshot of the connections, so a
// slot may disconnect itself or destroy a receiver while the signal runs;
// connections removed meanwhile are skipped. A receiver (hasSlots) is
// disconnected from every signal when it is destroyed; one that may be
// destroyed while another thread emits calls disconnectAll first in its own
// destructor, before its members go.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <vector>

namespace ZODBase {
namespace sigslot {

// One recursive mutex per signal and per receiver.
class multiThreadedLocal {
public:
    multiThreadedLocal() = default;
    multiThreadedLocal(const multiThreadedLocal&) {}
    multiThreadedLocal& operator=(const multiThreadedLocal&) { return *this; }
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

template <class MT>
class lockBlock {
public:
    explicit lockBlock(MT* mt) : m_mt(mt) { m_mt->lock(); }
    ~lockBlock() { m_mt->unlock(); }
    lockBlock(const lockBlock&) = delete;
    lockBlock& operator=(const lockBlock&) = delete;

private:
    MT* m_mt;
};

class hasSlotsInterface;

class signalBase {
public:
    virtual ~signalBase() = default;
    // The receiver goes: drop its connections without calling it back.
    virtual void slotDisconnect(hasSlotsInterface* receiver) = 0;
};

class hasSlotsInterface {
public:
    virtual ~hasSlotsInterface() = default;
    virtual void attachSignal(signalBase* sender) = 0;
    virtual void detachSignal(signalBase* sender) = 0;
    virtual void disconnectAll() = 0;
};

template <class MT = multiThreadedLocal>
class hasSlots : public hasSlotsInterface, public MT {
public:
    hasSlots() = default;
    // A copy listens to nothing: connections belong to the original.
    hasSlots(const hasSlots&) : hasSlotsInterface(), MT() {}
    hasSlots& operator=(const hasSlots&) { return *this; }
    ~hasSlots() override { disconnectAll(); }

    void attachSignal(signalBase* sender) override {
        lockBlock<MT> hold(this);
        m_senders.insert(sender);
    }
    void detachSignal(signalBase* sender) override {
        lockBlock<MT> hold(this);
        m_senders.erase(sender);
    }
    // The own lock is not held while a sender's lock is taken.
    void disconnectAll() override {
        std::set<signalBase*> senders;
        {
            lockBlock<MT> hold(this);
            senders.swap(m_senders);
        }
        for (signalBase* s : senders) s->slotDisconnect(this);
    }

private:
    std::set<signalBase*> m_senders;
};

template <class MT, class... Args>
class signalN : public signalBase, public MT {
public:
    signalN() = default;
    signalN(const signalN&) = delete;
    signalN& operator=(const signalN&) = delete;
    ~signalN() override { disconnectAll(); }

    template <class Receiver>
    void connect(Receiver* receiver, void (Receiver::*method)(Args...)) {
        lockBlock<MT> hold(this);
        m_connections.push_back(
            Connection{m_nextId++, receiver, [receiver, method](Args... args) {
                           (receiver->*method)(args...);
                       }});
        receiver->attachSignal(this);
    }

    void disconnect(hasSlotsInterface* receiver) {
        bool had = false;
        {
            lockBlock<MT> hold(this);
            auto before = m_connections.size();
            m_connections.remove_if([receiver](const Connection& c) { return c.receiver == receiver; });
            had = before != m_connections.size();
        }
        if (had) receiver->detachSignal(this);
    }

    void disconnectAll() {
        std::list<Connection> gone;
        {
            lockBlock<MT> hold(this);
            gone.swap(m_connections);
        }
        for (const Connection& c : gone) c.receiver->detachSignal(this);
    }

    void slotDisconnect(hasSlotsInterface* receiver) override {
        lockBlock<MT> hold(this);
        m_connections.remove_if([receiver](const Connection& c) { return c.receiver == receiver; });
    }

    bool isEmpty() {
        lockBlock<MT> hold(this);
        return m_connections.empty();
    }

    void emit(Args... args) {
        lockBlock<MT> hold(this);
        std::vector<std::pair<uint64_t, std::function<void(Args...)>>> snapshot;
        snapshot.reserve(m_connections.size());
        for (const Connection& c : m_connections) snapshot.emplace_back(c.id, c.call);
        for (auto& entry : snapshot) {
            if (!stillConnected(entry.first)) continue;
            entry.second(args...);
        }
    }
    void operator()(Args... args) { emit(args...); }

private:
    struct Connection {
        uint64_t id;
        hasSlotsInterface* receiver;
        std::function<void(Args...)> call;
    };

    bool stillConnected(uint64_t id) const {
        return std::any_of(m_connections.begin(), m_connections.end(),
                           [id](const Connection& c) { return c.id == id; });
    }

    std::list<Connection> m_connections;
    uint64_t m_nextId = 1;
};

template <class MT = multiThreadedLocal>
using signal0 = signalN<MT>;
template <class A1, class MT = multiThreadedLocal>
using signal1 = signalN<MT, A1>;
template <class A1, class A2, class MT = multiThreadedLocal>
using signal2 = signalN<MT, A1, A2>;
template <class A1, class A2, class A3, class MT = multiThreadedLocal>
using signal3 = signalN<MT, A1, A2, A3>;
template <class A1, class A2, class A3, class A4, class MT = multiThreadedLocal>
using signal4 = signalN<MT, A1, A2, A3, A4>;

}  // namespace sigslot
}  // namespace ZODBase
