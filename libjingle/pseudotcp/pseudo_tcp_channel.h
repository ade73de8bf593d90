// One pseudo-TCP stream over a session's transport channel, offered to its
// owner as read, write and an event signal. Three threads meet here: the
// stream is fed and clocked on the session's worker thread; events, the
// transport channel's destruction and this object's own deletion happen on
// the signal thread; the owner reads and writes from any thread. A write
// from another thread than the worker only queues its bytes and asks the
// worker (MSG_WK_SEND, once until it ran) to send them: the datagrams go
// out on the worker, straight to the transport, never a burst of copies
// handed over one by one. What arrives for a reader on another thread the
// worker takes off the stream at once (up to kStagedBytes), so the peer's
// window does not wait for that thread to wake; that reader hears of it
// once the worker is through the datagrams at hand (MSG_WK_READ), not once
// per datagram, and a read that finds nothing staged sends nothing to the
// peer unless it had drained the stream itself. One recursive lock guards
// the stream.
//
// The owner never deletes it: once the transport channel is gone the
// worker acknowledges (MSG_WK_DRAIN) and the object deletes itself on the
// signal thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "libjingle/base/message_queue.h"
#include "libjingle/base/sigslot.h"
#include "libjingle/base/thread.h"
#include "libjingle/pseudotcp/pseudo_tcp.h"
#include "libjingle/session/session.h"
#include "libjingle/ice/channel/transport_channel.h"

namespace RIVU2D {

class eventData : public ZODBase::messageData {
public:
    eventData(int ev, int err) : event(ev), error(err) {}
    int event;
    int error;
};

class pseudoTcpChannel : public ipseudoTcpNotify,
                         public ZODBase::messageHandler,
                         public ZODBase::sigslot::hasSlots<> {
public:
    enum { STREAM_OPEN = 1, STREAM_READ = 2, STREAM_WRITE = 4, STREAM_CLOSE = 8 };
    enum { RESULT_ERROR = 0, RESULT_SUCCESS = 1, RESULT_BLOCK = 2 };
    enum {
        MSG_WK_CLOCK = 1,
        MSG_ST_EVENT = 2,
        MSG_WK_DRAIN = 3,
        MSG_SI_DESTROYCHANNEL = 4,
        MSG_SI_DESTROY = 5,
        MSG_WK_SEND = 6,
        MSG_WK_READ = 7,
    };
    static constexpr uint32_t kMtuAdvice = 1400;
    static constexpr size_t kStagedBytes = 64 * 1024;
    // Asked of the channel's sockets: a whole receive window of datagrams
    // (each costs the kernel about twice its size) and the ACKs beside
    // it wait there while the worker is not scheduled, instead of the
    // window's tail being dropped and resent. The kernel doubles what
    // is asked for its own bookkeeping and caps it at its maximum.
    static constexpr int kSocketReceiveBytes = 512 * 1024;

    pseudoTcpChannel(ZODBase::thread* signalThread, session* owner);

    // (channel, event bits, error)
    ZODBase::sigslot::signal3<pseudoTcpChannel*, int, int> eventSignal;
    // The stream has room for writes again: emitted on the worker thread as
    // it happens, ahead of the STREAM_WRITE event, so a writer waiting on
    // another thread goes on at once. Its slots take no lock but leaves.
    ZODBase::sigslot::signal1<pseudoTcpChannel*> roomSignal;

    bool attachChannel();
    int read(char* buffer, size_t size, size_t* read, int* error);
    int write(const char* data, size_t size, size_t* written, int* error);

    // Counters of the stream, zero before attaching or after retirement.
    pseudoTcp::stats streamCounters();

    void onTcpOpened(pseudoTcp* tcp) override;
    void onTcpReadReady(pseudoTcp* tcp) override;
    void onTcpWriteReady(pseudoTcp* tcp) override;
    void onTcpShut(pseudoTcp* tcp, int error) override;
    WriteResult tcpWritePacket(pseudoTcp* tcp, const char* bytes, size_t length) override;
    void onMessage(ZODBase::message* msg) override;

private:
    ~pseudoTcpChannel() override;

    void postEvent(int event, int error, bool timeSensitive);
    void rescheduleClock(bool clear);
    void onChannelWritableState(transportChannel* channel, bool readableChange);
    void onChannelRead(transportChannel* channel, connection* conn, const char* bytes, unsigned int length);
    void onChannelConnectionChanged(transportChannel* channel, const ZODBase::socketAddress& address);
    void onChannelGone(transportChannel* channel);
    bool handlerReady(const char* function);
    // Whether the worker stages what arrives for a reader on another thread.
    bool staging() const;
    // On the worker: moves what the stream received into m_staged.
    void stage();
    // New data for the reader: an event now, or from the worker once it is
    // through the datagrams at hand (MSG_WK_READ).
    void notifyReader();
    // The worker's notice still waiting goes out now, ahead of a close.
    void flushReadNotice();
    // One STREAM_READ event at a time: none while one is on its way.
    void postReadEvent(bool timeSensitive);

    ZODBase::thread* m_signalThread;
    ZODBase::thread* m_worker = nullptr;
    session* m_session;
    transportChannel* m_channel = nullptr;
    pseudoTcp* m_tcp = nullptr;
    pseudoTcp::stats m_lastCounters;
    bool m_readEventPending = false;
    bool m_readNoticePosted = false;  // MSG_WK_READ waits for the worker
    // The reader took bytes straight from the stream (staging was full): the
    // read that finds it empty tells the peer the window that reopened.
    bool m_readFromStream = false;
    bool m_sendPosted = false;  // MSG_WK_SEND waits for the worker
    uint64_t m_clockDue = 0;    // the pending MSG_WK_CLOCK's instant, 0 none
    bool m_readyToConnect = false;
    // A segment was dropped while the channel could not send.
    bool m_sendBlocked = false;
    // What the worker took off the stream for a reader on another thread,
    // [m_stagedAt, m_stagedEnd) of it unread: the peer's window reopens as
    // the data arrives, not once the reader's thread wakes.
    std::unique_ptr<char[]> m_staged;
    size_t m_stagedAt = 0;
    size_t m_stagedEnd = 0;
    std::recursive_mutex m_lock;
};

}  // namespace RIVU2D
