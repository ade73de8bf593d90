#include "device/audio/SpeakerManager.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "device/audio/SpeakerPower.h"
#include "plt/psdk_config.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/common/src/wav_header.h"

namespace Device {
namespace {

constexpr int kSpeakerChunkPauseMs = 95;
constexpr int kSpeakerFailPauseMs = 1000;
constexpr int kSpeakerDrainPauseMs = 1000;

CAudioPlayer::Links SpeakerManagerProductLinks() {
    CAudioPlayer::Links links;
    links.speakerPower = [] { return g_psdk_device_caps->speaker_power != 0; };
    links.amplifier = [](bool on) {
        if (on) {
            CSpeakerPower::Instance()->TurnOn();
        } else {
            CSpeakerPower::Instance()->TurnOff();
        }
    };
    return links;
}

}  // namespace

CSpeakerManager* CSpeakerManager::Instance() {
    // Built first, so it outlives the manager whose thread may call it at exit.
    CSpeakerPower::Instance();
    static CSpeakerManager manager(SpeakerManagerProductLinks());
    return &manager;
}

CSpeakerManager::CSpeakerManager(CAudioPlayer::Links links)
    : Base::CLoopThread("Speaker"), m_player(std::move(links)) {}

CSpeakerManager::~CSpeakerManager() { StopThread(); }

bool CSpeakerManager::PlayFile(const char* path, int repeatCount) {
    BASE_LOG(3, "play(%s) >>>\n", path ? path : "(null)");
    if (!path) return false;
    std::lock_guard<std::mutex> turn(m_callers);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_path = path;
        m_repeatCount = repeatCount;
        m_fileMode = true;
        m_dataMode = false;
    }
    // Also joins a thread that ended by itself, so it can start again.
    StopThread();
    m_player.Stop();
    m_player.Start();
    // Playing from here on, so IsPlaying holds right after a prompt is asked for.
    m_running.store(true);
    if (!StartThread()) m_running.store(false);
    // The stopped thread's end cleared it.
    SetRepeatCount(repeatCount);
    return true;
}

bool CSpeakerManager::PlayData(const uint8_t* data, int length) { return PlayStream(data, length, false); }

bool CSpeakerManager::PlayPCMData(const uint8_t* data, int length) { return PlayStream(data, length, true); }

bool CSpeakerManager::PlayStream(const uint8_t* data, int length, bool pcm) {
    std::lock_guard<std::mutex> turn(m_callers);
    bool wasFile = false;
    bool wasData = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        wasFile = m_fileMode;
        wasData = m_dataMode;
        m_fileMode = false;
        m_dataMode = true;
    }
    if (wasFile) {
        BASE_LOG(2, "tracepoint\n");
        StopThread();
    }
    if (!wasData) {
        BASE_LOG(2, "tracepoint\n");
        m_player.Stop();
        m_player.Start();
    }
    if (pcm) {
        m_player.PlayPcm(data, length);
    } else {
        m_player.Play(data, length);
    }
    if (!data && length == 0) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_dataMode = false;
    }
    return true;
}

bool CSpeakerManager::StopAll() {
    BASE_LOG(2, "tracepoint\n");
    std::lock_guard<std::mutex> turn(m_callers);
    StopThread();
    std::lock_guard<std::mutex> lock(m_lock);
    m_fileMode = false;
    m_dataMode = false;
    return true;
}

int CSpeakerManager::GetRepeatCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_repeatCount;
}

void CSpeakerManager::SetRepeatCount(int count) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_repeatCount = count;
}

void CSpeakerManager::ThreadProc() {
    BASE_LOG(3, "begin thread!\n");
    m_running.store(true);
    std::string path;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        path = m_path;
    }
    FILE* file = std::fopen(Board::Path(path).c_str(), "rb");
    if (!file) {
        BASE_LOG(8, "[ERROR] Open %s failed!!\n", path.c_str());
        m_running.store(false);
        return;
    }
    PlayOpenFile(file, path);
    // Whatever is still queued stops now.
    m_player.Play(nullptr, -1);
    std::fclose(file);
    {
        // Data mode stays: a talk-back that stopped this thread has set it,
        // and clearing it would restart (and mute) the player at its next block.
        std::lock_guard<std::mutex> lock(m_lock);
        m_repeatCount = 0;
    }
    m_running.store(false);
    BASE_LOG(3, "end thread!\n");
}

void CSpeakerManager::PlayOpenFile(FILE* file, const std::string& path) {
    WavHeaderInfo wav;
    long offset = 0;
    if (ParseWavHeader(file, &wav) == 1) offset = static_cast<long>(wav.dataOffset);
    std::fseek(file, offset, SEEK_SET);
    BASE_LOG(3, "Play file: [%s], offset: %d, repeat times: %d\n", path.c_str(), static_cast<int>(offset),
             GetRepeatCount());
    uint8_t chunk[kReadBytes];
    size_t played = 0;  // bytes of the current play
    for (int plays = 1;;) {
        if (std::feof(file)) {
            BASE_LOG(3, "read over!\n");
            const int repeat = GetRepeatCount();
            // A file without samples would otherwise repeat nothing forever.
            if ((repeat >= 0 && plays >= repeat) || played == 0) {
                m_player.Play(nullptr, 0);
                m_player.Flush();
                WaitSignal(kSpeakerDrainPauseMs);
                return;
            }
            std::clearerr(file);
            std::fseek(file, offset, SEEK_SET);
            if (WaitSignal(m_repeatInterval.load()) < 0) return;
            ++plays;
            played = 0;
        }
        const size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (got == 0) {
            if (!std::feof(file)) {
                BASE_LOG(8, "read failed! bytes(%d) errno(%d)\n", 0, errno);
                return;
            }
            continue;  // reported at the top of the loop
        }
        played += got;
        int sig;
        if (!m_player.Play(chunk, static_cast<int>(got))) {
            BASE_LOG(8, "play failed!\n");
            sig = WaitSignal(kSpeakerFailPauseMs);
        } else {
            sig = WaitSignal(kSpeakerChunkPauseMs);
        }
        if (sig < 0) {
            BASE_LOG(3, "exit by signal!\n");
            return;
        }
    }
}

}  // namespace Device
