// The message queue every P2P library thread owns: posted messages first in
// first out, delayed ones by trigger time, served by one loop that waits in
// the thread's socket server between messages (so sockets and messages
// share one wait). All work across threads is a message to the owner.
//
// Every time stored or compared here is 64-bit milliseconds of the library
// clock: 32-bit ones wrap after 49.7 days of uptime.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "libjingle/base/physical_socket_server.h"

namespace ZODBase {

constexpr uint32_t MSG_ANY = 0xFFFFFFFFu;
// Never delivered: get deletes its data (deferred deletion on the owner).
constexpr uint32_t MSG_DISPOSE = 0xFFFFFFFEu;

class messageData {
public:
    virtual ~messageData() = default;
};

template <class T>
class typedMessageData : public messageData {
public:
    explicit typedMessageData(const T& value) : m_value(value) {}
    const T& data() const { return m_value; }
    T& data() { return m_value; }

private:
    T m_value;
};

class messageHandler;

struct message {
    uint32_t messageId = 0;
    // 0: not time-sensitive; else the instant it should be served by.
    uint64_t tsDeadline = 0;
    messageHandler* handler = nullptr;
    messageData* data = nullptr;
};

struct delayedMessage {
    int32_t delay;
    uint64_t trigger;
    message msg;
};

class messageHandler {
public:
    // Drops its pending messages from every queue: none reaches a dead handler.
    virtual ~messageHandler();
    virtual void onMessage(message* msg) = 0;
};

class messageQueue {
public:
    // A null server: the queue makes and owns one.
    explicit messageQueue(socketServer* server = nullptr);
    virtual ~messageQueue();

    virtual void stop();
    virtual bool isStopping() const { return m_stopping.load(); }
    virtual void restart() { m_stopping.store(false); }
    virtual bool get(message* out, int cmsWait = kForever);
    virtual bool peek(message* out, int cmsWait = 0);
    virtual void post(messageHandler* handler, uint32_t id = 0, messageData* data = nullptr,
                      bool timeSensitive = false);
    virtual void postDelayed(int cmsDelay, messageHandler* handler, uint32_t id = 0,
                             messageData* data = nullptr);
    virtual void clear(messageHandler* handler, uint32_t id = MSG_ANY);
    virtual void dispatch(message* msg);
    virtual void receiveSends() {}
    // 0 with a posted message, -1 with nothing queued, else ms to the next.
    virtual int getDelay();

    socketServer* socketserver() { return m_server; }

protected:
    // Whether the calling thread is the one that serves this queue: its
    // posts need no wake-up through the server's pipe.
    virtual bool servedByCaller() const { return false; }
    void wakeServer();
    // Registers with the queue manager on first use; outside the queue lock,
    // so a handler's destruction (manager, then queues) cannot deadlock it.
    void ensureActive();

    socketServer* m_server;
    bool m_ownsServer;
    std::atomic<bool> m_stopping;
    bool m_peekKept;
    message m_peeked;
    std::atomic<bool> m_active;
    std::deque<message> m_posted;
    std::vector<delayedMessage> m_delayed;
    std::recursive_mutex m_crit;
};

class messageQueueManager {
public:
    static messageQueueManager& instance();
    void add(messageQueue* queue);
    void remove(messageQueue* queue);
    void clear(messageHandler* handler);

private:
    std::recursive_mutex m_lock;
    std::vector<messageQueue*> m_queues;
};

}  // namespace ZODBase
