#include "src/cg/unix/cg_http_answer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "src/cg/unix/cg_http_records.h"

namespace {

cg_result HttpAnswerMemoryRead(void* context, void* buffer, size_t* length) {
    auto* m = static_cast<cg_http_memory_source*>(context);
    size_t n = std::min(*length, m->size - m->offset);
    if (m->piece > 0) n = std::min(n, m->piece);
    if (n == 0 && *length > 0) {
        *length = 0;
        return 1;
    }
    std::memcpy(buffer, m->data + m->offset, n);
    m->offset += n;
    *length = n;
    return CG_OK;
}

cg_result HttpAnswerSocketRead(void* context, void* buffer, size_t* length) {
    return cg_socket_recv(static_cast<cg_socket*>(context), buffer, length, 0);
}

// Reads more bytes; the end of the stream in the middle of an answer is a
// failure.
cg_result HttpAnswerFill(const cg_http_source* source, char* to, size_t room, size_t* got) {
    *got = room;
    cg_result r = source->read(source->context, to, got);
    if (r == 1 || (r == CG_OK && *got == 0)) return CG_ERR_FAIL;
    return r;
}

bool HttpAnswerIsBlank(char c) { return c == ' ' || c == '\t'; }

// "HTTP/" then, after the first space, exactly three digits ending the
// line or followed by a space.
bool HttpAnswerStatus(const std::string& line, int* status) {
    if (line.compare(0, 5, "HTTP/") != 0) return false;
    size_t space = line.find(' ');
    if (space == std::string::npos || line.size() < space + 4) return false;
    int code = 0;
    for (size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
        code = code * 10 + (line[i] - '0');
    }
    if (line.size() > space + 4 && line[space + 4] != ' ') return false;
    *status = code;
    return true;
}

// A decimal length up to the bound, with blanks around it.
bool HttpAnswerLength(const std::string& text, uint64_t* length) {
    size_t end = text.size();
    while (end > 0 && HttpAnswerIsBlank(text[end - 1])) --end;
    if (end == 0) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + static_cast<uint64_t>(text[i] - '0');
        if (v > CG_HTTP_BODY_MAX) return false;
    }
    *length = v;
    return true;
}

// One header line: a name, a colon and a value (blanks after the colon
// skipped). Lines without a colon or name are passed over.
void HttpAnswerHeader(cg_http_response* response, const std::string& line) {
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return;
    std::string name = line.substr(0, colon);
    size_t start = colon + 1;
    while (start < line.size() && HttpAnswerIsBlank(line[start])) ++start;
    std::string value = line.substr(start);
    response->headers.Set(name.c_str(), value.c_str());
    CG_HTTP_LOG("header: %s: %s.\n", name.c_str(),
                cg_http_secret_header(name.c_str()) ? "***" : value.c_str());
}

// Status line and header lines through a buffer of CG_HTTP_LINE_MAX
// bytes; on success `rest` holds the bytes read after the empty line.
cg_result HttpAnswerHead(cg_http_response* response, const cg_http_source* source,
                         std::string* rest) {
    char buf[CG_HTTP_LINE_MAX];
    size_t used = 0;
    size_t pos = 0;
    bool haveStatus = false;
    for (;;) {
        auto* nl = static_cast<char*>(std::memchr(buf + pos, '\n', used - pos));
        if (!nl) {
            // Keep the unparsed rest at the buffer's start and read on; a
            // line that fills the whole buffer is too long.
            std::memmove(buf, buf + pos, used - pos);
            used -= pos;
            pos = 0;
            if (used == sizeof buf) return CG_ERR_FAIL;
            size_t got = 0;
            cg_result r = HttpAnswerFill(source, buf + used, sizeof buf - used, &got);
            if (r != CG_OK) return r;
            used += got;
            continue;
        }
        size_t end = static_cast<size_t>(nl - buf);
        std::string line(buf + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!haveStatus) {
            int status = 0;
            if (!HttpAnswerStatus(line, &status)) return CG_ERR_FAIL;
            response->status = status;
            haveStatus = true;
            CG_HTTP_LOG("status code: %d.\n", status);
        } else if (line.empty()) {
            rest->assign(buf + pos, used - pos);
            return CG_OK;
        } else {
            HttpAnswerHeader(response, line);
        }
    }
}

// The body of an announced length: the bytes already read after the
// header block, then reads of at most 1024 bytes straight into the body
// until it is complete. Bytes beyond the length are dropped.
cg_result HttpAnswerBody(cg_http_response* response, const cg_http_source* source,
                         const std::string& rest, uint64_t length) {
    auto* body = static_cast<char*>(cg_malloc(static_cast<size_t>(length) + 1));
    if (!body) return CG_ERR_NO_MEMORY;
    size_t total = static_cast<size_t>(length);
    size_t have = std::min(rest.size(), total);
    std::memcpy(body, rest.data(), have);
    while (have < total) {
        size_t got = 0;
        cg_result r = HttpAnswerFill(source, body + have, std::min<size_t>(1024, total - have), &got);
        if (r != CG_OK) {
            cg_free(body);
            return r;
        }
        have += got;
    }
    body[total] = '\0';
    response->body = body;
    response->bodyLength = length;
    return CG_OK;
}

}  // namespace

cg_http_source cg_http_memory_source_make(cg_http_memory_source* state) {
    return cg_http_source{HttpAnswerMemoryRead, state};
}

cg_http_source cg_http_socket_source_make(cg_socket* sock) {
    return cg_http_source{HttpAnswerSocketRead, sock};
}

cg_result cg_http_answer_read(cg_http_response* response, const cg_http_source* source) {
    if (!response || !source || !source->read) return CG_ERR_BAD_ARG;
    response->lastStatus = response->status;
    response->status = 0;
    response->headers.Clear();
    cg_http_response_drop_body(response);
    try {
        std::string rest;
        cg_result r = HttpAnswerHead(response, source, &rest);
        if (r != CG_OK) return r;
        const cg_http_header* announced = response->headers.Find("Content-Length");
        if (!announced) return CG_OK;
        uint64_t length = 0;
        if (!HttpAnswerLength(announced->value, &length)) return CG_ERR_FAIL;
        return HttpAnswerBody(response, source, rest, length);
    } catch (const std::bad_alloc&) {
        return CG_ERR_NO_MEMORY;
    }
}
