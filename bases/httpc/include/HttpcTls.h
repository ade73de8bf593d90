// The program's TLS client. Every TLS client connection (the HTTP client's
// sessions, the relay connection) is set up here, so all make one offer and
// one check: TLS 1.2 with the fixed cipher list and curve secp256r1, the
// generator seeded from the kernel, the peer's chain verified against a CA
// file (the process default bundle, httpc_set_default_ca_file, unless one
// is given) and its certificate checked for the host name (also sent as
// server name indication when it is a name), an earlier session offered for
// resumption when there is one, and a handshake bounded by a deadline of the
// clock seam. Every TLS write of the process goes through one lock
// (httpc_ssl_write, Httpc.h).
//
// Two levels: HttpcTlsNewContext and HttpcTlsHandshake on a socket the
// caller connected (the HTTP client); HttpcTlsClient, one connection to
// host:port with reads, writes and close (the relay connection). Failures
// come back as HTTPC_ERR_TLS with the step in HttpcTlsOutcome, so that each
// caller logs them in its own words.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bases/httpc/include/Httpc.h"

// The step at which a TLS set-up stopped.
enum HttpcTlsStep {
    HTTPC_TLS_DONE = 0,
    HTTPC_TLS_CONTEXT = 1,     // no context (HttpcTlsClient only)
    HTTPC_TLS_CA = 2,          // the CA file could not be loaded
    HTTPC_TLS_NEW = 3,         // no connection object
    HTTPC_TLS_ATTACH = 4,      // the socket could not be attached
    HTTPC_TLS_NAME = 5,        // the host-name check could not be armed
    HTTPC_TLS_TIMEOUT = 6,     // the deadline passed during the handshake
    HTTPC_TLS_WAIT = 7,        // waiting on the socket failed
    HTTPC_TLS_HANDSHAKE = 8,   // the handshake failed
    HTTPC_TLS_STOPPED = 9,     // the caller's stop flag ended the handshake
    HTTPC_TLS_PEER_NAME = 10,  // no name of the certificate lies in the domain
};

struct HttpcTlsOutcome {
    int step = HTTPC_TLS_DONE;    // HttpcTlsStep
    int ret = 0;                  // the last handshake call's result
    int error = 0;                // wolfSSL's error code; errno for HTTPC_TLS_WAIT
    bool verify_failed = false;   // the peer's certificate or name was refused
    bool resume_refused = false;  // the earlier session could not be offered
    bool resumed = false;         // the server took up the earlier session
};

struct HttpcTlsParams {
    const char* host = nullptr;      // the name (or address) the certificate must carry
    // Instead of the host: a DNS name of the certificate must lie in the
    // domain (HttpcTlsNameInDomain; a relay is reached by address, its
    // certificate names the relay domain). Checked during the handshake, so
    // a peer of another name never gets a session.
    const char* domain = nullptr;
    // False: the chain alone is verified, no name (the caller says why).
    bool check_name = true;
    const char* ca_file = nullptr;   // device path; null or empty: the default bundle
    WOLFSSL_SESSION* resume = nullptr;
    int64_t deadline_us = 0;         // monotonic, of the clock seam
    // Set by another thread: the handshake gives up within a second.
    const std::atomic<bool>* stop = nullptr;
    // Readable when the stop is set (an eventfd or pipe of the caller): the
    // wait ends at once, also on a clock that stands still. -1: none.
    int wake_fd = -1;
};

// A client context with the fixed offer; null on failure (logged).
WOLFSSL_CTX* HttpcTlsNewContext();

// Whether a text is a DNS name of at least two labels of letters, digits
// and inner hyphens (no wildcard, no empty label, no trailing dot): a
// domain a certificate can be checked against.
bool HttpcTlsIsDomainName(const char* text);

// Whether a certificate's DNS name lies in the domain: equal to it, ending
// in "." and the domain, or a wildcard "*.rest" (the whole leftmost label,
// rest of two labels or more) covering the domain itself or hosts below
// it. Case does not matter; a domain that is no DNS name matches nothing,
// and so does a name with a wildcard elsewhere or any other character.
bool HttpcTlsNameInDomain(const char* certName, const char* domain);

// The host path of a CA file as the handshake loads it (for log lines).
std::string HttpcTlsCaPath(const char* caFile);

// Whether length bytes of PEM text load as CA certificates into a client
// context as the handshake loads its CA file: a bundle that loads none
// would cut the device off every server.
bool HttpcTlsCaTextLoads(const char* pem, size_t length);

// TLS on a connected socket: loads the CA file into the context, creates
// the connection, arms the host-name check, offers params.resume, and
// handshakes until params.deadline_us. 0 with the connection in *sslOut;
// HTTPC_ERR_TLS with the step in *outcome (nothing logged); HTTPC_ERR_FAIL
// for a missing argument.
int HttpcTlsHandshake(WOLFSSL_CTX* ctx, int sock, const HttpcTlsParams& params, WOLFSSL** sslOut,
                      HttpcTlsOutcome* outcome);

// One close_notify, then the connection is freed. The peer's answer is not
// awaited: the socket closes right after, and waiting would stall every
// close.
void HttpcTlsShutdown(WOLFSSL* ssl);

// One TLS client connection with its own context, kept across reconnects
// so that the last session can be resumed. One thread uses an object; only
// the stop flag is set from others.
class HttpcTlsClient {
public:
    HttpcTlsClient();
    ~HttpcTlsClient();
    HttpcTlsClient(const HttpcTlsClient&) = delete;
    HttpcTlsClient& operator=(const HttpcTlsClient&) = delete;

    // A CA file (device path) instead of the default bundle; null restores it.
    void SetCaFile(const char* caFile);
    void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

    // TCP to host:port (a name through the host cache) and the handshake,
    // all by the deadline. 0; HTTPC_ERR_NO_ADDRESS, HTTPC_ERR_INVALID (host
    // text), HTTPC_ERR_FAIL (TCP) or HTTPC_ERR_TLS (outcome() tells why).
    int Connect(const char* host, unsigned port, int64_t deadlineUs);
    // The handshake on a socket the caller connected; the client owns the
    // socket from here on, also after a failure.
    int Attach(int sock, const char* host, int64_t deadlineUs);

    // Up to size bytes: their count, HTTPC_ERR_CLOSED, HTTPC_ERR_TIMEOUT or
    // HTTPC_ERR_SOCKET (also when not connected).
    int Read(char* buffer, int size, int64_t deadlineUs);
    // All length bytes: length, HTTPC_ERR_TIMEOUT or HTTPC_ERR_SOCKET.
    int Write(const char* data, int length, int64_t deadlineUs);
    // close_notify and the socket; the session for resumption stays.
    void Close();

    bool connected() const { return ssl_ != nullptr; }
    int fd() const { return sock_; }
    const HttpcTlsOutcome& outcome() const { return outcome_; }

private:
    WOLFSSL_CTX* ctx_ = nullptr;
    WOLFSSL* ssl_ = nullptr;
    WOLFSSL_SESSION* saved_ = nullptr;
    int sock_ = -1;
    std::string caFile_;
    const std::atomic<bool>* stop_ = nullptr;
    HttpcTlsOutcome outcome_;
};
