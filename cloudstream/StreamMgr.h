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
#include <functional>
#include <vector>

#include "cloudstream/include/brook_stream.h"

class ConfigData;
class RealStream;
class RelayIpMgr;

class StreamMgr {
   public:
    // Makes a session not yet initialised.
    using SessionFactory = std::function<RealStream*()>;

    // The product's manager, made on first use and never destroyed.
    static StreamMgr& Instance();

    StreamMgr(ConfigData& config, RelayIpMgr& cache, SessionFactory factory);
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

    // The channel-0 session's live stream marker (RealStream::GetLiveStreamInfo);
    // -5996 without session.
    int GetLiveStreamInfo(void* out, void* unused, int keep);
    // The channel's live thumbnail into buffer when it fits; its length, else 0.
    int GetThumbnail(int channel, void* buffer, int size);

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
    RealStream* Entry(int stream, int channel);
    void StopSessions();

    ConfigData& config_;
    RelayIpMgr& cache_;
    SessionFactory factory_;
    std::vector<RealStream*> table_;
    std::atomic<bool> started_{false};
    int streamCount_ = 0;
    int channelCount_ = 0;
};
