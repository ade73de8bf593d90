// The pump between the application and the session manager: peer messages
// the application hands over (any thread) are queued and passed to the
// manager one at a time on the signalling thread; the manager's outgoing
// messages are written as text and given to the application's callback.
//
// The queue has its own lock (m_queueLock); the callback is set before the
// task is joined to the manager's outgoing signal.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "bases/common/json/json_util.h"
#include "libjingle/base/message_queue.h"
#include "libjingle/base/sigslot.h"

namespace RIVU2D {

class sessionManager;

class signalTask : public ZODBase::messageHandler,
                   public ZODBase::sigslot::hasSlots<ZODBase::sigslot::multiThreadedLocal> {
public:
    // (user, kind, from, to, text, length): negative when not sent.
    using outgoingCallback =
        std::function<int(void* user, int kind, const std::string& from, const std::string& to,
                          const char* text, size_t length)>;

    signalTask(void* user, sessionManager* manager);
    ~signalTask() override;

    void setCallback(outgoingCallback cb) { m_callback = std::move(cb); }
    // Kind 1 is queued for the manager; every kind answers 1.
    int handleIncoming(int kind, const Internal::Json::Value& message);
    void onOutgoingMessage(int kind, const std::string& from, const std::string& to,
                           const Internal::Json::Value& message);
    void onMessage(ZODBase::message* msg) override;
    size_t queued();

private:
    void* m_user;
    sessionManager* m_manager;
    outgoingCallback m_callback;
    std::mutex m_queueLock;
    std::deque<Internal::Json::Value> m_queue;
};

}  // namespace RIVU2D
