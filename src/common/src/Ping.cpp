#include "src/common/src/Ping.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/host_names.h"
#include "src/common/src/NetInterface.h"

namespace Utils {
namespace {

constexpr int kPingHeaderSize = 8;
constexpr int kPingReceiveBuffer = 51200;

std::string PingAddressText(const struct sockaddr* addr) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const struct sockaddr_in*>(addr)->sin_addr, text,
                  sizeof(text));
    } else if (addr->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const struct sockaddr_in6*>(addr)->sin6_addr, text,
                  sizeof(text));
    }
    return text;
}

}  // namespace

uint16_t InternetChecksum(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) {
        uint16_t word;
        std::memcpy(&word, bytes + i, 2);
        sum += word;
    }
    if (length & 1) {
        uint16_t word = 0;
        std::memcpy(&word, bytes + length - 1, 1);
        sum += word;
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

CPing::CPing(int replyWaitMs) : m_replyWaitMs(replyWaitMs) {}

CPing::~CPing() {
    if (m_socket >= 0) ::close(m_socket);
}

int CPing::Ping(const char* host, int count, PingResult* result) {
    if (!result) return 0;
    result->replies.clear();
    m_sent = 0;
    m_received = 0;
    m_identifier = static_cast<uint16_t>(::getpid() & 0xFFFF);
    result->payloadSize = kPayloadSize;

    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_V4MAPPED | AI_ADDRCONFIG;
    struct addrinfo* found = nullptr;
    const int rc = host ? Board::ResolveHost(host, nullptr, &hints, &found) : EAI_NONAME;
    if (rc != 0 || !found) {
        std::fprintf(stderr, "getaddrinfo: %s\n", gai_strerror(rc));
        result->error = std::string("unknow host ") + (host ? host : "");
        return 0;
    }
    m_family = found->ai_family;
    m_protocol = m_family == AF_INET6 ? IPPROTO_ICMPV6 : IPPROTO_ICMP;
    m_targetLength = found->ai_addrlen <= sizeof(m_target) ? found->ai_addrlen : sizeof(m_target);
    std::memcpy(&m_target, found->ai_addr, m_targetLength);
    Board::FreeHostResult(found);
    m_targetText = PingAddressText(reinterpret_cast<struct sockaddr*>(&m_target));
    result->address = m_targetText;

    m_socket = ::socket(m_family, SOCK_RAW | SOCK_CLOEXEC, m_protocol);
    if (m_socket < 0) {
        result->error = std::strerror(errno);
        return 0;
    }
    int size = kPingReceiveBuffer;
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    if (m_family == AF_INET6) {
        int on = 1;
        ::setsockopt(m_socket, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof(on));
    }

    for (int i = 0; i < count; ++i) {
        ++m_sequence;
        if (!SendRequest(m_sequence)) std::printf("sendto error\n");
        if (!AwaitReply(result)) {
            PingReply lost;
            lost.sequence = m_sequence;
            lost.received = 0;
            result->replies.push_back(lost);
        }
    }
    result->sent = m_sent;
    result->received = m_received;
    ::close(m_socket);
    m_socket = -1;
    return 1;
}

int CPing::BuildRequest(int sequence) {
    std::memset(m_sendBuffer, 0, kPingHeaderSize + kPayloadSize);
    m_sendBuffer[0] = static_cast<uint8_t>(m_family == AF_INET6 ? int{ICMP6_ECHO_REQUEST} : int{ICMP_ECHO});
    m_sendBuffer[1] = 0;
    std::memcpy(m_sendBuffer + 4, &m_identifier, 2);  // host order, as the peer echoes it
    const uint16_t seq = htons(static_cast<uint16_t>(sequence));
    std::memcpy(m_sendBuffer + 6, &seq, 2);
    // Send time on the monotonic clock: a wall-clock step cannot skew the
    // round trip. The rest of the payload stays zero.
    const int64_t nowUs = Board::Clock::MonotonicUs();
    const uint32_t words[2] = {static_cast<uint32_t>(nowUs / 1000000),
                               static_cast<uint32_t>(nowUs % 1000000)};
    std::memcpy(m_sendBuffer + kPingHeaderSize, words, sizeof(words));
    const int length = kPingHeaderSize + kPayloadSize;
    if (m_family == AF_INET) {
        const uint16_t sum = InternetChecksum(m_sendBuffer, length);
        std::memcpy(m_sendBuffer + 2, &sum, 2);
    }  // ICMPv6: the kernel fills the checksum
    return length;
}

bool CPing::SendRequest(int sequence) {
    const int length = BuildRequest(sequence);
    const ssize_t n = ::sendto(m_socket, m_sendBuffer, length, 0,
                               reinterpret_cast<struct sockaddr*>(&m_target), m_targetLength);
    if (n < 0) return false;
    ++m_sent;
    return true;
}

bool CPing::AwaitReply(PingResult* result) {
    const int64_t deadline = Board::Clock::MonotonicUs() + int64_t{m_replyWaitMs} * 1000;
    for (;;) {
        struct pollfd pfd = {m_socket, POLLIN, 0};
        const int ready = Board::Clock::Poll(&pfd, 1, deadline);
        if (ready < 0) {
            std::printf("select error\n");
            return false;
        }
        if (ready == 0) return false;
        struct sockaddr_storage from = {};
        struct iovec iov = {m_receiveBuffer, sizeof(m_receiveBuffer)};
        alignas(struct cmsghdr) char control[512];
        struct msghdr msg = {};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof(from);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        const ssize_t n = ::recvmsg(m_socket, &msg, 0);
        if (n < 0) {
            if (errno != EINTR) std::printf("recvfrom error\n");
            continue;
        }
        const std::string sender = PingAddressText(reinterpret_cast<struct sockaddr*>(&from));
        if (sender != m_targetText) continue;  // not from the pinged host
        if (m_family == AF_INET) {
            if (AcceptV4(m_receiveBuffer, static_cast<size_t>(n), sender, result)) return true;
            continue;
        }
        int hopLimit = -1;
        for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT &&
                c->cmsg_len >= CMSG_LEN(sizeof(int))) {
                std::memcpy(&hopLimit, CMSG_DATA(c), sizeof(int));
            }
        }
        if (AcceptV6(m_receiveBuffer, static_cast<size_t>(n), hopLimit, sender, result)) return true;
    }
}

bool CPing::AcceptV4(const uint8_t* data, size_t length, const std::string& from,
                     PingResult* result) {
    if (length < 1) return false;
    const size_t headerLength = static_cast<size_t>(data[0] & 0x0F) * 4;
    if (length < headerLength + kPingHeaderSize) {
        std::printf("ICMP packets's length is less than 8\n");
        return false;
    }
    const uint8_t* icmp = data + headerLength;
    uint16_t id;
    std::memcpy(&id, icmp + 4, 2);
    if (icmp[0] != ICMP_ECHOREPLY || id != m_identifier) return false;
    uint16_t seq;
    std::memcpy(&seq, icmp + 6, 2);
    AddReply(ntohs(seq), static_cast<int>(length - headerLength), data[8], icmp + kPingHeaderSize,
             from, result);
    return true;
}

bool CPing::AcceptV6(const uint8_t* data, size_t length, int hopLimit, const std::string& from,
                     PingResult* result) {
    if (length < kPingHeaderSize) {
        std::printf("ICMPv6 packets's length is less than 8\n");
        return false;
    }
    uint16_t id;
    std::memcpy(&id, data + 4, 2);
    if (data[0] != ICMP6_ECHO_REPLY || id != m_identifier) return false;
    uint16_t seq;
    std::memcpy(&seq, data + 6, 2);
    AddReply(ntohs(seq), static_cast<int>(length), hopLimit, data + kPingHeaderSize, from, result);
    return true;
}

void CPing::AddReply(int sequence, int size, int ttl, const uint8_t* payload,
                     const std::string& from, PingResult* result) {
    PingReply reply;
    reply.sequence = sequence;
    reply.size = size;
    reply.ttl = ttl;
    reply.received = 1;
    reply.from = from;
    if (size >= kPingHeaderSize + 8) {
        uint32_t words[2];
        std::memcpy(words, payload, sizeof(words));
        const int64_t sentUs = int64_t{words[0]} * 1000000 + words[1];
        reply.rttMs = static_cast<double>(Board::Clock::MonotonicUs() - sentUs) / 1000.0;
    }
    result->replies.push_back(reply);
    ++m_received;
}

bool PingHost(const char* host, int count) {
    CPing ping;
    PingResult result;
    return ping.Ping(host, count, &result) == 1 && result.received > 0;
}

bool PingGateway() {
    char gateway[50] = {};
    if (GetDefaultGateway(gateway, sizeof(gateway)) != 1) return false;
    return PingHost(gateway, 5);
}

}  // namespace Utils
