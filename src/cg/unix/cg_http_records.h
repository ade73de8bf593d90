// Inside of the HTTP user agent's records, shared by the agent and its
// answer reader; callers use the functions of cg_http.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/cg/unix/cg_http.h"
#include "src/cg/unix/cg_rt_log.h"

// Every line of the agent, at back-end level 3.
#define CG_HTTP_LOG(...) \
    CG_RT_LOG(CG_LOG_LEVEL_INFO, "cg_http", "cg_http_useragent_dorequest", __VA_ARGS__)

struct cg_http_header {
    std::string name;
    std::string value;
};

// Insertion order kept; names matched without regard to letter case.
struct cg_http_header_list {
    std::vector<cg_http_header> items;

    const cg_http_header* Find(const char* name) const;
    // The setter rule of cg_http.h, without the argument checks.
    cg_result Set(const char* name, const char* value);
    void Clear() { items.clear(); }
};

struct cg_http_useragent {
    cg_http_header_list headers;
};

struct cg_http_request {
    std::string host;
    uint16_t port = 0;
    std::string additional;
    bool hasCredentials = false;
    std::string user;
    std::string password;
    int method = CG_HTTP_GET;
    // URL parts; empty ones are left out.
    std::string path;
    std::string parameters;
    std::string query;
    std::string fragment;
    cg_http_header_list headers;
    std::string body;
};

struct cg_http_response {
    int status = 0;
    int lastStatus = 0;
    cg_http_header_list headers;
    char* body = nullptr;   // cg_malloc'ed, NUL after the bytes; null: no body
    uint64_t bodyLength = 0;
};

// True for headers whose values are credentials or session tokens: logged
// as "***".
bool cg_http_secret_header(const char* name);
// True when the text holds CR or LF.
bool cg_http_has_line_break(const char* text);
// Drops the response's body.
void cg_http_response_drop_body(cg_http_response* response);
