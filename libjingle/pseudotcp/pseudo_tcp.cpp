#include "libjingle/pseudotcp/pseudo_tcp.h"

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <iterator>

#include "libjingle/log/p2p_log.h"
#include "libjingle/log/p2p_random.h"

namespace RIVU2D {

namespace {

// Datagram sizes tried from the largest down after EMSGSIZE; 0 ends it.
const uint32_t kPseudoTcpMtuLevels[] = {65535, 32000, 17914, 8166, 4352, 2002, 1492, 1006, 508, 296, 0};
constexpr uint32_t kPseudoTcpSmallestLevel = 9;
constexpr uint32_t kPseudoTcpMinRto = 150;
constexpr uint32_t kPseudoTcpMaxRto = 20000;
constexpr uint32_t kPseudoTcpConnectRtoLimit = 500;
constexpr uint32_t kPseudoTcpDefaultRto = 500;
// Adaptive sender: first connect time-out, least margin of the time-out
// over the smoothed RTT, shortest interval of one bandwidth sample.
constexpr uint32_t kPseudoTcpAdaptiveConnectRto = kPseudoTcpMinRto;
constexpr uint32_t kPseudoTcpAdaptiveRtoMargin = 100;
constexpr uint32_t kPseudoTcpBandwidthInterval = 50;
// A segment counts as lost once one sent this much later arrived (at
// least 2 ms: timestamps are whole milliseconds), or an eighth of the
// least RTT if that is more: the path may reorder a little.
constexpr uint32_t kPseudoTcpReorderMs = 2;
// The adaptive sender's first window: ten segments up to this many bytes.
constexpr uint32_t kPseudoTcpInitialWindowBytes = 14600;
// Pacing: paths with a least RTT below this send as the ACKs allow (a
// millisecond is no small part of their round trip); others send at most
// this many times the delivery rate in new segments per millisecond, and
// at least kPseudoTcpPaceFloor.
constexpr uint32_t kPseudoTcpPaceMinRtt = 10;
constexpr uint32_t kPseudoTcpPaceGain = 2;
constexpr uint32_t kPseudoTcpPaceFloor = 2;
// Segments of one timestamp, one of them found lost, all go out again up
// to this many; a larger burst is left to the ACKs.
constexpr uint32_t kPseudoTcpSameStampResend = 4;
// Segments queued on the path below which a loss counts as noise.
constexpr uint32_t kPseudoTcpRandomLossBacklog = 3;
constexpr long kPseudoTcpIdleClock = 4000;
constexpr long kPseudoTcpClosedClock = 60000;
constexpr uint32_t kPseudoTcpProbeGiveUp = 15000;
constexpr uint8_t kPseudoTcpOptEnd = 0;
constexpr uint8_t kPseudoTcpOptNoop = 1;
constexpr uint8_t kPseudoTcpOptMss = 2;
constexpr uint8_t kPseudoTcpOptWndScale = 3;

void PseudoTcpPut32(char* at, uint32_t v) {
    at[0] = static_cast<char>(v >> 24);
    at[1] = static_cast<char>(v >> 16);
    at[2] = static_cast<char>(v >> 8);
    at[3] = static_cast<char>(v);
}

uint32_t PseudoTcpGet32(const char* at) {
    const auto* b = reinterpret_cast<const unsigned char*>(at);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

int64_t PseudoTcpSigned(uint64_t later, uint64_t earlier) {
    return static_cast<int64_t>(later - earlier);
}

}  // namespace

int compareSeq(uint32_t a, uint32_t b) {
    if (a == b) return 0;
    const uint32_t distance = b - a;
    if (distance < 0x80000000u) return -1;
    if (distance == 0x80000000u) return 2;
    return 1;
}

pseudoTcpRing::pseudoTcpRing(size_t capacity) : m_bytes(new char[capacity]), m_capacity(capacity) {}

void pseudoTcpRing::writeAt(size_t offset, const char* data, size_t n) {
    size_t at = (m_head + offset) % m_capacity;
    const size_t first = std::min(n, m_capacity - at);
    std::memcpy(&m_bytes[at], data, first);
    if (n > first) std::memcpy(&m_bytes[0], data + first, n - first);
}

void pseudoTcpRing::readAt(size_t offset, char* out, size_t n) const {
    size_t at = (m_head + offset) % m_capacity;
    const size_t first = std::min(n, m_capacity - at);
    std::memcpy(out, &m_bytes[at], first);
    if (n > first) std::memcpy(out + first, &m_bytes[0], n - first);
}

void pseudoTcpRing::append(const char* data, size_t n) {
    writeAt(m_length, data, n);
    m_length += n;
}

void pseudoTcpRing::consume(size_t n) {
    n = std::min(n, m_length);
    m_head = (m_head + n) % m_capacity;
    m_length -= n;
}

pseudoTcp::pseudoTcp(ipseudoTcpNotify* notify, uint32_t conversation, int noDelayFlags, uint32_t sequenceStart)
    : m_noDelayFlags(noDelayFlags),
      m_conv(conversation),
      m_notify(notify),
      m_rbuf(kRcvBufSize),
      m_sbuf(kAdaptiveSndBufSize),
      m_packet(new char[kHeaderSize + kMaxPacket]) {
    const uint64_t t = now();
    m_lastRecv = t;
    m_lastSend = t;
    m_msslevel = kPseudoTcpSmallestLevel;
    m_mss = kPseudoTcpMtuLevels[m_msslevel] - kPacketOverhead;
    m_cwnd = 2 * m_mss;
    m_rxRto = kPseudoTcpAdaptiveConnectRto;
    m_sndNxt = m_sndUna = m_rcvNxt = m_tsLastAck = sequenceStart;
    m_recover = sequenceStart;
    setNoDelayMode(noDelayFlags);
    P2P_LOG(ZODBase::kP2PLogInfo, "construct pseudoTcp(%p)#####", static_cast<void*>(this));
}

pseudoTcp::~pseudoTcp() {
    P2P_LOG(ZODBase::kP2PLogInfo, "destroy pseudoTcp(%p)#####", static_cast<void*>(this));
}

uint64_t pseudoTcp::now() const { return P2PMonotonicMs(); }

void pseudoTcp::setNoDelayMode(int flags) {
    m_noDelayFlags = flags;
    m_useNagling = (flags & kNoNagle) == 0;
    m_ackDelay = (flags & kNoDelayedAck) ? 0 : 100;
    P2P_LOG(ZODBase::kP2PLogInfo, "use delay mode: mUseNagling(%d),mAckDelay %u", m_useNagling ? 1 : 0,
            m_ackDelay);
}

bool pseudoTcp::setSenderLogic(SenderLogic logic) {
    if (m_state != TCP_LISTEN) return false;
    m_logic = logic;
    m_rxRto = adaptive() ? kPseudoTcpAdaptiveConnectRto : kPseudoTcpDefaultRto;
    return true;
}

uint32_t pseudoTcp::sendBufferSize() const { return adaptive() ? kAdaptiveSndBufSize : kSndBufSize; }

void pseudoTcp::setState(TcpState state, int level, const char* function) {
    m_state = state;
    // The short connect time-out is no guess for data on an unmeasured path.
    if (state == TCP_ESTABLISHED && adaptive() && m_rxSrtt == 0) m_rxRto = std::max(m_rxRto, kPseudoTcpDefaultRto);
    static const char* const names[] = {"TCP_LISTEN", "TCP_SYN_SENT", "TCP_SYN_RECEIVED", "TCP_ESTABLISHED",
                                        "TCP_CLOSED"};
    if (ZODBase::p2pLogEnabled(level)) ZODBase::p2pLogWrite(level, function, "state: %s", names[state]);
}

int pseudoTcp::connect() {
    if (m_state != TCP_LISTEN) {
        m_error = EINVAL;
        return -1;
    }
    setState(TCP_SYN_SENT, ZODBase::kP2PLogInfo, "connect");
    queueConnect();
    attemptSend(SEND_NONE);
    return 0;
}

int pseudoTcp::send(const char* data, size_t length) {
    const int taken = queue(data, length);
    if (taken > 0) attemptSend(SEND_NONE);
    return taken;
}

int pseudoTcp::queue(const char* data, size_t length) {
    if (m_state != TCP_ESTABLISHED) {
        m_error = ENOTCONN;
        return -1;
    }
    if (m_sbuf.length() >= sendBufferSize()) {
        m_writeEnable = true;
        m_error = EWOULDBLOCK;
        return -1;
    }
    const uint32_t taken = queueSend(data, length, false);
    // A short write fills the buffer: the writer hears when there is room
    // again, as it would after a refused one.
    if (taken < length) m_writeEnable = true;
    return static_cast<int>(taken);
}

int pseudoTcp::recv(char* buffer, size_t length) {
    if (m_state != TCP_ESTABLISHED) {
        m_error = ENOTCONN;
        return -1;
    }
    if (m_rbuf.length() == 0) {
        // Tells the peer our window once after each readable notification.
        if (!m_readEnable) writeSegment(m_sndNxt, 0, 0, 0);
        m_readEnable = true;
        m_error = EWOULDBLOCK;
        return -1;
    }
    const uint32_t n = static_cast<uint32_t>(std::min(length, m_rbuf.length()));
    m_rbuf.readAt(0, buffer, n);
    // The ACK goes out before the window grows, as peers expect: it still
    // shows the closed window and the sender waits for its probe.
    if (n > 0 && m_rcvWnd == 0) attemptSend(SEND_IMMEDIATE_ACK);
    m_rcvWnd += n;
    m_rbuf.consume(n);
    return static_cast<int>(n);
}

void pseudoTcp::close(bool force) {
    P2P_LOG(ZODBase::kP2PLogDebug, "pseudo tcp close(%s)", force ? "true" : "false");
    m_shutdown = force ? SHUTDOWN_FORCEFUL : SHUTDOWN_GRACEFUL;
}

bool pseudoTcp::notifyPacket(const char* bytes, size_t length) {
    if (length > kMaxPacket) {
        P2P_LOG(ZODBase::kP2PLogWarn, "packet too large");
        return false;
    }
    if (bytes == nullptr || length < kHeaderSize) return false;
    segment seg;
    seg.conv = PseudoTcpGet32(bytes);
    seg.seq = PseudoTcpGet32(bytes + 4);
    seg.ack = PseudoTcpGet32(bytes + 8);
    seg.flags = static_cast<uint8_t>(bytes[13]);
    seg.wnd = static_cast<uint16_t>((static_cast<unsigned char>(bytes[14]) << 8) | static_cast<unsigned char>(bytes[15]));
    seg.tsval = PseudoTcpGet32(bytes + 16);
    seg.tsecr = PseudoTcpGet32(bytes + 20);
    seg.data = bytes + kHeaderSize;
    seg.len = static_cast<uint32_t>(length - kHeaderSize);
    return process(seg);
}

bool pseudoTcp::nextClockDelay(uint64_t t, long* delay) {
    if (m_shutdown == SHUTDOWN_FORCEFUL) return false;
    if (m_shutdown == SHUTDOWN_GRACEFUL &&
        (m_state != TCP_ESTABLISHED || (m_sbuf.length() == 0 && !m_ackPending))) {
        return false;
    }
    if (m_state == TCP_CLOSED) {
        *delay = kPseudoTcpClosedClock;
        return true;
    }
    int64_t d = kPseudoTcpIdleClock;
    if (m_ackPending) d = std::min<int64_t>(d, PseudoTcpSigned(m_ackPendingSince + m_ackDelay, t));
    if (m_rtoArmed) d = std::min<int64_t>(d, PseudoTcpSigned(m_rtoBase + m_rxRto, t));
    if (m_sndWnd == 0) d = std::min<int64_t>(d, PseudoTcpSigned(m_lastSend + m_rxRto, t));
    if (m_paceWait) d = std::min<int64_t>(d, std::max<int64_t>(PseudoTcpSigned(m_paceMs + 1, t), 0));
    *delay = static_cast<long>(d);
    return true;
}

void pseudoTcp::clockTick(uint64_t t) {
    if (m_state == TCP_CLOSED) return;
    if (m_rtoArmed && PseudoTcpSigned(m_rtoBase + m_rxRto, t) <= 0 && !m_slist.empty()) {
        // The window to restore if the time-out proves needless: the one
        // before the first time-out of this stretch.
        if (adaptive() && m_state == TCP_ESTABLISHED && !m_rtoRecovery) {
            m_undoArmed = true;
            m_undoTs = static_cast<uint32_t>(t);
            m_undoCwnd = m_cwnd;
            m_undoSsthresh = m_ssthresh;
            m_rtoResends = 0;
        }
        ++m_rtoResends;
        if (!transmit(m_slist.begin(), t)) {
            closedown(ECONNABORTED);
            return;
        }
        // A resent connect segment says nothing of the path's capacity; with
        // the short connect time-out it may not even be lost.
        if (!adaptive() || m_state == TCP_ESTABLISHED) {
            m_ssthresh = thresholdAfterLoss();
            m_cwnd = m_mss;
        }
        if (adaptive() && m_state == TCP_ESTABLISHED) {
            m_dupAcks = 0;
            m_rtoRecovery = true;
            m_recover = m_sndNxt;
        }
        const uint32_t limit = m_state < TCP_ESTABLISHED ? kPseudoTcpConnectRtoLimit : kPseudoTcpMaxRto;
        m_rxRto = std::min(2 * m_rxRto, limit);
        m_rtoBase = t;
    }
    if (m_sndWnd == 0 && PseudoTcpSigned(m_lastSend + m_rxRto, t) <= 0) {
        if (PseudoTcpSigned(t, m_lastRecv) >= kPseudoTcpProbeGiveUp) {
            closedown(ECONNABORTED);
            return;
        }
        ++m_stats.windowProbes;
        writeSegment(m_sndNxt - 1, 0, 0, 0);
        m_lastSend = t;
        m_rxRto = std::min(2 * m_rxRto, kPseudoTcpMaxRto);
    }
    if (m_ackPending && PseudoTcpSigned(m_ackPendingSince + m_ackDelay, t) <= 0) {
        writeSegment(m_sndNxt, 0, 0, 0);
    }
    if (m_paceWait && m_state == TCP_ESTABLISHED) attemptSend(SEND_NONE);
}

void pseudoTcp::resendOldest(uint64_t t) {
    if (m_state == TCP_CLOSED || m_slist.empty() || m_slist.front().xmit == 0) return;
    if (!transmit(m_slist.begin(), t)) {
        closedown(ECONNABORTED);
        return;
    }
    m_rtoArmed = true;
    m_rtoBase = t;
}

void pseudoTcp::setMtuAdvice(uint32_t mtu) {
    // Below the smallest level the MSS would underflow.
    m_mtuAdvice = std::max(mtu, kPseudoTcpMtuLevels[kPseudoTcpSmallestLevel]);
    if (m_state == TCP_ESTABLISHED) selectMss();
}

uint32_t pseudoTcp::queueSend(const char* data, size_t length, bool ctrl) {
    const uint32_t room = sendBufferSize() - static_cast<uint32_t>(m_sbuf.length());
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(length, room));
    if (n == 0) return 0;
    if (!m_slist.empty() && m_slist.back().ctrl == ctrl && m_slist.back().xmit == 0) {
        m_slist.back().len += n;
    } else {
        m_slist.push_back(sendRecord{ctrl, 0, m_sndUna + static_cast<uint32_t>(m_sbuf.length()), n, 0, false});
    }
    m_sbuf.append(data, n);
    return n;
}

void pseudoTcp::queueConnect() {
    const char connectSegment[] = {static_cast<char>(kControlConnect), static_cast<char>(kPseudoTcpOptWndScale), 1,
                                   static_cast<char>(m_rwndScale)};
    m_sndWnd = sizeof(connectSegment);
    queueSend(connectSegment, sizeof(connectSegment), true);
}

ipseudoTcpNotify::WriteResult pseudoTcp::writeSegment(uint32_t seq, uint8_t flags, uint32_t sbufOffset,
                                                       uint32_t len) {
    const uint64_t t = now();
    char* p = m_packet.get();
    PseudoTcpPut32(p, m_conv);
    PseudoTcpPut32(p + 4, seq);
    PseudoTcpPut32(p + 8, m_rcvNxt);
    p[12] = 0;
    p[13] = static_cast<char>(flags);
    const uint32_t wnd = m_rcvWnd >> m_rwndScale;
    p[14] = static_cast<char>(wnd >> 8);
    p[15] = static_cast<char>(wnd);
    m_lastTsval = static_cast<uint32_t>(t);
    PseudoTcpPut32(p + 16, m_lastTsval);
    PseudoTcpPut32(p + 20, m_echoArrival ? m_arrivalTs : m_tsRecent);
    m_echoArrival = false;
    if (len > 0) m_sbuf.readAt(sbufOffset, p + kHeaderSize, len);
    m_tsLastAck = m_rcvNxt;
    const ipseudoTcpNotify::WriteResult result = m_notify->tcpWritePacket(this, p, kHeaderSize + len);
    if (result != ipseudoTcpNotify::WRITE_OK) return result;
    ++m_stats.segmentsSent;
    m_ackPending = false;
    if (len > 0) m_lastSend = t;
    return ipseudoTcpNotify::WRITE_OK;
}

void pseudoTcp::attemptSend(SendFlags sflags) {
    const uint64_t t = now();
    // After an idle time-out the window starts again, at most from where a
    // connection starts.
    if (PseudoTcpSigned(t, m_lastSend) > static_cast<int64_t>(m_rxRto)) {
        m_cwnd = adaptive() ? std::min(m_cwnd, initialWindow()) : m_mss;
    }
    m_paceWait = false;
    for (;;) {
        uint32_t cwnd = m_cwnd;
        if (m_dupAcks == 1 || m_dupAcks == 2) cwnd += m_dupAcks * m_mss;
        const uint32_t window = std::min(m_sndWnd, cwnd);
        const uint32_t inFlight = m_sndNxt - m_sndUna;
        const uint32_t usable = inFlight < window ? window - inFlight : 0;
        const uint32_t queued = static_cast<uint32_t>(m_sbuf.length());
        uint32_t available = std::min(queued > inFlight ? queued - inFlight : 0, m_mss);
        if (available > usable) available = (usable * 4 < window) ? 0 : usable;
        if (available > 0 && !paceAllows(t)) {
            available = 0;
            m_paceWait = true;
        }
        if (available == 0) {
            if (sflags == SEND_NONE) return;
            if (sflags == SEND_IMMEDIATE_ACK || m_ackPending) {
                writeSegment(m_sndNxt, 0, 0, 0);
            } else {
                m_ackPending = true;
                m_ackPendingSince = t;
            }
            return;
        }
        if (m_useNagling && compareSeq(m_sndNxt, m_sndUna) > 0 && available < m_mss) return;
        auto it = std::find_if(m_slist.begin(), m_slist.end(), [](const sendRecord& r) { return r.xmit == 0; });
        if (it == m_slist.end()) return;
        if (it->len > available) {
            sendRecord rest{it->ctrl, 0, it->seq + available, it->len - available, 0, false};
            it->len = available;
            m_slist.insert(std::next(it), rest);
        }
        if (!transmit(it, t)) {
            P2P_LOG(ZODBase::kP2PLogDebug, "transmit failed");
            closedown(ECONNABORTED);
            return;
        }
        notePaced(t);
        sflags = SEND_NONE;
    }
}

bool pseudoTcp::paceAllows(uint64_t t) const {
    if (!adaptive() || m_state != TCP_ESTABLISHED || m_rttMin < kPseudoTcpPaceMinRtt || t != m_paceMs) return true;
    const uint64_t perMs = uint64_t{bandwidthEstimate()} * kPseudoTcpPaceGain / 1000;
    if (perMs == 0) return true;  // nothing measured yet
    const uint64_t share = std::max<uint64_t>(kPseudoTcpPaceFloor, (perMs + m_mss - 1) / m_mss);
    return m_paceCount < share;
}

void pseudoTcp::notePaced(uint64_t t) {
    if (t != m_paceMs) {
        m_paceMs = t;
        m_paceCount = 0;
    }
    ++m_paceCount;
}

bool pseudoTcp::transmit(sendList::iterator record, uint64_t t) {
    const uint32_t limit = m_state == TCP_ESTABLISHED ? 15 : 30;
    if (record->xmit >= limit) {
        P2P_LOG(ZODBase::kP2PLogDebug, "too many retransmits");
        return false;
    }
    const uint32_t offset = record->seq - m_sndUna;
    uint32_t size = std::min(m_mss, record->len);
    const uint32_t held = static_cast<uint32_t>(m_sbuf.length());
    // A record the buffer does not hold is refused (the caller closes the
    // stream), so the send loop cannot pick it again.
    if (offset >= sendBufferSize() || offset >= held) {
        P2P_LOG(ZODBase::kP2PLogError, "segment err1:seq=%u mSndUna=%u", record->seq, m_sndUna);
        return false;
    }
    if (size > held - offset) {
        P2P_LOG(ZODBase::kP2PLogError, "segment err2:seq=%u mSndUna=%u nTransmit=%u", record->seq, m_sndUna,
                record->xmit);
        return false;
    }
    for (;;) {
        const auto result = writeSegment(record->seq, record->ctrl ? kFlagControl : 0, offset, size);
        if (result == ipseudoTcpNotify::WRITE_OK) break;
        if (result == ipseudoTcpNotify::WRITE_FAILED) {
            P2P_LOG(ZODBase::kP2PLogDebug, "packet failed");
            return false;
        }
        for (;;) {
            if (kPseudoTcpMtuLevels[m_msslevel + 1] == 0) {
                P2P_LOG(ZODBase::kP2PLogDebug, "MTU too small");
                return false;
            }
            ++m_msslevel;
            m_mss = kPseudoTcpMtuLevels[m_msslevel] - kPacketOverhead;
            m_cwnd = 2 * m_mss;
            if (m_mss < size) break;
        }
        size = m_mss;
    }
    if (size < record->len) {
        P2P_LOG(ZODBase::kP2PLogDebug, "mss reduced to %u ", m_mss);
        sendRecord rest{record->ctrl, record->xmit, record->seq + size, record->len - size, record->sentTs, false};
        record->len = size;
        m_slist.insert(std::next(record), rest);
    }
    if (record->xmit == 0) m_sndNxt += record->len;
    else ++m_stats.retransmissions;
    ++record->xmit;
    record->sentTs = m_lastTsval;
    record->delivered = false;
    if (!m_rtoArmed) {
        m_rtoArmed = true;
        m_rtoBase = t;
    }
    return true;
}

bool pseudoTcp::process(const segment& seg) {
    if (seg.conv != m_conv) {
        P2P_LOG(ZODBase::kP2PLogError, "wrong conversation");
        return false;
    }
    const uint64_t t = now();
    m_lastRecv = t;
    if (m_state == TCP_CLOSED) {
        P2P_LOG(ZODBase::kP2PLogError, "closed");
        return false;
    }
    if (seg.flags & kFlagReset) {
        closedown(ECONNRESET);
        return false;
    }
    bool connectSeg = false;
    if (seg.flags & kFlagControl) {
        if (seg.len == 0) {
            P2P_LOG(ZODBase::kP2PLogError, "missing control code");
            return false;
        }
        if (static_cast<uint8_t>(seg.data[0]) != kControlConnect) {
            P2P_LOG(ZODBase::kP2PLogWarn, "Unknown control code:%c", seg.data[0]);
            return false;
        }
        connectSeg = true;
        parseOptions(seg.data + 1, seg.len - 1);
        if (m_state == TCP_LISTEN) {
            setState(TCP_SYN_RECEIVED, ZODBase::kP2PLogError, "process");
            queueConnect();
        } else if (m_state == TCP_SYN_SENT) {
            setState(TCP_ESTABLISHED, ZODBase::kP2PLogError, "process");
            selectMss();
            openWindow();
            m_notify->onTcpOpened(this);
        }
    }
    if (compareSeq(seg.seq, m_tsLastAck) <= 0 && compareSeq(m_tsLastAck, seg.seq + seg.len) < 0) {
        m_tsRecent = seg.tsval;
    }
    bool ok = true;
    applyAcknowledgement(seg, t, connectSeg, &ok);
    if (!ok) return false;

    SendFlags sflags = SEND_NONE;
    if (seg.seq != m_rcvNxt) {
        sflags = SEND_IMMEDIATE_ACK;
        // Data beyond a hole: the ACK tells the sender which segment came.
        if (seg.len > 0 && compareSeq(seg.seq, m_rcvNxt) > 0) {
            m_echoArrival = true;
            m_arrivalTs = seg.tsval;
        }
    } else if (seg.len != 0) {
        sflags = m_ackDelay == 0 ? SEND_IMMEDIATE_ACK : SEND_DELAYED_ACK;
    }
    bool newData = false;
    storeData(seg, connectSeg, &sflags, &newData);
    attemptSend(sflags);
    if (newData && m_readEnable) {
        m_readEnable = false;
        m_notify->onTcpReadReady(this);
    }
    return true;
}

void pseudoTcp::applyAcknowledgement(const segment& seg, uint64_t t, bool connectSeg, bool* ok) {
    const uint32_t peerWnd = m_swndScale >= 32 ? 0 : static_cast<uint32_t>(seg.wnd) << m_swndScale;
    if (compareSeq(seg.ack, m_sndUna) > 0 && compareSeq(seg.ack, m_sndNxt) <= 0) {
        const int32_t sample = static_cast<int32_t>(static_cast<uint32_t>(t) - seg.tsecr);
        if (seg.tsecr != 0 && sample >= 0) {
            const uint32_t rtt = static_cast<uint32_t>(sample);
            if (m_rxSrtt == 0) {
                m_rxSrtt = rtt;
                m_rxRttvar = rtt / 2;
            } else {
                const uint32_t diff = rtt > m_rxSrtt ? rtt - m_rxSrtt : m_rxSrtt - rtt;
                m_rxRttvar = (3 * m_rxRttvar + diff) / 4;
                m_rxSrtt = (7 * m_rxSrtt + rtt) / 8;
            }
            const uint32_t positive = std::max<uint32_t>(rtt, 1);
            m_rttLast = positive;
            m_rttMin = m_rttMin == 0 ? positive : std::min(m_rttMin, positive);
            m_roundMin = m_roundMin == 0 ? positive : std::min(m_roundMin, positive);
            updateRto();
        }
        m_sndWnd = peerWnd;
        const uint32_t acked = seg.ack - m_sndUna;
        m_sndUna = seg.ack;
        if (compareSeq(m_sndUna, m_roundEnd) >= 0) {
            if (m_roundMin != 0) m_lastRoundMin = m_roundMin;
            m_roundMin = 0;
            m_roundEnd = m_sndNxt;
        }
        m_rtoArmed = m_sndUna != m_sndNxt;
        m_rtoBase = m_rtoArmed ? t : 0;
        m_sbuf.consume(acked);
        // Bytes a duplicate ACK already counted are not counted twice.
        const uint32_t credited = std::min(acked, m_bweCredit);
        m_bweCredit -= credited;
        sampleBandwidth(acked - credited, t);
        if (m_sndUna == m_sndNxt && m_sbuf.length() == 0) m_bweStarted = false;
        for (uint32_t left = acked; left > 0 && !m_slist.empty();) {
            sendRecord& front = m_slist.front();
            if (front.len <= left) {
                left -= front.len;
                m_slist.pop_front();
            } else {
                front.seq += left;
                front.len -= left;
                left = 0;
            }
        }
        if (m_undoArmed) {
            m_undoArmed = false;
            // The peer's ACK echoes the first transmission, not the resend.
            if (seg.tsecr != 0 && static_cast<int32_t>(seg.tsecr - m_undoTs) < 0) {
                m_rtoRecovery = false;
                // Duplicates counted meanwhile start no fast recovery now.
                m_dupAcks = 0;
                m_cwnd = std::max(m_cwnd, m_undoCwnd);
                m_ssthresh = std::max(m_ssthresh, m_undoSsthresh);
                // Each copy it resent comes back as a duplicate ACK.
                m_ignoreDupAcks = m_rtoResends;
            }
        }
        if (m_fastUndoArmed) {
            m_fastUndoArmed = false;
            // The hole was filled by its first transmission, late: no loss.
            if (seg.tsecr != 0 && static_cast<int32_t>(seg.tsecr - m_fastTs) < 0) {
                m_dupAcks = 0;
                m_recover = m_sndUna;
                m_cwnd = std::max(m_cwnd, m_fastUndoCwnd);
                m_ssthresh = std::max(m_ssthresh, m_fastUndoSsthresh);
            }
        }
        if (m_rtoRecovery) {
            // Everything below the recovery point was sent before the
            // time-out: the next hole is lost too.
            if (compareSeq(m_sndUna, m_recover) < 0 && !m_slist.empty() && m_slist.front().xmit > 0) {
                if (!transmit(m_slist.begin(), t)) {
                    closedown(ECONNABORTED);
                    *ok = false;
                    return;
                }
            } else if (compareSeq(m_sndUna, m_recover) >= 0) {
                m_rtoRecovery = false;
            }
        }
        // A time-out's recovery resends its holes itself (above).
        if (m_dupAcks >= 3 && !m_rtoRecovery) {
            if (compareSeq(m_sndUna, m_recover) < 0) {
                // The next hole, unless an echo showed it lost already and
                // its resend has had less than a round trip to arrive.
                const bool resentLately =
                    adaptive() && !m_slist.empty() && m_slist.front().xmit > 1 &&
                    static_cast<int32_t>(static_cast<uint32_t>(t) - m_slist.front().sentTs) <
                        static_cast<int32_t>(std::max<uint32_t>(m_rxSrtt, 1));
                if (m_slist.empty() || (!resentLately && !transmit(m_slist.begin(), t))) {
                    closedown(ECONNABORTED);
                    *ok = false;
                    return;
                }
                m_cwnd = acked > m_cwnd ? m_mss : m_cwnd + m_mss - acked;
            } else {
                m_dupAcks = 0;
                // Little may be in flight when the hole is filled: the peer's
                // window held the sender back meanwhile. The adaptive sender
                // goes on at the threshold the loss set.
                m_cwnd = adaptive() ? m_ssthresh : std::min(m_ssthresh, m_sndNxt - m_sndUna + m_mss);
            }
        } else {
            m_dupAcks = 0;
            if (m_cwnd < m_ssthresh) m_cwnd += m_mss;
            else m_cwnd += std::max<uint32_t>(1, m_mss * m_mss / m_cwnd);
        }
        if (m_state == TCP_SYN_RECEIVED && !connectSeg) {
            setState(TCP_ESTABLISHED, ZODBase::kP2PLogInfo, "process");
            selectMss();
            openWindow();
            m_notify->onTcpOpened(this);
        }
        if (m_writeEnable && m_sbuf.length() < sendBufferSize() / 4 * 3) {
            m_writeEnable = false;
            m_notify->onTcpWriteReady(this);
        }
    } else if (seg.ack == m_sndUna) {
        m_sndWnd = peerWnd;
        if (seg.len == 0) {
            // Against the first transmission of the segment the ACKs stand at:
            // an arrival echo is never older, a window update's echo is.
            const bool frontFirst = !m_slist.empty() && m_slist.front().xmit == 1;
            const int32_t echoAge =
                frontFirst ? static_cast<int32_t>(seg.tsecr - m_slist.front().sentTs) : 0;
            if (adaptive() && frontFirst && echoAge > 0) m_peerEchoesArrivals = true;
            if (m_sndUna == m_sndNxt) {
                m_dupAcks = 0;
            } else if (m_ignoreDupAcks > 0) {
                --m_ignoreDupAcks;
            } else if (adaptive() && m_peerEchoesArrivals && m_dupAcks < 3 && frontFirst && echoAge < 0) {
                // A repeated ACK that echoes what came before the hole: the
                // peer telling its window again, not a segment beyond it.
            } else {
                if (m_dupAcks < 255) ++m_dupAcks;
                // The segment that raised it reached the peer.
                m_bweCredit += m_mss;
                sampleBandwidth(m_mss, t);
                if (m_dupAcks == 3 && !(m_rtoRecovery && compareSeq(m_sndUna, m_recover) < 0)) {
                    const uint32_t cwndBefore = m_cwnd, ssthreshBefore = m_ssthresh;
                    if (m_slist.empty() || !transmit(m_slist.begin(), t)) {
                        closedown(ECONNABORTED);
                        *ok = false;
                        return;
                    }
                    if (adaptive()) {
                        m_fastUndoArmed = true;
                        m_fastTs = m_lastTsval;
                        m_fastUndoCwnd = cwndBefore;
                        m_fastUndoSsthresh = ssthreshBefore;
                    }
                    m_recover = m_sndNxt;
                    if (adaptive() && queueBacklog() < kPseudoTcpRandomLossBacklog * m_mss) {
                        // No queue behind the loss: noise on the path, not
                        // congestion. A mild cut, and slow start goes on.
                        const uint32_t kept =
                            std::max({m_cwnd / 8 * 7, 2 * m_mss, std::min(m_cwnd, pathCapacity())});
                        if (m_cwnd >= m_ssthresh) m_ssthresh = kept;
                        m_cwnd = kept + 3 * m_mss;
                    } else {
                        m_ssthresh = thresholdAfterLoss();
                        m_cwnd = m_ssthresh + 3 * m_mss;
                    }
                    // The resent segment gets a whole time-out of its own,
                    // from the latest round trip: a queue that grew faster
                    // than the smoothed RTT follows holds it back as long.
                    if (adaptive()) {
                        m_rtoArmed = true;
                        m_rtoBase = t;
                        m_rxRto = std::max(m_rxRto, std::min(m_rttLast + kPseudoTcpAdaptiveRtoMargin, kPseudoTcpMaxRto));
                    }
                } else if (m_dupAcks > 3) {
                    m_cwnd += m_mss;
                }
                if (adaptive() && !noteDelivery(seg.tsecr, t)) {
                    *ok = false;
                    return;
                }
            }
        }
    }
}

bool pseudoTcp::noteDelivery(uint32_t echo, uint64_t t) {
    if (m_slist.size() < 2) return true;
    // The front is the hole the ACKs stand at: an echo never marks it (a
    // peer without arrival echoes echoes the segment before the hole).
    auto after = std::next(m_slist.begin());
    auto match = std::find_if(after, m_slist.end(), [echo](const sendRecord& r) {
        return r.xmit > 0 && !r.delivered && r.sentTs == echo;
    });
    if (match == m_slist.end()) return true;
    match->delivered = true;
    // Only a fast recovery resends: before it, a hole may still be
    // reordering; after a time-out, the holes go out one per partial ACK.
    if (m_dupAcks < 3 || m_rtoRecovery || compareSeq(m_sndUna, m_recover) >= 0) return true;
    const uint32_t allowance = std::max(kPseudoTcpReorderMs, m_rttMin / 8);
    // Segments sent in one millisecond (neighbours in the list) are told
    // apart by count only: the one an echo marked may be the lost one, so
    // a lost one's fellows go out with it when they are few.
    for (auto run = after; run != m_slist.end() && run->xmit > 0;) {
        const uint32_t ts = run->sentTs;
        auto end = run;
        uint32_t members = 0;
        bool lost = false;
        for (; end != m_slist.end() && end->xmit > 0 && end->sentTs == ts; ++end) {
            ++members;
            lost = lost || !end->delivered;
        }
        const bool old = static_cast<int32_t>(echo - ts) > static_cast<int32_t>(allowance);
        for (auto it = run; old && lost && it != end; ++it) {
            if (it->delivered && members > kPseudoTcpSameStampResend) continue;
            if (!transmit(it, t)) {
                closedown(ECONNABORTED);
                return false;
            }
        }
        run = end;
    }
    return true;
}

void pseudoTcp::updateRto() {
    const uint64_t margin = std::max<uint64_t>(adaptive() ? kPseudoTcpAdaptiveRtoMargin : 1, uint64_t{4} * m_rxRttvar);
    const uint64_t rto = uint64_t{m_rxSrtt} + margin;
    m_rxRto = static_cast<uint32_t>(std::max<uint64_t>(kPseudoTcpMinRto, std::min<uint64_t>(rto, kPseudoTcpMaxRto)));
}

void pseudoTcp::sampleBandwidth(uint32_t deliveredBytes, uint64_t t) {
    if (!adaptive()) return;
    if (!m_bweStarted) {
        // Idle time before the first ACK of a burst is no measure of the path.
        m_bweStarted = true;
        m_bweSince = t;
        m_bweBytes = 0;
        return;
    }
    m_bweBytes += deliveredBytes;
    const uint64_t interval = t - m_bweSince;
    if (interval < std::max<uint64_t>(m_rxSrtt, kPseudoTcpBandwidthInterval)) return;
    // The highest recent sample: intervals where the sender sat on a full
    // peer window or an empty buffer say how much it sent, not what the
    // path carries.
    const uint64_t sample = uint64_t{m_bweBytes} * 1000 / interval;
    m_bwSamples[m_bwNext] = static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(sample, 1), UINT32_MAX));
    m_bwNext = (m_bwNext + 1) % kBandwidthSamples;
    m_bweBytes = 0;
    m_bweSince = t;
}

uint32_t pseudoTcp::queueBacklog() const {
    uint32_t recent = m_lastRoundMin != 0 ? m_lastRoundMin : m_roundMin != 0 ? m_roundMin : m_rxSrtt;
    if (recent == 0 || m_rttMin == 0) return UINT32_MAX;
    recent = std::max(recent, m_rttMin);
    return static_cast<uint32_t>(uint64_t{m_cwnd} * (recent - m_rttMin) / recent);
}

uint32_t pseudoTcp::bandwidthEstimate() const {
    return *std::max_element(std::begin(m_bwSamples), std::end(m_bwSamples));
}

uint32_t pseudoTcp::pathCapacity() const {
    if (!adaptive() || m_rttMin == 0) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{bandwidthEstimate()} * m_rttMin / 1000, kRcvBufSize * 4));
}

uint32_t pseudoTcp::thresholdAfterLoss() const {
    const uint32_t halved = std::max((m_sndNxt - m_sndUna) / 2, 2 * m_mss);
    // The window the path carries at its least delay is what it can take
    // once the queue drained. Never below the halved window: the estimate
    // lags in slow start.
    return std::max(pathCapacity(), halved);
}

void pseudoTcp::storeData(const segment& seg, bool connectSeg, SendFlags* sflags, bool* newData) {
    uint32_t seq = seg.seq;
    const char* data = seg.data;
    uint32_t len = seg.len;
    if (compareSeq(seq, m_rcvNxt) < 0) {
        const uint32_t behind = m_rcvNxt - seq;
        if (behind >= len) {
            len = 0;
        } else {
            data += behind;
            len -= behind;
        }
        seq = m_rcvNxt;
    }
    const uint32_t space = kRcvBufSize - static_cast<uint32_t>(m_rbuf.length());
    if (len > 0 && compareSeq(seq + len, m_rcvNxt + space) > 0) {
        const uint32_t excess = (seq + len) - (m_rcvNxt + space);
        len = excess >= len ? 0 : len - excess;
    }
    if (connectSeg || m_shutdown != SHUTDOWN_NONE) {
        if (seq == m_rcvNxt) m_rcvNxt += len;
        return;
    }
    if (len == 0) return;
    const uint32_t offset = seq - m_rcvNxt;
    m_rbuf.writeAt(m_rbuf.length() + offset, data, len);
    if (seq == m_rcvNxt) {
        m_rbuf.grow(len);
        m_rcvNxt += len;
        m_rcvWnd -= len;
        *newData = true;
        while (!m_rlist.empty() && compareSeq(m_rlist.front().seq, m_rcvNxt) <= 0) {
            const rcvRecord r = m_rlist.front();
            m_rlist.pop_front();
            if (compareSeq(r.seq + r.len, m_rcvNxt) > 0) {
                const uint32_t adjust = r.seq + r.len - m_rcvNxt;
                m_rbuf.grow(adjust);
                m_rcvNxt += adjust;
                m_rcvWnd -= adjust;
                *sflags = SEND_IMMEDIATE_ACK;
            }
        }
    } else {
        auto it = std::find_if(m_rlist.begin(), m_rlist.end(),
                               [seq](const rcvRecord& r) { return compareSeq(r.seq, seq) >= 0; });
        m_rlist.insert(it, rcvRecord{seq, len});
    }
}

void pseudoTcp::parseOptions(const char* data, uint32_t len) {
    bool sawScale = false;
    uint32_t i = 0;
    while (i < len) {
        const uint8_t kind = static_cast<uint8_t>(data[i++]);
        if (kind == kPseudoTcpOptEnd) break;
        if (kind == kPseudoTcpOptNoop) continue;
        if (i >= len || static_cast<uint8_t>(data[i]) > len - i - 1) {
            P2P_LOG(ZODBase::kP2PLogError, "Invalid option length received.");
            return;
        }
        const uint8_t optLen = static_cast<uint8_t>(data[i++]);
        applyOption(kind, data + i, optLen);
        if (kind == kPseudoTcpOptWndScale) sawScale = true;
        i += optLen;
    }
    if (!sawScale) {
        P2P_LOG(ZODBase::kP2PLogWarn, "peer doesn't support window scaling");
        m_swndScale = 0;
    }
}

void pseudoTcp::applyOption(uint8_t kind, const char* value, uint8_t len) {
    if (kind == kPseudoTcpOptMss) {
        P2P_LOG(ZODBase::kP2PLogWarn, "peer specified MSS option which is not supported.");
    } else if (kind == kPseudoTcpOptWndScale) {
        if (len != 1) {
            P2P_LOG(ZODBase::kP2PLogWarn, "Invalid window scale option received.");
            return;
        }
        m_swndScale = static_cast<uint8_t>(value[0]);
    }
}

void pseudoTcp::selectMss() {
    uint32_t level = 0;
    while (kPseudoTcpMtuLevels[level + 1] != 0 && kPseudoTcpMtuLevels[level] > m_mtuAdvice) ++level;
    m_msslevel = level;
    m_mss = m_mtuAdvice - kPacketOverhead;
    m_ssthresh = std::max(m_ssthresh, 2 * m_mss);
    m_cwnd = std::max(m_cwnd, m_mss);
}

uint32_t pseudoTcp::initialWindow() const {
    if (!adaptive()) return m_mss;
    // Ten segments, at most 14600 bytes, and one whatever its size.
    return std::max(m_mss, std::min(10 * m_mss, kPseudoTcpInitialWindowBytes));
}

void pseudoTcp::openWindow() { m_cwnd = std::max(m_cwnd, initialWindow()); }

void pseudoTcp::closedown(int error) {
    m_sbuf.reset();
    m_slist.clear();
    m_error = error;
    setState(TCP_CLOSED, ZODBase::kP2PLogInfo, "closedown");
    m_notify->onTcpShut(this, error);
}

}  // namespace RIVU2D
