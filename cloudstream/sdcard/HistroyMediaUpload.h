// Sends what the card recorded while the camera could not stream (the
// recorder's upload gaps) to the cloud afterwards: one uploader per channel
// with its own relay connection and thread "MEDIA_UPLOAD". Once the main
// stream has been online for a minute it sends the face events the host
// keeps (when it offers them), then reads the recorder's offline-upload
// handle frame by frame and sends codec configuration, frames and the
// record-end marker as media packages, paced to a fraction of real time set
// by the speed level; then the recorded events of the period, and the
// recorder's upload event list is cleared.
//
// The session's threads call Stop, StopUploadingByTime and the speed
// operations; the shared flags are atomics, the start time is under a mutex.
// Every wait runs on the clock seam.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "cloudstream/sdcard/RelayPlayback.h"
#include "bases/common/media_frame.h"
#include "src/cg/unix/cg_owned_thread.h"

class ConfigData;

// The product's upload connection: a ConnectMgr logged in as a history
// upload media connection of the channel.
std::unique_ptr<IPlaybackLink> MakeRelayUploadLink(ConfigData& config);

class HistroyMediaUpload {
public:
    enum { kMinSpeedLevel = 0, kMaxSpeedLevel = 4, kDefaultSpeedLevel = 3 };
    // Reading starts this many ms before now per day looked back.
    static constexpr int64_t kDayMs = 86400000LL;

    // The product's uploader, over the process's store and relay connection.
    HistroyMediaUpload(int channel, int days);
    // link: the relay connection's maker (empty: the product's).
    HistroyMediaUpload(int channel, int days, ConfigData& config, PlaybackLinkFactory link = {});
    ~HistroyMediaUpload();
    HistroyMediaUpload(const HistroyMediaUpload&) = delete;
    HistroyMediaUpload& operator=(const HistroyMediaUpload&) = delete;

    int Start();
    // Ends the thread (a wait or a session ends within one step) and joins it.
    void Stop();
    // The live stream takes over from cameraTimeMs: an upload session past its
    // last key frame is ended (the caller waits until its media is closed)
    // and the next one starts reading 12 h after that time. 1.
    int StopUploadingByTime(int64_t cameraTimeMs);

    void SlowDown();
    void SpeedUp();
    void SetMaxSpeed();
    int SpeedLevel() const { return m_speedLevel; }
    // Media time is sent at 1/factor of real time.
    static int SpeedFactor(int level);

    int64_t UploadStartTime() const;
    bool Uploading() const { return m_uploading; }
    bool PauseRequested() const { return m_pauseRequested; }
    bool StopRequested() const { return m_stopRequested; }
    int Channel() const { return m_channel; }

    // Tests: waits of the thread go through this instead of the seam's
    // condition wait (it must let ms of seam time pass).
    void SetSleeper(std::function<void(int64_t ms)> sleeper) { m_sleeper = std::move(sleeper); }

private:
    void ThreadLoop();
    void ThreadProc();
    void RunSession(uint8_t* buffer, int size);
    // Opens the recorder's offline-upload handle; false when it gives none.
    bool OpenMedia();
    // The host's face events of a face handle, spaced as they happened. 1 at
    // their end, 0 when the connection or a send failed or on stop.
    int SendFaceData(void* faceHandle, uint8_t* buffer, int size);
    void CloseFaces(void* faceHandle);
    // True when the loop ended at the end of the data.
    bool FrameLoop(uint8_t* buffer, int size);
    bool PaceWait(int64_t waitMs);
    bool SendConfigData(const MediaFrameHeader& key);
    void SendRecordEndMsg();
    void SendEventMsg(int64_t lastKeyTime);
    // -1 the connection failed, else 0.
    int PollLink();
    // False when stopped (at once or during the wait).
    bool Pause(int64_t ms);
    void CloseMedia();

    const int m_channel;
    ConfigData& m_config;
    PlaybackLinkFactory m_makeLink;
    std::unique_ptr<IPlaybackLink> m_link;  // made by Start, gone after Stop
    CgOwnedThread m_thread;
    std::function<void(int64_t)> m_sleeper;

    std::atomic<bool> m_stopRequested{true};
    std::atomic<bool> m_pauseRequested{false};
    std::atomic<bool> m_uploading{false};
    std::atomic<int> m_speedLevel{kDefaultSpeedLevel};
    std::atomic<void*> m_mediaHandle{nullptr};
    std::atomic<int64_t> m_lastKeyFrameTime{0};

    mutable std::mutex m_mutex;  // the start time; the condition below
    std::condition_variable m_wake;
    int64_t m_uploadStartTime = 0;
};
