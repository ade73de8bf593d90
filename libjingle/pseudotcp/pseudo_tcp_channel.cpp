#include "libjingle/pseudotcp/pseudo_tcp_channel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "libjingle/log/p2p_log.h"
#include "libjingle/log/p2p_random.h"

namespace RIVU2D {

pseudoTcpChannel::pseudoTcpChannel(ZODBase::thread* signalThread, session* owner)
    : m_signalThread(signalThread), m_session(owner) {
    P2P_LOG(ZODBase::kP2PLogInfo, "construct pseudoTcpChannel(%p)#####", static_cast<void*>(this));
}

pseudoTcpChannel::~pseudoTcpChannel() {
    P2P_LOG(ZODBase::kP2PLogInfo, "destroy pseudoTcpChannel(%p)#####", static_cast<void*>(this));
    eventSignal.disconnectAll();
    roomSignal.disconnectAll();
    disconnectAll();
    delete m_tcp;
}

bool pseudoTcpChannel::attachChannel() {
    session* owner = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        if (m_channel != nullptr || m_session == nullptr) return false;
        owner = m_session;
    }
    // Outside the lock: the first call makes the proxy, which joins the ICE
    // channel's signals, whose slots end in this object's lock. The session
    // goes only on this (the signal) thread.
    transportChannel* channel = owner->getChannelProxy();
    if (channel == nullptr) return false;
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        if (m_channel != nullptr || m_session != owner) return false;
        m_tcp = new pseudoTcp(this, 0, m_session->pseudoTcpMode());
        m_worker = m_session->workerThread();
        m_readyToConnect = m_session->isInitiator();
        m_channel = channel;
    }
    channel->setOption(ZODBase::socket::OPT_DONTFRAGMENT, 1);
    channel->setOption(ZODBase::socket::OPT_RCVBUF, kSocketReceiveBytes);
    // Outside the channel lock: signals call their slots under their own
    // lock, and the slots take the channel lock.
    channel->signalDestroyed.connect(this, &pseudoTcpChannel::onChannelGone);
    channel->signalStateChange.connect(this, &pseudoTcpChannel::onChannelWritableState);
    channel->signalReadPacket.connect(this, &pseudoTcpChannel::onChannelRead);
    channel->signalRouteChange.connect(this, &pseudoTcpChannel::onChannelConnectionChanged);
    return true;
}

int pseudoTcpChannel::read(char* buffer, size_t size, size_t* read, int* error) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    int n = 0;
    if (m_stagedAt < m_stagedEnd && size > 0) {
        n = static_cast<int>(std::min(size, m_stagedEnd - m_stagedAt));
        std::memcpy(buffer, m_staged.get() + m_stagedAt, static_cast<size_t>(n));
        m_stagedAt += static_cast<size_t>(n);
        if (m_stagedAt == m_stagedEnd) m_stagedAt = m_stagedEnd = 0;
    } else {
        if (m_tcp == nullptr) return RESULT_BLOCK;
        // The worker stages what comes and says so: an empty stream needs
        // no look, nor the window update the stream sends when a read
        // finds it empty, unless this reader drained it.
        const bool staged = staging();
        if (staged && m_tcp->unread() == 0 && !m_readFromStream) return RESULT_BLOCK;
        n = m_tcp->recv(buffer, size);
        m_readFromStream = staged && n >= 1;
    }
    if (n >= 1) {
        if (read) *read = static_cast<size_t>(n);
        postReadEvent(true);
        return RESULT_SUCCESS;
    }
    const int err = m_tcp->getError();
    if (err == EWOULDBLOCK || err == EINPROGRESS) return RESULT_BLOCK;
    if (error) *error = err;
    return RESULT_ERROR;
}

bool pseudoTcpChannel::staging() const {
    // One thread serving both roles reads at once anyway.
    return m_tcp != nullptr && m_worker != m_signalThread && m_tcp->state() == pseudoTcp::TCP_ESTABLISHED;
}

void pseudoTcpChannel::stage() {
    if (!staging()) return;
    const size_t unread = m_tcp->unread();
    if (unread == 0) return;
    if (!m_staged) m_staged.reset(new char[kStagedBytes]);
    if (m_stagedAt > 0) {
        std::memmove(m_staged.get(), m_staged.get() + m_stagedAt, m_stagedEnd - m_stagedAt);
        m_stagedEnd -= m_stagedAt;
        m_stagedAt = 0;
    }
    const size_t n = std::min(unread, kStagedBytes - m_stagedEnd);
    if (n == 0) return;
    const int got = m_tcp->recv(m_staged.get() + m_stagedEnd, n);
    if (got > 0) {
        m_stagedEnd += static_cast<size_t>(got);
        notifyReader();
    }
}

void pseudoTcpChannel::notifyReader() {
    if (m_readEventPending) return;
    if (m_worker != nullptr && m_worker != m_signalThread && m_worker->isCurrent()) {
        // Woken per datagram, the reader would take the processor from the
        // worker for each: it hears once the worker's pass is over.
        if (!m_readNoticePosted) {
            m_readNoticePosted = true;
            m_worker->post(this, MSG_WK_READ);
        }
        return;
    }
    postReadEvent(false);
}

void pseudoTcpChannel::postReadEvent(bool timeSensitive) {
    if (m_readEventPending) return;
    m_readEventPending = true;
    postEvent(STREAM_READ, 0, timeSensitive);
}

void pseudoTcpChannel::flushReadNotice() {
    if (!m_readNoticePosted) return;
    m_readNoticePosted = false;
    if (m_worker) m_worker->clear(this, MSG_WK_READ);
    postReadEvent(false);
}

int pseudoTcpChannel::write(const char* data, size_t size, size_t* written, int* error) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_tcp == nullptr) return RESULT_BLOCK;
    const bool onWorker = m_worker == nullptr || m_worker->isCurrent();
    const int n = onWorker ? m_tcp->send(data, size) : m_tcp->queue(data, size);
    P2P_LOG(ZODBase::kP2PLogDebug, "send returned: %d", n);
    if (n >= 1) {
        if (!onWorker && !m_sendPosted) {
            m_sendPosted = true;
            m_worker->post(this, MSG_WK_SEND);
        }
        // What went out arms the retransmission timer, and what pacing held
        // back waits on the clock.
        if (onWorker && m_worker) rescheduleClock(true);
        if (written) *written = static_cast<size_t>(n);
        return RESULT_SUCCESS;
    }
    const int err = m_tcp->getError();
    if (err == EWOULDBLOCK || err == EINPROGRESS) return RESULT_BLOCK;
    if (error) *error = err;
    return RESULT_ERROR;
}

pseudoTcp::stats pseudoTcpChannel::streamCounters() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_tcp ? m_tcp->counters() : m_lastCounters;
}

void pseudoTcpChannel::postEvent(int event, int error, bool timeSensitive) {
    if (m_signalThread) m_signalThread->post(this, MSG_ST_EVENT, new eventData(event, error), timeSensitive);
}

void pseudoTcpChannel::onTcpOpened(pseudoTcp*) { postEvent(STREAM_OPEN, 0, false); }

void pseudoTcpChannel::onTcpReadReady(pseudoTcp*) { notifyReader(); }

void pseudoTcpChannel::onTcpWriteReady(pseudoTcp*) {
    roomSignal(this);
    postEvent(STREAM_WRITE, 0, false);
}

void pseudoTcpChannel::onTcpShut(pseudoTcp*, int error) {
    flushReadNotice();
    postEvent(STREAM_CLOSE, error, false);
}

ipseudoTcpNotify::WriteResult pseudoTcpChannel::tcpWritePacket(pseudoTcp*, const char* bytes, size_t length) {
    if (m_channel == nullptr) return WRITE_FAILED;
    if (m_channel->sendPacket(bytes, length) > 0) return WRITE_OK;
    const int err = m_channel->getError();
    if (err == EWOULDBLOCK || err == EINPROGRESS) {
        // Dropped: resent once the channel turns writable, or by the
        // stream's retransmission.
        P2P_LOG(ZODBase::kP2PLogDebug, "blocking");
        m_sendBlocked = true;
        return WRITE_OK;
    }
    if (err == EMSGSIZE) {
        P2P_LOG(ZODBase::kP2PLogDebug, "EMSGSIZE");
        return WRITE_TOO_LARGE;
    }
    P2P_LOG(ZODBase::kP2PLogError, "writePacket length %zu, %s", length, std::strerror(err));
    return WRITE_FAILED;
}

void pseudoTcpChannel::rescheduleClock(bool clear) {
    long delay = 0;
    const uint64_t now = P2PMonotonicMs();
    if (m_tcp->nextClockDelay(now, &delay)) {
        if (m_worker) {
            if (delay < 0) delay = 0;
            const uint64_t due = now + static_cast<uint64_t>(delay);
            // Most packets leave the next tick where it was: keep it queued.
            if (clear && due == m_clockDue) return;
            if (clear) m_worker->clear(this, MSG_WK_CLOCK);
            m_worker->postDelayed(static_cast<int>(delay), this, MSG_WK_CLOCK);
            m_clockDue = due;
        }
        return;
    }
    m_lastCounters = m_tcp->counters();
    delete m_tcp;
    m_tcp = nullptr;
    m_readyToConnect = false;
    if (m_channel != nullptr && m_signalThread) m_signalThread->post(this, MSG_SI_DESTROYCHANNEL);
}

bool pseudoTcpChannel::handlerReady(const char* function) {
    if (m_channel == nullptr) {
        ZODBase::p2pLogWrite(ZODBase::kP2PLogWarn, function, "null channel");
        return false;
    }
    if (m_tcp == nullptr) {
        ZODBase::p2pLogWrite(ZODBase::kP2PLogWarn, function, "null tcp");
        return false;
    }
    return true;
}

void pseudoTcpChannel::onChannelWritableState(transportChannel* channel, bool readableChange) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!handlerReady("onChannelWritableState") || readableChange) return;
    if (!channel->writable()) return;
    if (m_readyToConnect) {
        m_readyToConnect = false;
        m_tcp->connect();
        rescheduleClock(true);
    } else if (m_sendBlocked) {
        // The passive side answers a SYN before its own path is writable:
        // its SYN-ACK was dropped, and waiting for the time-out would hold
        // the open back by half a second.
        m_sendBlocked = false;
        m_tcp->resendOldest(P2PMonotonicMs());
        rescheduleClock(true);
    }
}

void pseudoTcpChannel::onChannelRead(transportChannel*, connection*, const char* bytes, unsigned int length) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!handlerReady("onChannelRead")) return;
    m_tcp->notifyPacket(bytes, length);
    stage();
    if (m_tcp) rescheduleClock(true);
}

void pseudoTcpChannel::onChannelConnectionChanged(transportChannel*, const ZODBase::socketAddress&) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!handlerReady("onChannelConnectionChanged")) return;
    P2P_LOG(ZODBase::kP2PLogError, "notifyMTU: mtu=%u", kMtuAdvice);
    m_tcp->setMtuAdvice(kMtuAdvice);
    rescheduleClock(true);
}

void pseudoTcpChannel::onChannelGone(transportChannel* channel) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (channel != m_channel) return;
    if (m_signalThread) m_signalThread->clear(this, MSG_SI_DESTROYCHANNEL);
    flushReadNotice();
    if (m_worker) {
        m_worker->clear(this, MSG_WK_CLOCK);
        m_worker->clear(this, MSG_WK_SEND);
        m_clockDue = 0;
        m_sendPosted = false;
        m_worker->post(this, MSG_WK_DRAIN);
    }
    // Its signals let go of this object as the channel is destroyed.
    m_session = nullptr;
    m_channel = nullptr;
    if (!(m_tcp != nullptr && m_tcp->state() == pseudoTcp::TCP_CLOSED)) postEvent(STREAM_CLOSE, 0, false);
    if (m_tcp != nullptr) {
        m_tcp->close(true);
        rescheduleClock(true);
    }
}

void pseudoTcpChannel::onMessage(ZODBase::message* msg) {
    switch (msg->messageId) {
    case MSG_WK_CLOCK: {
        P2P_LOG(ZODBase::kP2PLogDebug, "onMessage(MSG_WK_CLOCK)");
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        m_clockDue = 0;
        if (m_tcp != nullptr) {
            m_tcp->clockTick(P2PMonotonicMs());
            if (m_tcp) rescheduleClock(false);
        }
        break;
    }
    case MSG_WK_READ: {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        if (!m_readNoticePosted) break;
        m_readNoticePosted = false;
        postReadEvent(false);
        break;
    }
    case MSG_WK_SEND: {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        m_sendPosted = false;
        if (m_tcp != nullptr && m_channel != nullptr) {
            m_tcp->sendQueued();
            // What went out arms the retransmission timer.
            if (m_tcp) rescheduleClock(true);
        }
        break;
    }
    case MSG_ST_EVENT: {
        auto* data = static_cast<eventData*>(msg->data);
        msg->data = nullptr;
        if (data == nullptr) break;
        if (data->event & STREAM_READ) {
            std::lock_guard<std::recursive_mutex> hold(m_lock);
            m_readEventPending = false;
        }
        P2P_LOG(ZODBase::kP2PLogDebug, "onMessage(MSG_ST_EVENT, %d,%d)", data->event, data->error);
        const int event = data->event;
        const int error = data->error;
        delete data;
        eventSignal(this, event, error);
        break;
    }
    case MSG_WK_DRAIN: {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        // One thread may serve both roles: its pending events still go out.
        if (m_worker == m_signalThread) {
            m_worker->clear(this, MSG_WK_CLOCK);
            m_worker->clear(this, MSG_WK_SEND);
        } else if (m_worker) {
            m_worker->clear(this, ZODBase::MSG_ANY);
        }
        m_clockDue = 0;
        m_worker = nullptr;
        if (m_signalThread) m_signalThread->post(this, MSG_SI_DESTROY);
        break;
    }
    case MSG_SI_DESTROYCHANNEL:
        P2P_LOG(ZODBase::kP2PLogInfo, "(MSG_SI_DESTROYCHANNEL)");
        {
            session* owner = nullptr;
            {
                std::lock_guard<std::recursive_mutex> hold(m_lock);
                owner = m_session;
            }
            if (owner) owner->destroyChannelProxy();
        }
        break;
    case MSG_SI_DESTROY:
        P2P_LOG(ZODBase::kP2PLogInfo, "(MSG_SI_DESTROY)");
        if (m_signalThread) m_signalThread->clear(this);
        { std::lock_guard<std::recursive_mutex> hold(m_lock); }
        delete this;
        break;
    default:
        break;
    }
}

}  // namespace RIVU2D
