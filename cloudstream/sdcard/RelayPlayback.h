// Playback of the card recording through the relay: one RelayPlayback per
// (channel, viewer) with its own "RELAY_PLAY" thread, at most two per
// channel, kept by a process-wide registry. The viewer's control entries
// (start, pause, stop, create, destroy) set the playback's times; the
// thread opens and releases the paced reader (SDCardP2PBufferList) as they
// change. Playback status goes to the host as configuration code 85.
// A playback whose viewer never starts it ends its thread a minute after
// its login, so its slot is free for the next viewer.
//
// Lock order: registry, then cache, then playback. The thread reads the
// times only under the playback's mutex; the destroy and finished flags are
// atomics.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cloudstream/relay/RelayPacket.h"
#include "cloudstream/relay/RelayPlaybackPackets.h"
#include "src/cg/unix/cg_owned_thread.h"

class ConfigData;
class SDCardP2PBuffer;
class SDCardP2PBufferList;

// A playback's own relay connection, as its thread uses it. The product's
// is a ConnectMgr logged in as a playback connection of the viewer
// (RelayPlaybackLink.cpp); tests give one of their own.
class IPlaybackLink {
public:
    virtual ~IPlaybackLink() = default;
    // Connects and logs in for (channel, viewer); false when either failed.
    virtual bool Open(int channel, const std::string& clientId) = 0;
    // One packet: 1 a message for the playback (the caller releases it),
    // 0 nothing, -1 the connection failed.
    virtual int Poll(RelayMessage* message) = 0;
    virtual bool TokenValid() = 0;
    // Switches the relay-token querying of a link that does not query from
    // its Open (the history upload's).
    virtual void QueryToken(bool) {}
    // One write of the bytes; false when it failed.
    virtual bool Send(const uint8_t* data, int length) = 0;
    // A viewer's JSON message that reached this connection.
    virtual void HandleRelayMessage(const char* text, int channel) = 0;
    // From any thread: ends a wait of the connection at once.
    virtual void RequestStop() = 0;
    virtual void Close() = 0;
};
using PlaybackLinkFactory = std::function<std::unique_ptr<IPlaybackLink>()>;
// The product's link: a ConnectMgr over the process's store and cache.
std::unique_ptr<IPlaybackLink> MakeRelayPlaybackLink(ConfigData& config);

class RelayPlayback {
public:
    // link: the relay connection's maker (empty: the product's).
    RelayPlayback(int channel, std::string clientId, SDCardP2PBufferList& readers, ConfigData& config,
                  PlaybackLinkFactory link = {});
    ~RelayPlayback();
    RelayPlayback(const RelayPlayback&) = delete;
    RelayPlayback& operator=(const RelayPlayback&) = delete;

    void Start();
    // Ends and joins the thread; status 0 to the host.
    void Stop();
    void StartPlayback(int64_t startMs, int64_t endMs);
    void StopPlayback();
    // Entries of a control message that reached this playback's connection.
    void HandleNVRControl(const std::vector<NvrControlEntry>& entries);
    // Ends the thread's rounds; an idle wait it is in ends at once.
    void RequestDestroy();

    bool Finished() const { return m_finished; }
    const std::string& ClientId() const { return m_clientId; }
    // The reader in use (null when none), for the connection's sending.
    SDCardP2PBuffer* PlayHandle();
    // A new reader when the times changed; true when one was opened.
    bool CheckPlaybackHandle();
    void ReleasePlaybackHandle();

private:
    void PlaybackProc();
    // The relay part of a round: 1 go on, 0 the thread ends.
    int PlaybackRound(uint8_t* read, int readSize, uint8_t* send, int sendSize, bool* configSent, bool* paused);
    void CheckPlaybackCmd(const RelayMessage& message);
    // Flag 201 (data begins) or 200 (data ends); false when not sent.
    bool SendFlag(uint32_t flag);
    void ReportStatus(int status);
    void ReportFailure();
    // The idle pause between rounds: rounds begin 50 ms apart on the seam,
    // so a round that took long is not followed by a whole pause more.
    // Cut short by RequestDestroy, and by a new start or stop (WakeRound), so
    // a playback waiting for its start begins at once instead of after its
    // pause.
    void IdleWait(int64_t roundStartUs);
    void WakeRound();

    const int m_channel;
    const std::string m_clientId;
    SDCardP2PBufferList& m_readers;
    ConfigData& m_config;
    bool m_started = false;
    CgOwnedThread m_thread;
    std::atomic<bool> m_destroyRequested{false};
    std::mutex m_wakeMutex;  // pairs m_wake with m_destroyRequested and m_wakePending
    std::condition_variable m_wake;
    bool m_wakePending = false;  // a start or stop came since the last pause
    std::atomic<bool> m_finished{false};
    std::mutex m_mutex;  // the times, the changed and start-requested flags
    int64_t m_startTime = 0;
    int64_t m_endTime = 0;
    bool m_changed = false;
    bool m_startRequested = false;  // a start time was ever set
    std::mutex m_handleMutex;  // the reader, between the thread and its readers
    SDCardP2PBuffer* m_playHandle = nullptr;
    PlaybackLinkFactory m_makeLink;
    std::unique_ptr<IPlaybackLink> m_link;  // made by Start, gone after Stop
    int32_t m_gop[4] = {};                   // video, audio, send ms, bytes of the group being sent
    // The thread's: when its connection logged in (a playback whose start
    // never comes ends in time).
    int64_t m_loggedInAt = 0;
};

class RelayPlaybackCache {
public:
    static constexpr size_t kMaxPlaybacks = 2;
    RelayPlaybackCache(SDCardP2PBufferList& readers, ConfigData& config, PlaybackLinkFactory link = {})
        : m_readers(readers), m_config(config), m_makeLink(std::move(link)) {}
    ~RelayPlaybackCache() { DestroyAllPlayback(); }

    // The viewer's playback, made (and started) when there is room; null
    // beyond two. Finished playbacks are removed first.
    RelayPlayback* CreatePlayback(int channel, const std::string& clientId);
    RelayPlayback* GetPlayback(const std::string& clientId);
    void DestroyPlayback(const std::string& clientId);
    void DestroyIdlePlayback();
    void DestroyAllPlayback();
    size_t Count();

private:
    RelayPlayback* Find(const std::string& clientId);
    void DestroyIdleLocked();

    SDCardP2PBufferList& m_readers;
    ConfigData& m_config;
    PlaybackLinkFactory m_makeLink;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<RelayPlayback>> m_playbacks;
};

class RelayPlaybackMgr {
public:
    // The process's registry over the process's readers and store.
    static RelayPlaybackMgr& Instance();
    RelayPlaybackMgr(SDCardP2PBufferList& readers, ConfigData& config, PlaybackLinkFactory link = {})
        : m_readers(readers), m_config(config), m_makeLink(std::move(link)) {}

    // 1, or 0 when the channel has no room for the viewer.
    int StartPlayback(int channel, const std::string& clientId, int64_t startMs, int64_t endMs);
    int CreatePlayback(int channel, const std::string& clientId);
    int StopPlayback(int channel, const std::string& clientId);
    int DestroyPlayback(int channel, const std::string& clientId);
    // For tests and the session: the viewer's playback or null.
    RelayPlayback* GetPlayback(int channel, const std::string& clientId);
    size_t Count(int channel);

private:
    RelayPlayback* GetOrCreate(int channel, const std::string& clientId);

    SDCardP2PBufferList& m_readers;
    ConfigData& m_config;
    PlaybackLinkFactory m_makeLink;
    std::mutex m_mutex;
    std::map<int, std::unique_ptr<RelayPlaybackCache>> m_caches;
};
