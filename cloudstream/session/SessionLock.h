// The cloud session's locks: a mutex with a rank. A thread takes ranked
// locks in increasing rank only; the session's ranks are its lock order
// (RealStream.h). Debug and ThreadSanitizer builds check every lock taken
// against the ranks the thread already holds and stop the program at the
// first inversion, naming both locks; release builds take the plain mutex.
#pragma once

#include <mutex>

#include "bases/common/sanitizer_build.h"

#if !defined(NDEBUG) || defined(PELUX_THREAD_SANITIZER)
#define PELUX_LOCK_RANK_CHECK 1
#else
#define PELUX_LOCK_RANK_CHECK 0
#endif

// The session's lock order: lower ranks are taken first.
enum class SessionLockRank : int {
    kRelease = 1,        // RealStream: the host's release of the session's resources
    kDirectModules = 2,  // RealStream: the direct modules on and off
    kDirect = 5,         // SessionDirect
    kTalk = 10,         // SessionTalk
    kMediaConfig = 20,  // SessionMediaConfig
    kPictures = 30,     // SessionPictures
    kRateWatch = 40,    // SessionRateWatch
    kEvents = 50,       // SessionEvents
    kRecords = 60,      // SessionRecords
    kIntake = 70,       // SessionIntake
    kCommands = 80,     // SessionCommands
    kSettings = 90,     // SessionSettings
    kLink = 95,         // SessionLink: the connection and the waits (nothing ranked under it)
};

namespace SessionLockCheck {
// True when the calling thread holds no ranked lock of rank >= rank; always
// true when the check is compiled out.
bool MayTake(int rank);
// The rank the calling thread holds highest (0: none).
int HighestHeld();
}  // namespace SessionLockCheck

class RankedMutex {
   public:
    RankedMutex(SessionLockRank rank, const char* name) : m_rank(static_cast<int>(rank)), m_name(name) {}
    RankedMutex(const RankedMutex&) = delete;
    RankedMutex& operator=(const RankedMutex&) = delete;

    void lock();
    void unlock();
    bool try_lock();

    int Rank() const { return m_rank; }
    const char* Name() const { return m_name; }

   private:
    std::mutex m_mutex;
    const int m_rank;
    const char* m_name;
};
