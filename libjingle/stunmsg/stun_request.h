// STUN transactions: a request builds its message once, sends it on the
// retransmission schedule of its class and reports a response, an error
// response or its time-out; the manager owns the outstanding requests of one
// port or connection, runs them on one library thread and matches answers
// by transaction id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "libjingle/base/message_queue.h"
#include "libjingle/base/sigslot.h"
#include "libjingle/base/thread.h"
#include "libjingle/stunmsg/stun_message.h"

namespace RIVU2D {

class stunRequestManager;

enum stunRequestMessageId : uint32_t { MSG_STUN_SEND = 1, MSG_STUN_OVER = 2 };

class stunRequest : public ZODBase::messageHandler {
public:
    explicit stunRequest(bool stunConfusion = false);
    // Takes an already built message (owned); its transaction id is the id.
    explicit stunRequest(stunMessage* message, bool stunConfusion = false);
    ~stunRequest() override;

    const std::string& id() const { return m_id; }
    uint16_t type() const;
    const stunMessage* msg() const { return m_msg; }
    // Milliseconds since the last send.
    uint64_t elapsed() const;
    uint32_t count() const { return m_count; }
    bool timedOut() const { return m_timedOut; }
    stunRequestManager* manager() const { return m_manager; }
    void setManager(stunRequestManager* manager);

    void onMessage(ZODBase::message* msg) override;

    virtual void prepare(stunMessage* /*message*/) {}
    virtual void onResponse(stunMessage* /*response*/) {}
    virtual void onErrorResponse(stunMessage* /*response*/) {}
    virtual void onTimeout() {}
    // 100 ms doubling up to 1600; the ninth send marks the time-out.
    virtual int getNextDelay();

protected:
    void setTimedOut() { m_timedOut = true; }
    // Before the request is scheduled: its id becomes the message's.
    void setId(const std::string& id) { m_id = id; }

private:
    friend class stunRequestManager;
    std::string m_id;
    stunMessage* m_msg;
    stunRequestManager* m_manager;
    uint32_t m_count;
    bool m_timedOut;
    uint64_t m_tstamp;
    bool m_stunConfusion;
};

class stunRequestManager {
public:
    explicit stunRequestManager(ZODBase::thread* thread);
    // Destroys the outstanding requests; none reports a time-out.
    ~stunRequestManager();
    stunRequestManager(const stunRequestManager&) = delete;
    stunRequestManager& operator=(const stunRequestManager&) = delete;

    ZODBase::thread* thread() const { return m_thread; }
    void send(stunRequest* request) { sendDelayed(request, 0); }
    void sendDelayed(stunRequest* request, int delay);
    // Like send, but on the manager's own thread the first transmission
    // leaves at once instead of through a posted message; elsewhere it is
    // send.
    void sendNow(stunRequest* request);
    // One transmission now on the manager's thread; the request is never
    // matched and is destroyed once sent.
    void sendOnce(stunRequest* request);
    // Unregisters the request and cancels its pending sends.
    void remove(stunRequest* request);
    // Removes and destroys every outstanding request.
    void clear();
    // Destroys the request with the message's transaction id, if any.
    bool cancel(const stunMessage* message);
    bool checkResponse(stunMessage* message);
    bool checkResponse(const char* data, size_t size);
    size_t outstanding() const { return m_requests.size(); }
    bool hasRequest(const std::string& id) const { return m_requests.count(id) != 0; }

    ZODBase::sigslot::signal3<const void*, size_t, stunRequest*> signalSendPacket;

private:
    ZODBase::thread* m_thread;
    std::map<std::string, stunRequest*> m_requests;
};

}  // namespace RIVU2D
