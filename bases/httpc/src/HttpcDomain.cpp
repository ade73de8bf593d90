#include "bases/httpc/include/HttpcDomain.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "bases/common/sdk_log.h"
#include "src/base/src/TestSeam.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/host_names.h"

namespace {

constexpr int kDomainLogTrace = 2;
constexpr int kDomainLogError = 8;
constexpr int kDomainFound = 0;
constexpr int kDomainFailed = 2;


int64_t DomainNowMs() { return Board::Clock::MonotonicMs(); }

void DomainCopy(char* out, size_t size, const char* text) {
    std::strncpy(out, text, size - 1);
    out[size - 1] = '\0';
}

}  // namespace

HttpcHostCache::HttpcHostCache(HttpcResolveFn resolve, HttpcReleaseFn release)
    : resolve_(std::move(resolve)), release_(std::move(release)) {
    if (!resolve_) {
        resolve_ = [](const char* n, const struct addrinfo* h, struct addrinfo** r) {
            return Board::ResolveHost(n, nullptr, h, r);
        };
        if (!release_) release_ = Board::FreeHostResult;
    }
    if (!release_) release_ = [](struct addrinfo* r) { ::freeaddrinfo(r); };
    std::memset(table_, 0, sizeof(table_));
}

HttpcHostCache::~HttpcHostCache() { Stop(); }

void HttpcHostCache::Stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    stop_ = true;
    eventCv_.notify_all();
    slotCv_.notify_all();
    if (!threadStarted_) return;
    threadStarted_ = false;
    lock.unlock();
    thread_.Join();
}

void HttpcHostCache::StartThreadLocked() {
    if (threadStarted_ || stop_) return;
    if (!thread_.Start("hostupdate", kStackBytes, [this] { Run(); })) {
        SDK_LOGLN(kDomainLogError, "create host update thread failed!!!!");
    } else {
        threadStarted_ = true;
    }
}

void HttpcHostCache::SignalLocked() {
    event_ = true;
    eventCv_.notify_one();
}

int HttpcHostCache::FindLocked(const char* name) const {
    for (int i = 0; i < kEntries; ++i) {
        if (table_[i].name[0] && std::strcmp(table_[i].name, name) == 0) return i;
    }
    return -1;
}

void HttpcHostCache::Run() {
    SDK_LOGLN(kDomainLogTrace, "Begin___");
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        bool failed = false;
        bool servedSlot = false;
        if (slot_.state == kSlotPending) {
            char name[sizeof(slot_.name)];
            std::memcpy(name, slot_.name, sizeof(name));
            lock.unlock();
            HttpcHostAddress address{};
            int code = Resolve(name, &address);
            lock.lock();
            slot_.code = code;
            slot_.result = address;
            if (slot_.abandoned) {
                // The requester gave up; the result is cached (on success)
                // and the slot goes to the next requester.
                slot_.abandoned = false;
                slot_.state = kSlotFree;
            } else {
                slot_.state = kSlotDone;
            }
            slotCv_.notify_all();
            servedSlot = true;
            failed = code != kDomainFound;
        }
        if (!servedSlot || !failed) {
            int index = -1;
            for (int i = 0; i < kEntries; ++i) {
                if (table_[i].name[0] && table_[i].need_update) {
                    index = i;
                    break;
                }
            }
            if (index >= 0 && !stop_) {
                char name[sizeof(table_[index].name)];
                std::memcpy(name, table_[index].name, sizeof(name));
                SDK_LOGLN(kDomainLogTrace, "will update domain ip: [%s]", name);
                lock.unlock();
                HttpcHostAddress address{};
                failed = Resolve(name, &address) != kDomainFound;
                lock.lock();
            }
        }
        if (stop_) break;
        int64_t waitUs = failed ? 10000000 : 1000000;
        Board::Clock::WaitFor(eventCv_, lock, waitUs, [this] { return event_ || stop_; });
        event_ = false;
    }
}

int HttpcHostCache::Resolve(const char* name, HttpcHostAddress* out) {
    SDK_LOGLN(kDomainLogTrace, "start");
    if (!name || !*name) {
        SDK_LOGLN(kDomainLogError, "invalid param");
        return kDomainFailed;
    }
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* result = nullptr;
    errno = 0;
    int ret = resolve_(name, &hints, &result);
    if (ret != 0) {
        int err = errno;
        SDK_LOGLN(kDomainLogError, "can not get (%s) ip addr!  ret=%d[%s], errno==%d[%s]", name, ret,
                gai_strerror(ret), err, std::strerror(err));
        if (ret == EAI_AGAIN) {
            // A changed resolver configuration (new DNS servers after a
            // network change) is only seen after a reload.
            SDK_LOGLN(kDomainLogError, "can not get addrinfo, try to res_init");
            res_init();
        }
        if (result) release_(result);
        return kDomainFailed;
    }
    HttpcHostAddress address{};
    for (struct addrinfo* ai = result; ai; ai = ai->ai_next) {
        if (!ai->ai_addr) continue;
        if (ai->ai_family == AF_INET) {
            auto* sin = reinterpret_cast<struct sockaddr_in*>(ai->ai_addr);
            inet_ntop(AF_INET, &sin->sin_addr, address.ipv4, sizeof(address.ipv4));
        } else if (ai->ai_family == AF_INET6) {
            auto* sin6 = reinterpret_cast<struct sockaddr_in6*>(ai->ai_addr);
            inet_ntop(AF_INET6, &sin6->sin6_addr, address.ipv6, sizeof(address.ipv6));
        }
    }
    if (result) release_(result);
    if (!address.ipv4[0] && !address.ipv6[0]) {
        SDK_LOGLN(kDomainLogError, "can not get (%s) ip addr!  ret=%d[%s], errno==%d[%s]", name, 0,
                "no address", 0, "");
        return kDomainFailed;
    }
    address.resolve_time_ms = DomainNowMs();
    SDK_LOGLN(kDomainLogTrace, "domain:%s  ipv4:%s,  ipv6:%s", name, address.ipv4, address.ipv6);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        StoreLocked(name, address);
    }
    *out = address;
    return kDomainFound;
}

void HttpcHostCache::StoreLocked(const char* name, const HttpcHostAddress& address) {
    int index = FindLocked(name);
    if (index >= 0) {
        table_[index].address = address;
        table_[index].need_update = 0;
        SDK_LOGLN(kDomainLogTrace, "update domain[%d]:%s, ipv4:%s, ipv6:%s", index, name,
                address.ipv4, address.ipv6);
        return;
    }
    for (int i = 0; i < kEntries; ++i) {
        if (!table_[i].name[0]) {
            DomainCopy(table_[i].name, sizeof(table_[i].name), name);
            table_[i].address = address;
            table_[i].need_update = 0;
            SDK_LOGLN(kDomainLogTrace, "add domain[%d]:%s, ipv4:%s, ipv6:%s", i, name, address.ipv4,
                    address.ipv6);
            return;
        }
    }
    SDK_LOGLN(kDomainLogTrace, "no buffer to cache domain info");
}

int HttpcHostCache::Lookup(const char* name, HttpcHostAddress* out) {
    if (!name || !*name || std::strlen(name) >= sizeof(slot_.name) || !out) {
        SDK_LOGLN(kDomainLogError, "invalid param");
        return kDomainFailed;
    }
    const int64_t t0 = DomainNowMs();
    std::unique_lock<std::mutex> lock(mutex_);
    if (stop_) return kDomainFailed;
    StartThreadLocked();

    int index = FindLocked(name);
    if (index >= 0) {
        HttpcHostEntry& entry = table_[index];
        SDK_LOGLN(kDomainLogTrace, "get cache domain:%s, ipv4:%s, ipv6:%s ", name,
                entry.address.ipv4, entry.address.ipv6);
        int64_t age = DomainNowMs() - entry.address.resolve_time_ms;
        if (age <= kFreshMs) {
            *out = entry.address;
            return kDomainFound;
        }
        if (age <= kStaleMs) {
            entry.need_update = 1;
            SDK_LOGLN(kDomainLogTrace, "need update domain ip: [%s]", name);
            SignalLocked();
            *out = entry.address;
            return kDomainFound;
        }
        SDK_LOGLN(kDomainLogTrace, "reset domain[%d]:%s", index, name);
        std::memset(&entry, 0, sizeof(entry));
    }

    // One uncached name is resolved at a time, through the single slot.
    const int64_t slotDeadlineUs = (t0 + kSlotWaitMs) * 1000;
    while (slot_.state != kSlotFree) {
        bool free = Board::Clock::WaitUntil(slotCv_, lock, slotDeadlineUs,
                                            [this] { return stop_ || slot_.state == kSlotFree; });
        if (stop_) return kDomainFailed;
        if (!free) {
            SDK_LOGLN(kDomainLogError, "time out...");
            return kDomainFailed;
        }
        // The resolution we waited behind may have been for this very name.
        index = FindLocked(name);
        if (index >= 0 && DomainNowMs() - table_[index].address.resolve_time_ms <= kFreshMs) {
            *out = table_[index].address;
            return kDomainFound;
        }
    }
    DomainCopy(slot_.name, sizeof(slot_.name), name);
    slot_.state = kSlotPending;
    slot_.abandoned = false;
    SignalLocked();

    bool done = Board::Clock::WaitUntil(slotCv_, lock, (t0 + kLookupMs) * 1000,
                                        [this] { return stop_ || slot_.state == kSlotDone; });
    if (!done || slot_.state != kSlotDone) {
        // The slot stays pending; the thread serves it later and frees it.
        if (slot_.state == kSlotPending) slot_.abandoned = true;
        SDK_LOGLN(kDomainLogError, "time out...");
        return kDomainFailed;
    }
    int code = slot_.code;
    if (code == kDomainFound) *out = slot_.result;
    slot_.state = kSlotFree;
    slotCv_.notify_all();
    return code;
}

void HttpcHostCache::ResetAddress(const char* name, const char* address) {
    if (!name || !address) return;
    std::lock_guard<std::mutex> lock(mutex_);
    int index = FindLocked(name);
    if (index < 0) return;
    HttpcHostEntry& entry = table_[index];
    if (std::strcmp(entry.address.ipv4, address) == 0) {
        entry.address.ipv4[0] = '\0';
    } else if (std::strcmp(entry.address.ipv6, address) == 0) {
        entry.address.ipv6[0] = '\0';
    }
    SDK_LOGLN(kDomainLogTrace, "reset domain ip: [%s] [%s]", name, address);
    if (!entry.address.ipv4[0] && !entry.address.ipv6[0]) {
        SDK_LOGLN(kDomainLogTrace, "reset domain[%d]:%s", index, name);
        std::memset(&entry, 0, sizeof(entry));
    }
}

bool HttpcHostCache::Cached(const char* name, HttpcHostAddress* out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int index = FindLocked(name);
    if (index < 0) return false;
    if (out) *out = table_[index].address;
    return true;
}

int HttpcHostCache::CachedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& entry : table_) n += entry.name[0] ? 1 : 0;
    return n;
}

bool HttpcHostCache::NeedsUpdate(const char* name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int index = FindLocked(name);
    return index >= 0 && table_[index].need_update;
}

bool HttpcHostCache::SlotPending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slot_.state == kSlotPending;
}

HttpcHostCache& HttpcHostCache::Process() {
    if (HttpcHostCache* seam = Base::TestSeam<HttpcHostCache>::Current()) return *seam;
    // Never destroyed: the thread may sit in a resolver call at exit.
    static HttpcHostCache* processCache = new HttpcHostCache();
    return *processCache;
}

namespace {
std::atomic<bool> g_directLookup{false};
}

void httpc_set_direct_lookup(bool direct) { g_directLookup.store(direct); }

int httpc_async_gethostbyname(const char* name, HttpcHostAddress* out) {
    if (g_directLookup.load()) {
        if (!name || !*name || !out) return 2;
        return HttpcHostCache::Process().ResolveNow(name, out);
    }
    return HttpcHostCache::Process().Lookup(name, out);
}

void reset_cache_ip_info(const char* name, const char* address) {
    HttpcHostCache::Process().ResetAddress(name, address);
}
