// ICMP and ICMPv6 echo ("ping") of one host, and the two reachability
// checks built on it. Raw sockets of the process's network namespace; a
// run needs the privilege to open them.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Utils {

struct PingReply {
    int sequence = 0;
    int size = 0;       // bytes of the ICMP part
    int ttl = 0;        // TTL or hop limit
    double rttMs = 0;
    int received = 0;   // 0: an entry for a wait that ended without reply
    std::string from;
};

struct PingResult {
    int payloadSize = 56;
    int sent = 0;
    int received = 0;
    std::string address;
    std::string error;
    std::vector<PingReply> replies;  // in arrival order
};

class CPing {
public:
    explicit CPing(int replyWaitMs = 5000);
    ~CPing();
    CPing(const CPing&) = delete;
    CPing& operator=(const CPing&) = delete;

    // Sends count echo requests, each followed by the wait for its reply.
    // 1 when the run took place (whatever came back), 0 when the host did
    // not resolve or the socket could not be opened (result.error says).
    int Ping(const char* host, int count, PingResult* result);
    int PingOnce(const char* host, PingResult* result) { return Ping(host, 1, result); }

private:
    static constexpr int kPayloadSize = 56;
    static constexpr size_t kBufferSize = 4096;

    int BuildRequest(int sequence);
    bool SendRequest(int sequence);
    // Waits for the reply; false when the wait ended without one.
    bool AwaitReply(PingResult* result);
    bool AcceptV4(const uint8_t* data, size_t length, const std::string& from, PingResult* result);
    bool AcceptV6(const uint8_t* data, size_t length, int hopLimit, const std::string& from,
                  PingResult* result);
    void AddReply(int sequence, int size, int ttl, const uint8_t* payload, const std::string& from,
                  PingResult* result);

    int m_replyWaitMs;
    int m_family = AF_INET;
    int m_protocol = IPPROTO_ICMP;
    struct sockaddr_storage m_target = {};
    socklen_t m_targetLength = 0;
    std::string m_targetText;
    uint16_t m_identifier = 0;
    int m_socket = -1;
    int m_sent = 0;
    int m_received = 0;
    int m_sequence = 0;  // not reset between runs
    uint8_t m_sendBuffer[kBufferSize] = {};
    uint8_t m_receiveBuffer[kBufferSize] = {};
};

// True when the run took place and at least one of count replies came.
bool PingHost(const char* host, int count);
// Pings the default gateway 5 times; false without a default route.
bool PingGateway();

// The Internet checksum (RFC 1071) of a byte range.
uint16_t InternetChecksum(const void* data, size_t length);

}  // namespace Utils
