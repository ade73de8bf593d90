// Library threads: a POSIX thread that serves its message queue, the current
// thread of each caller, and a blocking cross-thread call (send) that runs a
// handler on the target thread and waits for it. Two threads sending to
// each other both finish: a waiting sender serves the sends made to it.
#pragma once

#include <pthread.h>

#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "libjingle/base/message_queue.h"

namespace ZODBase {

class thread : public messageQueue {
public:
    // A null or empty name gives "KRP2P" and eight hex digits of the address.
    explicit thread(socketServer* server = nullptr, const char* name = nullptr);
    ~thread() override;

    void stop() override;
    void clear(messageHandler* handler, uint32_t id = MSG_ANY) override;
    void receiveSends() override;

    virtual bool start();
    virtual void run();
    virtual void send(messageHandler* handler, uint32_t id = 0, messageData* data = nullptr);

    // -1: until get fails; else returns true once cms have passed.
    bool processMessages(int cms);
    void join();
    bool started() const { return m_started; }
    const char* name() const { return m_name; }
    void setPriority(int priority) { m_priority = priority; }
    bool isCurrent() const { return current() == this; }

    static thread* current();
    static void setCurrent(thread* t);

protected:
    bool servedByCaller() const override { return isCurrent(); }

private:
    struct pendingSend {
        bool* ready;
        thread* sender;
        message msg;
    };

    static void* threadMain(void* self);
    void receiveSendsFrom(thread* source);

    bool m_started;
    int m_priority;
    pthread_t m_handle;
    char m_name[16];
    std::list<pendingSend> m_sendList;
};

// A thread object for a thread the library did not start.
class autoThread : public thread {
public:
    explicit autoThread(socketServer* server = nullptr);
    ~autoThread() override;
};

// The list of thread objects and the main thread's own, built before main.
class threadManager {
public:
    static threadManager& instance();
    void add(thread* t);
    void remove(thread* t);
    thread* mainThread() const { return m_main; }
    size_t count();

private:
    threadManager() = default;
    friend struct ThreadManagerStart;

    thread* m_main = nullptr;
    std::recursive_mutex m_lock;
    std::vector<thread*> m_threads;
};

}  // namespace ZODBase
