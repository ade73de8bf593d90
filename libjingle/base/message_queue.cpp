#include "libjingle/base/message_queue.h"

#include <algorithm>
#include <queue>

#include "libjingle/log/p2p_log.h"
#include "libjingle/log/p2p_random.h"

namespace ZODBase {

namespace {

constexpr uint64_t kQueueTimeSensitiveMs = 10;

// Earliest trigger on top of the heap.
bool QueueLaterTrigger(const delayedMessage& a, const delayedMessage& b) {
    return a.trigger > b.trigger;
}

bool QueueMatches(const message& m, messageHandler* handler, uint32_t id) {
    return (!handler || m.handler == handler) && (id == MSG_ANY || m.messageId == id);
}

}  // namespace

messageHandler::~messageHandler() { messageQueueManager::instance().clear(this); }

messageQueueManager& messageQueueManager::instance() {
    // Never destroyed: queues of static objects may outlive any order of exit.
    static messageQueueManager* manager = new messageQueueManager;
    return *manager;
}

void messageQueueManager::add(messageQueue* queue) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_queues.push_back(queue);
}

void messageQueueManager::remove(messageQueue* queue) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto it = std::find(m_queues.begin(), m_queues.end(), queue);
    if (it != m_queues.end()) m_queues.erase(it);
}

void messageQueueManager::clear(messageHandler* handler) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    for (messageQueue* q : m_queues) q->clear(handler, MSG_ANY);
}

messageQueue::messageQueue(socketServer* server)
    : m_server(server),
      m_ownsServer(false),
      m_stopping(false),
      m_peekKept(false),
      m_active(false) {
    if (!m_server) {
        m_server = new physicalSocketServer;
        m_ownsServer = true;
    }
}

messageQueue::~messageQueue() {
    if (m_active.load()) {
        messageQueueManager::instance().remove(this);
        messageQueue::clear(nullptr, MSG_ANY);
    }
    if (m_ownsServer) delete m_server;
}

void messageQueue::ensureActive() {
    if (!m_active.exchange(true)) messageQueueManager::instance().add(this);
}

void messageQueue::stop() {
    m_stopping.store(true);
    m_server->wakeUp();
}

void messageQueue::post(messageHandler* handler, uint32_t id, messageData* data,
                        bool timeSensitive) {
    if (m_stopping.load()) return;
    ensureActive();
    std::lock_guard<std::recursive_mutex> hold(m_crit);
    message m;
    m.messageId = id;
    m.handler = handler;
    m.data = data;
    if (timeSensitive) m.tsDeadline = P2PMonotonicMs() + kQueueTimeSensitiveMs;
    m_posted.push_back(m);
    wakeServer();
}

void messageQueue::postDelayed(int cmsDelay, messageHandler* handler, uint32_t id,
                               messageData* data) {
    if (m_stopping.load()) return;
    ensureActive();
    std::lock_guard<std::recursive_mutex> hold(m_crit);
    delayedMessage d;
    d.delay = cmsDelay;
    d.trigger = P2PMonotonicMs() + static_cast<uint64_t>(std::max(cmsDelay, 0));
    d.msg.messageId = id;
    d.msg.handler = handler;
    d.msg.data = data;
    m_delayed.push_back(d);
    std::push_heap(m_delayed.begin(), m_delayed.end(), QueueLaterTrigger);
    wakeServer();
}

void messageQueue::wakeServer() {
    // The serving thread looks at the queue again before it next blocks.
    if (servedByCaller()) m_server->wakeUpFromWaiter();
    else m_server->wakeUp();
}

bool messageQueue::get(message* out, int cmsWait) {
    {
        std::lock_guard<std::recursive_mutex> hold(m_crit);
        if (m_peekKept) {
            *out = m_peeked;
            m_peekKept = false;
            return true;
        }
    }
    const uint64_t start = P2PMonotonicMs();
    uint64_t now = start;
    int64_t elapsed = 0;
    for (;;) {
        receiveSends();
        int64_t nextDelay = -1;
        {
            std::lock_guard<std::recursive_mutex> hold(m_crit);
            while (!m_delayed.empty()) {
                const delayedMessage& top = m_delayed.front();
                if (now < top.trigger) {
                    nextDelay = static_cast<int64_t>(top.trigger - now);
                    break;
                }
                m_posted.push_back(top.msg);
                std::pop_heap(m_delayed.begin(), m_delayed.end(), QueueLaterTrigger);
                m_delayed.pop_back();
            }
            while (!m_posted.empty()) {
                *out = m_posted.front();
                m_posted.pop_front();
                if (out->tsDeadline && now > out->tsDeadline) {
                    P2P_LOG(kP2PLogWarn, "id: %u delay: %lu(ms)", out->messageId,
                            static_cast<unsigned long>(now - out->tsDeadline +
                                                       kQueueTimeSensitiveMs));
                }
                if (out->messageId == MSG_DISPOSE) {
                    delete out->data;
                    out->data = nullptr;
                    continue;
                }
                return true;
            }
        }
        if (m_stopping.load()) return false;
        int64_t wait;
        if (cmsWait == kForever) {
            wait = nextDelay;
        } else {
            const int64_t remaining = std::max<int64_t>(0, cmsWait - elapsed);
            wait = (nextDelay != -1 && nextDelay < remaining) ? nextDelay : remaining;
        }
        m_server->wait(wait < 0 ? kForever : static_cast<int>(std::min<int64_t>(wait, 1 << 30)),
                       true);
        now = P2PMonotonicMs();
        elapsed = static_cast<int64_t>(now - start);
        if (cmsWait != kForever && elapsed >= cmsWait) return false;
    }
}

bool messageQueue::peek(message* out, int cmsWait) {
    {
        std::lock_guard<std::recursive_mutex> hold(m_crit);
        if (m_peekKept) {
            *out = m_peeked;
            return true;
        }
    }
    if (!get(out, cmsWait)) return false;
    std::lock_guard<std::recursive_mutex> hold(m_crit);
    m_peeked = *out;
    m_peekKept = true;
    return true;
}

void messageQueue::clear(messageHandler* handler, uint32_t id) {
    std::lock_guard<std::recursive_mutex> hold(m_crit);
    if (m_peekKept && QueueMatches(m_peeked, handler, id)) {
        delete m_peeked.data;
        m_peekKept = false;
    }
    // In place: a stream reschedules its clock this way for every packet.
    auto posted = std::remove_if(m_posted.begin(), m_posted.end(), [&](const message& m) {
        if (!QueueMatches(m, handler, id)) return false;
        delete m.data;
        return true;
    });
    m_posted.erase(posted, m_posted.end());
    auto delayed = std::remove_if(m_delayed.begin(), m_delayed.end(), [&](const delayedMessage& d) {
        if (!QueueMatches(d.msg, handler, id)) return false;
        delete d.msg.data;
        return true;
    });
    if (delayed != m_delayed.end()) {
        m_delayed.erase(delayed, m_delayed.end());
        std::make_heap(m_delayed.begin(), m_delayed.end(), QueueLaterTrigger);
    }
}

void messageQueue::dispatch(message* msg) {
    if (msg && msg->handler) msg->handler->onMessage(msg);
}

int messageQueue::getDelay() {
    std::lock_guard<std::recursive_mutex> hold(m_crit);
    if (!m_posted.empty()) return 0;
    if (m_delayed.empty()) return -1;
    const uint64_t now = P2PMonotonicMs();
    const uint64_t trigger = m_delayed.front().trigger;
    if (trigger <= now) return 0;
    return static_cast<int>(std::min<uint64_t>(trigger - now, 1u << 30));
}

}  // namespace ZODBase
