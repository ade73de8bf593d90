// The network upgrade module behind FirmwareUpdate.h: one object holds the
// module's state and threads, made with what it reaches of the rest of the
// core as links. The Core's is made and dropped with it and handed to what
// drives it (FirmwareUpdate.h); a test makes its own and drops it with
// everything joined.
//
// Lock order: m_mutex (thread slots, stopping, waits) before nothing;
// m_reportMutex (answers to the update request) before nothing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "private/mainprocess/upgrade/FirmwareUpdate.h"
#include "src/cg/unix/cg_owned_thread.h"

class CMsgRequest;
class CMsgResponse;
struct CloudSessionFace;

class CNetUpgrade {
public:
    // What the module asks of the rest of the core besides the product
    // table and the settings port; an unset one is skipped.
    struct Links {
        // The detection thread checks the card again (camera status changed).
        std::function<void()> requestSdCheck;
        // The media to the cloud stops and starts again.
        std::function<int()> stopSending;
        std::function<int()> startSending;
        // The cloud session the update reports to, asked at each use (the
        // Core's); unset: a library that is not there.
        std::function<const CloudSessionFace&()> cloud;
        // A message of the update's own to the server (the update-over
        // notice after a restart), on `cloud`: the send's result, 0 taken.
        std::function<int(const CloudSessionFace& cloud, const char* text)> sendMessage;
        // Answers the server's upgrade request with the code (and what
        // `fill` adds), on the message type it came by, through `cloud`.
        std::function<void(const CloudSessionFace& cloud, const CMsgRequest& request, int type, int code,
                           const std::function<void(CMsgResponse&)>& fill)>
            answer;
    };

    explicit CNetUpgrade(Links links);
    // Stops, joining every thread.
    ~CNetUpgrade();
    CNetUpgrade(const CNetUpgrade&) = delete;
    CNetUpgrade& operator=(const CNetUpgrade&) = delete;

    int Start();
    void Stop();
    // Reports the device's versions to the cloud once per process: 0 or -1.
    int UpdateDeviceInfo();
    // Starts the periodic update check (keys `interval` and `wait`, minutes)
    // unless it runs or the interval is 0 or less: 0, or -1 when not started.
    int StartCheckUpdateInterval();
    // After the profile load: a camera found off without an update in
    // progress is switched back on; 1 when it was restored, else 0.
    int RecoveryUnexpectedOffStatus();
    // The automatic update an upgrade notice starts (source, message,
    // message type, work-log action id): 0, or -1 when it cannot start
    // (another update runs, or the module is stopping).
    int AutoUpdate(const char* source, const char* message, int type, const char* actionId);

    // Timed waits begun so far, each counted once its deadline is fixed: a
    // test moving the manual clock knows the thread is waiting.
    int WaitsBegun() const { return m_waitsBegun.load(); }

    // Waiting before reporting the device information again: 1, 2, 4, 8,
    // 16, 32 s, then from 1 again.
    static constexpr int kBackoffSteps = 6;
    static constexpr int64_t kProgressUs = 3000000;
    static constexpr int64_t kInstallWatchdogUs = 600000000;
    static constexpr int64_t kRecoveryPauseUs = 60000000;
    static constexpr int64_t kCheckPollUs = 3000000;
    static constexpr int kDownloadAttempts = 3;

private:
    const CloudSessionFace& Cloud() const;

    struct Slot {
        std::unique_ptr<CgOwnedThread> thread;
        std::atomic<bool> busy{false};
    };
    struct Job;

    bool Launch(Slot& slot, const char* name, std::function<void()> body);
    void JoinAll();
    // Waits `us` of seam time (or until `done` holds); false when the module
    // stops meanwhile.
    bool Wait(int64_t us, const std::function<bool()>& done = {});
    bool Stopping();

    void UpdateProcess();
    int NextBackoff();
    int ReportDeviceInfo();
    int CheckUpgradeStatusFromServer();
    int UpdateStatus2Server(int urlType, const char* version, int status, int total);
    int Report(Job& job, int stage, int code, int64_t total, int64_t current);
    int Download(Job& job);
    static int DownloadBlock(void* context, const char* data, int length);
    void Progress(Job& job);
    int Install(Job& job, int code);
    void OnXMPPAutoUpdate(std::shared_ptr<Job> job);
    int SetOffUpdateStatus(Job& job);
    int GetUpdateInfo(NetUpgradeInfo* info);
    int RecoveryOffStatus(int tries, int64_t waitUs);
    void CheckInterval(int64_t intervalMs, int64_t waitMs);
    void SendStartedMessage();
    void AnswerRequest(Job& job, int code, int64_t size, int64_t total, bool withSizes);
    void MediaSendingFor(int status);

    Links m_links;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    Slot m_process, m_update, m_updateMsg, m_progress, m_watchdog, m_check;

    std::atomic<bool> m_infoReported{false};
    std::atomic<bool> m_infoReporting{false};
    std::atomic<bool> m_updating{false};
    std::atomic<bool> m_downloading{false};
    std::atomic<bool> m_firstOffLogged{false};
    std::atomic<int64_t> m_total{0};
    std::atomic<int64_t> m_current{0};
    std::atomic<int> m_backoff{0};
    std::atomic<int> m_waitsBegun{0};
    std::mutex m_reportMutex;
};
