// A plain UDP socket on 127.0.0.1 that plays the remote side of a port: it
// builds STUN messages byte by byte (RFC 3489/5389 layout, not the
// library's codec) and reads what the port sent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "libjingle/base/socket_address.h"

namespace P2PTest {

class UdpPeer {
public:
    UdpPeer() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~UdpPeer() { ::close(m_fd); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    ZODBase::socketAddress address() const { return ZODBase::socketAddress("127.0.0.1", m_port); }

    void sendTo(const ZODBase::socketAddress& to, const std::string& bytes) {
        sockaddr_in a{};
        to.toSockAddr(&a);
        ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }

    // The next datagram already queued, or false.
    bool receive(std::string* out, ZODBase::socketAddress* from = nullptr) {
        char buf[2048];
        sockaddr_in a{};
        socklen_t len = sizeof(a);
        const ssize_t n = ::recvfrom(m_fd, buf, sizeof(buf), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&a), &len);
        if (n < 0) return false;
        out->assign(buf, static_cast<size_t>(n));
        if (from) from->fromSockAddr(a);
        return true;
    }

    // Every datagram queued.
    std::vector<std::string> drain() {
        std::vector<std::string> all;
        std::string one;
        while (receive(&one)) all.push_back(one);
        return all;
    }

private:
    int m_fd;
    uint16_t m_port;
};

inline void PutU16(std::string* s, uint16_t v) {
    s->push_back(static_cast<char>(v >> 8));
    s->push_back(static_cast<char>(v & 0xFF));
}

struct RawAttribute {
    uint16_t type;
    std::string value;
};

// A classic-framing message: type, length, 16-byte id, attributes unpadded.
inline std::string RawStun(uint16_t type, const std::string& id,
                           std::initializer_list<RawAttribute> attributes) {
    std::string body;
    for (const RawAttribute& a : attributes) {
        PutU16(&body, a.type);
        PutU16(&body, static_cast<uint16_t>(a.value.size()));
        body += a.value;
    }
    std::string out;
    PutU16(&out, type);
    PutU16(&out, static_cast<uint16_t>(body.size()));
    out += id;
    out += body;
    return out;
}

// MAPPED-ADDRESS value: 0, family, port, address.
inline std::string RawMapped(const ZODBase::socketAddress& a) {
    std::string v(1, '\0');
    const bool v6 = a.ip().family() == AF_INET6;
    v.push_back(v6 ? 2 : 1);
    PutU16(&v, a.port());
    v.append(reinterpret_cast<const char*>(a.ip().bytes()), v6 ? 16 : 4);
    return v;
}

// Attribute value of the given type in a classic message, or "" with *found false.
inline std::string RawFind(const std::string& msg, uint16_t type, bool* found = nullptr) {
    size_t at = 20;
    while (at + 4 <= msg.size()) {
        const uint16_t t = static_cast<uint16_t>((static_cast<uint8_t>(msg[at]) << 8) |
                                                 static_cast<uint8_t>(msg[at + 1]));
        const uint16_t n = static_cast<uint16_t>((static_cast<uint8_t>(msg[at + 2]) << 8) |
                                                 static_cast<uint8_t>(msg[at + 3]));
        if (t == type) {
            if (found) *found = true;
            return msg.substr(at + 4, n);
        }
        at += 4 + n;
    }
    if (found) *found = false;
    return "";
}

inline uint16_t RawType(const std::string& msg) {
    return msg.size() < 2 ? 0
                          : static_cast<uint16_t>((static_cast<uint8_t>(msg[0]) << 8) |
                                                  static_cast<uint8_t>(msg[1]));
}

}  // namespace P2PTest
