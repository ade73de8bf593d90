// An IP address or host name with a port: the address of every socket,
// candidate and server of the P2P library, with its system conversions.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "libjingle/base/ip_address.h"

namespace ZODBase {

class socketAddress {
public:
    socketAddress();
    socketAddress(const std::string& host, int port);
    socketAddress(uint32_t hostOrderV4, int port);
    socketAddress(const IPAddress& ip, int port);

    void clear();
    // The text is kept as the host name; a numeric one also sets the IP.
    void setIP(const std::string& text);
    void setIP(uint32_t hostOrderV4);
    void setIP(const IPAddress& ip);
    void setPort(int port) { m_port = static_cast<uint16_t>(port); }
    void setScopeId(int scope) { m_scopeId = scope; }

    const std::string& hostname() const { return m_hostname; }
    const IPAddress& ip() const { return m_ip; }
    uint16_t port() const { return m_port; }
    int scopeId() const { return m_scopeId; }

    std::string ipAsString() const;
    std::string portAsString() const;
    std::string toString() const;

    bool isAnyIP() const;
    bool isLocalIP() const;
    bool isPrivateIP() const;
    bool isUnresolved() const;
    bool resolveNumeric(bool force);

    bool operator==(const socketAddress& other) const;
    bool operator!=(const socketAddress& other) const { return !(*this == other); }
    bool operator<(const socketAddress& other) const;
    size_t hash() const;

    void toSockAddr(sockaddr_in* out) const;
    bool fromSockAddr(const sockaddr_in& in);
    // 16 for IPv4, 28 for IPv6, 0 for no family; out is zeroed first.
    size_t toSockAddrStorage(sockaddr_storage* out) const;
    bool fromSockAddrStorage(const sockaddr_storage& in);

private:
    std::string m_hostname;
    IPAddress m_ip;
    uint16_t m_port;
    int m_scopeId;
};

// The host's name (at most 256 bytes); empty when the call fails.
std::string localHostName();
// The IPv4 addresses the resolver gives for localHostName.
bool localIPv4Addresses(std::vector<IPAddress>* out);
int lastResolverError();

}  // namespace ZODBase
