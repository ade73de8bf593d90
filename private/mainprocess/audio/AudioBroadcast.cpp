#include "private/mainprocess/audio/AudioBroadcast.h"

#include <json-c/json.h>

#include <cstring>

#include "bases/common/json_c_util.h"
#include "bases/common/sdk_log.h"
#include "bases/httpc/include/Httpc.h"
#include "private/mainprocess/message/objects/MsgReader.h"
#include "src/cg/board/clock.h"

namespace {

constexpr size_t kBroadcastStack = 128 * 1024;
constexpr size_t kBroadcastText = 1024;

// The command's members as the two order handlers read them.
struct BroadcastCommand {
    char action[32] = {};
    char fmt[32] = {};
    char url[kBroadcastText] = {};
    char id[128] = {};
    int32_t volume = -1;
    int32_t times = 0;
    int64_t startTime = 0;
};

// Logs the text and reads it: false for a null or unparsable text.
bool BroadcastRead(const char* text, BroadcastCommand* out) {
    if (!text) {
        SDK_LOG(8, "message is NULL!\n");
        return false;
    }
    json_object* root = Json_ParseBounded(text);
    if (!root) {
        SDK_LOG(8, "message parse error!\n");
        return false;
    }
    MsgLookupString(root, "action", out->action, sizeof out->action);
    MsgLookupString(root, "fmt", out->fmt, sizeof out->fmt);
    MsgLookupString(root, "url", out->url, sizeof out->url);
    MsgLookupString(root, "id", out->id, sizeof out->id);
    MsgLookupInt(root, "volume", &out->volume);
    MsgLookupInt(root, "times", &out->times);
    json_object* start = MsgLookup(root, "starttime");
    if (start && json_object_is_type(start, json_type_int) && Json_GetInt64(start, &out->startTime) != 0) {
        SDK_LOG(7, "starttime out of range, ignored\n");
    }
    json_object_put(root);
    return true;
}

// The command as it may be logged: URLs carry signed queries.
void BroadcastLogMessage(const char* text) {
    if (!text) return;
    json_object* root = Json_ParseBounded(text);
    char url[kBroadcastText] = {};
    char safe[kBroadcastText] = {};
    if (root && MsgLookupString(root, "url", url, sizeof url) == 0) httpc_url_for_log(url, safe, sizeof safe);
    if (root) json_object_put(root);
    SDK_LOG(3, "message:url %s\n", safe);
}

std::string BroadcastLoggable(const std::string& url) {
    char safe[kBroadcastText] = {};
    httpc_url_for_log(url.c_str(), safe, sizeof safe);
    return safe;
}

}  // namespace

// --- HTTP broadcast ---------------------------------------------------------------

CHttpBroadcast::CHttpBroadcast(ServerAudioLinks links) : m_links(std::move(links)), m_play(m_links.play) {}

CHttpBroadcast::~CHttpBroadcast() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        m_queue.clear();
        if (m_thread.Joinable()) m_links.stopPlay(&m_play, 0);
    }
    m_cond.notify_all();
    m_thread.Join();
}

int CHttpBroadcast::Queued() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_queue.size());
}

int CHttpBroadcast::Handle(const char* text) {
    BroadcastLogMessage(text);
    BroadcastCommand command;
    if (!BroadcastRead(text, &command)) return -1;
    if (std::strcmp(command.action, "broadcast") != 0) {
        SDK_LOG(8, "invalid action type:%s\n", command.action);
        return -1;
    }
    if (std::strcmp(command.fmt, "g711a") != 0) {
        SDK_LOG(8, "unsupported fmt:%s\n", command.fmt);
        return -1;
    }
    const int volume = command.volume < 1 ? 100 : command.volume;
    if (volume <= 100) m_links.setAlarmVolume(volume);

    if (!m_thread.Joinable() &&
        !m_thread.Start("AudioBroadcast", kBroadcastStack, [this] { ThreadProc(); }, m_links.createThread)) {
        SDK_LOG(8, "create thread error\n");
        return -1;
    }
    if (!command.url[0]) return 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        SDK_LOG(3, "new broadcast id[%s], starttime[%lld], current broadcast id[%s], starttime[%lld]\n",
                command.id, static_cast<long long>(command.startTime), m_currentId.c_str(),
                static_cast<long long>(m_currentStart));
        if (command.startTime > m_currentStart) {
            SDK_LOG(3, "#### stop current boradcast ,and start new broadcast now #####\n");
            m_queue.clear();
            // The thread takes the next order under this mutex: the stop
            // reaches the play it interrupts, never the new one.
            m_links.stopPlay(&m_play, 0);
        } else if (command.startTime < m_currentStart) {
            SDK_LOG(3, "ignore new broadcast \n");
            return 0;
        }
        SDK_LOG(3, "add broadcast to list, count:%d\n", static_cast<int>(m_queue.size()));
        m_queue.push_back(Order{command.url, command.id, command.startTime});
    }
    m_cond.notify_all();
    return 0;
}

void CHttpBroadcast::Stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.clear();
    m_links.stopPlay(&m_play, 0);
}

void CHttpBroadcast::ThreadProc() {
    SDK_LOG(3, "Begin_____\n");
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
        Board::Clock::WaitFor(m_cond, lock, kIdleWaitUs, [this] { return m_quit || !m_queue.empty(); });
        while (!m_quit && !m_queue.empty()) {
            const Order order = m_queue.front();
            m_queue.pop_front();
            m_currentId = order.id;
            m_currentStart = order.startTime;
            const std::string loggable = BroadcastLoggable(order.url);
            SDK_LOG(3, "start play, url:%s\n", loggable.c_str());
            lock.unlock();
            m_links.startPlay(&m_play, order.url.c_str(), 1, kPlayType, 0);
            lock.lock();
            if (!Board::Clock::WaitFor(m_cond, lock, kFollowOnUs, [this] { return m_quit || !m_queue.empty(); })) {
                // Under the mutex: an interrupting order stops the same player.
                m_links.stopPlay(&m_play, 1);
                SDK_LOG(3, "stop play, url:%s\n", loggable.c_str());
            }
        }
    }
}

// --- sound files ------------------------------------------------------------------

CSoundFilePlayer::CSoundFilePlayer(ServerAudioLinks links) : m_links(std::move(links)), m_play(m_links.play) {}

CSoundFilePlayer::~CSoundFilePlayer() { Stop(); }

int CSoundFilePlayer::Handle(const char* text) {
    std::lock_guard<std::mutex> threadLock(m_threadMutex);
    if (m_running) {
        SDK_LOG(3, "download_play_audio_file task is already running\n");
        return -1;
    }
    BroadcastLogMessage(text);
    BroadcastCommand command;
    if (!BroadcastRead(text, &command)) return -1;
    m_volume = command.volume;
    if (command.volume != -1) m_links.setAlarmVolume(command.volume);
    const int times = command.times < 1 || command.times > kMaxTimes ? 1 : command.times;
    if (std::strcmp(command.action, "audio") != 0 || std::strcmp(command.fmt, "g711a") != 0 || !command.url[0]) {
        SDK_LOG(8, "param invalid!\n");
        return -1;
    }
    // The last task has ended (its flag was clear): let its thread go.
    m_thread.Join();
    m_url = command.url;
    m_times = times;
    m_cancel = false;
    m_running = true;
    const bool started = m_thread.Start(
        "PLAY_AUDIOFILE", kBroadcastStack,
        [this] {
            SDK_LOG(3, "url:%s\n", BroadcastLoggable(m_url).c_str());
            if (!m_cancel) m_links.startPlay(&m_play, m_url.c_str(), m_times, kPlayType, 1);
            // Type 3 ends once the sound has played out, as a broadcast does
            // after its follow-on window: left active, it would hold back
            // every later source of lower priority (the RTMP broadcast).
            {
                std::unique_lock<std::mutex> waitLock(m_waitMutex);
                Board::Clock::WaitFor(m_waitCond, waitLock, kPlayOutUs, [this] { return m_cancel.load(); });
            }
            {
                std::lock_guard<std::mutex> stopLock(m_stopMutex);
                m_links.stopPlay(&m_play, m_cancel ? 0 : 1);
            }
            {
                std::lock_guard<std::mutex> waitLock(m_waitMutex);
                m_running = false;
            }
            m_waitCond.notify_all();
        },
        m_links.createThread);
    if (!started) {
        SDK_LOG(8, "create thread error\n");
        m_running = false;
        return -1;
    }
    return 0;
}

void CSoundFilePlayer::Stop() {
    std::lock_guard<std::mutex> threadLock(m_threadMutex);
    {
        std::lock_guard<std::mutex> waitLock(m_waitMutex);
        m_cancel = true;
    }
    m_waitCond.notify_all();
    // A stop that comes before the play has begun is asked again until the
    // thread has seen it.
    while (m_running) {
        {
            std::lock_guard<std::mutex> stopLock(m_stopMutex);
            m_links.stopPlay(&m_play, 0);
        }
        std::unique_lock<std::mutex> waitLock(m_waitMutex);
        Board::Clock::WaitFor(m_waitCond, waitLock, kStopPollUs, [this] { return !m_running; });
    }
    m_thread.Join();
}
