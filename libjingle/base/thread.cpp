#include "libjingle/base/thread.h"

#include <sys/prctl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "libjingle/log/p2p_log.h"
#include "libjingle/log/p2p_random.h"

#ifndef PELUX_STACK_SCALE
#define PELUX_STACK_SCALE 1
#endif

namespace ZODBase {

namespace {

constexpr size_t kThreadStackBytes = 128 * 1024;
thread_local thread* t_currentThread = nullptr;

}  // namespace

// Builds the manager and the main thread's object before main runs.
struct ThreadManagerStart {
    ThreadManagerStart() {
        threadManager& m = threadManager::instance();
        if (!m.m_main) {
            m.m_main = new thread(nullptr, nullptr);
            thread::setCurrent(m.m_main);
        }
    }
};

namespace {
ThreadManagerStart g_threadManagerStart;
}  // namespace

threadManager& threadManager::instance() {
    // Never destroyed: thread objects of static owners unregister at exit.
    static threadManager* manager = new threadManager;
    return *manager;
}

void threadManager::add(thread* t) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_threads.push_back(t);
}

void threadManager::remove(thread* t) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    for (auto it = m_threads.begin(); it != m_threads.end(); ++it) {
        if (*it == t) {
            m_threads.erase(it);
            return;
        }
    }
}

size_t threadManager::count() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_threads.size();
}

thread::thread(socketServer* server, const char* name)
    : messageQueue(server), m_started(false), m_priority(0), m_handle() {
    threadManager::instance().add(this);
    if (name && *name) {
        std::snprintf(m_name, sizeof(m_name), "%s", name);
    } else {
        std::snprintf(m_name, sizeof(m_name), "KRP2P%08x",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    }
}

thread::~thread() {
    stop();
    if (m_active.load()) clear(nullptr, MSG_ANY);
    threadManager::instance().remove(this);
    if (t_currentThread == this) t_currentThread = nullptr;
}

thread* thread::current() { return t_currentThread; }

void thread::setCurrent(thread* t) { t_currentThread = t; }

bool thread::start() {
    if (m_started) return true;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kThreadStackBytes * PELUX_STACK_SCALE);
    if (m_priority == 1) {
        sched_param param{};
        param.sched_priority = 15;
        pthread_attr_setschedparam(&attr, &param);
    }
    int rc = pthread_create(&m_handle, &attr, &thread::threadMain, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        P2P_LOG(kP2PLogError, "pthread_create failed");
        return false;
    }
    m_started = true;
    return true;
}

void* thread::threadMain(void* self) {
    auto* t = static_cast<thread*>(self);
    setCurrent(t);
    ::prctl(PR_SET_NAME, t->m_name, 0, 0, 0);
    t->run();
    setCurrent(nullptr);
    return nullptr;
}

void thread::run() { processMessages(kForever); }

bool thread::processMessages(int cms) {
    const uint64_t deadline = cms == kForever ? 0 : P2PMonotonicMs() + static_cast<uint64_t>(cms);
    int wait = cms;
    for (;;) {
        message msg;
        if (!get(&msg, wait)) {
            P2P_LOG(kP2PLogInfo, "get message error,will exit current thread");
            return false;
        }
        dispatch(&msg);
        if (cms == kForever) continue;
        const uint64_t now = P2PMonotonicMs();
        if (now >= deadline) return true;
        wait = static_cast<int>(deadline - now);
    }
}

void thread::stop() {
    messageQueue::stop();
    join();
}

void thread::join() {
    if (!m_started) return;
    pthread_join(m_handle, nullptr);
    m_started = false;
}

void thread::send(messageHandler* handler, uint32_t id, messageData* data) {
    if (isStopping()) return;
    message msg;
    msg.messageId = id;
    msg.handler = handler;
    msg.data = data;
    if (isCurrent()) {
        if (handler) handler->onMessage(&msg);
        return;
    }
    // The caller needs a current thread to be woken through.
    std::unique_ptr<autoThread> caller;
    if (!current()) caller.reset(new autoThread);
    thread* sender = current();
    bool ready = false;
    ensureActive();
    {
        std::lock_guard<std::recursive_mutex> hold(m_crit);
        m_sendList.push_back(pendingSend{&ready, sender, msg});
    }
    m_server->wakeUp();
    bool waited = false;
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> hold(m_crit);
            if (ready) break;
        }
        sender->receiveSendsFrom(this);
        {
            std::lock_guard<std::recursive_mutex> hold(m_crit);
            if (ready) break;
        }
        P2P_LOG(kP2PLogInfo, "begin to wait(kForever, false)(%p)#####", static_cast<void*>(this));
        sender->socketserver()->wait(kForever, false);
        P2P_LOG(kP2PLogInfo, "end to wait(kForever, false)(%p)#####", static_cast<void*>(this));
        waited = true;
    }
    // The wait may have swallowed a wake-up meant for the sender's messages.
    if (waited) sender->socketserver()->wakeUp();
}

void thread::receiveSends() { receiveSendsFrom(nullptr); }

void thread::receiveSendsFrom(thread* source) {
    std::unique_lock<std::recursive_mutex> hold(m_crit);
    for (;;) {
        auto it = m_sendList.begin();
        while (it != m_sendList.end() && source && it->sender != source) ++it;
        if (it == m_sendList.end()) return;
        pendingSend entry = *it;
        m_sendList.erase(it);
        hold.unlock();
        if (entry.msg.handler) entry.msg.handler->onMessage(&entry.msg);
        hold.lock();
        // The sender reads ready under the target's lock: this thread's.
        *entry.ready = true;
        entry.sender->socketserver()->wakeUp();
    }
}

void thread::clear(messageHandler* handler, uint32_t id) {
    {
        std::lock_guard<std::recursive_mutex> hold(m_crit);
        for (auto it = m_sendList.begin(); it != m_sendList.end();) {
            if ((!handler || it->msg.handler == handler) && (id == MSG_ANY || it->msg.messageId == id)) {
                *it->ready = true;
                it->sender->socketserver()->wakeUp();
                it = m_sendList.erase(it);
            } else {
                ++it;
            }
        }
    }
    messageQueue::clear(handler, id);
}

autoThread::autoThread(socketServer* server) : thread(server, nullptr) {
    if (!current()) setCurrent(this);
}

autoThread::~autoThread() {
    if (current() == this) setCurrent(nullptr);
}

}  // namespace ZODBase
