// Networks for the port allocator without the host's interfaces: one
// running interface "eth0" with 127.0.0.1, and "eth1" with ::1 when asked.
#pragma once

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include "libjingle/base/interface_addresses.h"
#include "libjingle/base/network.h"

namespace P2PTest {

struct InjectedNetworks {
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    ZODBase::interfaceAddress a{}, b{};
    char name0[8] = "eth0";
    char name1[8] = "eth1";
    explicit InjectedNetworks(bool withV6) {
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        a.name = name0;
        a.flags = IFF_UP | IFF_RUNNING;
        a.address = reinterpret_cast<sockaddr*>(&v4);
        a.netmask = reinterpret_cast<sockaddr*>(&v4);  // read for presence only
        b.name = name1;
        b.flags = IFF_UP | IFF_RUNNING;
        b.address = reinterpret_cast<sockaddr*>(&v6);
        b.netmask = reinterpret_cast<sockaddr*>(&v6);
        a.next = withV6 ? &b : nullptr;
    }
    ZODBase::networkManager manager() {
        return ZODBase::networkManager([this](ZODBase::interfaceAddress** out) {
            *out = &a;
            return 0;
        }, [](ZODBase::interfaceAddress*) {});
    }
};

}  // namespace P2PTest
