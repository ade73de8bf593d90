// One call, one whole request: open a session, prepare, send, read the
// response header, hand the body to a callback, close.
//
// Results of the calls (HttpcResult, Httpc.h): HTTPC_ERR_API_ARGS (-1000)
// missing arguments; the session open's own code (HTTPC_ERR_FAIL,
// _INVALID, _TLS, _NO_ADDRESS); HTTPC_ERR_API_PREPARE (-998), _SEND (-997)
// or _HEADER (-994) when that step failed; else the body callback's result,
// or 0. The HTTP status itself never fails a call: a body callback sees it.
//
// Response texts: without a body callback, the whole body (plain, chunked
// or up to the end of the connection) is read into `response`, terminated;
// a longer body is cut at response_size - 1 bytes, at most 4095, and the cut
// logged. A body that breaks off or stalls past the receive budget leaves
// an empty text; the result stays 0, as for any reply whose header came.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bases/httpc/include/Httpc.h"

struct HttpcBodyInfo {
    int chunked;
    uint32_t length;          // Content-Length, or the request's range length when chunked
    HttpcSession* session;
    int (*read)(HttpcSession* session, char* buffer, int size);  // http_read_content
    void* context;            // the body callback's context
    int status;               // HTTP status code
    void* value;              // the caller's value
};

typedef int (*HttpcBodyCallback)(HttpcBodyInfo* info);

// Data callback of a download: 0 to go on, negative to stop.
typedef int (*HttpcDataCallback)(void* context, const char* data, int length);

int __http_inf_com_hanle(HttpcRequest* request, const char* url, int flags,
                         HttpcBodyCallback body_callback, void* body_context, char* response,
                         size_t response_size, uint32_t* length_out, void* value,
                         uint8_t* ipv6_used, void* reserved);

int http_inf_get_range(const char* url, const char* ca_file, HttpcBodyCallback body_callback,
                       void* body_context, uint32_t range_start, uint32_t range_len, void* value,
                       void* reserved);
int http_inf_get(const char* url, const char* body, uint32_t length,
                 HttpcHeaderCallback header_callback, void* header_context, char* response,
                 size_t response_size, uint8_t* ipv6_used);
int http_inf_head(const char* url, const char* ca_file, HttpcBodyCallback body_callback,
                  uint32_t* length_out);
int http_inf_post(const char* url, const char* body, uint32_t length,
                  HttpcHeaderCallback header_callback, void* header_context, char* response,
                  size_t response_size);
int http_inf_post_ex(const char* url, const char* body, uint32_t length,
                     HttpcHeaderCallback header_callback, void* header_context, char* response,
                     size_t response_size, uint8_t* ipv6_used);
int http_inf_post_json(const char* url, const char* body, uint32_t length,
                       HttpcHeaderCallback header_callback, void* header_context, char* response,
                       size_t response_size, uint8_t* ipv6_used);
int http_inf_post_form(const char* url, const char* body, uint32_t length, char* response,
                       size_t response_size, uint8_t* ipv6_used);
int http_inf_post_keepalive(const char* url, HttpcBodyCallback body_callback, const char* body,
                            uint32_t length, HttpcHeaderCallback header_callback,
                            void* header_context, void* body_context);
int http_inf_post_multipart(const char* url, const char* body, uint32_t length,
                            HttpcHeaderCallback header_callback, void* header_context,
                            HttpcBodyProducer producer, void* producer_context, char* response,
                            size_t response_size, uint8_t* ipv6_used);
// The body callback of a PUT gets the header context as its context.
int http_inf_put(const char* url, const char* ca_file, HttpcBodyCallback body_callback,
                 HttpcHeaderCallback header_callback, void* header_context,
                 HttpcBodyProducer producer, void* producer_context, uint8_t* ipv6_used);

// Downloads a file of known size; the body goes to data_callback block by
// block (8192 bytes from 3 MiB, 1024 up to 1 KiB, else a 300th of the
// total). 0 when all total_len bytes arrived with status 200 or 206.
int GetPackageDataByHttpc(const char* url, const char* ca_file, HttpcDataCallback data_callback,
                          void* context, uint32_t total_len, void* reserved);
