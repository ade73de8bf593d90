// The send loop's link to the relay: the write thread's connection, the
// lock and wake-up that the loop's waits share with the threads waiting on
// its work, and the loop's own send state. Owner: the write thread
// ("REAL_WRITPROC"). It makes the connection when a run begins and deletes
// it when the run ends, both under the lock; other threads reach the
// connection only under the lock (to stop it, to cut its next connect
// short, to ask whether it is connected), while the write thread reads the
// pointer it alone changes without it. The lock is held over the pointer
// and the waits only; a wait's condition reads atomics and the message
// lists (their own locks), never a session lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "cloudstream/session/SessionLock.h"
#include "src/cg/board/clock.h"

class ConnectMgr;

class SessionLink {
   public:
    // The write thread's state between its rounds; only that thread reads
    // or writes it.
    struct SendState {
        bool framePending = false;   // a frame waits: the server read does not block
        bool startWriteData = false;  // the upload-mode notice's in-send mark
        int networkRetries = 0;       // immediate retries after network changes
        uint32_t lastGopStart = 0;    // the last GOP sent: its start and wall time
        int64_t lastGopTime = 0;
        uint32_t lastSentStart = 0;   // start time of the last frame sent
    };

    SessionLink() = default;
    ~SessionLink();
    SessionLink(const SessionLink&) = delete;
    SessionLink& operator=(const SessionLink&) = delete;

    // --- the write thread ---------------------------------------------------
    // The run's connection (null between runs), read without the lock.
    ConnectMgr* Connection() const { return m_connection; }
    // Makes the run's connection unless one is there; the one in use.
    ConnectMgr* Open(const std::function<ConnectMgr*()>& make);
    // Deletes the run's connection.
    void Close();
    SendState& Sending() { return m_send; }
    // Marks the run's end (under the lock, so a stop waiting for it sees it)
    // and wakes every wait.
    void EndRun(std::atomic<int>& quit);

    // --- any thread -----------------------------------------------------------
    // Asks the connection's operations to fail (nothing without one); true
    // when there was one. mark runs first, under the lock, only then.
    bool RequestStop();
    template <typename Mark>
    bool RequestStop(Mark mark) {
        std::lock_guard<RankedMutex> lock(m_lock);
        if (!m_connection) return false;
        mark();
        return StopLocked();
    }
    // Cuts the next connect's waits short.
    void SetQuickConnect();
    bool Connected();
    // The connection waits for the pong of its ping.
    bool PingOutstanding();
    // Waits on the seam clock until pred holds or the deadline (monotonic
    // us) passes; pred runs under the lock. Returns pred's last value.
    template <typename Pred>
    bool WaitUntil(int64_t deadlineUs, Pred pred) {
        std::unique_lock<RankedMutex> lock(m_lock);
        return Board::Clock::WaitUntil(m_wake, lock, deadlineUs, pred);
    }
    template <typename Pred>
    bool WaitFor(int64_t us, Pred pred) {
        return WaitUntil(Board::Clock::MonotonicUs() + us, pred);
    }
    void WakeAll();
    // Waits without limit until done holds, asking the connection to stop in
    // every slice (a connection that begins to connect clears its stop flag).
    template <typename Pred>
    void StopUntil(Pred done) {
        std::unique_lock<RankedMutex> lock(m_lock);
        m_wake.notify_all();
        Board::Clock::WaitUntil(m_wake, lock, INT64_MAX / 2, [&] {
            StopLocked();
            return done();
        });
    }

    // Monotonic ms at which the pause between connections ends (0 outside
    // it), the connections made and the last upload-mode notice type sent
    // on this connection (-1 none); the write thread sets them.
    int64_t PauseUntil() const { return m_pauseUntil.load(); }
    void SetPauseUntil(int64_t ms) { m_pauseUntil = ms; }
    int ConnectionCount() const { return m_connectionCount.load(); }
    void CountConnection() { ++m_connectionCount; }
    int LastUploadNotifyType() const { return m_lastUploadNotifyType.load(); }
    void SetLastUploadNotifyType(int type) { m_lastUploadNotifyType = type; }

   private:
    bool StopLocked();  // caller holds m_lock

    mutable RankedMutex m_lock{SessionLockRank::kLink, "link"};
    std::condition_variable_any m_wake;
    ConnectMgr* m_connection = nullptr;
    SendState m_send;
    std::atomic<int64_t> m_pauseUntil{0};
    std::atomic<int> m_connectionCount{0};
    std::atomic<int> m_lastUploadNotifyType{-1};
};
