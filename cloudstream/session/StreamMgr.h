// The process-wide owner of the cloud sessions: one RealStream per (stream,
// channel) at index stream + channel × stream count, made once by Init and
// only read afterwards. It finds the session an interface call addresses
// and fans the lifecycle calls out to every session. The Brook_Stream_
// functions (include/brook_stream.h) call the product's one; tests build
// their own over their own store and sessions.
//
// Results: the library's codes (brook_stream.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "cloudstream/include/brook_stream.h"

class CAudioTalk;
class ConfigData;
class RealStream;
class RelayIpMgr;
class SDCardP2PBufferList;
struct P2pPlayHandleStat;

// What a card playback read reports beside the packet.
struct PlaybackFrameInfo {
    int32_t withConfig;  // the packet carries the codec configuration
    int64_t utcMs;       // camera time of the frame
};

class StreamMgr {
   public:
    // Makes a session not yet initialised.
    using SessionFactory = std::function<RealStream*()>;

    // The product's manager, made on first use and never destroyed.
    static StreamMgr& Instance();

    // talkPlayer: the talk-back player, started here and stopped by the
    // destructor (none when null).
    StreamMgr(ConfigData& config, RelayIpMgr& cache, SessionFactory factory, CAudioTalk* talkPlayer = nullptr);
    ~StreamMgr();
    StreamMgr(const StreamMgr&) = delete;
    StreamMgr& operator=(const StreamMgr&) = delete;

    // --- lifecycle and settings ------------------------------------------
    int Init(int streamCount, int channelCount);
    int SetCallbackParam(const StreamCallbackParam* callbacks);
    int GetStreamParam(StreamParam* param, int channel);
    int SetStreamParam(const StreamParam* param, int channel);
    int SetRunningConfig(int type, void* value, int channel);
    int Start();
    int StartRelay(const StreamAppConfig* app);
    int StartProxy(const StreamAppConfig* app);
    int StartSendStreamData(int mode, int channel);
    int AfterApplySetting();
    void SetRefreshFlags();
    int DisConnectServer();
    int Stop();
    bool Started() const { return started_.load(); }

    // Routes a client message; -5988 for a reply without a usable request,
    // 0 for one without a command id, -1 for type 3.
    int SendXMPPMessage(const char* first, const char* message, int timeoutMs, int request,
                        int type);

    // A P2P signalling message (relay type 11) on the channel-0 session:
    // 0 queued, -1 refused, -5996 without session; 0 without sending for a
    // stream other than 0.
    int SendP2PMsg(const char* from, const char* to, int stream, int type, const char* text);

    // The channel-0 session's live stream marker (RealStream::GetLiveStreamInfo);
    // -5996 without session.
    int GetLiveStreamInfo(void* out, void* unused, int keep);
    // The channel's live thumbnail into buffer when it fits; its length, else 0.
    int GetThumbnail(int channel, void* buffer, int size);
    // Uploads a file over a relay connection of its own (blocks until it
    // ends): 0, or the failure's code.
    int SendLogFile(const char* path);

    // --- P2P live and card playback handles ---------------------------------
    // live: the next packet of a live play handle of the channel's first
    // session (0 without session, -5968 while its video is over the rate
    // limit); else the next packet of a card playback reader (-1 when not
    // listed). frameInfo, when given, is a PlaybackFrameInfo.
    int GetP2PData(uint8_t* buffer, int size, void* frameInfo, int flag, void* handle, int channel, int live,
                   void* extra);
    // 1 with the live handle's counters, 0 when there is none.
    int GetP2PStreamStat(void* handle, int channel, P2pPlayHandleStat* out);
    // Whether the camera has the channel (-1: channel 0).
    bool HasChannel(int channel);
    // startMs 0: a live play handle of the channel's first session (null
    // without one); else a card playback reader opened at startMs. Null,
    // with nothing made, for a channel the camera does not have.
    void* GetPlayHandle(int channel, int64_t startMs, int64_t endMs, int value);
    // 1: a live handle of the channel's session is released; any other
    // handle is taken as a card reader and destroyed when listed, whatever
    // the channel.
    int ReleasePlayHandle(void* handle, int channel);
    // The channel's first session's new live play handle; null without one.
    void* GetLivePlayHandle(int channel);
    void ClosePlayback(int unused, void* reader);
    void SetPlaybackSpeed(int unused, void* reader, int speed);
    // The card readers these handles name (tests give their own).
    void SetPlaybackList(SDCardP2PBufferList* list) { playbackList_ = list; }

    // --- lookups (null when the rule fails) --------------------------------
    // Stream 0 of a channel (-1: channel 0).
    RealStream* GetStream(int channel);
    RealStream* GetStreamByIndex(int stream, int channel);
    RealStream* GetChannel0Stream();
    RealStream* GetStreamOnChannel0(int stream);
    // Visits the sessions of a channel stream by stream.
    void ForChannel(int channel, const std::function<void(RealStream&)>& fn);
    // Visits every session in table order.
    void ForAll(const std::function<void(RealStream&)>& fn);
    int SessionCount();
    // The session holding an SD-card buffer, channel by channel and stream
    // by stream; null when none does.
    RealStream* FindBufferHolder(const void* buffer);

   private:
    bool ChannelIndex(int channel, int* out);
    SDCardP2PBufferList& PlaybackList();
    RealStream* Entry(int stream, int channel);
    void StopSessions();

    ConfigData& config_;
    RelayIpMgr& cache_;
    SessionFactory factory_;
    CAudioTalk* talkPlayer_;
    SDCardP2PBufferList* playbackList_ = nullptr;
    std::vector<RealStream*> table_;
    // The host's start, relay and proxy starts, disconnect and stop, one at
    // a time: a relay started by one thread while another stops would
    // otherwise make its write thread after the stop has joined the
    // sessions' threads, and run on past it. Taken only by the host's
    // calls, before any session lock; no session thread takes it.
    std::mutex lifecycle_;
    std::atomic<bool> started_{false};
    int streamCount_ = 0;
    int channelCount_ = 0;
};
