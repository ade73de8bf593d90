#include "cloudstream/events/CurlWrap.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "bases/common/sdk_log.h"
#include "bases/httpc/include/Httpc.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/host_names.h"

namespace {

void CurlWrapGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool CurlWrapIsHttps(const char* url) { return strncasecmp(url, "https://", 8) == 0; }

bool CurlWrapHasLineBreak(const char* text) { return text && strpbrk(text, "\r\n") != nullptr; }

}  // namespace

CurlWrap::CurlWrap() {
    CurlWrapGlobalInit();
    handle_ = curl_easy_init();
    response_ = static_cast<char*>(calloc(kResponseSize, 1));
}

CurlWrap::~CurlWrap() {
    if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
    curl_slist_free_all(headers_);
    curl_slist_free_all(resolve_);
    free(response_);
}

// The board decides what a name means: the simulated cloud's names live in
// its own hosts file, so libcurl is handed the address up front.
bool CurlWrap::AddResolve(const std::string& url) {
    CURLU* parts = curl_url();
    if (!parts) return false;
    bool ok = false;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(parts, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parts, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parts, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        std::string name = host;
        if (!name.empty() && name[0] == '[') {
            ok = true;  // a literal IPv6 address needs no lookup
        } else {
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            if (Board::ResolveHost(name.c_str(), port, &hints, &found) == 0 && found) {
                char address[INET6_ADDRSTRLEN] = {0};
                if (found->ai_family == AF_INET) {
                    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr,
                              address, sizeof address);
                } else if (found->ai_family == AF_INET6) {
                    address[0] = '[';
                    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr,
                              address + 1, sizeof address - 2);
                    strncat(address, "]", sizeof address - strlen(address) - 1);
                }
                Board::FreeHostResult(found);
                if (address[0]) {
                    std::string entry = name + ":" + port + ":" + address;
                    curl_slist* grown = curl_slist_append(resolve_, entry.c_str());
                    if (grown) {
                        resolve_ = grown;
                        ok = true;
                    }
                }
            } else {
                SDK_LOG(8, "cannot resolve %s\n", name.c_str());
            }
        }
    }
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(parts);
    return ok;
}

int CurlWrap::SetRequest(const char* url, int method, int keepAliveIdleS, const char* caFile) {
    CURL* curl = static_cast<CURL*>(handle_);
    if (!curl || !url || !*url || CurlWrapHasLineBreak(url)) return -1;
    if (!AddResolve(url)) return -1;
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve_);
    totalLimitUs_ = 0;
    if (method == kPost) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        totalLimitUs_ = int64_t{kPostLimitS} * 1000000;
    } else if (method == kPut) {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        totalLimitUs_ = int64_t{kPutLimitS} * 1000000;
    } else if (method == kGet) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (keepAliveIdleS > 0) {
        curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, static_cast<long>(keepAliveIdleS));
        curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, static_cast<long>(kKeepAliveIntervalS));
    }
    // TLS follows the scheme alone: a query naming "https" is no reason.
    tls_ = CurlWrapIsHttps(url);
    if (tls_) {
        char fallback[260] = {0};
        const char* ca = (caFile && *caFile) ? caFile : httpc_get_default_ca_file(fallback, sizeof fallback);
        caPath_ = Board::Path(ca);
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_CAINFO, caPath_.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlWrap::WriteDataCallback);
    curl_easy_setopt(curl, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_WHATEVER));
    // The limits are checked on the board clock from the progress callback.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CurlWrap::ProgressCallback);
    return 0;
}

int CurlWrap::SetPostData(const char* body, int length) {
    if (!body || !handle_ || length < 0) return 0;
    CURL* curl = static_cast<CURL*>(handle_);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(length));
    SDK_LOG(2, "post fields:%.*s\n", length, body);
    return 0;
}

int CurlWrap::AddHeader(const char* name, const char* value) {
    if (!name || !value) return -1;
    if (CurlWrapHasLineBreak(name) || CurlWrapHasLineBreak(value)) {
        SDK_LOG(8, "header %s refused: line break in it\n", name);
        return -1;
    }
    std::string line = std::string(name) + ": " + value;
    curl_slist* grown = curl_slist_append(headers_, line.c_str());
    if (!grown) return -1;
    headers_ = grown;
    SDK_LOG(2, "add head:%s\n", name);
    if (strcmp(name, "Content-Length") == 0) {
        // An empty value keeps libcurl from sending the body chunked.
        grown = curl_slist_append(headers_, "Transfer-Encoding:");
        if (!grown) return -1;
        headers_ = grown;
    }
    return 0;
}

size_t CurlWrap::WriteDataCallback(char* data, size_t size, size_t count, void* wrap) {
    CurlWrap* self = static_cast<CurlWrap*>(wrap);
    const size_t n = size * count;
    if (!self->response_) return n;
    if (static_cast<size_t>(self->responseLength_) + n < static_cast<size_t>(kResponseSize)) {
        memcpy(self->response_ + self->responseLength_, data, n);
        self->responseLength_ += static_cast<int>(n);
    } else {
        SDK_LOG(8, "no buffer to write data, offset:%d, size:%d!!\n", self->responseLength_,
                static_cast<int>(n));
    }
    return n;
}

int CurlWrap::ProgressCallback(void* wrap, int64_t, int64_t, int64_t, int64_t) {
    CurlWrap* self = static_cast<CurlWrap*>(wrap);
    const int64_t elapsed = Board::Clock::MonotonicUs() - self->startUs_;
    if (self->totalLimitUs_ > 0 && elapsed >= self->totalLimitUs_) return 1;
    if (elapsed >= int64_t{kConnectLimitS} * 1000000) {
        curl_off_t connected = 0;
        CURL* curl = static_cast<CURL*>(self->handle_);
        curl_easy_getinfo(curl, self->tls_ ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T,
                          &connected);
        if (connected == 0) return 1;
    }
    return 0;
}

int CurlWrap::Perform(std::string* out) {
    CURL* curl = static_cast<CURL*>(handle_);
    int result = -1;
    long code = 0;
    if (curl) {
        if (headers_) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_);
        startUs_ = Board::Clock::MonotonicUs();
        CURLcode rc = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        status_ = static_cast<int>(code);
        result = (rc == CURLE_OK && (code == 200 || code == 304)) ? 0 : -1;
        if (rc != CURLE_OK) SDK_LOG(8, "curl: %s\n", curl_easy_strerror(rc));
    }
    const char* text = response_ ? response_ : "";
    if (out) out->assign(text, response_ ? responseLength_ : 0);
    if (result != 0) {
        SDK_LOG(8, "curl_easy_perform failed %d, rescode:%d, response:%s\n", -1, status_, text);
    } else {
        SDK_LOG(2, "curl_easy_perform success\n");
    }
    if (curl) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers_);
    headers_ = nullptr;
    return result;
}
