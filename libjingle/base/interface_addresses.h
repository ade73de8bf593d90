// The library's own interface-address enumeration (a netlink address dump):
// one entry per IPv4 or IPv6 address with its interface name, flags and
// netmask, in the manner of getifaddrs.
#pragma once

#include <sys/socket.h>

#include <cstdint>

namespace ZODBase {

struct interfaceAddress {
    interfaceAddress* next;
    char* name;
    unsigned int flags;
    sockaddr* address;
    sockaddr* netmask;
};

// 0 with the list (possibly empty), -1 on any failure (nothing left to free).
int getInterfaceAddresses(interfaceAddress** list);
void freeInterfaceAddresses(interfaceAddress* list);

}  // namespace ZODBase

// The name the port allocator's enumeration calls it by.
inline int P2PGetIfAddrs(ZODBase::interfaceAddress** list) {
    return ZODBase::getInterfaceAddresses(list);
}
inline void P2PFreeIfAddrs(ZODBase::interfaceAddress* list) {
    ZODBase::freeInterfaceAddresses(list);
}
