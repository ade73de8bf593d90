// The session's talk-back place: whether the host lets a talk run (its
// send switch), the record FIFO kept for talk-back audio, and the relay
// talk itself: one talking viewer at a time, its audio handed to the
// talk-back player, and the ends of a talk (end marker, the planned end of
// a message file, 15 s without audio, the viewer leaving, the connection
// closing, sending switched off). The viewer's id stays registered with the
// configuration store while it talks, so the host can ask for it. Owner:
// the write thread ("REAL_WRITPROC"); the host's send switch also stops
// talks. Nothing of the session is called under the lock; the store's and
// the player's buffer locks are taken under it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cloudstream/buffers/TalkBuffers.h"
#include "cloudstream/session/SessionLock.h"

class CAudioTalk;
class ConfigData;
struct _MediaPackage;

class SessionTalk {
   public:
    // Bytes of audio per ms of a message file (64 kbit/s).
    enum { kBytesPerMs = 8, kSilenceLimitMs = 15000, kFileFlag = 20, kLiveBufferMs = 1200, kFileBufferMs = 10000 };

    SessionTalk(ConfigData& config, CAudioTalk& player) : m_config(config), m_player(player) {}

    // The FIFO's entries (high and low) and block size.
    void Init(int entries, uint32_t blockSize);
    // The host's send switch (its mode value; 0 off).
    void SetAllowed(int mode);
    int Allowed();
    // One talk-back audio package (media type 1) of the relay: its audio
    // bytes are the first `size` of data, of which `available` came. Does
    // nothing while talks are off. logId names the session in the log.
    void HandleAudioPackage(const _MediaPackage& package, const uint8_t* data, uint32_t available,
                            unsigned logId);
    // The watchdog of a running talk: true when it ended it (15 s without
    // audio, or the planned end of a message file passed).
    bool CheckStopped(unsigned logId);
    // Ends the running talk, or only the one of peer when given; before
    // the stop, `stopping` is told the peer. The peer stopped; empty none.
    std::string StopTalk(const char* peer, const std::function<void(const std::string&)>& stopping = nullptr);
    // Turns talks off and ends the running one, as StopTalk.
    std::string Disallow(const std::function<void(const std::string&)>& stopping);
    // The talking viewer's id; empty while none talks.
    std::string Peer();

   private:
    std::string StopLocked(const char* peer, const std::function<void(const std::string&)>& stopping);
    void RestartLocked(int64_t now);

    ConfigData& m_config;
    CAudioTalk& m_player;
    RankedMutex m_lock{SessionLockRank::kTalk, "talk"};
    int m_bCanAudioTalk = 1;
    FifoBufferManager m_fifo;
    // The relay talk.
    int m_bAudioTalking = 0;
    std::string m_audioTalkPeer;
    bool m_bTalkFileMode = false;
    int m_talkBytes = 0;
    int64_t m_talkStartTick = 0;      // monotonic ms: start or restart
    int64_t m_talkStopTick = 0;       // planned end of a message file, 0 none
    int64_t m_lastTalkAudioTick = 0;  // last audio package
};
