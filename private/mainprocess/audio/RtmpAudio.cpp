#include "private/mainprocess/audio/RtmpAudio.h"

#include <json-c/json.h>

#include <cstring>
#include <vector>

#include "bases/common/json_c_util.h"
#include "bases/common/sdk_log.h"
#include "bases/httpc/include/Httpc.h"
#include "private/mainprocess/audio/RtmpClient.h"
#include "private/mainprocess/message/objects/MsgReader.h"
#include "src/cg/board/clock.h"

namespace {

constexpr size_t kRtmpStack = 128 * 1024;
constexpr int kRtmpReadWaitMs = 200;
constexpr size_t kRtmpUrlText = 1024;

// Scheme, host and path: a stream key may ride in the query.
std::string RtmpLoggable(const std::string& url) {
    char safe[kRtmpUrlText] = {};
    httpc_url_for_log(url.c_str(), safe, sizeof safe);
    return safe;
}

}  // namespace

// --- one stream -------------------------------------------------------------------

CRtmpStream::CRtmpStream(RtmpAudioLinks links) : m_links(std::move(links)) {}

CRtmpStream::~CRtmpStream() { Stop(); }

int CRtmpStream::Start(const std::string& url, int volume, int bufferMs) {
    SDK_LOG(3, "start rtmp stream:[%s], volume[%d], buffer_ms[%d]\n", RtmpLoggable(url).c_str(), volume, bufferMs);
    m_url = url;
    m_volume = volume;
    m_bufferMs = bufferMs;
    m_stop = false;
    if (!m_thread.Start("RTMP_LIVE", kRtmpStack, [this] { DownloadAudioProc(); }, m_links.createThread)) {
        SDK_LOG(8, "create thread error\n");
        Stop();
        return -1;
    }
    SDK_LOG(3, "start rtmp stream ok\n");
    return 0;
}

void CRtmpStream::Stop() {
    SDK_LOG(3, "stop rtmp begin\n");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_event.notify_all();
    m_thread.Join();
    SDK_LOG(3, "stop rtmp end\n");
}

void CRtmpStream::DownloadAudioProc() {
    SDK_LOG(3, "start pull rtmp audio:%s\n", RtmpLoggable(m_url).c_str());
    while (!m_stop) {
        {
            CRtmpSession session;
            int err = session.Setup(m_url, m_bufferMs, m_links.timeoutMs);
            if (err != 0) {
                SDK_LOG(8, "RTMP_SetupURL failed, err=%d\n", err);
                ++m_failures;
            } else {
                SDK_LOG(3, "RTMP_Connect...\n");
                err = session.Connect();
                if (err != 0) {
                    SDK_LOG(8, "RTMP_Connect failed, err=%d\n", err);
                    ++m_failures;
                } else {
                    SDK_LOG(3, "connect stream...\n");
                    if (session.ConnectStream() != 0 || !session.Connected()) {
                        SDK_LOG(3, "connect stream failed\n");
                        ++m_failures;
                    } else {
                        SDK_LOG(3, "connect stream ok\n");
                        ReadData(session);
                    }
                }
            }
        }
        if (m_stop) break;
        SDK_LOG(3, "rtmp disconnect, try to restart rtmp again\n");
        std::unique_lock<std::mutex> lock(m_mutex);
        Board::Clock::WaitFor(m_event, lock, kRetryUs, [this] { return m_stop.load(); });
    }
    SDK_LOG(3, "stop rtmp\n");
}

void CRtmpStream::ReadData(CRtmpSession& session) {
    SDK_LOG(3, "audio broadcast start\n");
    int count = 0;
    int type = 0;
    std::vector<char> body;
    while (!m_stop) {
        const int got = session.Read(kRtmpReadWaitMs, &type, &body);
        if (got < 0) break;
        // Skips the FLV audio tag header; the rest is G.711.
        if (got == 1 && type == CRtmpSession::kAudioPacket && body.size() > 1) {
            m_links.offer(body.data() + 1, static_cast<int>(body.size() - 1), kPlayType);
            ++count;
            ++m_packets;
        }
    }
    SDK_LOG(3, "audio broadcast finish, total count:%d\n", count);
    m_links.stopType(1, kPlayType);
}

// --- the core's stream ---------------------------------------------------------

CRtmpBroadcast::CRtmpBroadcast(RtmpAudioLinks links) : m_links(std::move(links)) {}

void CRtmpBroadcast::SetBufferMs(int ms) { m_bufferMs = ms < kMinBufferMs ? kMinBufferMs : ms; }

int CRtmpBroadcast::HandleStop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stream.reset();
    return 0;
}

int CRtmpBroadcast::HandleStart(const char* text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stream.reset();
    if (!text) {
        SDK_LOG(8, "message is NULL!\n");
        return -1;
    }
    json_object* root = Json_ParseBounded(text);
    if (!root) {
        SDK_LOG(8, "message parse error!\n");
        return -1;
    }
    char action[32] = {};
    char url[kRtmpUrlText] = {};
    int32_t volume = -1;
    MsgLookupString(root, "action", action, sizeof action);
    MsgLookupString(root, "url", url, sizeof url);
    MsgLookupInt(root, "volume", &volume);
    json_object_put(root);
    SDK_LOG(3, "message:action %s\n", action);
    if (std::strcmp(action, "rtmpStart") != 0) {
        SDK_LOG(8, "invalid action type:%s\n", action);
        return -1;
    }
    if (volume < 0) volume = kDefaultVolume;
    auto stream = std::make_unique<CRtmpStream>(m_links);
    if (stream->Start(url, volume, m_bufferMs) != 0) return -1;
    m_stream = std::move(stream);
    return 0;
}
