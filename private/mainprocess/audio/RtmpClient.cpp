#include "private/mainprocess/audio/RtmpClient.h"

#include <librtmp/log.h>
#include <librtmp/rtmp.h>
#include <poll.h>

#include "src/cg/board/clock.h"

namespace {
constexpr size_t kRtmpUrlMax = 1024;
}

int RtmpResult(int librtmpBool) { return librtmpBool ? 0 : kRtmpErrFailed; }

int RtmpTimeoutSeconds(int ms) {
    if (ms <= 1000) return 1;
    return ms / 1000 + (ms % 1000 ? 1 : 0);
}

CRtmpSession::CRtmpSession() {
    RTMP_LogSetLevel(RTMP_LOGCRIT);
    m_rtmp = RTMP_Alloc();
    if (m_rtmp) RTMP_Init(m_rtmp);
}

CRtmpSession::~CRtmpSession() {
    if (!m_rtmp) return;
    RTMP_Close(m_rtmp);
    RTMP_Free(m_rtmp);
}

int CRtmpSession::Setup(const std::string& url, int bufferMs, int timeoutMs) {
    if (!m_rtmp) return kRtmpErrNoMemory;
    if (url.empty() || url.size() > kRtmpUrlMax) return kRtmpErrBadUrl;
    m_url.assign(url.begin(), url.end());
    m_url.push_back('\0');
    const int ret = RtmpResult(RTMP_SetupURL(m_rtmp, m_url.data()));
    if (ret != 0) return ret;
    m_rtmp->Link.lFlags |= RTMP_LF_LIVE;
    m_rtmp->Link.timeout = RtmpTimeoutSeconds(timeoutMs);
    RTMP_SetBufferMS(m_rtmp, bufferMs);
    return 0;
}

int CRtmpSession::Connect() {
    if (!m_rtmp) return kRtmpErrNoMemory;
    return RtmpResult(RTMP_Connect(m_rtmp, nullptr));
}

int CRtmpSession::ConnectStream() {
    if (!m_rtmp) return kRtmpErrNoMemory;
    return RtmpResult(RTMP_ConnectStream(m_rtmp, 0));
}

bool CRtmpSession::Connected() { return m_rtmp && RTMP_IsConnected(m_rtmp); }

int CRtmpSession::Read(int waitMs, int* type, std::vector<char>* body) {
    if (!Connected()) return -1;
    // Bytes librtmp holds already are read without a wait.
    if (m_rtmp->m_sb.sb_size <= 0) {
        pollfd fd{RTMP_Socket(m_rtmp), POLLIN, 0};
        const int ready = Board::Clock::Poll(&fd, 1, Board::Clock::MonotonicUs() + waitMs * 1000LL);
        if (ready < 0) return -1;
        if (ready == 0) return 0;
    }
    RTMPPacket packet = {};
    if (!RTMP_ReadPacket(m_rtmp, &packet)) {
        RTMPPacket_Free(&packet);
        return -1;
    }
    int ret = 0;
    if (RTMPPacket_IsReady(&packet) && packet.m_body) {
        *type = packet.m_packetType;
        body->assign(packet.m_body, packet.m_body + packet.m_nBodySize);
        RTMP_ClientPacket(m_rtmp, &packet);
        ret = 1;
    }
    RTMPPacket_Free(&packet);
    return ret;
}
