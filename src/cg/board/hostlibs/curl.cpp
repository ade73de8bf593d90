// The entry points of the host's libcurl that the event reporter's HTTP
// requests call, opening the library on the first call: its tail of TLS,
// Kerberos, LDAP and SSH libraries is then loaded by a program that makes
// such a request, and not by every start of one.
//
// Setting and reading options takes one argument after the option, whose
// type the option's number tells (as libcurl itself reads it): a long, an
// object or function pointer, a curl_off_t, or a pointer to the result.
// Without the library the calls fail with CURLE_FAILED_INIT or null.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <cstdarg>

#include "src/cg/board/hostlibs/host_library.h"

namespace {

// libcurl's file name has kept its major version for all of libcurl 7 and 8.
void* CurlLib() {
    static void* const handle = HostLibs::Open("libcurl.so.4");
    return handle;
}

// Any function pointer travels as this one through the argument list.
using CurlAnyFunction = void (*)(void);

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    HOSTLIBS_FN(CurlLib(), curl_global_init);
    return fn ? fn(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
    HOSTLIBS_FN(CurlLib(), curl_easy_init);
    return fn ? fn() : nullptr;
}

void curl_easy_cleanup(CURL* curl) {
    HOSTLIBS_FN(CurlLib(), curl_easy_cleanup);
    if (fn) fn(curl);
}

CURLcode curl_easy_perform(CURL* curl) {
    HOSTLIBS_FN(CurlLib(), curl_easy_perform);
    return fn ? fn(curl) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    HOSTLIBS_FN(CurlLib(), curl_easy_setopt);
    if (!fn) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        rc = fn(curl, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        rc = fn(curl, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        rc = fn(curl, option, va_arg(args, CurlAnyFunction));
    } else if (option < CURLOPTTYPE_BLOB) {
        rc = fn(curl, option, va_arg(args, curl_off_t));
    } else {
        rc = fn(curl, option, va_arg(args, void*));
    }
    va_end(args);
    return rc;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    HOSTLIBS_FN(CurlLib(), curl_easy_getinfo);
    if (!fn) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    void* result = va_arg(args, void*);
    va_end(args);
    return fn(curl, info, result);
}

const char* curl_easy_strerror(CURLcode code) {
    HOSTLIBS_FN(CurlLib(), curl_easy_strerror);
    return fn ? fn(code) : "libcurl could not be loaded";
}

void curl_free(void* p) {
    HOSTLIBS_FN(CurlLib(), curl_free);
    if (fn) fn(p);
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
    HOSTLIBS_FN(CurlLib(), curl_slist_append);
    return fn ? fn(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
    HOSTLIBS_FN(CurlLib(), curl_slist_free_all);
    if (fn) fn(list);
}

CURLU* curl_url(void) {
    HOSTLIBS_FN(CurlLib(), curl_url);
    return fn ? fn() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
    HOSTLIBS_FN(CurlLib(), curl_url_cleanup);
    if (fn) fn(url);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart what, char** part, unsigned int flags) {
    HOSTLIBS_FN(CurlLib(), curl_url_get);
    return fn ? fn(url, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart what, const char* part, unsigned int flags) {
    HOSTLIBS_FN(CurlLib(), curl_url_set);
    return fn ? fn(url, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

}  // extern "C"
