// The session's talk-back place: whether the host lets a talk run (its
// send switch), the record FIFO kept for talk-back audio, and the ending of
// a running talk when sending stops, the connection closes or the talking
// client leaves. The talk itself (its peer and byte count) lives in the
// configuration store; this lock keeps a check of the peer and its stop in
// one step. Owner: the write thread ("REAL_WRITPROC"); the host's send
// switch also stops talks. Nothing of the session is called under the lock.
#pragma once

#include <functional>
#include <string>

#include "cloudstream/buffers/TalkBuffers.h"
#include "cloudstream/session/SessionLock.h"

class ConfigData;

class SessionTalk {
   public:
    explicit SessionTalk(ConfigData& config) : m_config(config) {}

    // The FIFO's entries (high and low) and block size.
    void Init(int entries, uint32_t blockSize);
    // The host's send switch (its mode value; 0 off).
    void SetAllowed(int mode);
    int Allowed();
    // Ends the running talk, or only the one of peer when given; before
    // the stop, `stopping` is told the peer. The peer stopped; empty none.
    std::string StopTalk(const char* peer, const std::function<void(const std::string&)>& stopping = nullptr);
    // Turns talks off and ends the running one, as StopTalk.
    std::string Disallow(const std::function<void(const std::string&)>& stopping);

   private:
    std::string StopLocked(const char* peer, const std::function<void(const std::string&)>& stopping);

    ConfigData& m_config;
    RankedMutex m_lock{SessionLockRank::kTalk, "talk"};
    int m_bCanAudioTalk = 1;
    FifoBufferManager m_fifo;
};
