#include "private/mainprocess/audio/AudioPlay.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "sdk/api/cc_product_records.h"
#include "src/cg/board/clock.h"

// --- AudioBuffer ----------------------------------------------------------------

AudioBuffer::~AudioBuffer() { Uninit(); }

bool AudioBuffer::Init() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_inited) return true;
    if (chunk_pool_create(nullptr, &m_pool, kBlockSize, 0) != CHUNK_OK) {
        m_pool = nullptr;
        return false;
    }
    m_countLimit = kDefaultCount;
    m_inited = true;
    SDK_LOG(3, "_buf count is %d\n", m_countLimit);
    return true;
}

void AudioBuffer::Uninit() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_inited) return;
    DropAllLocked();
    chunk_pool_destroy(m_pool);
    m_pool = nullptr;
    m_inited = false;
}

void AudioBuffer::DropAllLocked() {
    for (Chunk* c : m_packets) chunk_release(c);
    m_packets.clear();
}

void AudioBuffer::ResetBuffer() {
    std::lock_guard<std::mutex> lock(m_mutex);
    DropAllLocked();
    SDK_LOG(3, "audio talk buffer reset\n");
}

bool AudioBuffer::WriteAudioBuffer(const char* data, int length, int timestamp, int type, int flag) {
    if (length < 1 || !data) {
        SDK_LOG(7, "audio size %d\n", length);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_inited) return false;
    Chunk* chunk = nullptr;
    if (chunk_pool_alloc_copy(m_pool, &chunk, data, static_cast<uint32_t>(length)) != CHUNK_OK) return false;
    chunk_set_info(chunk, timestamp, type, flag);
    m_packets.push_back(chunk);
    while (static_cast<int>(m_packets.size()) > m_countLimit) {
        chunk_release(m_packets.front());
        m_packets.pop_front();
    }
    return true;
}

int AudioBuffer::ReadAudioBuffer(char* out, int capacity, int* timestamp, int* type, int* flag) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_packets.empty()) return -1;
    Chunk* chunk = m_packets.front();
    m_packets.pop_front();
    const int size = static_cast<int>(chunk_get_size(chunk));
    if (size >= capacity) {
        SDK_LOG(7, "read audio buffer but size is %d:%d\n", size, capacity);
        chunk_release(chunk);
        return -1;
    }
    if (size > 0) {
        int64_t values[3] = {};
        chunk_copy_out(out, chunk, static_cast<uint32_t>(size));
        chunk_get_info(chunk, &values[0], &values[1], &values[2]);
        if (timestamp) *timestamp = static_cast<int>(values[0]);
        if (type) *type = static_cast<int>(values[1]);
        if (flag) *flag = static_cast<int>(values[2]);
    }
    chunk_release(chunk);
    return size;
}

void AudioBuffer::SetBufDur(int ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (ms < 1 || ms == m_bufDur) return;
    m_bufDur = ms;
    SDK_LOG(3, "audio talk buffer duration is %d\n", ms);
}

void AudioBuffer::ChangeBufferCount(int msPerPacket) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (msPerPacket < 1) return;
    const int count = m_bufDur / msPerPacket;
    if (count > 0 && count != m_countLimit) {
        m_countLimit = count;
        SDK_LOG(3, "audio talk buffer count is %d, %d(ms)\n", count, msPerPacket);
    }
}

int AudioBuffer::GetBufferSpan() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_packets.size() < 2) return 0;
    int64_t oldest = 0;
    int64_t newest = 0;
    chunk_get_info(m_packets.front(), &oldest, nullptr, nullptr);
    chunk_get_info(m_packets.back(), &newest, nullptr, nullptr);
    return newest > oldest ? static_cast<int>(newest - oldest) : 0;
}

int AudioBuffer::Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_packets.size());
}

// --- AudioPlay ------------------------------------------------------------------

AudioPlay::AudioPlay(Links links) : QuillBase::CLoopThread("AudioPlay", kStackSize), m_links(std::move(links)) {}

AudioPlay::~AudioPlay() {
    {
        std::lock_guard<std::mutex> lock(m_pauseMutex);
        m_quit = true;
    }
    m_pauseCond.notify_all();
    StopThread();
}

AudioPlay::Links AudioPlay::ProductLinks() {
    return Links{[](int op, void* arg) { return device_audio_call(op, arg); },
                 [](const char* item, int* value) {
                     const CoreSettingsPort& port = core_settings();
                     return port.getItemInt ? port.getItemInt(item, value) : -1;
                 }};
}

void AudioPlay::Start() {
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (m_started) return;
    SDK_LOG(3, "__enter\n");
    m_type = 0;
    m_timestamp = 0;
    m_pendingBytes = 0;
    m_writtenBytes = 0;
    m_buffer.Init();
    m_buffer.SetBufDur(5000);
    m_started = true;
    SDK_LOG(3, "__quit\n");
    StartThread();
}

bool AudioPlay::QueuePacketLocked(const char* data, int length, int type) {
    m_timestamp += kAudioPacketMs;
    return m_buffer.WriteAudioBuffer(data, length, m_timestamp, type, 0);
}

int AudioPlay::WriteAudio(const char* data, int size, int type) {
    if (!m_started) {
        SDK_LOG(7, "not started\n");
        return -1;
    }
    if (size < 0 || (size > 0 && !data)) return -1;
    int64_t excessMs = 0;
    {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        if (m_type != 0 && type != m_type) {
            SDK_LOG(3, "audio type change from %d to %d, clear audio buffer\n", m_type, type);
            m_buffer.ResetBuffer();
            m_pendingBytes = 0;
        }
        m_type = type;
        int used = 0;
        if (m_pendingBytes > 0 && size > 0) {
            const int take = std::min(kAudioPacketBytes - m_pendingBytes, size);
            std::memcpy(m_pending + m_pendingBytes, data, static_cast<size_t>(take));
            used = take;
            const int length = m_pendingBytes + take;
            m_pendingBytes = 0;
            if (!QueuePacketLocked(m_pending, length, type)) return -1;
        }
        while (size - used >= kAudioPacketBytes) {
            if (!QueuePacketLocked(data + used, kAudioPacketBytes, type)) return -1;
            used += kAudioPacketBytes;
        }
        if (size > used) {
            std::memcpy(m_pending, data + used, static_cast<size_t>(size - used));
            m_pendingBytes = size - used;
        }
        m_writtenBytes += size;
        if (type != 7) {
            const int span = m_buffer.GetBufferSpan();
            SDK_LOG(2, "buffer span:%d\n", span);
            if (span > kThrottleMs) excessMs = span - kThrottleMs;
        }
    }
    SignalThread(1);
    if (excessMs > 0) {
        SDK_LOG(3, "buffer full, wait %lld ms\n", static_cast<long long>(excessMs));
        Pause(excessMs, &m_throttledWriters);
    }
    return 0;
}

int AudioPlay::Stop(int flag) {
    if (!m_started) return 1;
    SDK_LOG(3, "__enter\n");
    {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        if (m_pendingBytes > 0) QueuePacketLocked(m_pending, m_pendingBytes, m_type);
        m_pendingBytes = 0;
        if (flag == 0) m_buffer.ResetBuffer();
        const char end[kAudioPacketBytes] = {};
        m_buffer.WriteAudioBuffer(end, kAudioPacketBytes, m_timestamp, 0, 0);
        // The next source starts afresh: its first packets must not clear
        // the audio this stop lets play out.
        m_type = 0;
    }
    SignalThread(1);
    SDK_LOG(3, "__quit\n");
    return 1;
}

void AudioPlay::ClearQueue() {
    std::lock_guard<std::mutex> lock(m_writeMutex);
    m_buffer.ResetBuffer();
    m_pendingBytes = 0;
}

int AudioPlay::PendingBytes() {
    std::lock_guard<std::mutex> lock(m_writeMutex);
    return m_pendingBytes;
}

bool AudioPlay::Pause(int64_t ms, std::atomic<int>* waiting) {
    std::unique_lock<std::mutex> lock(m_pauseMutex);
    const int64_t deadline = Board::Clock::MonotonicUs() + ms * 1000;
    if (waiting) ++*waiting;
    Board::Clock::WaitUntil(m_pauseCond, lock, deadline, [this] { return m_quit.load(); });
    if (waiting) --*waiting;
    return !m_quit;
}

void AudioPlay::SendVolume(int type) {
    auto item = [this](const char* name) {
        int value = -1;
        if (!m_links.getItemInt || m_links.getItemInt(name, &value) != 0) return -1;
        return value;
    };
    int volume = -1;
    if (type == 1) {
        volume = item("vol");
    } else if (type == 2 || type == 3) {
        int alarm = type == 2 ? item("alarmvolume") : m_alarmSoundVolume.load();
        if (alarm != -1) {
            m_links.audioCall(8, &alarm);
        } else {
            volume = item("vol");
        }
    }
    SDK_LOG(3, "type: %d speaker_volume: %d\n", type, volume);
    if (volume != -1) m_links.audioCall(4, &volume);
}

void AudioPlay::ThreadProc() {
    SDK_LOG(3, "audio play start.\n");
    std::vector<char> work(8192);
    const int64_t threadStartMs = Board::Clock::MonotonicMs();
    bool playing = false;
    int64_t startMs = 0;
    int64_t playedMs = 0;
    int count = 0;
    int totalCount = 0;
    int lastType = 0;
    while (!m_quit) {
        int timestamp = 0;
        int type = 0;
        int flag = 0;
        const int n = m_buffer.ReadAudioBuffer(work.data(), static_cast<int>(work.size()), &timestamp, &type, &flag);
        if (n < 0) {
            if (m_buffer.Count() > 0) continue;  // an oversized packet was dropped
            if (WaitSignal(kIdleWaitMs) < 0) break;
            continue;
        }
        if (type != 0 && n > 0) {
            if (!playing) {
                SDK_LOG(3, "__audio play start....\n");
                m_links.audioCall(0, nullptr);
                startMs = Board::Clock::MonotonicMs();
                playedMs = 0;
                count = 0;
                playing = true;
            }
            playedMs += n / kAudioPacketBytes * kAudioPacketMs;
            ++count;
            ++totalCount;
            if (count % 10 == 0 && type != 7) {
                const int64_t lead = playedMs - (Board::Clock::MonotonicMs() - startMs);
                if (lead > kLeadLimitMs && lead < kLeadIgnoreMs) {
                    SDK_LOG(2, "waitting time:%lld ms\n", static_cast<long long>(lead - kLeadKeepMs));
                    if (!Pause(lead - kLeadKeepMs)) break;
                }
            }
            if (type != lastType) {
                SDK_LOG(3, "audio type old:%d, new:%d\n", lastType, type);
                SendVolume(type);
            }
            cc_audio_data record{work.data(), n, type};
            m_links.audioCall(2, &record);
            if (count % 20 == 0) SDK_LOG(2, "audio callback, count:%d, audio type:%d\n", count, type);
        } else if (type == 0 && playing && m_buffer.Count() == 0) {
            SDK_LOG(3, "__audio play stop....\n");
            m_links.audioCall(1, nullptr);
            playing = false;
        }
        lastType = type;
    }
    SDK_LOG(3, "quit thread\n");
    if (playing) {
        SDK_LOG(3, "__audio play stop....\n");
        m_links.audioCall(1, nullptr);
    }
    SDK_LOG(3, "audio play end, cost:%lld ms, audio count:%d\n",
            static_cast<long long>(Board::Clock::MonotonicMs() - threadStartMs), totalCount);
}

// --- AudioArbiter ---------------------------------------------------------------

AudioArbiter::AudioArbiter(AudioPlay& play) : m_play(play) {}

namespace {

bool AudioTypeValid(int type) { return type >= 0 && type < kAudioPlayTypes; }

}  // namespace

void AudioArbiter::SetPriority(int type, int priority) {
    if (!AudioTypeValid(type)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_priority[type] = priority;
    SDK_LOG(3, "audio type:%d, priority:%d\n", type, priority);
}

int AudioArbiter::Priority(int type) {
    if (!AudioTypeValid(type)) return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_priority[type];
}

bool AudioArbiter::CanStart(int type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int current = m_current;
    const int mine = AudioTypeValid(type) ? m_priority[type] : 0;
    if (mine >= m_priority[current]) return true;
    SDK_LOG(3, "##can not start audio type:%d, current type:%d\n", type, current);
    return false;
}

int AudioArbiter::ActiveTypes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

int AudioArbiter::Offer(const char* data, int size, int type) {
    if (!AudioTypeValid(type)) {
        SDK_LOG(7, "audio play type %d out of range\n", type);
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const int current = m_current;
    SDK_LOG(2, "s_audioTalkStatus:0x%x, audio size:%d, newAudioPlayType:%d, s_currentAudioPlayType:%d\n",
            m_status, size, type, current);
    if (m_status == 0 && size > 0) {
        m_play.Start();
        SDK_LOG(3, "audio play started, type[%d]\n", type);
    }
    if (type != current) {
        const int mine = m_priority[type];
        const int theirs = m_priority[current];
        SDK_LOG(3, "new priority:%d, current priority:%d\n", mine, theirs);
        if (mine < theirs) {
            SDK_LOG(3, "drop low priority audio pkt[type=%d]\n", type);
            return -1;
        }
        // An equal type already active was displaced: it waits until the
        // current one stops (with none current, any type may go on).
        if (current != 0 && mine == theirs && (m_status & (1 << type))) {
            SDK_LOG(3, "drop same priority audio pkt[type=%d], s_audioTalkStatus:%d\n", type, m_status);
            return -1;
        }
        m_status |= 1 << type;
        m_current = type;
        SDK_LOG(3, "s_audioTalkStatus:0x%x, s_currentAudioPlayType:%d\n", m_status, type);
    }
    return m_play.WriteAudio(data, size, type) < 0 ? -1 : 0;
}

void AudioArbiter::StopType(int flag, int type) {
    if (!AudioTypeValid(type)) {
        SDK_LOG(7, "audio play type %d out of range\n", type);
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status &= ~(1 << type);
    SDK_LOG(3, "audio play type[%d] stopped, s_audioTalkStatus:0x%x\n", type, m_status);
    if (m_current == type) {
        SDK_LOG(3, "audio play type[%d] stopped\n", type);
        m_current = 0;
    }
    if (m_status != 0) return;
    m_play.Stop(flag);
    m_current = 0;
    SDK_LOG(3, "all audio play stopped\n");
}
