#include "libjingle/base/socket_address.h"

#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace ZODBase {

namespace {

std::atomic<int> g_socketAddressResolverError{0};

bool SocketAddressAllZero(const IPAddress& ip) {
    static const uint8_t kZero[16] = {};
    return std::memcmp(ip.bytes(), kZero, 16) == 0;
}

}  // namespace

socketAddress::socketAddress() : m_port(0), m_scopeId(0) {}

socketAddress::socketAddress(const std::string& host, int port) : socketAddress() {
    setIP(host);
    setPort(port);
}

socketAddress::socketAddress(uint32_t hostOrderV4, int port) : socketAddress() {
    setIP(hostOrderV4);
    setPort(port);
}

socketAddress::socketAddress(const IPAddress& ip, int port) : socketAddress() {
    setIP(ip);
    setPort(port);
}

void socketAddress::clear() {
    m_hostname.clear();
    m_ip = IPAddress();
    m_port = 0;
    m_scopeId = 0;
}

void socketAddress::setIP(const std::string& text) {
    m_hostname = text;
    m_ip = IPAddress();
    IPAddress parsed;
    if (ipFromString(text, &parsed)) m_ip = parsed;
}

void socketAddress::setIP(uint32_t hostOrderV4) { setIP(IPAddress(hostOrderV4)); }

void socketAddress::setIP(const IPAddress& ip) {
    m_hostname.clear();
    m_scopeId = 0;
    m_ip = ip;
}

std::string socketAddress::ipAsString() const {
    if (!m_hostname.empty()) return m_hostname;
    return m_ip.toString();
}

std::string socketAddress::portAsString() const { return std::to_string(m_port); }

std::string socketAddress::toString() const { return ipAsString() + ":" + portAsString(); }

bool socketAddress::isAnyIP() const { return SocketAddressAllZero(m_ip); }

bool socketAddress::isLocalIP() const {
    if (ipIsLoopback(m_ip)) return true;
    return isAnyIP() && m_hostname == "localhost";
}

bool socketAddress::isPrivateIP() const { return ipIsPrivate(m_ip); }

bool socketAddress::isUnresolved() const { return isAnyIP() && !m_hostname.empty(); }

bool socketAddress::resolveNumeric(bool force) {
    if (m_hostname.empty() || (!isAnyIP() && !force)) return true;
    IPAddress parsed;
    if (!ipFromString(m_hostname, &parsed)) return false;
    m_ip = parsed;
    return true;
}

bool socketAddress::operator==(const socketAddress& other) const {
    if (m_ip != other.m_ip || m_port != other.m_port) return false;
    if (isAnyIP() || ipIsUnspec(m_ip)) return m_hostname == other.m_hostname;
    return true;
}

bool socketAddress::operator<(const socketAddress& other) const {
    if (m_ip != other.m_ip) return m_ip < other.m_ip;
    if (!isAnyIP() || m_hostname == other.m_hostname) return m_port < other.m_port;
    return m_hostname < other.m_hostname;
}

size_t socketAddress::hash() const {
    return hashIP(m_ip) ^ (static_cast<uint32_t>(m_port) * 65537u);
}

void socketAddress::toSockAddr(sockaddr_in* out) const {
    std::memset(out, 0, sizeof(*out));
    if (m_ip.family() != AF_INET) {
        out->sin_family = AF_UNSPEC;
        return;
    }
    out->sin_family = AF_INET;
    out->sin_port = htons(m_port);
    out->sin_addr = isAnyIP() ? in_addr{INADDR_ANY} : m_ip.ipv4Address();
}

bool socketAddress::fromSockAddr(const sockaddr_in& in) {
    if (in.sin_family != AF_INET) return false;
    setIP(IPAddress(in.sin_addr));
    setPort(ntohs(in.sin_port));
    return true;
}

size_t socketAddress::toSockAddrStorage(sockaddr_storage* out) const {
    std::memset(out, 0, sizeof(*out));
    if (m_ip.family() == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(out);
        a->sin_family = AF_INET;
        a->sin_port = htons(m_port);
        a->sin_addr = m_ip.ipv4Address();
        return sizeof(sockaddr_in);
    }
    if (m_ip.family() == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(out);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(m_port);
        a->sin6_addr = m_ip.ipv6Address();
        a->sin6_scope_id = static_cast<uint32_t>(m_scopeId);
        return sizeof(sockaddr_in6);
    }
    return 0;
}

bool socketAddress::fromSockAddrStorage(const sockaddr_storage& in) {
    if (in.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(in);
        setIP(IPAddress(a.sin_addr));
        setPort(ntohs(a.sin_port));
        return true;
    }
    if (in.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(in);
        setIP(IPAddress(a.sin6_addr));
        setScopeId(static_cast<int>(a.sin6_scope_id));
        setPort(ntohs(a.sin6_port));
        return true;
    }
    return false;
}

std::string localHostName() {
    char name[257] = {};
    if (::gethostname(name, 256) != 0) return std::string();
    return name;
}

bool localIPv4Addresses(std::vector<IPAddress>* out) {
    if (!out) return false;
    std::string host = localHostName();
    if (host.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
    g_socketAddressResolverError.store(rc);
    if (rc != 0) return false;
    size_t before = out->size();
    for (addrinfo* a = result; a; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        out->push_back(IPAddress(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr));
    }
    ::freeaddrinfo(result);
    return out->size() > before;
}

int lastResolverError() { return g_socketAddressResolverError.load(); }

}  // namespace ZODBase
