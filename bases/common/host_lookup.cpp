#include "bases/common/host_lookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "bases/common/sdk_log.h"
#include "src/cg/board/host_names.h"

namespace CoreNet {
namespace {

constexpr int kLookupRenewCycle = 7;

struct LookupResolver {
    Resolver resolve;
    ResolverRelease release;
};

void LookupCopy(char* out, size_t length, const char* text) {
    if (!out || length == 0) return;
    const size_t n = std::min(std::strlen(text), length - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// The first IPv4 address of a lookup as text; false when there is none.
bool LookupIpv4(const LookupResolver& r, const char* host, int socktype, char* out, size_t length,
                int* code) {
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = socktype;
    struct addrinfo* found = nullptr;
    *code = r.resolve(host, nullptr, &hints, &found);
    if (*code != 0 || !found) return false;
    char text[INET_ADDRSTRLEN] = {};
    bool ok = false;
    for (struct addrinfo* a = found; a && !ok; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        ok = inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(a->ai_addr)->sin_addr, text,
                       sizeof(text)) != nullptr;
    }
    r.release(found);
    if (ok) LookupCopy(out, length, text);
    return ok;
}

int GetIpByHostName6(const LookupResolver& r, const char* host, char* out, size_t length) {
    struct addrinfo hints = {};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_V4MAPPED | AI_ADDRCONFIG;
    struct addrinfo* found = nullptr;
    const int code = r.resolve(host, nullptr, &hints, &found);
    if (code != 0 || !found) {
        SDK_LOG(7, "can not get (%s) ip addr!  errno==%d  connect error--%s\n", host, errno,
                gai_strerror(code));
        return 0;
    }
    bool got = false;
    for (struct addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family != AF_INET6) continue;
        const struct in6_addr* addr = &reinterpret_cast<struct sockaddr_in6*>(a->ai_addr)->sin6_addr;
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, addr, text, sizeof(text));
        SDK_LOG(3, "hostname:%s  ipv6:%s\n", host, text);
        if (IN6_IS_ADDR_MULTICAST(addr)) {
            SDK_LOG(3, "IN6_IS_ADDR_MULTICAST\n");
        } else if (IN6_IS_ADDR_LINKLOCAL(addr)) {
            SDK_LOG(3, "IN6_IS_ADDR_LINKLOCAL\n");
        } else if (IN6_IS_ADDR_LOOPBACK(addr)) {
            SDK_LOG(3, "IN6_IS_ADDR_LOOPBACK\n");
        } else if (IN6_IS_ADDR_UNSPECIFIED(addr)) {
            SDK_LOG(3, "IN6_IS_ADDR_UNSPECIFIED\n");
        } else if (IN6_IS_ADDR_SITELOCAL(addr)) {
            SDK_LOG(3, "IN6_IS_ADDR_SITELOCAL\n");
        } else {
            LookupCopy(out, length, text);  // the last one wins
            got = true;
        }
    }
    r.release(found);
    return got ? 1 : 0;
}

}  // namespace

CHostLookup::CHostLookup(RenewIpHook renew, Resolver resolve, ResolverRelease release)
    : m_renew(renew),
      m_resolve(resolve ? resolve : Board::ResolveHost),
      m_release(resolve ? release : Board::FreeHostResult) {}

// Advances the failure count (6 wraps to 0) in one step; true for the
// first failure of a run of seven.
bool CHostLookup::CountFailure() {
    int seen = m_failures.load();
    while (!m_failures.compare_exchange_weak(seen, (seen + 1) % kLookupRenewCycle)) {
    }
    return seen == 0;
}

int CHostLookup::GetIpByHostName(const char* host, char* out, size_t length) {
    if (!host || !out || length == 0) return 0;
    const LookupResolver r{m_resolve, m_release};
    int code = 0;
    if (LookupIpv4(r, host, 0, out, length, &code)) {
        m_failures.store(0);
        return 1;
    }
    SDK_LOG(7, "can not get (%s) ip addr by gethostbyname  errno == %d h_errno==%d\n", host, errno,
            code);
    if (CountFailure()) {
        if (m_renew) {
            m_renew();
        } else {
            SDK_LOG(7, "no IP renewal set: cannot renew the address\n");
        }
    }
    if (LookupIpv4(r, host, SOCK_STREAM, out, length, &code)) return 1;
    SDK_LOG(7, "can not get (%s) ip addr! s_cnt == %d\n", host, m_failures.load());
    return GetIpByHostName6(r, host, out, length);
}

}  // namespace CoreNet
