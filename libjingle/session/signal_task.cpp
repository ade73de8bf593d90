#include "libjingle/session/signal_task.h"

#include <utility>

#include "libjingle/base/thread.h"
#include "libjingle/log/p2p_log.h"
#include "libjingle/session/session_manager.h"

namespace RIVU2D {

using ZODBase::kP2PLogError;

signalTask::signalTask(void* user, sessionManager* manager) : m_user(user), m_manager(manager) {}

signalTask::~signalTask() = default;

int signalTask::handleIncoming(int kind, const Internal::Json::Value& message) {
    if (kind != 1) return 1;
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        m_queue.push_back(message);
    }
    if (ZODBase::thread* t = m_manager->signalingThread()) t->post(this, 0);
    return 1;
}

size_t signalTask::queued() {
    std::lock_guard<std::mutex> hold(m_queueLock);
    return m_queue.size();
}

void signalTask::onMessage(ZODBase::message* msg) {
    if (msg->messageId != 0) return;
    Internal::Json::Value next;
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        if (m_queue.empty()) return;
        next = std::move(m_queue.front());
        m_queue.pop_front();
    }
    if (!next.isNull()) m_manager->onIncomingMessage(next);
}

void signalTask::onOutgoingMessage(int kind, const std::string& from, const std::string& to,
                                   const Internal::Json::Value& message) {
    int result = -1;
    if (m_callback) {
        const std::string text = message.toStyledString();
        result = m_callback(m_user, kind, from, to, text.data(), text.size());
    }
    if (result < 0) {
        P2P_LOG(kP2PLogError, "############Send P2P Signal Message From %s To %s Failed", from.c_str(), to.c_str());
    }
}

}  // namespace RIVU2D
