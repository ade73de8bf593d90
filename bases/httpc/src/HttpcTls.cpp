#include "bases/httpc/include/HttpcTls.h"

// clang-format off
#include <wolfssl/options.h>
#include <wolfssl/ssl.h>
#include <wolfssl/error-ssl.h>
#include <wolfssl/wolfcrypt/error-crypt.h>
#include <wolfssl/wolfcrypt/ecc.h>
#include <wolfssl/wolfcrypt/asn.h>
// clang-format on

#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "bases/httpc/src/HttpcInternal.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"

namespace {

const char kHttpcTlsCipherList[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384";
const char kHttpcTlsDefaultCaFile[] = "/opt/pelux/ca-bundle-add.crt";
// With a stop flag, the handshake looks at it at least this often.
constexpr int64_t kHttpcTlsStopCheckUs = 1000000;
// A read of HttpcTlsClient waits for input in one piece, up to its deadline.
constexpr int64_t kHttpcTlsWholeWaitUs = INT64_MAX / 4;

std::mutex g_httpcTlsWriteMutex;
std::mutex g_httpcTlsCaMutex;
std::string g_httpcTlsDefaultCa = kHttpcTlsDefaultCaFile;
std::once_flag g_httpcTlsWolfInit;

bool HttpcTlsIsVerifyError(int err) {
    switch (err) {
        case DOMAIN_NAME_MISMATCH:
        case IPADDR_MISMATCH:
        case ASN_NO_SIGNER_E:
        case ASN_AFTER_DATE_E:
        case ASN_BEFORE_DATE_E:
        case ASN_SIG_CONFIRM_E:
        case ASN_SELF_SIGNED_E:
        case VERIFY_CERT_ERROR:
        case ASN_PARSE_E:
            return true;
        default:
            return false;
    }
}

// wolfSSL keeps an ECC speed-up table per thread (megabytes: a table of
// points for each of the last points it multiplied) that only the thread
// itself can free. Only handshakes use it, and they are rare,
// while threads such as the relay's send threads live as long as the
// process: the table goes at the end of the handshake step that built it.
struct HttpcTlsEccCacheRelease {
    HttpcTlsEccCacheRelease() = default;
    HttpcTlsEccCacheRelease(const HttpcTlsEccCacheRelease&) = delete;
    HttpcTlsEccCacheRelease& operator=(const HttpcTlsEccCacheRelease&) = delete;
    ~HttpcTlsEccCacheRelease() {
#ifdef FP_ECC
        wc_ecc_fp_free();
#endif
    }
};

bool HttpcTlsSameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool HttpcTlsEndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           HttpcTlsSameText(text.substr(text.size() - tail.size()), tail);
}

// Letters, digits and inner hyphens, 1 to 63 of them.
bool HttpcTlsIsLabel(const std::string& label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
        return false;
    }
    for (char c : label) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain && c != '-') return false;
    }
    return true;
}

// A DNS name of at least minLabels labels, no empty one, no trailing dot.
bool HttpcTlsIsName(const std::string& name, size_t minLabels) {
    if (name.empty() || name.size() > 253) return false;
    size_t labels = 0;
    size_t start = 0;
    for (;;) {
        const size_t dot = name.find('.', start);
        const size_t length = dot == std::string::npos ? std::string::npos : dot - start;
        const std::string label = name.substr(start, length);
        if (!HttpcTlsIsLabel(label)) return false;
        ++labels;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return labels >= minLabels;
}

// Whether one DNS name of a certificate (length-counted: a name with a NUL
// inside is another name than its C text) lies in the domain.
bool HttpcTlsRawNameInDomain(const unsigned char* data, int length, const char* domain) {
    if (!data || length <= 0) return false;
    const std::string name(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    if (name.find('\0') != std::string::npos) return false;
    return HttpcTlsNameInDomain(name.c_str(), domain);
}

// Whether a DNS name of the certificate's subject alternative names lies in
// the domain (the subject's common name is not a name of the peer).
bool HttpcTlsCertInDomain(WOLFSSL_X509* cert, const char* domain) {
    if (!cert) return false;
    auto* names = static_cast<WOLFSSL_GENERAL_NAMES*>(
        wolfSSL_X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (!names) return false;
    bool found = false;
    const int count = wolfSSL_sk_GENERAL_NAME_num(names);
    for (int i = 0; i < count && !found; ++i) {
        WOLFSSL_GENERAL_NAME* entry = wolfSSL_sk_GENERAL_NAME_value(names, i);
        if (!entry || entry->type != ASN_DNS_TYPE || !entry->d.dNSName) continue;
        found = HttpcTlsRawNameInDomain(wolfSSL_ASN1_STRING_get0_data(entry->d.dNSName),
                                        wolfSSL_ASN1_STRING_length(entry->d.dNSName), domain);
    }
    wolfSSL_GENERAL_NAMES_free(names);
    return found;
}

// Whether any DNS name of the peer's certificate lies in the domain (after
// the handshake, also for a resumed session).
bool HttpcTlsPeerInDomain(WOLFSSL* ssl, const char* domain) {
    WOLFSSL_X509* cert = wolfSSL_get_peer_certificate(ssl);
    const bool found = HttpcTlsCertInDomain(cert, domain);
    if (cert) wolfSSL_X509_free(cert);
    return found;
}

// The domain a handshake's peer must lie in, and whether its certificate
// was refused for its names.
struct HttpcTlsDomainCheck {
    const char* domain = nullptr;
    bool refused = false;
};

// Verify callback of a handshake with a domain: the peer's own certificate
// (depth 0), once its chain holds, must name the domain. Refusing it here
// ends the handshake before the client's Finished, so no session comes up
// with a peer of another name.
int HttpcTlsVerifyDomain(int preverify, WOLFSSL_X509_STORE_CTX* store) {
    if (!preverify || !store) return 0;
    if (wolfSSL_X509_STORE_CTX_get_error_depth(store) != 0) return 1;
    auto* check = static_cast<HttpcTlsDomainCheck*>(store->userCtx);
    if (!check || !check->domain) return 0;
    if (HttpcTlsCertInDomain(wolfSSL_X509_STORE_CTX_get_current_cert(store), check->domain)) return 1;
    check->refused = true;
    return 0;
}

// The HTTP client's words for a failed set-up.
void HttpcTlsLogFailure(const char* host, const char* caFile, const HttpcTlsOutcome& how) {
    switch (how.step) {
        case HTTPC_TLS_CA:
            HTTPC_ERROR("(%s) wolfssl verify cert failed.", HttpcTlsCaPath(caFile).c_str());
            break;
        case HTTPC_TLS_NEW:
            HTTPC_ERROR("m_ssl is null.");
            break;
        case HTTPC_TLS_ATTACH:
            HTTPC_ERROR("Attach to Line fail!");
            break;
        case HTTPC_TLS_NAME:
            HTTPC_ERROR("(%s) wolfssl verify cert failed.", host);
            break;
        case HTTPC_TLS_HANDSHAKE:
            if (how.verify_failed) HTTPC_ERROR("(%s) wolfssl verify cert failed.", host);
            if (how.ret == 0) {
                HTTPC_ERROR("SSL_connect error");
            } else {
                HTTPC_ERROR("SSL_connect error ret:%d\terrno:%d", how.ret, how.error);
            }
            break;
        case HTTPC_TLS_TIMEOUT:
            HTTPC_ERROR("SSL_connect time out");
            break;
        case HTTPC_TLS_WAIT:
            HTTPC_ERROR("SSL_connect select error");
            break;
        default:
            break;
    }
}

}  // namespace

WOLFSSL_CTX* HttpcTlsNewContext() {
    std::call_once(g_httpcTlsWolfInit, [] { wolfSSL_Init(); });
    WOLFSSL_CTX* ctx = wolfSSL_CTX_new(wolfTLSv1_2_client_method());
    if (!ctx) {
        HTTPC_ERROR("SSL_CTX_new failed");
        return nullptr;
    }
    // Extra entropy for the TLS generator, from the kernel (never from the
    // C library's rand(), which is predictable and process-wide).
    unsigned char seed[64];
    ssize_t got = getrandom(seed, sizeof(seed), GRND_NONBLOCK);
    if (got > 0) wolfSSL_RAND_seed(seed, static_cast<int>(got));
    const char* failed = nullptr;
    if (wolfSSL_CTX_set_cipher_list(ctx, kHttpcTlsCipherList) != WOLFSSL_SUCCESS) {
        failed = "set cipher list failed";
    } else if (wolfSSL_CTX_UseSupportedCurve(ctx, WOLFSSL_ECC_SECP256R1) != WOLFSSL_SUCCESS) {
        failed = "set supported curve failed";
    }
    if (failed) {
        HTTPC_ERROR("%s", failed);
        wolfSSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

bool HttpcTlsIsDomainName(const char* text) { return text && HttpcTlsIsName(text, 2); }

bool HttpcTlsNameInDomain(const char* certName, const char* domain) {
    if (!certName || !HttpcTlsIsDomainName(domain)) return false;
    const std::string name = certName;
    const std::string zone = domain;
    if (name.compare(0, 2, "*.") == 0) {
        // A wildcard stands for one whole leftmost label, over at least two
        // labels: "*.example.com" covers "relay.example.com" itself,
        // "*.relay.example.com" the hosts right below it; never "*.com".
        const std::string rest = name.substr(2);
        if (!HttpcTlsIsName(rest, 2)) return false;
        const size_t dot = zone.find('.');
        return HttpcTlsSameText(rest, zone.substr(dot + 1)) || HttpcTlsSameText(rest, zone) ||
               HttpcTlsEndsWith(rest, "." + zone);
    }
    if (!HttpcTlsIsName(name, 2)) return false;
    return HttpcTlsSameText(name, zone) || HttpcTlsEndsWith(name, "." + zone);
}

std::string HttpcTlsCaPath(const char* caFile) {
    std::string device;
    if (caFile && *caFile) {
        device = caFile;
    } else {
        std::lock_guard<std::mutex> lock(g_httpcTlsCaMutex);
        device = g_httpcTlsDefaultCa;
    }
    return Board::Path(device);
}

bool HttpcTlsCaTextLoads(const char* pem, size_t length) {
    if (!pem || length == 0) return false;
    std::call_once(g_httpcTlsWolfInit, [] { wolfSSL_Init(); });
    WOLFSSL_CTX* ctx = wolfSSL_CTX_new(wolfTLSv1_2_client_method());
    if (!ctx) return false;
    const int ret = wolfSSL_CTX_load_verify_buffer(ctx, reinterpret_cast<const unsigned char*>(pem),
                                                   static_cast<long>(length), WOLFSSL_FILETYPE_PEM);
    wolfSSL_CTX_free(ctx);
    return ret == WOLFSSL_SUCCESS;
}

int HttpcTlsHandshake(WOLFSSL_CTX* ctx, int sock, const HttpcTlsParams& params, WOLFSSL** sslOut,
                      HttpcTlsOutcome* outcome) {
    HttpcTlsOutcome local;
    HttpcTlsOutcome* how = outcome ? outcome : &local;
    *how = HttpcTlsOutcome();
    if (!ctx || sock < 0 || !params.host || !sslOut) return HTTPC_ERR_FAIL;
    auto fail = [how](int step, WOLFSSL* ssl) {
        if (ssl) wolfSSL_free(ssl);
        how->step = step;
        return HTTPC_ERR_TLS;
    };
    // The peer is always verified: against the given CA file, else the
    // process default, and its certificate must name the host.
    std::string ca = HttpcTlsCaPath(params.ca_file);
    wolfSSL_CTX_set_verify(ctx, WOLFSSL_VERIFY_PEER, nullptr);
    if (wolfSSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr) != WOLFSSL_SUCCESS) {
        return fail(HTTPC_TLS_CA, nullptr);
    }
    WOLFSSL* ssl = wolfSSL_new(ctx);
    if (!ssl) return fail(HTTPC_TLS_NEW, nullptr);
    if (wolfSSL_set_fd(ssl, sock) != WOLFSSL_SUCCESS) return fail(HTTPC_TLS_ATTACH, ssl);
    const char* host = params.host;
    if (!HttpcIsLiteralAddress(host)) {
        // Server name indication carries names only, never addresses; set on
        // the connection, so a context reused for another host keeps none.
        wolfSSL_UseSNI(ssl, WOLFSSL_SNI_HOST_NAME, host,
                       static_cast<unsigned short>(std::strlen(host)));
    }
    const bool byHost = params.check_name && !params.domain;
    if (byHost && wolfSSL_check_domain_name(ssl, host) != WOLFSSL_SUCCESS) {
        return fail(HTTPC_TLS_NAME, ssl);
    }
    HttpcTlsDomainCheck domainCheck;
    if (params.check_name && params.domain) {
        domainCheck.domain = params.domain;
        wolfSSL_set_verify(ssl, WOLFSSL_VERIFY_PEER, HttpcTlsVerifyDomain);
        wolfSSL_SetCertCbCtx(ssl, &domainCheck);
    }
    if (params.resume && wolfSSL_set_session(ssl, params.resume) != WOLFSSL_SUCCESS) {
        how->resume_refused = true;
    }
    for (;;) {
        if (params.stop && params.stop->load()) return fail(HTTPC_TLS_STOPPED, ssl);
        int r;
        {
            // Between steps, while the peer is waited for, no table is held.
            const HttpcTlsEccCacheRelease table;
            r = wolfSSL_connect(ssl);
        }
        if (r == WOLFSSL_SUCCESS) break;
        int err = wolfSSL_get_error(ssl, r);
        if (r == 0 || (err != WOLFSSL_ERROR_WANT_READ && err != WOLFSSL_ERROR_WANT_WRITE)) {
            how->ret = r;
            how->error = err;
            how->verify_failed = HttpcTlsIsVerifyError(err) || wolfSSL_get_verify_result(ssl) != 0;
            if (domainCheck.refused) {
                how->verify_failed = true;
                return fail(HTTPC_TLS_PEER_NAME, ssl);
            }
            return fail(HTTPC_TLS_HANDSHAKE, ssl);
        }
        int64_t until = params.deadline_us;
        if (params.stop) {
            until = std::min(until, Board::Clock::MonotonicUs() + kHttpcTlsStopCheckUs);
        }
        const short events = err == WOLFSSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        int w;
        if (params.wake_fd >= 0) {
            struct pollfd pfd[2] = {{sock, events, 0}, {params.wake_fd, POLLIN, 0}};
            w = Board::Clock::Poll(pfd, 2, until) < 0 ? -1 : (pfd[0].revents != 0 ? 1 : 0);
        } else {
            w = HttpcWaitFd(sock, events, until);
        }
        if (w < 0) {
            how->error = errno;
            return fail(HTTPC_TLS_WAIT, ssl);
        }
        if (w == 0 && Board::Clock::MonotonicUs() >= params.deadline_us) {
            return fail(HTTPC_TLS_TIMEOUT, ssl);
        }
    }
    how->resumed = params.resume && wolfSSL_session_reused(ssl) == 1;
    // A resumed session brings no certificate to the callback: the peer's
    // names are checked once more here.
    if (params.check_name && params.domain && !HttpcTlsPeerInDomain(ssl, params.domain)) {
        how->verify_failed = true;
        wolfSSL_shutdown(ssl);
        return fail(HTTPC_TLS_PEER_NAME, ssl);
    }
    *sslOut = ssl;
    return HTTPC_OK;
}

void HttpcTlsShutdown(WOLFSSL* ssl) {
    if (!ssl) return;
    wolfSSL_shutdown(ssl);
    wolfSSL_free(ssl);
}

// --- the HTTP client's TLS functions ------------------------------------------

void httpc_set_default_ca_file(const char* path) {
    std::lock_guard<std::mutex> lock(g_httpcTlsCaMutex);
    g_httpcTlsDefaultCa = (path && *path) ? path : kHttpcTlsDefaultCaFile;
}

const char* httpc_get_default_ca_file(char* out, size_t out_size) {
    std::lock_guard<std::mutex> lock(g_httpcTlsCaMutex);
    HttpcCopy(out, out_size, g_httpcTlsDefaultCa.data(), g_httpcTlsDefaultCa.size());
    return out;
}

int http_ssl_connect_server(const char* host, const char* ca_file, WOLFSSL** ssl_out,
                            WOLFSSL_CTX* ctx, WOLFSSL_SESSION* previous, int sock) {
    if (!host || !ssl_out || !ctx || sock < 0) return HTTPC_ERR_FAIL;
    HTTPC_TRACE("start to build SSL connect to relay server hostname:%s", host);
    HttpcTlsParams params;
    params.host = host;
    params.ca_file = ca_file;
    params.resume = previous;
    params.deadline_us = Board::Clock::MonotonicUs() + kHttpcBudgetUs;
    HttpcTlsOutcome how;
    int r = HttpcTlsHandshake(ctx, sock, params, ssl_out, &how);
    if (how.resume_refused) HTTPC_ERROR("unable to set ssl session to previous one.");
    if (r == HTTPC_OK) return HTTPC_OK;
    HttpcTlsLogFailure(host, ca_file, how);
    return HTTPC_ERR_FAIL;
}

int httpc_ssl_write(WOLFSSL* ssl, const void* data, int length) {
    std::lock_guard<std::mutex> lock(g_httpcTlsWriteMutex);
    return wolfSSL_write(ssl, data, length);
}

// The lock is a plain process-wide mutex that outlives every writer; there
// is nothing to destroy, and a write after this call stays safe.
void httpc_ssl_write_lock_destroy() {}

// --- one client connection -----------------------------------------------------

HttpcTlsClient::HttpcTlsClient() : ctx_(HttpcTlsNewContext()) {}

HttpcTlsClient::~HttpcTlsClient() {
    Close();
    if (saved_) wolfSSL_SESSION_free(saved_);
    if (ctx_) wolfSSL_CTX_free(ctx_);
}

void HttpcTlsClient::SetCaFile(const char* caFile) { caFile_ = caFile ? caFile : ""; }

int HttpcTlsClient::Connect(const char* host, unsigned port, int64_t deadlineUs) {
    Close();
    outcome_ = HttpcTlsOutcome();
    if (!host) return HTTPC_ERR_FAIL;
    ::signal(SIGPIPE, SIG_IGN);
    int64_t left = std::max<int64_t>(0, deadlineUs - Board::Clock::MonotonicUs());
    int sock = -1;
    bool isV6 = false;
    int r = HttpcConnectHost(host, port, left, &sock, &isV6);
    if (r != HTTPC_OK) return r;
    return Attach(sock, host, deadlineUs);
}

int HttpcTlsClient::Attach(int sock, const char* host, int64_t deadlineUs) {
    Close();
    sock_ = sock;
    outcome_ = HttpcTlsOutcome();
    if (!ctx_) {
        outcome_.step = HTTPC_TLS_CONTEXT;
        Close();
        return HTTPC_ERR_TLS;
    }
    HttpcTlsParams params;
    params.host = host;
    params.ca_file = caFile_.empty() ? nullptr : caFile_.c_str();
    params.resume = saved_;
    params.deadline_us = deadlineUs;
    params.stop = stop_;
    int r = HttpcTlsHandshake(ctx_, sock_, params, &ssl_, &outcome_);
    if (r != HTTPC_OK) {
        Close();
        return r;
    }
    // Keep the newest session unless the server took up the kept one.
    if (!outcome_.resumed) {
        if (saved_) wolfSSL_SESSION_free(saved_);
        saved_ = wolfSSL_get1_session(ssl_);
    }
    return HTTPC_OK;
}

int HttpcTlsClient::Read(char* buffer, int size, int64_t deadlineUs) {
    if (!ssl_) return HTTPC_ERR_SOCKET;
    return HttpcLinkRecv(HttpcLink{sock_, ssl_}, buffer, size, true, deadlineUs,
                         kHttpcTlsWholeWaitUs);
}

int HttpcTlsClient::Write(const char* data, int length, int64_t deadlineUs) {
    if (!ssl_) return HTTPC_ERR_SOCKET;
    return HttpcLinkSend(HttpcLink{sock_, ssl_}, data, length, deadlineUs);
}

void HttpcTlsClient::Close() {
    HttpcTlsShutdown(ssl_);
    ssl_ = nullptr;
    if (sock_ >= 0) {
        ::shutdown(sock_, SHUT_RDWR);
        ::close(sock_);
        sock_ = -1;
    }
}
