// What the modules of the HTTP client share among themselves (URL,
// transport, TLS, request writer, response parser); not for its callers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bases/common/sdk_log.h"
#include "bases/httpc/include/Httpc.h"

// The client's lines name its one source file, whichever module writes them,
// so its log reads the same however the code is laid out.
#define HTTPC_LOG(level, format, ...)                                                    \
    (::sdk_log_wanted(level) ? ::sdk_log_print((level), "Httpc.cpp", __LINE__, __FUNCTION__, \
                                               format "\n", ##__VA_ARGS__)               \
                             : (void)0)
#define HTTPC_TRACE(...) HTTPC_LOG(2, __VA_ARGS__)
#define HTTPC_ERROR(...) HTTPC_LOG(8, __VA_ARGS__)

constexpr int64_t kHttpcBudgetUs = 15000000;   // connect, send, receive, handshake
constexpr int64_t kHttpcSelectUs = 10000000;   // one wait for response bytes
constexpr int kHttpcHeaderMax = HTTPC_BUFFER_SIZE - 1;
// The buffer holds a 4095-character request header plus its closing CRLF,
// and a URL of up to 4095 characters with the room URL parsing needs.
constexpr size_t kHttpcBufferAlloc = HTTPC_BUFFER_SIZE + 16;

// --- small helpers (HttpcUrl.cpp) --------------------------------------------

// Copies len bytes of text, cut to size - 1, and terminates.
void HttpcCopy(char* out, size_t size, const char* text, size_t len);
bool HttpcIsLiteralAddress(const char* host);
// Bytes that must never reach a request line or header: they would end it
// early and let URL or header text add lines of its own.
bool HttpcHasControl(const char* text, size_t len, bool allowSpace);

// A URL split in place, without writing.
struct HttpcUrlSplit {
    const char* scheme = nullptr;
    size_t schemeLen = 0;
    const char* host = nullptr;
    size_t hostLen = 0;
    const char* port = nullptr;     // digits after ':' (may be empty)
    size_t portLen = 0;
    bool hasPort = false;
    const char* path = nullptr;     // from '/' or '?', fragment excluded
    size_t pathLen = 0;
};
// 0, or HTTPC_ERR_INVALID for a malformed authority.
int HttpcSplitUrl(const char* url, HttpcUrlSplit* out);

// --- transport (HttpcTransport.cpp) ----------------------------------------

// Waits for one descriptor until a monotonic deadline of the clock seam:
// 1 ready, 0 deadline passed, -1 error.
int HttpcWaitFd(int fd, short events, int64_t deadlineUs);

// A connection: its socket and, with TLS, the TLS connection on it.
struct HttpcLink {
    int sock;
    WOLFSSL* ssl;
};

// TCP to host:port: an address literal alone, or a name's addresses from
// the host cache in the preferred order, each within timeoutUs. 0 with the
// socket (non-blocking); HTTPC_ERR_INVALID, HTTPC_ERR_NO_ADDRESS or the
// last connect failure.
int HttpcConnectHost(const char* host, unsigned port, int64_t timeoutUs, int* sockOut, bool* isV6);
// Sends all length bytes by the deadline: length, HTTPC_ERR_TIMEOUT or
// HTTPC_ERR_SOCKET.
int HttpcLinkSend(const HttpcLink& link, const char* data, int length, int64_t deadlineUs);
// Receives up to size bytes by the deadline, each wait for input at most
// sliceUs: the count, HTTPC_ERR_CLOSED, HTTPC_ERR_TIMEOUT or
// HTTPC_ERR_SOCKET. Without wait, "would block" is HTTPC_ERR_SOCKET.
int HttpcLinkRecv(const HttpcLink& link, char* buffer, int size, bool wait, int64_t deadlineUs,
                  int64_t sliceUs);

// Bytes already in the session buffer first, then the connection.
int HttpcBufferedRead(HttpcSession* s, char* dst, int n);

// --- requests and responses (HttpcRequest.cpp, HttpcResponse.cpp) ------------

// Forgets the previous response: its header and any body bytes buffered.
void HttpcClearResponse(HttpcSession* s);
