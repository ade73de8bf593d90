// A reliable, ordered byte stream over the unreliable datagrams of a P2P
// transport channel: sequence and acknowledgement numbers, a scaled sliding
// window, slow start and congestion avoidance, fast retransmit and recovery,
// delayed ACKs, Nagle, timestamp RTT estimates and zero-window probes.
//
// No thread or timer of its own: the owner feeds received datagrams
// (notifyPacket), runs the clock (clockTick) after nextClockDelay, and
// writes what it produces (ipseudoTcpNotify::tcpWritePacket), all under the
// owner's lock. Times are 64-bit library milliseconds with explicit "armed"
// flags (a 32-bit time reads 0 once every 49.7 days); only the wire carries
// 32-bit timestamps. Sequence numbers compare serially (compareSeq).
//
// Two sender logics share the wire format and the receiver; either talks to
// the other. SENDER_CLASSIC is the first one: Reno window growth, a 500 ms
// connect time-out, a 92160-byte send buffer. SENDER_ADAPTIVE (the default)
// is built for lossy home and mobile links:
// - a loss with no queue behind it (the last round's least RTT close to
//   the least RTT seen) is noise on a wireless hop: the window loses an
//   eighth and slow start goes on;
// - after a loss behind a queue the window falls to the path's measured
//   capacity (the highest delivery rate ACKs showed over the last eight
//   samples, times the least RTT), or to half of what was in flight if
//   that is more; a noise loss never takes it below that capacity either;
// - when the recovery from a loss ends, the window is the threshold it set,
//   not what was left in flight: a sender stalled on the peer's window
//   while the hole was filled does not slow-start again;
// - the retransmission timer restarts at each fast or partial-ACK resend,
//   and its margin over the smoothed RTT is at least 100 ms (over the latest
//   RTT for a fast resend, when that is more), so recovery that is still
//   working is not cut short by a time-out;
// - after a time-out the holes left behind go out one per partial ACK
//   instead of each waiting for its own time-out; a time-out whose next
//   ACK echoes a timestamp from before the resend was set off by a delay,
//   not a loss: the window comes back and nothing more is resent;
// - the send buffer holds 184320 bytes, so the peer's whole window (up to
//   122880 bytes) can be in flight with data queued behind it;
// - connect segments are resent after 150 ms, the least time-out (doubling
//   to 500 ms): a lost connect segment or ACK costs a round trip or so more,
//   not half a second. At 150 ms the responder's connect segment is not
//   resent on paths up to 50 ms while the initiator delays its ACK;
// - a connection starts with ten segments in flight (at most 14600 bytes),
//   and a window that went idle for a time-out starts again from no more:
//   a long path is not slow-started from one segment;
// - during a fast recovery, the segments the peer holds beyond the hole
//   are known from the timestamps its duplicate ACKs echo (below): a
//   segment sent well before one that arrived and not arrived itself is
//   lost and goes out again at once, instead of a round trip later when
//   the ACK for the hole before it shows it; a resend lost again is found
//   the same way;
// - a fast resend whose hole the first ACK after it shows filled by the
//   first transmission (its echo is older than the resend) was set off by
//   reordering or by duplicate window updates, not a loss: the recovery
//   ends at once with the window it had, and the segments behind the hole
//   are not resent one per ACK; and once the peer has shown that it echoes
//   arrivals beyond a hole, a repeated ACK that echoes a segment from
//   before the hole (the peer telling its window again after a read) does
//   not count towards a fast resend;
// - on a path of 10 ms or more, new segments go out at most at twice the
//   delivery rate, counted per millisecond (two a millisecond at least): a
//   window opened at once by a filled hole goes out over half a round
//   trip, not in one burst that queues on the path (delaying the next
//   loss's repair) and whose segments all carry the same timestamp, so
//   the echoes above still tell which of them arrived. Segments of one
//   timestamp are told apart by count only: when one of a few such is
//   found lost, all of them go out again.
//
// The receiver answers each segment that arrives beyond a hole with an ACK
// that echoes that segment's timestamp (an in-order ACK echoes the last
// in-order segment's, as before). A sender reads the echo of an ACK that
// moves nothing for nothing but this, so either logic, and a peer without
// it, talks to either.
//
// Results: 0/-1 with the errno-style code in getError; bool for packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

namespace RIVU2D {

// 0 equal; -1 a before b; 1 a after b; 2 exactly half the space apart.
int compareSeq(uint32_t a, uint32_t b);

class pseudoTcp;

class ipseudoTcpNotify {
public:
    enum WriteResult { WRITE_OK = 0, WRITE_TOO_LARGE = 1, WRITE_FAILED = 2 };

    virtual ~ipseudoTcpNotify() = default;
    virtual void onTcpOpened(pseudoTcp* tcp) = 0;
    virtual void onTcpReadReady(pseudoTcp* tcp) = 0;
    virtual void onTcpWriteReady(pseudoTcp* tcp) = 0;
    virtual void onTcpShut(pseudoTcp* tcp, int error) = 0;
    virtual WriteResult tcpWritePacket(pseudoTcp* tcp, const char* bytes, size_t length) = 0;
};

// A fixed-size byte ring; offsets count from the oldest byte held. Bytes
// may be written past the held length (out-of-order data waits there), so
// the head never jumps when the ring empties.
class pseudoTcpRing {
public:
    explicit pseudoTcpRing(size_t capacity);
    size_t capacity() const { return m_capacity; }
    size_t length() const { return m_length; }
    // offset + n must stay within the capacity.
    void writeAt(size_t offset, const char* data, size_t n);
    void readAt(size_t offset, char* out, size_t n) const;
    void append(const char* data, size_t n);
    void grow(size_t n) { m_length += n; }
    void consume(size_t n);
    void reset() { m_head = 0; m_length = 0; }

private:
    std::unique_ptr<char[]> m_bytes;
    size_t m_capacity;
    size_t m_head = 0;
    size_t m_length = 0;
};

class pseudoTcp {
public:
    enum TcpState { TCP_LISTEN = 0, TCP_SYN_SENT = 1, TCP_SYN_RECEIVED = 2, TCP_ESTABLISHED = 3, TCP_CLOSED = 4 };
    enum ShutdownMode { SHUTDOWN_NONE = 0, SHUTDOWN_GRACEFUL = 1, SHUTDOWN_FORCEFUL = 2 };
    enum SendFlags { SEND_NONE = 0, SEND_DELAYED_ACK = 1, SEND_IMMEDIATE_ACK = 2 };
    enum SenderLogic { SENDER_CLASSIC = 0, SENDER_ADAPTIVE = 1 };

    static constexpr uint32_t kHeaderSize = 24;
    static constexpr uint32_t kPacketOverhead = 116;
    static constexpr uint32_t kRcvBufSize = 120 * 1024;
    static constexpr uint32_t kSndBufSize = 90 * 1024;        // classic sender
    static constexpr uint32_t kAdaptiveSndBufSize = 180 * 1024;  // adaptive sender
    static constexpr uint32_t kMaxPacket = 65535;
    static constexpr uint32_t kWritableBelow = kSndBufSize * 3 / 4;
    static constexpr uint8_t kFlagControl = 0x02;
    static constexpr uint8_t kFlagReset = 0x04;
    static constexpr uint8_t kControlConnect = 0;
    static constexpr int kNoNagle = 0x01;
    static constexpr int kNoDelayedAck = 0x10;

    // Counters the benchmark and tests read; never reset.
    struct stats {
        uint64_t segmentsSent = 0;
        uint64_t retransmissions = 0;
        uint64_t windowProbes = 0;
    };

    // Both sequence spaces start at `sequenceStart`.
    pseudoTcp(ipseudoTcpNotify* notify, uint32_t conversation, int noDelayFlags, uint32_t sequenceStart = 0);
    ~pseudoTcp();
    pseudoTcp(const pseudoTcp&) = delete;
    pseudoTcp& operator=(const pseudoTcp&) = delete;

    void setNoDelayMode(int flags);
    // Only before connect (or the peer's connect segment): false after.
    bool setSenderLogic(SenderLogic logic);
    SenderLogic senderLogic() const { return m_logic; }
    // The send buffer's size under the current logic.
    uint32_t sendBufferSize() const;
    int connect();
    int send(const char* data, size_t length);
    // send without sending: the data waits in the buffer until sendQueued
    // (or the next ACK) sends it. A writer on another thread than the one
    // that feeds and clocks the stream leaves the datagrams to that one.
    int queue(const char* data, size_t length);
    void sendQueued() { attemptSend(SEND_NONE); }
    int recv(char* buffer, size_t length);
    void close(bool force);
    bool notifyPacket(const char* bytes, size_t length);
    // False when the owner may stop clocking (and delete) this instance.
    bool nextClockDelay(uint64_t now, long* delay);
    void clockTick(uint64_t now);
    // The owner's path can carry datagrams again after dropping some: the
    // oldest unacknowledged segment goes out now, not at its time-out. No
    // congestion signal; the time-out restarts from now.
    void resendOldest(uint64_t now);
    void setMtuAdvice(uint32_t mtu);
    int getError() const { return m_error; }

    int state() const { return m_state; }
    uint32_t mss() const { return m_mss; }
    uint32_t rto() const { return m_rxRto; }
    uint32_t cwnd() const { return m_cwnd; }
    uint32_t ssthresh() const { return m_ssthresh; }
    // Bytes per second delivered to the peer: the highest rate its ACKs
    // showed over the last samples (adaptive sender).
    uint32_t bandwidthEstimate() const;
    uint32_t sendWindow() const { return m_sndWnd; }
    uint32_t peerWindowScale() const { return m_swndScale; }
    uint32_t queued() const { return static_cast<uint32_t>(m_sbuf.length()); }
    uint32_t unread() const { return static_cast<uint32_t>(m_rbuf.length()); }
    uint32_t sndNxt() const { return m_sndNxt; }
    uint32_t sndUna() const { return m_sndUna; }
    const stats& counters() const { return m_stats; }

private:
    struct segment {
        uint32_t conv, seq, ack;
        uint8_t flags;
        uint16_t wnd;
        uint32_t tsval, tsecr;
        const char* data;
        uint32_t len;
    };
    struct sendRecord {
        bool ctrl;
        uint8_t xmit;
        uint32_t seq;
        uint32_t len;
        uint32_t sentTs = 0;     // the timestamp of its last transmission
        bool delivered = false;  // a duplicate ACK echoed it: the peer holds it beyond a hole
    };
    struct rcvRecord {
        uint32_t seq;
        uint32_t len;
    };
    using sendList = std::list<sendRecord>;

    uint64_t now() const;
    uint32_t queueSend(const char* data, size_t length, bool ctrl);
    void queueConnect();
    ipseudoTcpNotify::WriteResult writeSegment(uint32_t seq, uint8_t flags, uint32_t sbufOffset, uint32_t len);
    void attemptSend(SendFlags sflags);
    bool transmit(sendList::iterator record, uint64_t now);
    bool process(const segment& seg);
    void applyAcknowledgement(const segment& seg, uint64_t now, bool connectSeg, bool* ok);
    // A duplicate ACK echoed `echo`: the segment sent then arrived. During
    // a fast recovery the ones sent well before it that did not are
    // resent. False when a resend failed (the stream is closed).
    bool noteDelivery(uint32_t echo, uint64_t now);
    // New segments may go out now: false while this millisecond's share
    // went out already (adaptive sender on a long path).
    bool paceAllows(uint64_t now) const;
    void notePaced(uint64_t now);
    void storeData(const segment& seg, bool connectSeg, SendFlags* sflags, bool* newData);
    void parseOptions(const char* data, uint32_t len);
    void applyOption(uint8_t kind, const char* value, uint8_t len);
    void selectMss();
    // The window a connection starts with, and after an idle time-out at
    // most: one segment for the classic sender, ten segments of at most
    // 14600 bytes in all for the adaptive one.
    uint32_t initialWindow() const;
    // At establishment: the window is at least the initial one.
    void openWindow();
    void closedown(int error);
    bool adaptive() const { return m_logic == SENDER_ADAPTIVE; }
    void updateRto();
    void sampleBandwidth(uint32_t deliveredBytes, uint64_t now);
    // The slow-start threshold after a loss.
    uint32_t thresholdAfterLoss() const;
    // The bandwidth estimate times the least RTT; 0 when not known.
    uint32_t pathCapacity() const;
    // Bytes of ours waiting in the path's queues, from the least RTT of the
    // last round beside the least RTT seen; UINT32_MAX when not known yet.
    uint32_t queueBacklog() const;
    void setState(TcpState state, int level, const char* function);

    int m_shutdown = SHUTDOWN_NONE;
    int m_state = TCP_LISTEN;
    bool m_readEnable = true;
    bool m_writeEnable = false;
    bool m_useNagling = true;
    uint8_t m_rwndScale = 1;
    uint8_t m_swndScale = 0;
    uint8_t m_dupAcks = 0;
    int m_error = 0;
    int m_noDelayFlags;
    uint32_t m_conv;
    uint32_t m_rcvNxt = 0;
    uint32_t m_rcvWnd = kRcvBufSize;
    uint64_t m_lastRecv;
    uint32_t m_mss;
    uint32_t m_msslevel;
    uint32_t m_mtuAdvice = kMaxPacket;
    bool m_rtoArmed = false;
    uint64_t m_rtoBase = 0;
    uint32_t m_tsRecent = 0;
    // The next segment written echoes this instead of m_tsRecent: the ACK
    // of a segment that arrived beyond a hole.
    bool m_echoArrival = false;
    uint32_t m_arrivalTs = 0;
    uint32_t m_lastTsval = 0;  // the timestamp of the last segment written
    uint32_t m_tsLastAck = 0;
    uint32_t m_rxRttvar = 0;
    uint32_t m_rxSrtt = 0;
    uint32_t m_rxRto = 500;
    uint32_t m_ssthresh = kRcvBufSize;
    uint32_t m_cwnd;
    uint32_t m_recover = 0;
    bool m_ackPending = false;
    uint64_t m_ackPendingSince = 0;
    uint32_t m_ackDelay = 100;
    uint32_t m_sndNxt = 0;
    uint32_t m_sndWnd = 1;
    uint64_t m_lastSend;
    uint32_t m_sndUna = 0;
    SenderLogic m_logic = SENDER_ADAPTIVE;
    uint32_t m_rttMin = 0;          // least RTT sample; 0 = none
    uint32_t m_rttLast = 0;         // the latest RTT sample; 0 = none
    uint32_t m_roundMin = 0;        // least RTT of the current round (one window); 0 = none
    uint32_t m_lastRoundMin = 0;    // of the last full round
    uint32_t m_roundEnd = 0;        // the round ends when this is acknowledged
    static constexpr size_t kBandwidthSamples = 8;
    uint32_t m_bwSamples[kBandwidthSamples] = {};  // bytes per second; 0 = none
    size_t m_bwNext = 0;
    uint32_t m_bweBytes = 0;        // delivered in the current interval
    uint32_t m_bweCredit = 0;       // counted by duplicate ACKs, not yet acknowledged
    uint64_t m_bweSince = 0;
    bool m_bweStarted = false;
    bool m_rtoRecovery = false;     // holes behind a time-out go out on partial ACKs
    // A time-out is undone when the next ACK echoes a timestamp from before
    // its resend: the first transmission got through, only late.
    bool m_undoArmed = false;
    uint32_t m_undoTs = 0;          // our timestamp on the time-out's resend
    uint32_t m_undoCwnd = 0, m_undoSsthresh = 0;
    uint32_t m_rtoResends = 0;      // time-out resends since the undo was armed
    // The peer echoes segments that arrive beyond a hole: a repeated ACK
    // echoing one from before the hole is then no duplicate.
    bool m_peerEchoesArrivals = false;
    // The same for a fast resend: the first ACK that moves on tells.
    bool m_fastUndoArmed = false;
    uint32_t m_fastTs = 0;          // our timestamp on the fast resend
    uint32_t m_fastUndoCwnd = 0, m_fastUndoSsthresh = 0;
    // Duplicate ACKs still to come for the copies a needless time-out sent;
    // they say nothing of a loss.
    uint32_t m_ignoreDupAcks = 0;
    // New segments sent in millisecond m_paceMs; m_paceWait: some were held
    // back for the next one, which the clock sends.
    uint64_t m_paceMs = 0;
    uint32_t m_paceCount = 0;
    bool m_paceWait = false;
    ipseudoTcpNotify* m_notify;
    std::list<rcvRecord> m_rlist;
    pseudoTcpRing m_rbuf;
    sendList m_slist;
    pseudoTcpRing m_sbuf;
    std::unique_ptr<char[]> m_packet;
    stats m_stats;
};

}  // namespace RIVU2D
