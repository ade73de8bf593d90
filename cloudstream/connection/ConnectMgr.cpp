// The connection's life: construction with its TLS context, the connect
// (address, TCP, TLS), the shut-down, and the helpers every step shares
// (step errors, owner callback, work log, seam waits).
#include "cloudstream/connection/ConnectMgr.h"

// clang-format off
#include <wolfssl/options.h>
#include <wolfssl/ssl.h>
// clang-format on

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bases/common/sdk_log.h"
#include "bases/httpc/include/HttpcTls.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/relay/StreamFaultInjector.h"
#include "cloudstream/devicelog/IWorkLogManager.h"
#include "src/cg/board/clock.h"

namespace {

const int64_t kConnectStepUs = 500000;         // every long wait looks at the flags this often
const int64_t kConnectSliceUs = 1000000;       // one descriptor wait at most
const int64_t kConnectTcpTimeoutMs = 15000;
const int64_t kConnectTlsTimeoutMs = 30000;
const int kConnectSocketTimeoutS = 15;
const int kConnectMainSendBuffer = 65536;

}  // namespace

ConnectMgr::ConnectMgr()
    : ConnectMgr(*ConfigData::Instance(), RelayIpMgr::Instance(), BrookStream::GetWorkLogManager(1),
                 StreamFaultInjector::Instance()) {}

ConnectMgr::ConnectMgr(ConfigData& config, RelayIpMgr& cache, BrookStream::IWorkLogManager* workLog,
                       StreamFaultInjector& faults, DataAllocator allocate)
    : config_(config),
      cache_(cache),
      workLog_(workLog),
      faults_(faults),
      allocate_(allocate) {
    SDK_LOGLN(2, "type is %s, clear text is %d", "ssl", m_bClearText);
    SDK_LOGLN(2, "CreateSSLCtx start__");
    // The one client offer of the program: TLS 1.2, the four suites in
    // order, secp256r1 only.
    m_sslCtx = HttpcTlsNewContext();
    SDK_LOGLN(2, "CreateSSLCtx end__");
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

ConnectMgr::~ConnectMgr() {
    ShutdownConnection();
    if (m_savedSession) wolfSSL_SESSION_free(m_savedSession);
    if (m_sslCtx) wolfSSL_CTX_free(m_sslCtx);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void ConnectMgr::RequestStop() {
    m_bStop = true;
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        ssize_t written = ::write(m_wakeFd, &one, sizeof one);
        (void)written;  // a full counter already wakes
    }
    std::lock_guard<std::mutex> lock(waitMutex_);
    waitCv_.notify_all();
}

void ConnectMgr::ClearStop() {
    m_bStop = false;
    if (m_wakeFd >= 0) {
        uint64_t count = 0;
        ssize_t got = ::read(m_wakeFd, &count, sizeof count);
        (void)got;  // nothing pending is fine
    }
}

int ConnectMgr::PollSocket(short events, int64_t deadlineUs, int extraFd) {
    struct pollfd pfd[3] = {{m_sock, events, 0}, {m_wakeFd, POLLIN, 0}, {extraFd, POLLIN, 0}};
    const int r = Board::Clock::Poll(pfd, extraFd >= 0 ? 3 : m_wakeFd >= 0 ? 2 : 1, deadlineUs);
    if (r < 0) return -1;
    if (pfd[0].revents != 0) return 1;
    return extraFd >= 0 && (pfd[2].revents & POLLIN) ? 2 : 0;
}

// --- shared helpers ---------------------------------------------------------------

bool ConnectMgr::WaitUntilUs(int64_t deadlineUs, bool quickCuts) {
    std::unique_lock<std::mutex> lock(waitMutex_);
    Board::Clock::WaitUntil(waitCv_, lock, deadlineUs,
                            [&] { return m_bStop.load() || (quickCuts && m_bQuickConnect.load()); });
    return !m_bStop.load();
}

bool ConnectMgr::StepWait(int64_t totalMs, bool quickCuts, int64_t startUs) {
    const int64_t start = startUs >= 0 ? startUs : Board::Clock::MonotonicUs();
    const int64_t end = start + totalMs * 1000;
    for (;;) {
        if (m_bStop) return false;
        if (quickCuts && m_bQuickConnect) return true;
        const int64_t now = Board::Clock::MonotonicUs();
        if (now >= end) return true;
        // Steps end at fixed offsets from the start, however late a step
        // was looked at.
        const int64_t next = start + ((now - start) / kConnectStepUs + 1) * kConnectStepUs;
        if (!WaitUntilUs(std::min(next, end), quickCuts)) return false;
    }
}

void ConnectMgr::RecordStepError(int step, const char* text) {
    if (step < 0 || step >= kSteps || !text) return;
    if (std::strlen(text) >= kStepTextSize) {
        SDK_LOGLN(8, "error too long!");
        return;
    }
    std::snprintf(m_stepError[step].text, kStepTextSize, "%s", text);
    ++m_stepError[step].count;
}

void ConnectMgr::RecordStepError(int step, const char* name, int value) {
    char text[kStepTextSize * 2];
    std::snprintf(text, sizeof text, "%s_%d", name, value);
    RecordStepError(step, text);
}

void ConnectMgr::Report(int code, void* data) {
    if (m_callback) m_callback(code, data, m_cbUser);
}

void ConnectMgr::ReportReason(int reason) { Report(kCbConnectError, &reason); }

void ConnectMgr::WorkLog(const char* event, const char* format, ...) {
    va_list args;
    va_start(args, format);
    BrookStream::WriteSessionWorkLog(workLog_, event, format, args);
    va_end(args);
}

void ConnectMgr::ClearTokenState() {
    m_tokenExpiry = 0;
    m_tokenDuration = 0;
    m_nextTokenQuery = 0;
    m_bTokenGranted = 0;
    m_bTokenQuery = 0;
    m_bTokenResultLogged = 0;
    int64_t expiry = 0;
    Report(kCbTokenExpiry, &expiry);
}

void ConnectMgr::ReloadAppConfig() {
    config_.GetConfig(kCfgLoginRecord, &m_appConfig);
    config_.GetConfig(kCfgVersion, m_version);
    m_version[sizeof m_version - 1] = '\0';
}

void ConnectMgr::GetStreamSize(uint32_t* height, uint32_t* width) const {
    if (height) *height = m_height;
    if (width) *width = m_width;
}

void ConnectMgr::GetConnectedAddress(char ip[64], int* port) const {
    if (ip) std::snprintf(ip, 64, "%s", m_connectedIp);
    if (port) *port = m_connectedPort;
}

// --- connect --------------------------------------------------------------------------

int ConnectMgr::ConnectRelayServer(int maxTimeMs, bool skipStreamInfo) {
    SDK_LOGLN(2, "%p: enter into non-blocking connect, SocketID(%d)", static_cast<void*>(this),
              m_sock);
    m_bConnected = 0;
    m_bIsProxy = 0;
    m_bQuickConnect = false;
    m_assignCost = m_dnsCost = m_connCost = m_loginCost = 0;
    ++m_connectTries;
    m_startTick = Board::Clock::MonotonicMs();
    m_motionStartSpan = 0;
    m_soundStartSpan = 0;
    if (m_bTokenSupported) ClearTokenState();

    ReloadAppConfig();
    if (!skipStreamInfo && !UpdateStreamInfo(m_connType == kConnSecond ? 1 : 0)) {
        RecordStepError(kStepTcp, "strm_err");
        return -1;
    }
    const int64_t tcpStart = Board::Clock::MonotonicMs();
    if (!SetupTcpConnect(maxTimeMs)) return BROOK_ERR_RELAY_CONNECT;
    m_retryWaitSec = 10;

    const bool hadSaved = m_savedSession != nullptr;
    if (SslConnectToServer() != 0 || m_bStop) {
        CloseLink();
        return BROOK_ERR_TLS;
    }
    if (hadSaved) {
        SDK_LOGLN(2, "ssl session [%p] is %s reused", static_cast<void*>(m_savedSession),
                  m_bSessionReused ? "" : "not");
    }
    if (!m_bSessionReused) {
        if (m_savedSession) wolfSSL_SESSION_free(m_savedSession);
        m_savedSession = wolfSSL_get1_session(m_ssl);
    }

    m_connCost = Board::Clock::MonotonicMs() - tcpStart;
    if (m_bCacheAfterConnect) AddAfterConnect();
    if (m_bTokenSupported) {
        m_tokenSwitchCount = static_cast<uint32_t>(config_.GetTokenSwitchCount());
        m_tokenOnOff = static_cast<uint8_t>(config_.GetTokenOnOff());
    }
    SDK_LOGLN(2, "%p[%s:%d]: connect relay server successfully, token %d, num %d.",
              static_cast<void*>(this), Name(), m_channel, m_tokenOnOff, m_tokenSwitchCount);
    m_bConnected = 1;
    m_bPingOutstanding = 0;
    m_missedPongs = 0;
    m_pongCount = 0;
    m_lastActivity = 0;
    return 0;
}

void ConnectMgr::AddAfterConnect() {
    RelayIpEntry entry{};
    std::snprintf(entry.ip, sizeof entry.ip, "%s", m_connectedIp);
    entry.port = m_connectedPort;
    entry.ttl = m_relayIpTtl;
    cache_.AddIpInfo(entry);
    m_bCacheAfterConnect = 0;
}

int ConnectMgr::BuildConnectToServer(const char* ip, int port) {
    void* self = static_cast<void*>(this);
    SDK_LOGLN(2, "%p[%s]: start to connect relay server:%s:%d, SocketID(%d)", self, Name(),
              ip ? ip : "", port, m_sock);
    const int64_t start = Board::Clock::MonotonicMs();
    if (!ip || port <= 0 || port > 65535) {
        RecordStepError(kStepTcp, "conn_err", EINVAL);
        return BROOK_ERR_TCP_CONNECT;
    }
    struct sockaddr_storage address {};
    socklen_t addressLength = 0;
    auto* v4 = reinterpret_cast<struct sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<struct sockaddr_in6*>(&address);
    // IPv6 only when the text is an IPv6 address; anything else is tried as IPv4.
    if (inet_pton(AF_INET, ip, &v4->sin_addr) != 1 && inet_pton(AF_INET6, ip, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        addressLength = sizeof *v6;
    } else {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        addressLength = sizeof *v4;
    }
    ::signal(SIGPIPE, SIG_IGN);

    auto fail = [this](int code) {
        if (m_sock >= 0) ::close(m_sock);
        m_sock = -1;
        return code;
    };
    m_sock = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_sock < 0) {
        SDK_LOGLN(8, "%p: create socket error, SocketID(%d).", self, m_sock);
        RecordStepError(kStepTcp, "create_err", errno);
        return fail(BROOK_ERR_SOCKET);
    }
    struct timeval tv {kConnectSocketTimeoutS, 0};
    ::setsockopt(m_sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(m_sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(m_sock, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    // Live frames go out as they are written: with Nagle's rule the last
    // short segment of a frame would wait for the relay's delayed ack.
    ::setsockopt(m_sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (m_connType == kConnMain) {
        int buffer = kConnectMainSendBuffer;
        ::setsockopt(m_sock, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    }
    int flags = ::fcntl(m_sock, F_GETFL, 0);
    if (flags < 0 || ::fcntl(m_sock, F_SETFL, flags | O_NONBLOCK) < 0) {
        SDK_LOGLN(8, "%p: cannot change socket to non-blocking mode, SocketID(%d)", self, m_sock);
        RecordStepError(kStepTcp, "nonblk_err", errno);
        return fail(-1);
    }

    for (;;) {
        if (::connect(m_sock, reinterpret_cast<struct sockaddr*>(&address), addressLength) == 0 ||
            errno == EISCONN) {
            break;
        }
        if (errno != EINPROGRESS && errno != EALREADY) {
            SDK_LOGLN(8, "%p: connect error--%s, SocketID(%d)", self, std::strerror(errno), m_sock);
            RecordStepError(kStepTcp, "conn_err", errno);
            return fail(BROOK_ERR_TCP_CONNECT);
        }
        bool retry = false;
        while (!retry) {
            if (m_bStop) {
                SDK_LOGLN(2, "%p[%s]: need to stop now.", self, Name());
                return fail(-1);
            }
            SDK_LOGLN(2, "connect in progress......");
            const int64_t now = Board::Clock::MonotonicMs();
            if (now - start >= kConnectTcpTimeoutMs) {
                SDK_LOGLN(8, "%p[%s]: connect time out..., SocketID(%d)", self, Name(), m_sock);
                RecordStepError(kStepTcp, "conn_timeout");
                return fail(BROOK_ERR_TIMEOUT);
            }
            const int64_t deadlineUs = std::min((start + kConnectTcpTimeoutMs) * 1000,
                                                Board::Clock::MonotonicUs() + kConnectSliceUs);
            int r = PollSocket(POLLOUT, deadlineUs);
            if (r < 0) {
                RecordStepError(kStepTcp, "sel_err", errno);
                return fail(BROOK_ERR_TCP_CONNECT);
            }
            if (r == 0) continue;
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(m_sock, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error == 0) {
                retry = true;  // the connect call confirms it
            } else if (error == EINPROGRESS) {
                SDK_LOGLN(7, "%p: connect EINPROGRESS, SocketID(%d)!  error===%d  errno==%d errselect == %d",
                          self, m_sock, error, errno, r);
                retry = true;
            } else {
                SDK_LOGLN(8, "%p: connect error, SocketID(%d)!  error===%d  errno==%d", self, m_sock,
                          error, errno);
                RecordStepError(kStepTcp, "sel_err", error);
                return fail(BROOK_ERR_TCP_CONNECT);
            }
        }
    }
    std::snprintf(m_connectedIp, sizeof m_connectedIp, "%s", ip);
    m_connectedPort = port;
    return 0;
}

int ConnectMgr::SslConnectToServer() {
    void* self = static_cast<void*>(this);
    m_bSessionReused = false;
    const int64_t deadlineUs = Board::Clock::MonotonicUs() + kConnectTlsTimeoutMs * 1000;
    char domain[260] = {};
    config_.GetConfig(kCfgRelayDomain, domain);
    domain[sizeof domain - 1] = '\0';
    // The ini reader keeps the line end of a value it does not cut.
    for (size_t n = std::strlen(domain); n > 0 && std::isspace(static_cast<unsigned char>(domain[n - 1]));) {
        domain[--n] = '\0';
    }
    // The certificate must name the relay domain (or a host below it): the
    // chain alone would let any holder of a certificate from a trusted root
    // collect the product secret and cloud token of the login. With no
    // domain to check against, no handshake is begun.
    if (!HttpcTlsIsDomainName(domain)) {
        SDK_LOGLN(8, "%p[%s:%d]: relay domain unknown, certificate name cannot be checked, not connecting",
                  self, Name(), m_channel);
        RecordStepError(kStepSsl, "name_err");
        ReportReason(kReasonTls);
        return -1;
    }

    HttpcTlsParams params;
    params.host = m_connectedIp;
    params.domain = domain;
    params.ca_file = m_appConfig.cert_path;
    params.resume = m_savedSession;
    params.deadline_us = deadlineUs;
    params.stop = &m_bStop;
    params.wake_fd = m_wakeFd;
    SDK_LOGLN(2, "%p[%s:%d]:start to build SSL connect to relay server", self, Name(), m_channel);
    HttpcTlsOutcome how;
    int r = m_sslCtx ? HttpcTlsHandshake(m_sslCtx, m_sock, params, &m_ssl, &how) : HTTPC_ERR_TLS;
    if (!m_sslCtx) how.step = HTTPC_TLS_NEW;
    if (how.resume_refused) SDK_LOGLN(7, "unable to set ssl session to previous one.");
    if (r == HTTPC_OK) {
        m_bSessionReused = how.resumed;
        SDK_LOGLN(2, "%p[%s:%d]:SSL connect relay success", self, Name(), m_channel);
        return 0;
    }
    m_ssl = nullptr;
    int reason = kReasonTls;
    switch (how.step) {
        case HTTPC_TLS_CA: {
            const std::string path = HttpcTlsCaPath(m_appConfig.cert_path);
            struct stat st {};
            long long size = ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
            SDK_LOGLN(8, "(%s) wolfssl verify cert failed,err=%d, filesize:%lld",
                      m_appConfig.cert_path, how.error, size);
            RecordStepError(kStepSsl, "ca_err");
            reason = kReasonCaFile;
            break;
        }
        case HTTPC_TLS_CONTEXT:
        case HTTPC_TLS_NEW:
        case HTTPC_TLS_NAME:
            SDK_LOGLN(8, "m_ssl is null.");
            RecordStepError(kStepSsl, "new_err");
            break;
        case HTTPC_TLS_ATTACH:
            SDK_LOGLN(8, "%p[%s:%d]:Attach to Line fail!", self, Name(), m_channel);
            RecordStepError(kStepSsl, "fd_err");
            break;
        case HTTPC_TLS_TIMEOUT:
            SDK_LOGLN(8, "%p[%s:%d]: SSL_connect time out", self, Name(), m_channel);
            RecordStepError(kStepSsl, "conn_timeout");
            break;
        case HTTPC_TLS_WAIT:
            RecordStepError(kStepSsl, "sel_err", how.error);
            break;
        case HTTPC_TLS_PEER_NAME:
            SDK_LOGLN(8, "%p[%s:%d]: relay certificate does not name %s", self, Name(), m_channel,
                      domain);
            RecordStepError(kStepSsl, "name_err");
            break;
        case HTTPC_TLS_STOPPED:
            SDK_LOGLN(2, "%p[%s]: need to stop now.", self, Name());
            break;
        default:
            if (how.ret == 0) {
                SDK_LOGLN(8, "%p[%s:%d]:SSL_connect error", self, Name(), m_channel);
                RecordStepError(kStepSsl, "conn_err");
            } else {
                SDK_LOGLN(8, "%p[%s:%d]:SSL_connect error ret:%d  errno:%d", self, Name(), m_channel,
                          how.ret, how.error);
                RecordStepError(kStepSsl, "conn_err", how.ret);
            }
            break;
    }
    ReportReason(reason);
    return -1;
}

void ConnectMgr::CloseLink() {
    if (m_ssl) {
        HttpcTlsShutdown(m_ssl);
        m_ssl = nullptr;
    }
    m_sendRecords.clear();  // records of the connection's TLS stream
    m_holdSends = false;    // a hold ends with its connection
    if (m_sock >= 0) {
        ::shutdown(m_sock, SHUT_RDWR);
        ::close(m_sock);
        m_sock = -1;
    }
}

void ConnectMgr::ShutdownConnection() {
    ::signal(SIGPIPE, SIG_IGN);
    SDK_LOGLN(2, "%p[%s:%d]: ShutdownConnection SocketID %d", static_cast<void*>(this), Name(),
              m_channel, m_sock);
    CloseLink();
    m_bConnected = 0;
    m_mtuBytes = 0;
    if (m_bTokenSupported) ClearTokenState();
}
