// What a phone talks to over a P2P session. The service owns the P2P
// manager: it starts the client, relays signalling between the client and
// the cloud session, and serves every session a peer opens on a thread of
// its own ("ON_SESSION"): live preview or card playback (P2pPlayback_v2), a
// thumbnail, talk-back audio, or requests forwarded to the host.
//
// Every message on a session is a 4-byte big-endian length and a relay
// message; the thumbnail reply alone is a length and the raw picture.
//
// The sender of a session is the channel's peer, as the client knows it: a
// command naming another peer in its sender field is refused.
//
// Lock order: m_sessionsLock and m_peersLock are each taken alone;
// m_threadsLock alone. Hooks of the P2P manager run on client threads.
//
// Results: SendXMPPMessage 0 sent or the library's negative codes.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cloudstream/include/brook_stream.h"

struct cg_thread;
class P2PNew;
class P2PSession;
class P2pPlayback_v2;
struct P2pPlayHandleStat;
typedef struct _RelayMessage RelayMessage;

// What a card or live read reports beside the record.
struct P2PReadInfo {
    int32_t withConfig;
    int64_t utcMs;
};

// The cloud session and the host as the P2P services use them.
class IP2PMediaSource {
   public:
    virtual ~IP2PMediaSource() = default;
    // Whether the camera has the channel a viewer names.
    virtual bool HasChannel(int64_t channel) = 0;
    // start 0: the channel's next live handle; else a card reader.
    virtual void* GetPlayHandle(int channel, int64_t startMs, int64_t endMs) = 0;
    // One record: bytes, 0 nothing yet, negative at the end (live: -5968
    // while rate-limited). buffer null closes a live reader.
    virtual int GetP2PData(uint8_t* buffer, int size, P2PReadInfo* info, int first, void* handle, int channel,
                           bool live) = 0;
    virtual int GetP2PStreamStat(void* handle, int channel, P2pPlayHandleStat* out) = 0;
    virtual void ReleasePlayHandle(void* handle, int channel) = 0;
    virtual void ClosePlayback(void* handle) = 0;
    virtual void SetPlaybackSpeed(void* handle, int speed) = 0;
    virtual int GetThumbnail(int channel, void* buffer, int size) = 0;
    // Signalling out through the channel-0 cloud session.
    virtual int SendP2PMsg(const char* from, const char* to, int stream, int type, const char* text) = 0;
    virtual std::string DeviceId() = 0;
    virtual int MaxFrameLen() = 0;
    // The host's callbacks (talk-back sink, settings, message events).
    virtual StreamCallbackParam Host() = 0;
    virtual int StartAudioTalk(const char* source) = 0;
    virtual void StopAudioTalk(const char* source) = 0;
    virtual void AddAudioTalkBytes(int count) = 0;
    virtual std::string AudioTalkSource() = 0;
    // Queues talk audio to the host's player; all zeros stops it.
    virtual int WriteAudio(const uint8_t* data, int length, int64_t start, int64_t end) = 0;
};

class P2PPlayback {
   public:
    enum { kMaxLiveClients = 2, kRingBytes = 10240, kThumbBytes = 262144, kTalkIdMax = 59 };

    // The product's one, over the process's cloud session.
    static P2PPlayback& Instance();

    P2PPlayback(P2PNew& p2p, IP2PMediaSource& media);
    ~P2PPlayback();
    P2PPlayback(const P2PPlayback&) = delete;
    P2PPlayback& operator=(const P2PPlayback&) = delete;

    void Init(int reserved = 0);
    // Closes every session, waits for their services (bounded), then
    // destroys the client.
    void Uninit();
    bool StartP2P();
    bool StopP2P();
    int HandleP2PMsg(int type, const char* text, int length, const char* peer, int value);
    int SendXMPPMessage(const char* peer, const char* message, int timeoutMs, int request, int hasCommandId,
                        int commandId);
    int GetLiveClientCount();
    // Services still running.
    int RunningServices();

    // The session-created hook (public for tests driving a scripted client).
    void OnNewSession(const std::shared_ptr<P2PSession>& session);

    // Service entry points on a session's thread; the first message decoded.
    void OnRemoteStartP2PLive(const std::shared_ptr<P2PSession>& session, const RelayMessage& first,
                              const char* actionId);
    // The peer the session's channel belongs to; empty when unknown.
    std::string PeerOf(const P2PSession& session);
    // Whether a command's sender field (null: absent) may act for the session.
    bool SenderAllowed(const P2PSession& session, const char* sender);
    IP2PMediaSource& Media() { return m_media; }
    P2PNew& Manager() { return m_p2p; }
    int PeerValue(const std::string& peer, int fallback);
    // One message of a request service: to the host's message callback; 1.
    int HandleRequest(P2PSession& session, const RelayMessage& message);
    // One talk package (audio: the audioLength data bytes decoded with it; a
    // package claiming more is ignored): 0 handled, 1 the talk ended.
    int HandleAudioRelayPkg(const RelayMessage& message, const uint8_t* audio, uint32_t audioLength);

   private:
    struct Service;
    static void ServiceMain(cg_thread* self, void* arg);
    void HandleNewRequest(const std::shared_ptr<P2PSession>& session);
    void ThumbnailService(P2PSession& session);
    void RequestService(P2PSession& session, const RelayMessage& first);
    void OnRemoteStartP2PAudioTalk(P2PSession& session, const RelayMessage& first, const uint8_t* audio,
                                   uint32_t audioLength);
    void TalkService(P2PSession& session, const RelayMessage& first, const uint8_t* audio, uint32_t audioLength);
    void StopTalk(const char* how);
    int SendSignal(int type, const char* from, const char* to, const char* text, int length);
    void ReapServices(bool all);

    P2PNew& m_p2p;
    IP2PMediaSource& m_media;
    std::atomic<int> m_liveClients{0};
    std::atomic<bool> m_talkBusy{false};
    bool m_inited = false;
    std::mutex m_sessionsLock;
    std::list<std::shared_ptr<P2pPlayback_v2>> m_sessions;
    std::mutex m_peersLock;
    std::map<std::string, int> m_peers;
    std::mutex m_threadsLock;
    std::list<std::unique_ptr<Service>> m_services;
    // Talk-back state: one source at a time.
    bool m_talking = false;
    char m_talkSource[kTalkIdMax + 1] = {};
};
