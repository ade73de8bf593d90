// Everything that goes to the speaker passes here: prompt files played by
// the loop thread "Speaker" (a repeat count and a pause between plays) and
// talk-back streams pushed by callers (A-law or PCM). Starting either stops
// the other, so one producer feeds the player at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "device/audio/AudioPlayer.h"
#include "src/base/src/LoopThread.h"

namespace Device {

class CSpeakerManager : public Base::CLoopThread {
public:
    static constexpr int kDefaultIntervalMs = 10000;
    static constexpr int kReadBytes = 1280;

    static CSpeakerManager* Instance();
    explicit CSpeakerManager(CAudioPlayer::Links links);
    ~CSpeakerManager() override;

    // Plays a file (WAVE with A-law data, or raw A-law) in the file thread:
    // a negative count repeats until stopped, 0 or 1 plays once, n n times.
    // A file already playing is stopped first. False for a null path.
    bool PlayFile(const char* path, int repeatCount);
    // One block of a talk-back stream; (null, 0) ends the stream.
    bool PlayData(const uint8_t* data, int length);
    bool PlayPCMData(const uint8_t* data, int length);
    bool StopAll();

    bool IsRunning() const { return m_running.load(); }
    int GetRepeatCount();
    void SetRepeatCount(int count);
    int GetRepeatInterval() const { return m_repeatInterval.load(); }
    void SetRepeatInterval(int ms) { m_repeatInterval.store(ms); }

protected:
    void ThreadProc() override;

private:
    bool PlayStream(const uint8_t* data, int length, bool pcm);
    // The file loop, up to the last play's drain or a stop.
    void PlayOpenFile(FILE* file, const std::string& path);

    std::atomic<int> m_repeatInterval{kDefaultIntervalMs};
    CAudioPlayer m_player;
    // Callers take turns: each one stops, joins and restarts the file
    // thread and the player as a whole.
    std::mutex m_callers;
    std::mutex m_lock;  // the fields below
    std::string m_path;
    int m_repeatCount = 0;
    bool m_fileMode = false;
    bool m_dataMode = false;
    std::atomic<bool> m_running{false};
};

}  // namespace Device
