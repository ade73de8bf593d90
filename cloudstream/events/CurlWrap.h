// One HTTP request over a libcurl easy handle: URL and method with fixed
// time limits (measured on the board clock), body, headers, and the answer
// collected as text in a 20480-byte buffer. Names resolve through the
// board's resolver; TLS is chosen by the URL's scheme and always verifies
// the peer against the given CA file.
//
// Results: 0 success, -1 failure (the answer text is handed back in both
// cases).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct curl_slist;

class CurlWrap {
   public:
    enum Method { kPost = 1, kPut = 2, kGet = 3 };
    enum {
        kResponseSize = 20480,
        kConnectLimitS = 15,
        kPostLimitS = 30,
        kPutLimitS = 120,
        kKeepAliveIntervalS = 20,
    };

    CurlWrap();
    ~CurlWrap();
    CurlWrap(const CurlWrap&) = delete;
    CurlWrap& operator=(const CurlWrap&) = delete;

    // caFile: device path of the CA file for https (null or empty: the
    // HTTP client's default bundle). -1 when the URL cannot be used.
    int SetRequest(const char* url, int method, int keepAliveIdleS, const char* caFile = nullptr);
    // The body is not copied and must live until Perform.
    int SetPostData(const char* body, int length);
    int AddHeader(const char* name, const char* value);
    int Perform(std::string* out);
    int Status() const { return status_; }

    // libcurl's write callback; appends while the stored answer stays below
    // kResponseSize bytes, drops (and logs) what does not fit.
    static size_t WriteDataCallback(char* data, size_t size, size_t count, void* wrap);
    const char* Response() const { return response_; }
    int ResponseLength() const { return responseLength_; }

   private:
    static int ProgressCallback(void* wrap, int64_t, int64_t, int64_t, int64_t);
    bool AddResolve(const std::string& url);

    void* handle_ = nullptr;
    curl_slist* headers_ = nullptr;
    curl_slist* resolve_ = nullptr;
    char* response_ = nullptr;
    int responseLength_ = 0;
    int status_ = 0;
    bool tls_ = false;
    int64_t totalLimitUs_ = 0;
    int64_t startUs_ = 0;
    std::string caPath_;
};
