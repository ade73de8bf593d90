// Reading one HTTP answer (status line, header block, Content-Length body)
// from any byte source: the agent's socket, or bytes in memory, so tests
// and fuzzing drive the same parser without a network.
#pragma once

#include <cstddef>

#include "src/cg/unix/cg_http.h"
#include "src/cg/unix/cg_socket.h"

// Fills up to *length bytes of buffer and stores the count. 0; 1 when the
// stream ended (count 0); another runtime code for a failure.
struct cg_http_source {
    cg_result (*read)(void* context, void* buffer, size_t* length);
    void* context;
};

// Bytes in memory, handed out at most `piece` bytes a call (0: no limit).
struct cg_http_memory_source {
    const char* data;
    size_t size;
    size_t offset;
    size_t piece;
};
cg_http_source cg_http_memory_source_make(cg_http_memory_source* state);

// A connected runtime socket; waits follow the socket's time-out.
cg_http_source cg_http_socket_source_make(cg_socket* sock);

// Reads one answer into the response. The old status becomes the last
// status; headers and body are replaced by the answer's. A line must fit
// in CG_HTTP_LINE_MAX bytes and the status line must start with "HTTP/"
// and carry a three-digit code; "Content-Length" must be a decimal number
// up to CG_HTTP_BODY_MAX, and the stream must deliver that many bytes.
// Anything else gives 0xC0000001 (a source failure gives its own code)
// and the response keeps the status and headers parsed so far, no body.
cg_result cg_http_answer_read(cg_http_response* response, const cg_http_source* source);
