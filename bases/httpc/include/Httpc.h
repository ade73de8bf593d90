// The in-house HTTP/1.x client: sessions over plain TCP or TLS, one request
// at a time per session, with streamed request and response bodies.
//
// Calling order on a session: http_prepare_req, (http_add_header, usually
// from the request's header callback), http_send_request,
// (httpc_write_chunked), http_get_response_hdr, http_read_content until it
// returns 0; then the next request on the same session (keep-alive) or
// http_close_session. HttpcApi.h wraps the whole cycle in one call.
//
// Results: 0 (or a byte count) on success, a negative HttpcResult on
// failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

struct WOLFSSL;
struct WOLFSSL_CTX;
struct WOLFSSL_SESSION;

// The client's failure codes, and those of the one-call requests
// (HttpcApi.h).
enum HttpcResult {
    HTTPC_OK = 0,
    HTTPC_ERR_FAIL = -1,          // bad arguments or state, a failed connect or download
    HTTPC_ERR_INVALID = -2,       // URL, address or response that does not parse; refused
                                  // header; broken chunk; no content to read
    HTTPC_ERR_SEND = -3,          // a request could not be sent
    HTTPC_ERR_SOCKET = -11,       // socket or TLS error
    HTTPC_ERR_CLOSED = -12,       // the peer closed the connection
    HTTPC_ERR_TIMEOUT = -13,
    HTTPC_ERR_TLS = -14,          // TLS set-up or peer verification failed
    HTTPC_ERR_NO_ADDRESS = -15,   // no address for a host name
    HTTPC_ERR_API_ARGS = -1000,   // a one-call request without its URL or callback
    HTTPC_ERR_API_PREPARE = -998,
    HTTPC_ERR_API_SEND = -997,
    HTTPC_ERR_API_HEADER = -994,
};

// Session states.
enum {
    HTTPC_STATE_NEW = 0,
    HTTPC_STATE_IDLE = 1,       // connected, no request
    HTTPC_STATE_PREPARED = 2,   // request header being built
    HTTPC_STATE_SENT = 3,
    HTTPC_STATE_HEADER = 4,     // response header read
    HTTPC_STATE_CONTENT = 5,    // reading the body
    HTTPC_STATE_FINISHED = 6,   // response read, the server closes
    HTTPC_STATE_ERROR = 7,      // only close is possible
    HTTPC_STATE_LOWLEVEL = 8,   // raw transfer by the caller
};

// Chunk states.
enum {
    HTTPC_CHUNK_NONE = 0,
    HTTPC_CHUNK_LENGTH = 1,     // at a length line (reading) / writing chunks (sending)
    HTTPC_CHUNK_DATA = 2,       // inside a chunk
    HTTPC_CHUNK_FINAL = 3,      // final chunk written
    HTTPC_CHUNK_BROKEN = 4,
};

// Methods and versions of HttpcRequest.
enum { HTTPC_GET = 1, HTTPC_HEAD = 2, HTTPC_POST = 3, HTTPC_PUT = 4 };
enum { HTTPC_VERSION_1_0 = 0, HTTPC_VERSION_1_1 = 1 };

// Request flags: each bit adds header lines to the request.
enum {
    HTTPC_FLAG_CC_UA = 0x01,          // "CC-UA: HW"
    HTTPC_FLAG_KEEP_ALIVE = 0x02,     // "Connection: keep-alive"
    HTTPC_FLAG_CLOSE = 0x04,          // "Connection: close" (not with 0x02)
    HTTPC_FLAG_CHUNKED = 0x08,        // "Transfer-Encoding: chunked"
    HTTPC_FLAG_JSON = 0x10,           // "Content-Type: application/json"
    HTTPC_FLAG_FORM = 0x20,           // form-urlencoded Content-Type
    HTTPC_FLAG_RANGE = 0x40,          // "Range: bytes=start-end"
    HTTPC_FLAG_MULTIPART = 0x80,      // multipart/form-data Content-Type
};

// Session open flags.
enum { HTTPC_OPEN_FORCE_TLS = 0x01 };

enum {
    HTTPC_BUFFER_SIZE = 4096,
    HTTPC_HOST_MAX = 255,
    HTTPC_PRODUCER_BLOCK = 8192,
};

constexpr const char* kHttpcMultipartBoundary = "----------------------------528764021840743316970343";

struct HttpcSession;

// The parsed response header. Texts are copies (truncated to their field)
// so that they stay valid while the session buffer is reused for the body.
struct HttpcResponseHeader {
    char protocol[8];
    int version;              // 0 "1.0", 1 "1.1"
    int status_code;
    char reason[64];
    char server[64];
    time_t last_modified;     // 0 when absent or unreadable
    char content_type[128];
    char content_encoding[32];
    int keep_alive;
    int keep_alive_timeout;
    int keep_alive_max;
    int chunked;
    int has_content_length;
    uint32_t content_length;
};

// Adds header lines while the request is prepared (http_add_header). A
// negative result stops the request.
typedef int (*HttpcHeaderCallback)(HttpcSession* session, void* context);
// Places up to size body bytes in buffer; returns their number, 0 at the end
// of the body, negative to stop the request.
typedef int (*HttpcBodyProducer)(HttpcSession* session, char* buffer, int size, void* context);

// One request, filled by the caller (zero-initialise, then set fields).
struct HttpcRequest {
    int method;
    const char* resource;     // "/path", a whole URL, or null for "/"
    int version;
    const char* body;         // POST and PUT only
    uint32_t body_len;
    HttpcHeaderCallback header_callback;
    void* header_context;
    uint32_t range_start;
    uint32_t range_len;
    const char* ca_file;      // null: the process default (httpc_set_default_ca_file)
    HttpcBodyProducer producer;
    void* producer_context;
};

struct HttpcSession {
    int32_t outstanding;      // requests sent whose response is not read to the end
    int state;
    int sock;
    char host[HTTPC_HOST_MAX + 1];
    char* buffer;             // HTTPC_BUFFER_SIZE bytes (+ room for the final CRLF)
    int fill;                 // bytes in the buffer
    int read_pos;             // where buffered body bytes begin
    int hdr_lines_offset;     // first header line in the buffer, -1 when none
    int hdr_end;              // end of the header block in the buffer
    HttpcResponseHeader hdr;
    int64_t recv_deadline_us; // 0, or a clock-seam time no receive waits past
    int chunk_state;
    uint32_t chunk_len;
    uint64_t bytes_read;      // of the chunk, or of the whole plain body
    int last_method;          // method of the request being answered
    char range_text[32];      // Range value of this session's request
    WOLFSSL* ssl;
    WOLFSSL_CTX* ssl_ctx;
    WOLFSSL_SESSION* ssl_session;
};

// --- sessions and transport -------------------------------------------------

// Parts of a URL, pointing into the caller's work buffer.
struct HttpcUrlParts {
    const char* scheme;       // null when the URL has no "://"
    const char* host;
    unsigned int port;
    const char* path;         // null when the URL has no path
};

int http_parse_URL(const char* url, char* work, size_t work_size, HttpcUrlParts* out);

int http_open_session(HttpcSession** out, const char* url, const char* ca_file, int flags,
                      uint8_t* ipv6_used);
int http_close_session(HttpcSession** session);

int _http_raw_send(HttpcSession* session, const char* data, int length);
int _http_raw_recv(HttpcSession* session, char* buffer, int size, bool wait);

int http_lowlevel_read(HttpcSession* session, char* buffer, int size);
int http_lowlevel_write(HttpcSession* session, const char* data, int length);

// --- requests and responses -------------------------------------------------

int http_prepare_req(HttpcSession* session, const HttpcRequest* request, int flags);
int http_add_header(HttpcSession* session, int reserved, const char* name, const char* value);
int http_add_header_for_aws(HttpcSession* session, int reserved, const char* name,
                            const char* value);
int http_send_request(HttpcSession* session, const HttpcRequest* request);
int httpc_write_chunked(HttpcSession* session, const char* data, int length);
int http_get_response_hdr(HttpcSession* session, HttpcResponseHeader* out);
int http_read_content(HttpcSession* session, char* buffer, int size);

// Value of the first header line named exactly `name`: copied into value
// (terminated, truncated to value_size). 0, -2 when absent.
int http_get_response_hdr_value(HttpcSession* session, const char* name, char* value,
                                size_t value_size);

struct HttpcHeaderPair {
    char name[64];
    char value[256];
};
// Fills up to *count pairs in order; returns the number filled (also in *count).
int http_get_response_hdr_all(HttpcSession* session, HttpcHeaderPair* pairs, int* count);

// Reads an HTTP date (RFC 1123, RFC 850 or asctime form) as UTC; 0 when the
// text is none of them.
time_t httpc_parse_http_date(const char* text);

// URL as it may appear in a log line: scheme, host and path; user info,
// query and fragment (where presigned URLs carry credentials) left out.
void httpc_url_for_log(const char* url, char* out, size_t out_size);

// --- TLS -------------------------------------------------------------------

// The CA file used when a call gives none. Initially the product
// directory's "ca-bundle-add.crt" on the board. Null restores that default.
void httpc_set_default_ca_file(const char* path);
// Copies the current default into out; returns out.
const char* httpc_get_default_ca_file(char* out, size_t out_size);

int http_ssl_connect_server(const char* host, const char* ca_file, WOLFSSL** ssl_out,
                            WOLFSSL_CTX* ctx, WOLFSSL_SESSION* previous, int sock);

// Every TLS write of the process goes through here, under one lock.
int httpc_ssl_write(WOLFSSL* ssl, const void* data, int length);
void httpc_ssl_write_lock_destroy();

void httpc_set_ipv6_first(int flag);
int httpc_get_ipv6_first();
