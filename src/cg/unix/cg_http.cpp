#include "src/cg/unix/cg_http.h"

#include <strings.h>
#include <sys/socket.h>

#include <cstring>
#include <new>
#include <string>

#include "src/cg/unix/cg_encode.h"
#include "src/cg/unix/cg_http_answer.h"
#include "src/cg/unix/cg_http_records.h"
#include "src/cg/unix/cg_socket.h"
#include "src/common/src/secure_zero.h"

namespace {

const char* const kHttpDefaultAgent = "http module/1.0 (cg library)";

// Header names whose values never reach the log.
const char* const kHttpSecretHeaders[] = {"Authorization", "Proxy-Authorization", "Cookie",
                                          "Set-Cookie"};

void HttpWipe(std::string* s) {
    if (!s->empty()) Crypto::Core::SecureZero(&(*s)[0], s->size());
    s->clear();
}

// The three public setters share their checks.
cg_result HttpSetChecked(cg_http_header_list* list, const char* name, const char* value) {
    if (!name || !*name) return CG_ERR_BAD_ARG;
    if (cg_http_has_line_break(name) || (value && cg_http_has_line_break(value))) {
        return CG_ERR_FAIL;
    }
    try {
        return list->Set(name, value);
    } catch (const std::bad_alloc&) {
        return CG_ERR_NO_MEMORY;
    }
}

bool HttpAnyLineBreak(std::initializer_list<const char*> texts) {
    for (const char* t : texts) {
        if (t && cg_http_has_line_break(t)) return true;
    }
    return false;
}

bool HttpStartsWithNoCase(const std::string& text, const char* prefix) {
    size_t n = std::strlen(prefix);
    return text.size() >= n && ::strncasecmp(text.c_str(), prefix, n) == 0;
}

// "/" path [";" parameters] ["?" query] ["#" fragment]; the log form shows
// parameters and query as "***", since signed URLs carry keys there.
void HttpUrl(const cg_http_request* rq, std::string* url, std::string* forLog) {
    *url = "/" + rq->path;
    *forLog = *url;
    if (!rq->parameters.empty()) {
        *url += ";" + rq->parameters;
        *forLog += ";***";
    }
    if (!rq->query.empty()) {
        *url += "?" + rq->query;
        *forLog += "?***";
    }
    if (!rq->fragment.empty()) {
        *url += "#" + rq->fragment;
        *forLog += "#" + rq->fragment;
    }
}

void HttpAppendHeaders(const cg_http_header_list& list, std::string* block, std::string* forLog) {
    for (const cg_http_header& h : list.items) {
        block->append(h.name).append(": ").append(h.value).append("\r\n");
        forLog->append(h.name).append(": ");
        forLog->append(cg_http_secret_header(h.name.c_str()) ? "***" : h.value).append("\r\n");
    }
}

// The request line, the agent's and the request's headers and, for a POST
// without one, "Content-Length"; then the empty line. The log form masks
// the URL and secret header values.
void HttpHeaderBlock(const cg_http_useragent* agent, const cg_http_request* rq,
                     const std::string& url, const std::string& urlForLog, std::string* block,
                     std::string* forLog) {
    const char* method = rq->method == CG_HTTP_GET ? "GET" : "POST";
    *block = std::string(method) + " " + url + " HTTP/1.1\r\n";
    *forLog = std::string(method) + " " + urlForLog + " HTTP/1.1\r\n";
    HttpAppendHeaders(agent->headers, block, forLog);
    HttpAppendHeaders(rq->headers, block, forLog);
    if (rq->method != CG_HTTP_GET && !agent->headers.Find("Content-Length") &&
        !rq->headers.Find("Content-Length")) {
        std::string length = "Content-Length: " + std::to_string(rq->body.size()) + "\r\n";
        *block += length;
        *forLog += length;
    }
    *block += "\r\n";
    *forLog += "\r\n";
}

// Sends all bytes; each wait is limited by the socket's time-out.
cg_result HttpSendAll(cg_socket* sock, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        size_t n = bytes.size() - done;
        cg_result r = cg_socket_send(sock, bytes.data() + done, &n, 0);
        if (r != CG_OK) return r;
        if (n == 0) return CG_ERR_FAIL;
        done += n;
    }
    return CG_OK;
}

struct HttpConnection {
    cg_sockaddr* addr = nullptr;
    cg_socket* sock = nullptr;
    ~HttpConnection() {
        if (sock) cg_socket_close(sock);
        if (addr) cg_sockaddr_destroy(addr);
    }
};

// One request on one connection: URL, header block, connect, send, answer.
cg_result HttpExchange(const cg_http_useragent* agent, const cg_http_request* rq,
                       cg_http_response* response) {
    std::string url, urlForLog;
    HttpUrl(rq, &url, &urlForLog);
    if (url.size() > CG_HTTP_URL_MAX) return CG_ERR_FAIL;
    CG_HTTP_LOG("request url: %s\n", urlForLog.c_str());

    std::string block, blockForLog;
    HttpHeaderBlock(agent, rq, url, urlForLog, &block, &blockForLog);
    CG_HTTP_LOG("request header string: %s\n", blockForLog.c_str());

    // No name resolution: the host is a dotted address or the request ends.
    HttpConnection c;
    if (cg_sockaddr_create(&c.addr, rq->host.c_str(), CG_AF_INET, rq->port) != CG_OK) {
        return CG_ERR_FAIL;
    }
    cg_result r = cg_socket_create(&c.sock, CG_AF_INET, SOCK_STREAM, 0);
    // The time-out is set before connecting, so the connect waits on the
    // clock seam like every other wait.
    if (r == CG_OK) r = cg_socket_set_timeout(c.sock, CG_HTTP_WAIT_US);
    if (r == CG_OK) r = cg_socket_connect(c.sock, c.addr);
    if (r == CG_OK) r = HttpSendAll(c.sock, block);
    if (r == CG_OK && rq->method != CG_HTTP_GET) r = HttpSendAll(c.sock, rq->body);
    HttpWipe(&block);  // it may carry "Authorization"
    if (r != CG_OK) return r;

    cg_http_source source = cg_http_socket_source_make(c.sock);
    return cg_http_answer_read(response, &source);
}

// A 401 answered for the first time with a Basic challenge, while the
// request holds credentials: sets "Authorization" and says to retry.
bool HttpPrepareRetry(cg_http_request* rq, const cg_http_response* response) {
    if (response->status != 401 || response->lastStatus == 401) return false;
    const cg_http_header* challenge = response->headers.Find("WWW-Authenticate");
    if (!challenge) return false;
    CG_HTTP_LOG("WWW-Authenticate: %s\n", challenge->value.c_str());
    if (!HttpStartsWithNoCase(challenge->value, "Basic ") || !rq->hasCredentials) return false;
    CG_HTTP_LOG("basic auth: %s\n", "***");
    std::string pair = rq->user + ":" + rq->password;
    int need = cg_base64_encode_string(pair.c_str(), nullptr);
    if (need < 0) {
        HttpWipe(&pair);
        return false;
    }
    // "Basic ", the base64 text and its terminator.
    std::string value(6 + static_cast<size_t>(need) + 1, '\0');
    std::memcpy(&value[0], "Basic ", 6);
    cg_base64_encode_string(pair.c_str(), &value[6]);
    value.resize(6 + static_cast<size_t>(need));
    bool ok = rq->headers.Set("Authorization", value.c_str()) == CG_OK;
    HttpWipe(&pair);
    HttpWipe(&value);
    return ok;
}

}  // namespace

// --- header lists -------------------------------------------------------------

const cg_http_header* cg_http_header_list::Find(const char* name) const {
    for (const cg_http_header& h : items) {
        if (::strcasecmp(h.name.c_str(), name) == 0) return &h;
    }
    return nullptr;
}

cg_result cg_http_header_list::Set(const char* name, const char* value) {
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (::strcasecmp(it->name.c_str(), name) != 0) continue;
        if (value) {
            it->value = value;
        } else {
            HttpWipe(&it->value);
            items.erase(it);
        }
        return CG_OK;
    }
    if (!value) return CG_ERR_FAIL;
    items.push_back(cg_http_header{name, value});
    return CG_OK;
}

bool cg_http_secret_header(const char* name) {
    for (const char* secret : kHttpSecretHeaders) {
        if (::strcasecmp(secret, name) == 0) return true;
    }
    return false;
}

bool cg_http_has_line_break(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

void cg_http_response_drop_body(cg_http_response* response) {
    cg_free(response->body);
    response->body = nullptr;
    response->bodyLength = 0;
}

// --- user agent -----------------------------------------------------------------

cg_result cg_http_useragent_create(cg_http_useragent** out, const char* user_agent) {
    if (!out) return CG_ERR_BAD_ARG;
    auto* agent = new (std::nothrow) cg_http_useragent;
    if (!agent) return CG_ERR_NO_MEMORY;
    try {
        agent->headers.items = {
            {"User-Agent", user_agent ? user_agent : kHttpDefaultAgent},
            {"Accept", "text/plain,text/html"},
            {"Accept-Language", "en-US,en,zh-CN,zh"},
            {"Accept-Charset", "iso-8859-1,GBK,utf-8"},
            {"Cache-Control", "no-cache"},
            {"Pragma", "no-cache"},
        };
    } catch (const std::bad_alloc&) {
        delete agent;
        return CG_ERR_NO_MEMORY;
    }
    *out = agent;
    return CG_OK;
}

cg_result cg_http_useragent_destroy(cg_http_useragent* agent) {
    if (!agent) return CG_ERR_BAD_ARG;
    for (cg_http_header& h : agent->headers.items) HttpWipe(&h.value);
    delete agent;
    return CG_OK;
}

cg_result cg_http_useragent_set_header(cg_http_useragent* agent, const char* name,
                                       const char* value) {
    if (!agent) return CG_ERR_BAD_ARG;
    return HttpSetChecked(&agent->headers, name, value);
}

// --- requests --------------------------------------------------------------------

cg_result cg_http_request_create(cg_http_request** out) {
    if (!out) return CG_ERR_BAD_ARG;
    auto* request = new (std::nothrow) cg_http_request;
    if (!request) return CG_ERR_NO_MEMORY;
    *out = request;
    return CG_OK;
}

cg_result cg_http_request_destroy(cg_http_request* request) {
    if (!request) return CG_ERR_BAD_ARG;
    HttpWipe(&request->password);
    for (cg_http_header& h : request->headers.items) HttpWipe(&h.value);
    delete request;
    return CG_OK;
}

cg_result cg_http_request_set_header(cg_http_request* request, const char* name,
                                     const char* value) {
    if (!request) return CG_ERR_BAD_ARG;
    return HttpSetChecked(&request->headers, name, value);
}

cg_result cg_http_request_set_target(cg_http_request* request, const char* host, uint16_t port,
                                     const char* additional, const char* user,
                                     const char* password) {
    if (!request || !host) return CG_ERR_BAD_ARG;
    if (cg_http_has_line_break(host)) return CG_ERR_FAIL;
    try {
        cg_result r = request->headers.Set("Host", host);
        if (r != CG_OK) return r;
        request->host = host;
        request->port = port;
        request->additional = additional ? additional : "";
        if (user && password) {
            HttpWipe(&request->password);
            request->user = user;
            request->password = password;
            request->hasCredentials = true;
        }
    } catch (const std::bad_alloc&) {
        return CG_ERR_NO_MEMORY;
    }
    return CG_OK;
}

cg_result cg_http_request_set_method(cg_http_request* request, int method, const char* path,
                                     const char* query, const void* body, uint64_t body_length) {
    if (!request) return CG_ERR_BAD_ARG;
    if (HttpAnyLineBreak({path, query})) return CG_ERR_FAIL;
    bool hasBody = body && body_length > 0;
    if (hasBody && body_length > request->body.max_size()) return CG_ERR_NO_MEMORY;
    try {
        std::string copy;
        if (hasBody) copy.assign(static_cast<const char*>(body), static_cast<size_t>(body_length));
        request->method = method == CG_HTTP_GET ? CG_HTTP_GET : CG_HTTP_POST;
        request->path = path ? path : "";
        request->query = query ? query : "";
        request->body.swap(copy);
    } catch (const std::bad_alloc&) {
        return CG_ERR_NO_MEMORY;
    }
    return CG_OK;
}

cg_result cg_http_request_set_url_parts(cg_http_request* request, const char* parameters,
                                        const char* fragment) {
    if (!request) return CG_ERR_BAD_ARG;
    if (HttpAnyLineBreak({parameters, fragment})) return CG_ERR_FAIL;
    try {
        request->parameters = parameters ? parameters : "";
        request->fragment = fragment ? fragment : "";
    } catch (const std::bad_alloc&) {
        return CG_ERR_NO_MEMORY;
    }
    return CG_OK;
}

// --- responses -------------------------------------------------------------------

cg_result cg_http_response_create(cg_http_response** out) {
    if (!out) return CG_ERR_BAD_ARG;
    auto* response = new (std::nothrow) cg_http_response;
    if (!response) return CG_ERR_NO_MEMORY;
    *out = response;
    return CG_OK;
}

cg_result cg_http_response_destroy(cg_http_response* response) {
    if (!response) return CG_ERR_BAD_ARG;
    cg_http_response_drop_body(response);
    delete response;
    return CG_OK;
}

cg_result cg_http_response_set_header(cg_http_response* response, const char* name,
                                      const char* value) {
    if (!response) return CG_ERR_BAD_ARG;
    return HttpSetChecked(&response->headers, name, value);
}

int cg_http_response_status(const cg_http_response* response) {
    return response ? response->status : 0;
}

const char* cg_http_response_get_header(const cg_http_response* response, const char* name) {
    if (!response || !name) return nullptr;
    const cg_http_header* h = response->headers.Find(name);
    return h ? h->value.c_str() : nullptr;
}

cg_result cg_http_response_get_body(const cg_http_response* response, const char** data,
                                    uint64_t* length) {
    if (!response || !data || !length) return CG_ERR_BAD_ARG;
    *data = response->body;
    *length = response->bodyLength;
    return CG_OK;
}

// --- the request -------------------------------------------------------------------

cg_result cg_http_useragent_dorequest(cg_http_useragent* agent, cg_http_request* request,
                                      cg_http_response* response) {
    if (!agent || !request || !response) return CG_ERR_BAD_ARG;
    // A fresh request starts from no status, so its first 401 may retry.
    response->status = 0;
    cg_result result = CG_ERR_FAIL;
    try {
        for (int attempt = 0; attempt < 2; ++attempt) {
            result = HttpExchange(agent, request, response);
            CG_HTTP_LOG("res %d, status %d, last_status %d\n", static_cast<int>(result),
                        response->status, response->lastStatus);
            if (result != CG_OK || !HttpPrepareRetry(request, response)) break;
        }
    } catch (const std::bad_alloc&) {
        result = CG_ERR_NO_MEMORY;
    }
    return result;
}
