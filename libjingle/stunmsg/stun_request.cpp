#include "libjingle/stunmsg/stun_request.h"

#include <cassert>
#include <vector>

#include "libjingle/base/byte_buffer.h"
#include "libjingle/log/p2p_log.h"
#include "libjingle/log/p2p_random.h"

namespace RIVU2D {

using ZODBase::kP2PLogError;

stunRequest::stunRequest(bool stunConfusion)
    : m_id(ZODBase::randomString(kStunTransactionIdLength)), m_msg(nullptr), m_manager(nullptr),
      m_count(0), m_timedOut(false), m_tstamp(0), m_stunConfusion(stunConfusion) {}

stunRequest::stunRequest(stunMessage* message, bool stunConfusion)
    : m_id(message->transactionId()), m_msg(message), m_manager(nullptr), m_count(0),
      m_timedOut(false), m_tstamp(0), m_stunConfusion(stunConfusion) {}

stunRequest::~stunRequest() {
    if (m_manager) m_manager->remove(this);
    delete m_msg;
}

uint16_t stunRequest::type() const {
    assert(m_msg != nullptr);
    return m_msg->type();
}

uint64_t stunRequest::elapsed() const { return ZODBase::timeMillis() - m_tstamp; }

void stunRequest::setManager(stunRequestManager* manager) {
    assert(m_manager == nullptr && "!manager_");
    m_manager = manager;
}

int stunRequest::getNextDelay() {
    const uint32_t n = m_count++;
    const int delay = 100 * (n < 4 ? (1 << n) : 16);
    if (n == 8) m_timedOut = true;
    return delay;
}

void stunRequest::onMessage(ZODBase::message* msg) {
    assert(msg->messageId == MSG_STUN_SEND || msg->messageId == MSG_STUN_OVER);
    if (!m_msg) {
        m_msg = new stunMessage();
        m_msg->setTransactionId(m_id);
        prepare(m_msg);
        assert(m_msg->transactionId() == m_id);
    }
    if (m_timedOut && msg->messageId == MSG_STUN_SEND) {
        onTimeout();
        delete this;
        return;
    }
    m_tstamp = ZODBase::timeMillis();
    ZODBase::byteBuffer buf;
    if (m_stunConfusion) buf.writeString(stunConfusionPrefix());
    m_msg->write(&buf);
    stunRequestManager* manager = m_manager;
    manager->signalSendPacket(buf.data(), buf.length(), this);
    if (msg->messageId == MSG_STUN_SEND) {
        manager->thread()->postDelayed(getNextDelay(), this, MSG_STUN_SEND);
    }
}

stunRequestManager::stunRequestManager(ZODBase::thread* thread) : m_thread(thread) {}

stunRequestManager::~stunRequestManager() { clear(); }

void stunRequestManager::sendDelayed(stunRequest* request, int delay) {
    request->setManager(this);
    assert(m_requests.find(request->id()) == m_requests.end());
    m_requests[request->id()] = request;
    m_thread->postDelayed(delay, request, MSG_STUN_SEND);
}

void stunRequestManager::sendNow(stunRequest* request) {
    if (!m_thread->isCurrent()) {
        send(request);
        return;
    }
    request->setManager(this);
    assert(m_requests.find(request->id()) == m_requests.end());
    m_requests[request->id()] = request;
    ZODBase::message msg;
    msg.handler = request;
    msg.messageId = MSG_STUN_SEND;
    request->onMessage(&msg);
}

void stunRequestManager::sendOnce(stunRequest* request) {
    request->setManager(this);
    m_thread->send(request, MSG_STUN_OVER);
    // Never registered, so nothing could answer it: it would only leak.
    delete request;
}

void stunRequestManager::remove(stunRequest* request) {
    auto it = m_requests.find(request->id());
    if (it != m_requests.end() && it->second == request) m_requests.erase(it);
    m_thread->clear(request);
}

void stunRequestManager::clear() {
    // Removed requests are destroyed: nothing else refers to them.
    std::map<std::string, stunRequest*> gone;
    gone.swap(m_requests);
    for (auto& entry : gone) delete entry.second;
}

bool stunRequestManager::cancel(const stunMessage* message) {
    auto it = m_requests.find(message->transactionId());
    if (it == m_requests.end()) return false;
    delete it->second;
    return true;
}

bool stunRequestManager::checkResponse(stunMessage* message) {
    auto it = m_requests.find(message->transactionId());
    if (it == m_requests.end()) {
        P2P_LOG(kP2PLogError, "not found corresponding request message.");
        return false;
    }
    stunRequest* request = it->second;
    // Not sent yet: its id never went out, so nothing can be answering it.
    if (!request->msg()) return false;
    if (message->type() == request->msg()->responseType()) {
        m_requests.erase(it);
        m_thread->clear(request);
        request->onResponse(message);
    } else if (message->type() == request->msg()->errorResponseType()) {
        m_requests.erase(it);
        m_thread->clear(request);
        request->onErrorResponse(message);
    } else {
        P2P_LOG(kP2PLogError, "Received response with wrong type: %d (expecting %d)",
                message->type(), request->msg()->responseType());
        return false;
    }
    // Taken out before its handler ran, so a handler clearing the manager
    // cannot destroy it a second time.
    delete request;
    return true;
}

bool stunRequestManager::checkResponse(const char* data, size_t size) {
    if (size < kStunHeaderSize) return false;
    const std::string id(data + 4, kStunTransactionIdLength);
    if (m_requests.find(id) == m_requests.end()) return false;
    ZODBase::byteBuffer buf(data, size);
    stunMessage message;
    if (!message.read(&buf)) return false;
    return checkResponse(&message);
}

}  // namespace RIVU2D
