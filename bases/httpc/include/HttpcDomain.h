// The host cache of the HTTP client: host names to one IPv4 and one IPv6
// address text, up to 15 names, resolved on one background thread
// ("hostupdate") so that a caller never waits more than 15 s for a name and
// an ageing name is refreshed behind the caller's back.
//
// Ages: up to 5 minutes an entry is served as it is; up to 30 minutes it is
// served while the thread resolves it again; older entries are resolved
// afresh. All times come from the monotonic clock of the clock seam.
#pragma once

#include <netdb.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "src/cg/unix/cg_owned_thread.h"

struct HttpcHostAddress {
    char ipv4[16];
    char ipv6[64];
    int64_t resolve_time_ms;   // monotonic
};

struct HttpcHostEntry {
    char name[256];            // empty: free
    int32_t need_update;
    HttpcHostAddress address;
};

// getaddrinfo-shaped resolver and the matching release of its result.
using HttpcResolveFn =
    std::function<int(const char* name, const struct addrinfo* hints, struct addrinfo** result)>;
using HttpcReleaseFn = std::function<void(struct addrinfo* result)>;

class HttpcHostCache {
public:
    static constexpr int kEntries = 15;
    static constexpr int64_t kFreshMs = 300000;        // 5 minutes
    static constexpr int64_t kStaleMs = 1800000;       // 30 minutes
    static constexpr int64_t kSlotWaitMs = 5000;       // waiting for the request slot
    static constexpr int64_t kLookupMs = 15000;        // whole lookup
    static constexpr size_t kStackBytes = 131072;

    // Defaults: the board's names (Board::ResolveHost) and their release; a
    // resolver given without a release is released with freeaddrinfo.
    explicit HttpcHostCache(HttpcResolveFn resolve = nullptr, HttpcReleaseFn release = nullptr);
    ~HttpcHostCache();  // stops the thread
    HttpcHostCache(const HttpcHostCache&) = delete;
    HttpcHostCache& operator=(const HttpcHostCache&) = delete;

    // 0 with the addresses, 2 on failure or time-out.
    int Lookup(const char* name, HttpcHostAddress* out);
    // Forgets one address of a cached name (after a failed connect).
    void ResetAddress(const char* name, const char* address);
    // Ends the thread; waits for a resolution in progress to return.
    void Stop();
    // Resolves on the calling thread, without the cache or its thread.
    int ResolveNow(const char* name, HttpcHostAddress* out) { return Resolve(name, out); }

    // Inspection (tests, benchmarks).
    bool Cached(const char* name, HttpcHostAddress* out = nullptr) const;
    int CachedCount() const;
    bool NeedsUpdate(const char* name) const;
    bool SlotPending() const;

    // The process-wide cache behind httpc_async_gethostbyname, created on
    // first use and never destroyed; a test puts its own in place with
    // Base::TestSeam<HttpcHostCache>.
    static HttpcHostCache& Process();

private:
    enum SlotState { kSlotFree, kSlotPending, kSlotDone };

    void StartThreadLocked();
    void Run();
    int Resolve(const char* name, HttpcHostAddress* out);
    void StoreLocked(const char* name, const HttpcHostAddress& address);
    int FindLocked(const char* name) const;
    void SignalLocked();

    HttpcResolveFn resolve_;
    HttpcReleaseFn release_;

    mutable std::mutex mutex_;
    std::condition_variable slotCv_;     // slot changes (requesters)
    std::condition_variable eventCv_;    // wakes the thread
    bool event_ = false;
    bool stop_ = false;
    bool threadStarted_ = false;
    CgOwnedThread thread_;  // started under mutex_, joined by the one Stop that saw it

    HttpcHostEntry table_[kEntries];

    struct Slot {
        char name[256];
        HttpcHostAddress result;
        int code;
        SlotState state;
        bool abandoned;   // the requester gave up waiting
    } slot_{};
};

// Process-wide functions over HttpcHostCache::Process().
int httpc_async_gethostbyname(const char* name, HttpcHostAddress* out);
// Short-lived programs (the package tool) resolve each name directly and
// never start the cache thread.
void httpc_set_direct_lookup(bool direct);
void reset_cache_ip_info(const char* name, const char* address);
