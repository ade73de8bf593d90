#include "cloudstream/buffers/AudioTalk.h"

#include <memory>
#include <new>

#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/relay/StreamFaultInjector.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_thread.h"

namespace {

constexpr size_t kAudioTalkStack = 131072;

}  // namespace

CAudioTalk& CAudioTalk::Instance() {
    static CAudioTalk* player = [] {
        SDK_LOG(2, "tracepoint\n");
        return new CAudioTalk(*ConfigData::Instance(), StreamFaultInjector::Instance());
    }();
    return *player;
}

CAudioTalk::CAudioTalk(ConfigData& config, StreamFaultInjector& faults) : m_config(config), m_faults(faults) {
    cg_event_create(&m_wake, false, false);
}

CAudioTalk::~CAudioTalk() {
    Stop();
    cg_event_destroy(m_wake);
}

int CAudioTalk::Start() {
    SDK_LOG(2, "tracepoint\n");
    std::lock_guard<std::mutex> lock(m_threadLock);
    m_stopped = false;
    m_buffer.Init();
    if (!m_thread && cg_thread_create(&m_thread, kAudioTalkStack, ThreadMain, this, "AudioTalk") != 0) {
        m_thread = nullptr;
        SDK_LOG(8, "AudioTalk cannot start\n");
    }
    return 1;
}

int CAudioTalk::Stop() {
    SDK_LOG(2, "tracepoint\n");
    std::lock_guard<std::mutex> lock(m_threadLock);
    m_stopped = true;
    cg_event_set(m_wake);
    if (m_thread) {
        cg_thread_join(m_thread);
        cg_thread_destroy(m_thread);
        m_thread = nullptr;
    }
    // Only once the player is gone: it may still be holding a block.
    m_buffer.ResetBuffer();
    return 1;
}

int CAudioTalk::WriteAudio(const uint8_t* data, int length, int64_t start, int64_t end, int value) {
    if (m_stopped) return 0;
    if (!data) length = 0;
    if (end - start > 0) m_buffer.ChangeBufferCount(static_cast<int>(end - start));
    m_buffer.WriteAudioBuffer(data, length, static_cast<int>(start), static_cast<int>(end), value);
    cg_event_set(m_wake);
    return 1;
}

void CAudioTalk::SetBufferDuration(int ms) {
    if (!m_stopped) m_buffer.SetBufDur(ms);
}

void CAudioTalk::ThreadMain(cg_thread*, void* arg) { static_cast<CAudioTalk*>(arg)->SendProc(); }

void CAudioTalk::SendProc() {
    SDK_LOG(2, "Begin___\n");
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kBlockBytes]);
    if (!block) {
        SDK_LOG(8, "allocate memory failed.\n");
        return;
    }
    int64_t talkStartMs = -1;  // none while no talk plays
    while (!m_stopped) {
        int value = 0;
        const int length = m_buffer.ReadAudioBuffer(block.get(), kBlockBytes, &value);
        if (length < 0) {
            // A block too large for the player was dropped: the ones behind
            // it play on. An empty buffer waits for the next write or the
            // stop, both of which set the event, with no timed look between
            // (an idle player costs nothing while the camera streams).
            if (m_buffer.Count() > 0) continue;
            cg_event_wait(m_wake, CG_WAIT_FOREVER);
            continue;
        }
        const auto play = m_config.CallbackParam().pfAudioTalkCB;
        if (!play) continue;  // without a player the audio is dropped
        if (length == 0) {
            play(nullptr, 0, 0, 0, 0, 0);
            const int64_t duration = talkStartMs >= 0 ? Board::Clock::MonotonicMs() - talkStartMs : 0;
            SDK_LOG(2, "audio talk end, talk dur:%lld(ms)\n", static_cast<long long>(duration));
            talkStartMs = -1;
            continue;
        }
        play(reinterpret_cast<const char*>(block.get()), length, 0, 0, value, 0);
        if (talkStartMs < 0) talkStartMs = Board::Clock::MonotonicMs();
        const int delayMs = m_faults.TalkDelay((Board::Clock::MonotonicMs() - talkStartMs) / 1000);
        // The injected delay ends early on a stop, so Stop never waits it out.
        const int64_t until = Board::Clock::MonotonicUs() + static_cast<int64_t>(delayMs > 0 ? delayMs : 0) * 1000;
        for (int64_t left = until - Board::Clock::MonotonicUs(); !m_stopped && left > 0;
             left = until - Board::Clock::MonotonicUs()) {
            cg_event_wait(m_wake, left);
        }
    }
    SDK_LOG(2, "End___\n");
}
