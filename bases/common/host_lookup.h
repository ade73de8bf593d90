// Name lookup with fallback for the camera core and the cloud libraries:
// the board's names first, IPv4, then IPv6. Repeated failures ask the
// product, through a hook, to renew the device's IP address.
#pragma once

#include <netdb.h>

#include <cstddef>

namespace CoreNet {

// Text of an address of the host (IPv4 first, else a global IPv6 one) into
// out (at most length - 1 characters, NUL-terminated). 1 or 0. The first
// failure of every run of seven asks for an IP renewal.
int GetIpByHostName(const char* host, char* out, size_t length);

// The renewal the camera core offers (device_network_renew_ip); while none
// is set a failed lookup logs that it cannot renew and goes on.
using RenewIpHook = int (*)();
void SetRenewIpHook(RenewIpHook hook);

// Tests: the resolver and its release in place of Board::ResolveHost and
// Board::FreeHostResult; null restores them.
using Resolver = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
using ResolverRelease = void (*)(struct addrinfo*);
void SetResolver(Resolver resolve, ResolverRelease release);

}  // namespace CoreNet
