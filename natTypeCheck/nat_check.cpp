#include "natTypeCheck/nat_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

#include "src/cg/board/clock.h"

namespace RIVU2D {

namespace {

constexpr size_t kNatBufferSize = 2048;
constexpr int kNatRoundMs = 60;
constexpr int kNatMaxRounds = 6;

std::atomic<int> g_natLocalType{0};

// libc's generator, seeded once per process with monotonic nanoseconds.
long NatRandom() {
    static std::once_flag seeded;
    std::call_once(seeded, [] { srandom(static_cast<unsigned>(Board::Clock::MonotonicUs() * 1000)); });
    return random();
}

uint16_t NatU16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

bool NatReadAddress(const unsigned char* v, uint16_t length, StunAddress4* out, bool verbose) {
    if (length != 8) return false;
    if (v[1] == 2) {
        if (verbose) std::cerr << "ipv6 not supported" << std::endl;
        return false;
    }
    if (v[1] != 1) return false;
    out->port = NatU16(v + 2);
    out->addr = (static_cast<uint32_t>(v[4]) << 24) | (static_cast<uint32_t>(v[5]) << 16) |
                (static_cast<uint32_t>(v[6]) << 8) | v[7];
    return true;
}

}  // namespace

size_t natCheckEncodeRequest(int testNum, char out[28]) {
    unsigned char* p = reinterpret_cast<unsigned char*>(out);
    uint32_t change = 0;
    switch (testNum) {
    case 1: case 10: case 11: case 5: change = 0; break;
    case 2: case 4: change = 0x04; break;
    case 3: change = 0x02; break;
    default:
        std::cerr << "Test " << testNum << " is unkown\n";
        return 0;
    }
    p[0] = 0;
    p[1] = 1;
    p[2] = 0;
    p[3] = 8;
    for (int i = 0; i < 4; ++i) {
        const uint32_t r = static_cast<uint32_t>(NatRandom());
        for (int b = 0; b < 4; ++b) p[4 + 4 * i + b] = static_cast<unsigned char>(r >> (8 * b));
    }
    p[4] = static_cast<unsigned char>(testNum);
    p[20] = 0;
    p[21] = 3;
    p[22] = 0;
    p[23] = 4;
    p[24] = p[25] = p[26] = 0;
    p[27] = static_cast<unsigned char>(change);
    return 28;
}

bool natCheckParseResponse(const char* data, size_t size, NatCheckResponse* out, bool verbose) {
    *out = NatCheckResponse();
    if (size < 20) return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    const size_t length = NatU16(p + 2);
    std::memcpy(out->id, p + 4, 16);
    if (length + 20 != size) {
        if (verbose) std::cerr << "Message header length doesn't match message size: " << size << std::endl;
        return false;
    }
    size_t at = 20;
    while (at < size) {
        if (at + 4 > size) return false;
        const uint16_t type = NatU16(p + at);
        const uint16_t n = NatU16(p + at + 2);
        if (at + 4 + n > size) return false;
        const unsigned char* v = p + at + 4;
        StunAddress4 ignored;
        switch (type) {
        case 0x0001:
            if (!NatReadAddress(v, n, &out->mapped, verbose)) return false;
            out->hasMapped = true;
            break;
        case 0x0005:
            if (!NatReadAddress(v, n, &out->changed, verbose)) return false;
            out->hasChanged = true;
            break;
        case 0x0002: case 0x0004: case 0x000B: case 0x8020: case 0x8050:
            if (!NatReadAddress(v, n, &ignored, verbose)) return false;
            break;
        case 0x0003:
            if (n != 4) return false;
            break;
        case 0x0006: case 0x0007: case 0x8022:
            if (n >= 256 || n % 4 != 0) return false;
            break;
        case 0x0008:
            if (n != 20) return false;
            break;
        case 0x0009:
            if (n >= 262) return false;
            break;
        case 0x000A:
            if (n > 16 || n % 4 != 0) return false;
            break;
        case 0x0021:
            break;
        default:
            if (type < 0x8000) {
                if (verbose) std::cerr << "Unknown attribute: " << type << std::endl;
                return false;
            }
            break;
        }
        at += 4 + n;
    }
    return true;
}

int openPort(uint16_t port, uint32_t interfaceIp, bool verbose) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        std::cerr << "Could not create a UDP socket:" << errno << std::endl;
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(interfaceIp);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EADDRINUSE) {
            std::cerr << "Port " << port << " for receiving UDP is in use" << std::endl;
        } else if (e == EADDRNOTAVAIL) {
            if (verbose) std::cerr << "Cannot assign requested address" << std::endl;
        } else {
            std::cerr << "Could not bind UDP receive port" << "Error=" << e << " " << std::strerror(e)
                      << std::endl;
        }
        return -1;
    }
    return fd;
}

bool getMessage(int fd, char* buf, int* size, uint32_t* srcIp, uint16_t* srcPort, bool verbose) {
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    const int room = *size;
    const ssize_t n = ::recvfrom(fd, buf, static_cast<size_t>(room), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
        const int e = errno;
        if (e == ENOTSOCK) std::cerr << "Error fd not a socket" << std::endl;
        else if (e == ECONNRESET) std::cerr << "Error connection reset - host not reachable" << std::endl;
        else std::cerr << "Socket Error=" << e << std::endl;
        return false;
    }
    if (n == 0) {
        std::cerr << "socket closed? zero len" << std::endl;
        return false;
    }
    // Refused at buffer size minus one: the terminating zero must fit.
    if (n >= room - 1) {
        if (verbose) std::cerr << "Received a message that was too large" << std::endl;
        return false;
    }
    *size = static_cast<int>(n);
    buf[n] = 0;
    *srcIp = ntohl(from.sin_addr.s_addr);
    *srcPort = ntohs(from.sin_port);
    return true;
}

bool sendMessage(int fd, const char* buf, int length, uint32_t dstIp, uint16_t dstPort, bool verbose) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(dstPort);
    to.sin_addr.s_addr = htonl(dstIp);
    const ssize_t n = ::sendto(fd, buf, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    if (n < 0) {
        const int e = errno;
        if (e == EAFNOSUPPORT) std::cerr << "err EAFNOSUPPORT in send" << std::endl;
        else if (e != ECONNREFUSED && e != EHOSTDOWN && e != EHOSTUNREACH)
            std::cerr << "err " << e << " " << std::strerror(e) << " in send" << std::endl;
        return false;
    }
    if (n == 0) {
        std::cerr << "no data sent in send" << std::endl;
        return false;
    }
    if (n != length) {
        if (verbose) std::cerr << "only " << n << " out of " << length << " bytes sent" << std::endl;
        return false;
    }
    return true;
}

void stunSendTest(int fd, const StunAddress4& dest, int testNum, bool verbose) {
    char req[28];
    if (natCheckEncodeRequest(testNum, req) == 0) return;
    sendMessage(fd, req, sizeof(req), dest.addr, dest.port, verbose);
    Board::Clock::SleepUs(5000);
}

NatType stunNatType(const StunAddress4& server, bool verbose, bool* preservePort, bool* hairpin,
                    int localPort, StunAddress4* address) {
    if (hairpin) *hairpin = false;
    if (server.addr == 0 || server.port == 0) return NatTypeCheckFailure;
    if (localPort == 0) localPort = static_cast<int>((NatRandom() & 0x3FFF) | 0x4000);
    const uint32_t iface = address ? address->addr : 0;
    const int fd1 = openPort(static_cast<uint16_t>(localPort), iface, verbose);
    const int fd2 = fd1 < 0 ? -1 : openPort(static_cast<uint16_t>(localPort + 1), iface, verbose);
    if (fd1 < 0 || fd2 < 0) {
        if (fd1 >= 0) ::close(fd1);
        std::cerr << "Some problem opening port/interface to send on" << std::endl;
        return NatTypeCheckFailure;
    }
    bool resp1 = false, resp2 = false, resp3 = false, resp10 = false, respHairpin = false;
    bool mappedIpSame = true;
    StunAddress4 mapped;
    StunAddress4 testI2dest = server;
    int count = 0;
    for (;;) {
        pollfd fds[2] = {{fd1, POLLIN, 0}, {fd2, POLLIN, 0}};
        const int64_t deadline = Board::Clock::MonotonicUs() + (count == 0 ? 0 : kNatRoundMs * 1000);
        const int ready = Board::Clock::Poll(fds, 2, deadline);
        if (ready < 0) {
            const int e = errno;
            std::cerr << "Error " << e << " " << std::strerror(e) << " in select" << std::endl;
            ::close(fd1);
            ::close(fd2);
            return NatTypeCheckFailure;
        }
        if (ready == 0) {
            ++count;
            if (!resp1) {
                stunSendTest(fd1, server, 1, verbose);
            } else if (!resp10 && testI2dest.addr != 0 && testI2dest.port != 0) {
                stunSendTest(fd1, testI2dest, 10, verbose);
            }
            if (!resp2) stunSendTest(fd2, server, 2, verbose);
            if (!resp3) stunSendTest(fd2, server, 3, verbose);
            if (resp1 && !respHairpin && mapped.addr != 0 && mapped.port != 0) {
                stunSendTest(fd1, mapped, 11, verbose);
            }
        } else {
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLERR | POLLHUP))) continue;
                char buf[kNatBufferSize];
                int size = sizeof(buf);
                uint32_t fromIp = 0;
                uint16_t fromPort = 0;
                if (!getMessage(fds[i].fd, buf, &size, &fromIp, &fromPort, verbose)) continue;
                if (size < 20) continue;
                NatCheckResponse resp;
                natCheckParseResponse(buf, static_cast<size_t>(size), &resp, verbose);
                switch (resp.id[0]) {
                case 1:
                    if (!resp1) {
                        resp1 = true;
                        mapped = resp.mapped;
                        testI2dest.addr = resp.hasChanged ? resp.changed.addr : 0;
                        if (preservePort) *preservePort = mapped.port == localPort;
                        if (address) *address = mapped;
                        count = 0;
                    }
                    break;
                case 2: resp2 = true; break;
                case 3: resp3 = true; break;
                case 10:
                    if (!resp10) {
                        resp10 = true;
                        mappedIpSame = resp.mapped.addr == mapped.addr && resp.mapped.port == mapped.port;
                    }
                    break;
                case 11:
                    respHairpin = true;
                    if (hairpin) *hairpin = true;
                    break;
                default:
                    break;
                }
            }
        }
        if (count > kNatMaxRounds) break;
    }
    // Not behind a NAT when the mapped address is one of the device's own.
    bool isNat = true;
    const int probe = openPort(0, mapped.addr, false);
    if (probe >= 0) {
        isNat = false;
        ::close(probe);
    }
    ::close(fd1);
    ::close(fd2);
    if (verbose) {
        std::cerr << "test I = " << resp1 << "\ntest II = " << resp2 << "\ntest III = " << resp3
                  << "\ntest I(2) = " << resp10 << "\nis nat  = " << isNat << "\nmapped IP same = "
                  << mappedIpSame << "\nhairpin = " << respHairpin << "\npreserver port = "
                  << (preservePort && *preservePort) << std::endl;
    }
    if (!resp1) return NatTypeBlocked;
    if (!isNat) return resp2 ? NatTypeOpen : NatTypeFirewall;
    if (resp2) return NatTypeFullCone;
    if (!mappedIpSame) return NatTypeSymmetric;
    return resp3 ? NatTypeRestrictedCone : NatTypePortRestrictedCone;
}

}  // namespace RIVU2D

extern "C" int checkNatType(const char* serverIp, int serverPort) {
    RIVU2D::StunAddress4 server;
    in_addr a{};
    if (serverIp && inet_pton(AF_INET, serverIp, &a) == 1) server.addr = ntohl(a.s_addr);
    server.port = serverPort > 0 && serverPort <= 65535 ? static_cast<uint16_t>(serverPort) : 0;
    RIVU2D::StunAddress4 local;  // 0.0.0.0
    const int port = static_cast<int>((RIVU2D::NatRandom() & 0x7FFF) | 0x4000);
    const int result = RIVU2D::stunNatType(server, false, nullptr, nullptr, port, &local);
    RIVU2D::g_natLocalType.store(result);
    return result;
}

extern "C" const char* natTypeName(int type) {
    static const char* const kNames[] = {"CheckFailure", "Open", "Blocked", "FullConeNat",
                                         "RestrictedConeNat", "PortRestrictedConeNat",
                                         "SymmetricNat", "Firewall"};
    if (type < 1 || type > 8) return "Unknown";
    return kNames[type - 1];
}

extern "C" int localNatType(void) { return RIVU2D::g_natLocalType.load(); }
