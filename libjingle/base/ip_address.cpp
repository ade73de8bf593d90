#include "libjingle/base/ip_address.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

namespace ZODBase {

IPAddress::IPAddress() : m_family(AF_UNSPEC) { std::memset(m_bytes, 0, sizeof(m_bytes)); }

IPAddress::IPAddress(const in_addr& v4) : m_family(AF_INET) {
    std::memset(m_bytes, 0, sizeof(m_bytes));
    std::memcpy(m_bytes, &v4, 4);
}

IPAddress::IPAddress(const in6_addr& v6) : m_family(AF_INET6) {
    std::memcpy(m_bytes, &v6, 16);
}

IPAddress::IPAddress(uint32_t hostOrderV4) : m_family(AF_INET) {
    std::memset(m_bytes, 0, sizeof(m_bytes));
    uint32_t net = htonl(hostOrderV4);
    std::memcpy(m_bytes, &net, 4);
}

in_addr IPAddress::ipv4Address() const {
    in_addr a;
    std::memcpy(&a, m_bytes, 4);
    return a;
}

in6_addr IPAddress::ipv6Address() const {
    in6_addr a;
    std::memcpy(&a, m_bytes, 16);
    return a;
}

uint32_t IPAddress::hostOrderV4() const {
    if (m_family != AF_INET) return 0;
    uint32_t net;
    std::memcpy(&net, m_bytes, 4);
    return ntohl(net);
}

bool IPAddress::operator==(const IPAddress& other) const {
    if (m_family != other.m_family) return false;
    if (m_family == AF_INET) return std::memcmp(m_bytes, other.m_bytes, 4) == 0;
    if (m_family == AF_INET6) return std::memcmp(m_bytes, other.m_bytes, 16) == 0;
    return m_family == AF_UNSPEC;
}

bool IPAddress::operator<(const IPAddress& other) const {
    if (m_family != other.m_family) {
        if (m_family == AF_UNSPEC) return true;
        return m_family == AF_INET && other.m_family == AF_INET6;
    }
    if (m_family == AF_INET) return hostOrderV4() < other.hostOrderV4();
    if (m_family == AF_INET6) return std::memcmp(m_bytes, other.m_bytes, 16) < 0;
    return false;
}

std::string IPAddress::toString() const {
    if (m_family != AF_INET && m_family != AF_INET6) return std::string();
    char text[INET6_ADDRSTRLEN];
    if (!inet_ntop(m_family, m_bytes, text, sizeof(text))) return std::string();
    return text;
}

bool ipFromString(const std::string& text, IPAddress* out) {
    if (!out) return false;
    in_addr v4;
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        *out = IPAddress(v4);
        return true;
    }
    in6_addr v6;
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        *out = IPAddress(v6);
        return true;
    }
    *out = IPAddress();
    return false;
}

bool ipIsAny(const IPAddress& ip) {
    static const uint8_t kMappedAny[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
    static const uint8_t kZero[16] = {};
    if (ip.family() == AF_INET) return std::memcmp(ip.bytes(), kZero, 4) == 0;
    if (ip.family() == AF_INET6) {
        return std::memcmp(ip.bytes(), kZero, 16) == 0 ||
               std::memcmp(ip.bytes(), kMappedAny, 16) == 0;
    }
    return false;
}

bool ipIsLoopback(const IPAddress& ip) {
    if (ip.family() == AF_INET) return ip.bytes()[0] == 127;
    if (ip.family() == AF_INET6) {
        static const uint8_t kLoop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::memcmp(ip.bytes(), kLoop, 16) == 0;
    }
    return false;
}

bool ipIsUnspec(const IPAddress& ip) { return ip.family() == AF_UNSPEC; }

bool ipIsLinkLocal(const IPAddress& ip) {
    if (ip.family() == AF_UNSPEC) return false;
    return ip.bytes()[0] == 0xfe && ip.bytes()[1] == 0x80;
}

bool ipIsPrivate(const IPAddress& ip) {
    if (ip.family() == AF_INET) {
        const uint8_t* b = ip.bytes();
        return b[0] == 10 || b[0] == 127 || (b[0] == 172 && (b[1] & 0xf0) == 16) ||
               (b[0] == 169 && b[1] == 254) || (b[0] == 192 && b[1] == 168);
    }
    if (ip.family() == AF_INET6) return ipIsLinkLocal(ip) || ipIsLoopback(ip);
    return false;
}

uint32_t hashIP(const IPAddress& ip) {
    uint32_t words[4];
    std::memcpy(words, ip.bytes(), 16);
    if (ip.family() == AF_INET) return words[0];
    if (ip.family() == AF_INET6) return words[0] ^ words[1] ^ words[2] ^ words[3];
    return 0;
}

}  // namespace ZODBase
