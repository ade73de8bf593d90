// The image-analysis switchboard: once the video manager has the pipeline
// running it starts, as the board's capabilities offer them, target
// tracking (its images, and its thread when the tracking switch is on),
// body detection and the intrusion detector; the video manager's stops
// take them down again in the reverse order. It also keeps the tracking
// switch that the motion-tracking service reads and writes.
#pragma once

#include <atomic>
#include <mutex>

namespace Device {

class CImageIntell {
public:
    static CImageIntell* Instance();
    CImageIntell() = default;

    // Both return 1; a call in the wrong state only logs.
    int Start();
    int Stop();
    int SetTargetTrackStatus(int status);
    int GetTargetTrackStatus() const { return m_trackSwitch.load() ? 1 : 0; }
    bool IsStarted() const { return m_started.load(); }

private:
    void StartEx();
    void StopEx();

    std::atomic<bool> m_trackSwitch{false};
    std::atomic<bool> m_started{false};
    std::mutex m_mutex;
};

}  // namespace Device
