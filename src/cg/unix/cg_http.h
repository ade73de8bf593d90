// The runtime's small HTTP/1.1 user agent: one request per connection to a
// dotted IPv4 address, GET or POST, header parsing, Content-Length bodies
// and one automatic retry with Basic authentication.
//
// Results are runtime codes (cg_base.h): 0, 0xC0000001 failure (also a
// malformed or over-long answer, a refused header or URL), 0xC0000002 bad
// argument, 0xC0000003 no memory, 0xC0000005 time-out, 0x80000000 + errno
// for a failed system call.
//
// Header lists keep insertion order and match names without regard to
// letter case. Records belong to their caller; nothing is shared.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/cg/unix/cg_base.h"

struct cg_http_useragent;
struct cg_http_request;
struct cg_http_response;

enum : uint64_t {
    // Largest body an answer may announce; larger ones are refused before
    // anything is allocated.
    CG_HTTP_BODY_MAX = 16u * 1024u * 1024u,
};

enum {
    CG_HTTP_GET = 0,
    CG_HTTP_POST = 1,   // any other non-zero flag means POST as well
    CG_HTTP_URL_MAX = 1024,          // characters of the request URL
    CG_HTTP_LINE_MAX = 1024,         // bytes of one answer line with its end
    CG_HTTP_WAIT_US = 30000000,      // limit of every network wait
};

// The agent with its default headers: User-Agent (the text, else
// "http module/1.0 (cg library)"), Accept, Accept-Language, Accept-Charset,
// Cache-Control, Pragma, in that order.
cg_result cg_http_useragent_create(cg_http_useragent** out, const char* user_agent);
cg_result cg_http_useragent_destroy(cg_http_useragent* agent);

// The three header setters: a value replaces the value of an existing
// header or appends a new one; a null value removes the header
// (0xC0000001 when there is none). 0xC0000002 for a null record or a null
// or empty name; 0xC0000001 for a name or value holding CR or LF, which
// would split the request.
cg_result cg_http_useragent_set_header(cg_http_useragent* agent, const char* name,
                                       const char* value);
cg_result cg_http_request_set_header(cg_http_request* request, const char* name,
                                     const char* value);
cg_result cg_http_response_set_header(cg_http_response* response, const char* name,
                                      const char* value);

cg_result cg_http_request_create(cg_http_request** out);
// Frees the request; the stored password is wiped first.
cg_result cg_http_request_destroy(cg_http_request* request);

// Replaces host (and the "Host" header), port and the additional text,
// and user and password when both are given. The host must be a dotted
// IPv4 address by the time the request runs. 0xC0000002 for a null host;
// 0xC0000001 for a host holding CR or LF.
cg_result cg_http_request_set_target(cg_http_request* request, const char* host, uint16_t port,
                                     const char* additional, const char* user,
                                     const char* password);

// Replaces method (CG_HTTP_GET, else POST), path (without its leading
// "/"), query and body: a copy of the body when one of non-zero length is
// given, else none. 0xC0000001 for a path or query holding CR or LF.
cg_result cg_http_request_set_method(cg_http_request* request, int method, const char* path,
                                     const char* query, const void* body, uint64_t body_length);

// Replaces the URL's parameters (after ";") and fragment (after "#"); null
// leaves a part out. 0xC0000001 for text holding CR or LF.
cg_result cg_http_request_set_url_parts(cg_http_request* request, const char* parameters,
                                        const char* fragment);

cg_result cg_http_response_create(cg_http_response** out);
cg_result cg_http_response_destroy(cg_http_response* response);

// Sends the request and reads the answer into the response: its status,
// its headers (those of the last answer read) and, when the answer carries
// "Content-Length", its body. A POST sends its body after the header
// block, with a "Content-Length" header unless the request has one. A 401
// with a Basic challenge is retried once with "Authorization" when the
// request holds user and password. On failure the response keeps what was
// parsed so far, without a body.
cg_result cg_http_useragent_dorequest(cg_http_useragent* agent, cg_http_request* request,
                                      cg_http_response* response);

// Status code of the last answer; 0 for none or a null response.
int cg_http_response_status(const cg_http_response* response);
// Value of a header of the answer, or null.
const char* cg_http_response_get_header(const cg_http_response* response, const char* name);
// The body (NUL-terminated beyond its length) and its length; null and 0
// when the answer had no "Content-Length". 0xC0000002 for null arguments.
cg_result cg_http_response_get_body(const cg_http_response* response, const char** data,
                                    uint64_t* length);
