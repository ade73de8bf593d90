// A thin face of librtmp for the RTMP audio broadcast: results as 0 or a
// negative code, timeouts in ms. librtmp answers TRUE (1) for success and
// keeps its timeout in whole seconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RTMP;

constexpr int kRtmpErrFailed = -1;   // librtmp said FALSE
constexpr int kRtmpErrNoMemory = -2; // no client object
constexpr int kRtmpErrBadUrl = -3;   // empty or too long

// librtmp's TRUE to 0, FALSE to kRtmpErrFailed.
int RtmpResult(int librtmpBool);
// Milliseconds to librtmp's whole seconds, rounded up, at least 1.
int RtmpTimeoutSeconds(int ms);

// One client connection. Used by one thread.
class CRtmpSession {
public:
    static constexpr int kAudioPacket = 8;

    CRtmpSession();
    // Closes and frees the client object.
    ~CRtmpSession();
    CRtmpSession(const CRtmpSession&) = delete;
    CRtmpSession& operator=(const CRtmpSession&) = delete;

    // Parses the URL for a live stream: 0 or a negative code.
    int Setup(const std::string& url, int bufferMs, int timeoutMs);
    int Connect();
    int ConnectStream();
    bool Connected();
    // Waits up to waitMs for bytes, then reads one chunk. 1 with a complete
    // packet (its type and body), 0 when none is complete yet or nothing
    // came in time, -1 when the connection broke. Control messages are
    // handled inside.
    int Read(int waitMs, int* type, std::vector<char>* body);

private:
    RTMP* m_rtmp = nullptr;
    std::vector<char> m_url;  // librtmp keeps pointers into it
};
