// The local-network watchdog ("check_localnet"): while the camera is offline,
// or has not been online since start, behind a default gateway that does
// not answer, it restarts the DHCP client (twice at most) and then reports
// the exception "reboot_by_no_net" to the device box, whose record reboots
// the device. A camera offline with its card mounted (state 3) stays up.
//
// Passes come 10 s after Start and then 15 s after the end of the previous
// one; every wait is on the monotonic clock seam in 1 s steps and ends at
// once on Stop. Stop waits for a pass under way (its pings wait on the
// clock seam), then joins the thread.
//
// Lock order: m_control (Start/Stop), then m_waitMutex (the waits). The
// links are never called with m_waitMutex held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "src/base/src/LoopThread.h"

namespace Adaptor {

class CLocalNetCheck : private Base::CLoopThread {
public:
    // What the watchdog asks; the product's are RealLinks(), tests record.
    struct Links {
        std::function<bool()> enabled;           // USERINFO "CheckLocalNet" is "On"
        std::function<int()> connectionState;    // 1 online, 0 offline, -1 not yet online
        std::function<bool(std::string* address)> gateway;  // false without a default route
        std::function<bool(const std::string& host, int count)> ping;  // one of count answered
        std::function<int()> cardState;          // microSD state (3 mounted); -1 without storage
        std::function<void(const char* name)> writeException;
        std::function<bool()> restartDhcp;       // false when the command could not be started
    };
    static Links RealLinks();
    // The product's watchdog, over RealLinks().
    static CLocalNetCheck& Instance();

    static constexpr int kFirstWaitS = 10;
    static constexpr int kPassWaitS = 15;
    static constexpr int64_t kOfflineLimitMs = 150000;
    static constexpr int64_t kRebootLimitMs = 200000;
    static constexpr int kMaxDhcpRestarts = 2;
    static constexpr int kPings = 3;
    static constexpr int kStackSize = 65536;

    explicit CLocalNetCheck(Links links);
    ~CLocalNetCheck() override;

    // Both act only when the links say the check is enabled. Start starts
    // the thread once; Stop clears the flag and joins.
    void Start();
    void Stop();

    // One pass as the thread makes it (for the thread and for probes).
    void Pass();

    bool Running() const { return m_running.load() != 0; }
    // Start of the current offline period (monotonic ms); 0 when none.
    int64_t OfflineSinceMs() const { return m_offlineSince.load(); }
    int DhcpRestarts() const { return m_restarts.load(); }
    // Passes the thread has made since constructed.
    int Passes() const { return m_passes.load(); }

private:
    void ThreadProc() override;
    // Waits `seconds` 1 s steps from baseUs; false when stopped meanwhile.
    bool WaitSteps(int64_t baseUs, int seconds);
    bool GatewayAnswers();
    void MarkOffline(int64_t nowMs);

    Links m_links;
    std::mutex m_control;  // Start and Stop
    std::mutex m_waitMutex;
    std::condition_variable m_wake;
    std::atomic<int> m_running{0};
    std::atomic<int64_t> m_startUs{0};  // when Start ran: the first wait's base
    std::atomic<int64_t> m_offlineSince{0};
    std::atomic<int> m_restarts{0};
    std::atomic<int> m_passes{0};
};

}  // namespace Adaptor

// The product's watchdog on and off (the adaptor's start and stop, server
// status 3 and 4, the reset key).
void checkLocalNetStart();
void checkLocalNetStop();
