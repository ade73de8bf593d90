// Packets on an established relay connection: reading with the first-wait
// rule, the packets the connection answers itself (login response, ping,
// pong, relay tokens), the health check with ping and pong, and writing
// with its time-out and the main connection's MTU step.
// clang-format off
#include <wolfssl/options.h>
#include <wolfssl/ssl.h>
// clang-format on

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "bases/common/sdk_log.h"
#include "bases/httpc/include/Httpc.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/connection/ConnectMgr.h"
#include "cloudstream/relay/StreamFaultInjector.h"
#include "src/cg/board/clock.h"

namespace {

const int64_t kIoSliceUs = 1000000;
const int kIoPingTimeoutMs = 15000;
const int64_t kIoIdleMs = 20000;
const int64_t kIoRttLimitMs = 20000;
const int kIoMtuStart = 1500;
const int kIoMtuFloor = 1440;
const int kIoMtuStep = 10;
const int kIoMtuCheckDefaultKb = 100;
const int kIoReadReason = 4;   // work-log reason of a failed read
const int kIoWriteReason = 5;  // ... of a failed write
const int kIoNoPongReason = 3;
// The most bytes of TLS records gathered before they go to the socket: two
// full records (16 KiB of data each and their overhead) per write, so that
// the reader can begin on a large packet's first records while the rest are
// still sealed.
const size_t kIoRecordGather = 2 * (16 * 1024 + 256);
// wolfSSL's code for a failed socket write, as a write through its own
// socket layer reports it.
const int kIoSocketWriteError = -308;

enum {
    kIoNoteRtt = 81,
    kIoNoteMtu = 72,
};

int IoMtuCheckBytes() {
    const char* text = std::getenv("CHECK_MTU_PKG_SIZE");
    int kb = text ? std::atoi(text) : kIoMtuCheckDefaultKb;
    if (kb <= 0) kb = kIoMtuCheckDefaultKb;
    return kb * 1024;
}

}  // namespace

int ConnectMgr::MtuSize() const { return config_.MtuSize(); }

// --- reading -----------------------------------------------------------------------------

int ConnectMgr::NonBlockingSSLRead(uint8_t* buffer, int size, int timeoutMs, int firstWaitMs, int wakeFd) {
    const bool quiet = firstWaitMs >= 0;
    if (!m_ssl) {
        ReportReason(kReasonReadError);
        return -1;
    }
    // Bytes the TLS layer already holds come first. A first wait while it
    // holds none looks at the socket before it reads: the layer takes from
    // the socket only what a record needs, so a record it has begun waits
    // on the socket too.
    const bool held = wolfSSL_pending(m_ssl) > 0 || wolfSSL_has_pending(m_ssl);
    if (quiet && firstWaitMs == 0 && !held && !m_bStop) {
        // A look without a wait, as the send loop's rounds take it between
        // frames: an empty socket ends it, without a TLS read that can only
        // fail with "want read".
        struct pollfd look = {m_sock, POLLIN, 0};
        const int ready = ::poll(&look, 1, 0);
        if (ready == 0) return 0;
        if (ready < 0 && errno != EINTR) {
            WorkLog("off", "reason,%d|exp,%d|errno,%d", kIoReadReason, 3, errno);
            ReportReason(kReasonReadError);
            return -1;
        }
    }
    const int64_t startUs = Board::Clock::MonotonicUs();
    const int64_t endUs = startUs + static_cast<int64_t>(timeoutMs) * 1000;
    const int64_t firstEndUs = quiet ? startUs + static_cast<int64_t>(firstWaitMs) * 1000 : endUs;
    int got = 0;
    bool readFirst = !(quiet && firstWaitMs > 0 && !held);
    for (;;) {
        if (m_bStop) return -1;
        int r = -1;
        int err = WOLFSSL_ERROR_WANT_READ;
        if (readFirst) {
            r = wolfSSL_read(m_ssl, buffer + got, size - got);
            if (r > 0) {
                got += r;
                if (got == size) return 1;
                continue;
            }
            err = wolfSSL_get_error(m_ssl, r);
        }
        readFirst = true;
        if (err != WOLFSSL_ERROR_WANT_READ) {
            if (err == WOLFSSL_ERROR_ZERO_RETURN) {
                SDK_LOGLN(7, "SSL_ERROR_ZERO_RETURN");
                WorkLog("off", "reason,%d|exp,%d", kIoReadReason, 4);
            } else if (err == WOLFSSL_ERROR_WANT_WRITE) {
                SDK_LOGLN(7, "SSL_ERROR_WANT_WRITE");
                WorkLog("off", "reason,%d|exp,%d", kIoReadReason, 5);
            } else {
                SDK_LOGLN(7, "other error of SSL_read, err:%d", err);
                WorkLog("off", "reason,%d|exp,%d|val,%d", kIoReadReason, 6, err);
            }
            ReportReason(kReasonReadError);
            return -1;
        }
        const int64_t now = Board::Clock::MonotonicUs();
        if (got == 0 && quiet && now >= firstEndUs) return 0;
        if (now >= endUs) {
            SDK_LOGLN(7, "NonBlockingSSLRead time out");
            WorkLog("off", "reason,%d|exp,%d", kIoReadReason, 1);
            ReportReason(kReasonReadTimeout);
            return -1;
        }
        const int64_t until =
            got == 0 && quiet ? std::min(firstEndUs, endUs) : std::min(endUs, now + kIoSliceUs);
        // Only the idle first wait listens to the wake descriptor: a packet
        // begun is read to its end.
        const int ready = PollSocket(POLLIN, until, got == 0 && quiet ? wakeFd : -1);
        if (ready < 0) {
            WorkLog("off", "reason,%d|exp,%d|errno,%d", kIoReadReason, 3, errno);
            ReportReason(kReasonReadError);
            return -1;
        }
        if (ready == 2) {
            uint64_t count = 0;
            ssize_t drained = ::read(wakeFd, &count, sizeof count);
            (void)drained;  // another reader took it: the wait ends all the same
            return 0;
        }
    }
}

int ConnectMgr::NonBlockingReadRelayServer(RelayMessage* message, int* received, int firstWaitMs,
                                           int wakeFd) {
    RelayMessage local;
    RelayMessage* msg = message ? message : &local;
    int receivedLocal = 0;
    int* got = received ? received : &receivedLocal;
    *got = 0;
    int r = ReadPacket(msg, firstWaitMs, wakeFd);
    if (r <= 0) return r;
    return HandleServerMessage(msg, message != nullptr, got);
}

int ConnectMgr::HandleServerMessage(RelayMessage* msg, bool handOut, int* got) {
    void* self = static_cast<void*>(this);
    *got = 0;
    if (msg->has_msg_cmd && msg->msg_cmd.cmd == 10) ParseRelayTokenInfo(*msg);
    if (msg->type == RELAY_MSG_LOGIN_RESPONSE && msg->has_login_response) {
        const int r = HandleResponse(*msg);
        if (r == 0 && handOut) {
            *got = 1;  // the owner sees the login too, and releases it
        } else {
            ReleaseRelayMessage(msg);
        }
        return r;
    }
    if (msg->type == RELAY_MSG_PING && msg->has_ping) {
        SDK_LOGLN(1, "%p[%s:%d]: ping message received, sockfd(%d)! clientid %s", self, Name(),
                  m_channel, m_sock, m_clientId.c_str());
        ReleaseRelayMessage(msg);
        return HandlePingMsg();
    }
    if (msg->type == RELAY_MSG_PONG && msg->has_pong) {
        const int64_t now = Board::Clock::WallMs();
        int rtt = static_cast<int>(std::min<int64_t>(now - m_lastActivity, INT32_MAX));
        const StreamCallbackParam& host = config_.CallbackParam();
        if (rtt >= 1 && rtt < kIoRttLimitMs && host.pfSetConfigCB) host.pfSetConfigCB(kIoNoteRtt, &rtt);
        SDK_LOGLN(1, "%p[%s:%d]: pong message received, sockfd(%d) clientid %s, relay rtt:%d(ms)",
                  self, Name(), m_channel, m_sock, m_clientId.c_str(), rtt);
        m_lastActivity = now;
        m_bPingOutstanding = 0;
        m_missedPongs = 0;
        ++m_pongCount;
        if (m_connType == kConnMain && msg->pong.has_flags) faults_.SetFlags(msg->pong.flags);
        ReleaseRelayMessage(msg);
        return 0;
    }
    if (handOut) {
        *got = 1;
    } else {
        ReleaseRelayMessage(msg);
    }
    return 0;
}

int ConnectMgr::WriteKeepAlive(bool ping) {
    RelayMessage message = RelayMessage_init_default;
    message.type = ping ? RELAY_MSG_PING : RELAY_MSG_PONG;
    message.has_ping = ping;
    message.has_pong = !ping;
    uint8_t packet[100];
    int length = ping ? 100 : 50;
    return SerializeProtobuf(&message, packet, &length) == 1 &&
           NonBlockingSend(packet, length, kIoPingTimeoutMs);
}

int ConnectMgr::HandlePingMsg() {
    if (!WriteKeepAlive(false)) return BROOK_ERR_PONG_WRITE;
    m_lastActivity = Board::Clock::WallMs();
    m_bPingOutstanding = 0;
    m_missedPongs = 0;
    ++m_pongCount;
    SDK_LOGLN(1, "%p[%s]: pong message sent, SocketID(%d)", static_cast<void*>(this), Name(), m_sock);
    return 0;
}

int ConnectMgr::CheckConnectStatus(RelayMessage* message, int* received) {
    void* self = static_cast<void*>(this);
    if (NonBlockingReadRelayServer(message, received, 0) != 0) {
        SDK_LOGLN(7, "%p[%s:%d]:NonBlockingReadRelayServer failed", self, Name(), m_channel);
        return 0;
    }
    if (!PingPongCheckOk()) {
        SDK_LOGLN(7, "%p[%s:%d]:PingPongCheckOk failed", self, Name(), m_channel);
        return 0;
    }
    return 1;
}

int ConnectMgr::SendPing() {
    if (!WriteKeepAlive(true)) {
        SDK_LOGLN(7, "%p[%s]: cannot send ping package successfully, SocketID(%d)",
                  static_cast<void*>(this), Name(), m_sock);
        return 0;
    }
    m_bPingOutstanding = 1;
    m_lastActivity = Board::Clock::WallMs();
    SDK_LOGLN(1, "%p[%s:%d]: send ping package, SocketID(%d)", static_cast<void*>(this), Name(),
              m_channel, m_sock);
    return 1;
}

int ConnectMgr::PingPongCheckOk() {
    void* self = static_cast<void*>(this);
    if (m_bStop) {
        SDK_LOGLN(2, "tracepoint");
        return 0;
    }
    if (m_bTokenSupported) {
        const int count = config_.GetTokenSwitchCount();
        const int onOff = config_.GetTokenOnOff();
        if (static_cast<uint32_t>(count) != m_tokenSwitchCount || onOff != m_tokenOnOff) {
            SDK_LOGLN(7, "%p[%s]: check token onoff diff %d:%d %d:%d, SocketID(%d)!", self, Name(),
                      count, m_tokenSwitchCount, onOff, m_tokenOnOff, m_sock);
            return 0;
        }
        if (m_connType != kConnMain && config_.GetRelayTokenTime() > m_addrTick) {
            SDK_LOGLN(7, "%p[%s]: check strategy tick failed %lld:%lld, SocketID(%d)!", self, Name(),
                      static_cast<long long>(config_.GetRelayTokenTime()),
                      static_cast<long long>(m_addrTick), m_sock);
            return 0;
        }
        if (m_tokenOnOff && !CheckRelayToken()) {
            SDK_LOGLN(7, "%p[%s]: CheckRelayToken failed, SocketID(%d)!", self, Name(), m_sock);
            return 0;
        }
    }
    if (Board::Clock::WallMs() - m_lastActivity <= kIoIdleMs) return 1;
    if (!m_bPingOutstanding) return SendPing();
    ++m_missedPongs;
    if (m_missedPongs < m_pingPongCheckCount) {
        SDK_LOGLN(7, "%p[%s]: cannot receive pong package in %d times and try again, SocketID(%d)",
                  self, Name(), m_missedPongs, m_sock);
        return SendPing();
    }
    SDK_LOGLN(7, "%p[%s]: cannot receive pong package, SocketID(%d)", self, Name(), m_sock);
    WorkLog("off", "reason,%d", kIoNoPongReason);
    ReportReason(kReasonNoPong);
    return 0;
}

// --- writing -----------------------------------------------------------------------------

namespace {

// The TLS layer's socket write while a send gathers: the record is kept
// (wolfSSL hands each record once, whole); a full gather asks the layer to
// come again once it went out.
int IoGatherRecord(WOLFSSL*, char* record, int size, void* ctx) {
    auto* gathered = static_cast<std::vector<uint8_t>*>(ctx);
    if (size <= 0) return 0;
    if (!gathered->empty() && gathered->size() + static_cast<size_t>(size) > kIoRecordGather) {
        return WOLFSSL_CBIO_ERR_WANT_WRITE;
    }
    // As bytes of the gather's own type: the append is one block copy, not
    // a copy of one character at a time.
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    gathered->insert(gathered->end(), bytes, bytes + size);
    return size;
}

// The TLS layer writes into the gather for the time of one send, and
// straight to the socket again after it.
class IoGatherScope {
   public:
    IoGatherScope(WOLFSSL* ssl, std::vector<uint8_t>* gathered)
        : ssl_(ssl), ctx_(wolfSSL_GetIOWriteCtx(ssl)) {
        wolfSSL_SSLSetIOSend(ssl_, IoGatherRecord);
        wolfSSL_SetIOWriteCtx(ssl_, gathered);
    }
    ~IoGatherScope() {
        wolfSSL_SSLSetIOSend(ssl_, EmbedSend);
        wolfSSL_SetIOWriteCtx(ssl_, ctx_);
    }
    IoGatherScope(const IoGatherScope&) = delete;
    IoGatherScope& operator=(const IoGatherScope&) = delete;

   private:
    WOLFSSL* ssl_;
    void* ctx_;
};

}  // namespace

int ConnectMgr::FlushSendRecords() {
    for (;;) {
        const ssize_t n = ::send(m_sock, m_sendRecords.data(), m_sendRecords.size(), MSG_NOSIGNAL);
        if (n > 0) {
            m_sendRecords.erase(m_sendRecords.begin(), m_sendRecords.begin() + n);
            return 1;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return -1;
    }
}

int ConnectMgr::ReleaseSends(int timeoutMs) {
    m_holdSends = false;
    return m_sendRecords.empty() ? 1 : NonBlockingSend(nullptr, 0, timeoutMs);
}

int ConnectMgr::NonBlockingSend(const void* data, int length, int timeoutMs) {
    void* self = static_cast<void*>(this);
    // With no bytes of its own a send writes what is gathered.
    if (length == 0 && m_sendRecords.empty()) return 1;
    if (m_bStop || !m_ssl || (!data && length > 0) || length < 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const int64_t startUs = Board::Clock::MonotonicUs();
    const int64_t endUs = startUs + static_cast<int64_t>(timeoutMs) * 1000;
    // The records of this send are gathered and go to the socket a few at
    // a time: the bytes on the wire are the same, in fewer writes.
    IoGatherScope gather(m_ssl, &m_sendRecords);
    int sent = 0;
    // The write is tried first: a socket with room takes it without a wait
    // for writability, which is looked for only when the write would block.
    bool waitWritable = false;
    // Records gathered before (a held send's, or a failed one's) go out
    // ahead of this send's, together with its first ones: the gather is
    // written once it is full or this send's bytes are all in it.
    bool gatherFull = false;
    // Every step that does not wait moves the send on, so the clock is read
    // only before a wait.
    while (sent < length || (!m_sendRecords.empty() && !m_holdSends)) {
        if (m_bStop) return 0;
        if (waitWritable) {
            const int64_t now = Board::Clock::MonotonicUs();
            if (now >= endUs) {
                SDK_LOGLN(7, "%p[%s:%d]:non-blocking ssl write data time out! datasize=%d,leftlen=%d",
                          self, Name(), m_channel, length, length - sent);
                WorkLog("off", "reason,%d|exp,%d", kIoWriteReason, 1);
                ReportReason(kReasonWriteTimeout);
                MtuStep();
                return 0;
            }
            int ready = PollSocket(POLLOUT, std::min(endUs, now + kIoSliceUs));
            if (ready < 0) {
                WorkLog("off", "reason,%d|exp,%d|errno,%d", kIoWriteReason, 3, errno);
                ReportReason(kReasonWriteError);
                return 0;
            }
            if (ready == 0) continue;
        }
        if (!m_sendRecords.empty() && (gatherFull || sent == length)) {
            const int flushed = FlushSendRecords();
            if (flushed < 0) {
                SDK_LOGLN(7, "%p[%s:%d]:other error of SSL_write,err:%d", self, Name(), m_channel,
                          kIoSocketWriteError);
                WorkLog("off", "reason,%d|exp,%d|val,%d", kIoWriteReason, 7, kIoSocketWriteError);
                ReportReason(kReasonWriteError);
                return 0;
            }
            // A socket that took nothing is waited for, and the gather
            // tried again.
            waitWritable = flushed == 0;
            gatherFull = waitWritable && gatherFull;
            continue;
        }
        // Every TLS write of the process goes through the HTTP client's lock.
        int r = httpc_ssl_write(m_ssl, bytes + sent, length - sent);
        if (r > 0) {
            sent += r;
            waitWritable = false;
            continue;
        }
        int err = wolfSSL_get_error(m_ssl, r);
        if (err == WOLFSSL_ERROR_WANT_WRITE || err == WOLFSSL_ERROR_WANT_READ) {
            // A full gather goes out first; else the socket is waited for.
            gatherFull = !m_sendRecords.empty();
            waitWritable = !gatherFull;
            continue;
        }
        SDK_LOGLN(7, "%p[%s:%d]:other error of SSL_write,err:%d", self, Name(), m_channel, err);
        WorkLog("off", "reason,%d|exp,%d|val,%d", kIoWriteReason, 7, err);
        ReportReason(kReasonWriteError);
        return 0;
    }
    if (m_connType == kConnMain && !config_.MtuChecked() && length > kIoMtuStart) {
        m_mtuBytes += length;
        const int limit = IoMtuCheckBytes();
        if (m_mtuBytes > limit) {
            config_.SetMtuChecked();
            SDK_LOGLN(2, "send data size more than %d KB, check mtu ok", limit / 1024);
        }
    }
    return 1;
}

void ConnectMgr::MtuStep() {
    if (m_connType != kConnMain || config_.MtuChecked()) return;
    int size = config_.MtuSize();
    if (size <= kIoMtuFloor) return;
    size -= kIoMtuStep;
    config_.SetMtuSize(size);
    const StreamCallbackParam& host = config_.CallbackParam();
    if (host.pfSetConfigCB) host.pfSetConfigCB(kIoNoteMtu, &size);
    WorkLog("mtu_adjust", "size,%d", size);
    SDK_LOGLN(7, "try to adjust mtu size to %d", size);
}
