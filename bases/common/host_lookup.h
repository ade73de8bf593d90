// Name lookup with fallback for the camera core and the cloud libraries:
// the board's names first, IPv4, then IPv6. Repeated failures ask the
// product to renew the device's IP address.
#pragma once

#include <netdb.h>

#include <atomic>
#include <cstddef>

namespace CoreNet {

// The renewal the camera core offers (device_network_renew_ip); without one
// a failed lookup logs that it cannot renew and goes on.
using RenewIpHook = int (*)();
// A resolver and its release, in the shape of getaddrinfo/freeaddrinfo.
using Resolver = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
using ResolverRelease = void (*)(struct addrinfo*);

// One lookup's run of failures; safe from any thread.
class CHostLookup {
public:
    // The product resolves through Board::ResolveHost and Board::FreeHostResult.
    explicit CHostLookup(RenewIpHook renew, Resolver resolve = nullptr, ResolverRelease release = nullptr);
    CHostLookup(const CHostLookup&) = delete;
    CHostLookup& operator=(const CHostLookup&) = delete;

    // Text of an address of the host (IPv4 first, else a global IPv6 one)
    // into out (at most length - 1 characters, NUL-terminated). 1 or 0. The
    // first failure of every run of seven asks for an IP renewal.
    int GetIpByHostName(const char* host, char* out, size_t length);

private:
    bool CountFailure();

    const RenewIpHook m_renew;
    const Resolver m_resolve;
    const ResolverRelease m_release;
    std::atomic<int> m_failures{0};
};

}  // namespace CoreNet
