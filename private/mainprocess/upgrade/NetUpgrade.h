// The network upgrade module behind FirmwareUpdate.h: one object holds the
// module's state and threads, so a test builds its own next to the
// product's one (Instance) and drops it with everything joined.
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
struct CloudSessionFace;

class CNetUpgrade {
public:
    // What the module asks of the rest of the core besides the product
    // table and the settings port.
    struct Links {
        std::function<void()> requestSdCheck;
        std::function<int()> stopSending;
        std::function<int()> startSending;
        // The cloud session the update reports to; it outlives the module
        // (null: the process's, as the product's update outlives a Core).
        const CloudSessionFace* cloud = nullptr;
    };
    // The product's links.
    static Links ProductLinks();

    explicit CNetUpgrade(Links links);
    ~CNetUpgrade();
    CNetUpgrade(const CNetUpgrade&) = delete;
    CNetUpgrade& operator=(const CNetUpgrade&) = delete;

    static CNetUpgrade& Instance();

    int Start();
    void Stop();
    int UpdateDeviceInfo();
    int StartCheckUpdateInterval();
    int RecoveryUnexpectedOffStatus();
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
