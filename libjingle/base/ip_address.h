// One IPv4 or IPv6 address (or none) with the comparisons, text forms and
// classification tests of candidate gathering, networks and sockets.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace ZODBase {

class IPAddress {
public:
    IPAddress();
    explicit IPAddress(const in_addr& v4);
    explicit IPAddress(const in6_addr& v6);
    // An IPv4 address given in host order.
    explicit IPAddress(uint32_t hostOrderV4);
    IPAddress(const IPAddress&) = default;
    IPAddress& operator=(const IPAddress&) = default;
    virtual ~IPAddress() = default;

    int family() const { return m_family; }
    in_addr ipv4Address() const;
    in6_addr ipv6Address() const;
    // 0 for any family but IPv4.
    uint32_t hostOrderV4() const;
    const uint8_t* bytes() const { return m_bytes; }

    bool operator==(const IPAddress& other) const;
    bool operator!=(const IPAddress& other) const { return !(*this == other); }
    bool operator<(const IPAddress& other) const;

    // inet_ntop's form; empty for no family.
    std::string toString() const;

private:
    int m_family;
    uint8_t m_bytes[16];
};

// Numeric IPv4, then IPv6; false (and nil) for anything else.
bool ipFromString(const std::string& text, IPAddress* out);
bool ipIsAny(const IPAddress& ip);
bool ipIsLoopback(const IPAddress& ip);
bool ipIsUnspec(const IPAddress& ip);
bool ipIsLinkLocal(const IPAddress& ip);
bool ipIsPrivate(const IPAddress& ip);
uint32_t hashIP(const IPAddress& ip);

}  // namespace ZODBase
