#include "cloudstream/session/StreamMgr.h"

#include <cstring>
#include <mutex>
#include <string>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "cloudstream/buffers/AudioTalk.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/connection/ConnectMgr.h"
#include "cloudstream/connection/FileSend.h"
#include "cloudstream/devicelog/IWorkLogManager.h"
#include "cloudstream/relay/StreamFaultInjector.h"
#include "cloudstream/quality/QosCollector.h"
#include "cloudstream/session/EventsSide.h"
#include "cloudstream/session/RealStream.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/sdcard/SDCardP2PBuffer.h"

namespace {

constexpr size_t kStreamMgrDestinationSize = 60;

}  // namespace

StreamMgr& StreamMgr::Instance() {
    // A function-local static: safe even if the core's first call ever races.
    static StreamMgr* manager =
        new StreamMgr(*ConfigData::Instance(), RelayIpMgr::Instance(), [] { return new RealStream(); },
                      &CAudioTalk::Instance());
    return *manager;
}

StreamMgr::StreamMgr(ConfigData& config, RelayIpMgr& cache, SessionFactory factory, CAudioTalk* talkPlayer)
    : config_(config), cache_(cache), factory_(std::move(factory)), talkPlayer_(talkPlayer) {
    if (talkPlayer_) talkPlayer_->Start();
}

StreamMgr::~StreamMgr() {
    if (talkPlayer_) talkPlayer_->Stop();
    if (started_) StopSessions();
    for (RealStream* session : table_) delete session;
    table_.clear();
    config_.DestroyStreamConfigList();
}

int StreamMgr::Init(int streamCount, int channelCount) {
    SDK_LOG(2, "streamnum:%d, channel:%d\n", streamCount, channelCount);
    if (config_.GetSessionCount() > 0) return BROOK_ERR_ALREADY_INIT;
    if (streamCount < 1 || streamCount > 2) return BROOK_ERR_STREAM_COUNT;
    if (channelCount < 1) return BROOK_ERR_CHANNEL_COUNT;
    config_.CreateStreamConfigList(streamCount, channelCount);
    std::vector<RealStream*> table(static_cast<size_t>(streamCount * channelCount), nullptr);
    for (int c = 0; c < channelCount; ++c) {
        for (int s = 0; s < streamCount; ++s) {
            RealStream* session = factory_();
            table[static_cast<size_t>(s + c * streamCount)] = session;
            session->Init(s, c);
        }
    }
    table_ = std::move(table);
    streamCount_ = streamCount;
    channelCount_ = channelCount;
    return BROOK_OK;
}

bool StreamMgr::ChannelIndex(int channel, int* out) {
    if (channel == -1) channel = 0;
    if (channel < 0 || channel >= config_.GetChannelCount()) return false;
    *out = channel;
    return true;
}

RealStream* StreamMgr::Entry(int stream, int channel) {
    if (table_.empty()) return nullptr;
    const int index = config_.GetSessionIndex(stream, channel);
    if (index < 0 || static_cast<size_t>(index) >= table_.size()) return nullptr;
    return table_[static_cast<size_t>(index)];
}

RealStream* StreamMgr::GetStream(int channel) {
    int c = 0;
    if (config_.GetStreamCount() < 1 || !ChannelIndex(channel, &c)) return nullptr;
    return Entry(0, c);
}

RealStream* StreamMgr::GetStreamByIndex(int stream, int channel) {
    int c = 0;
    if (stream < 0 || stream >= 2 || stream >= config_.GetStreamCount()) return nullptr;
    if (!ChannelIndex(channel, &c)) return nullptr;
    return Entry(stream, c);
}

RealStream* StreamMgr::GetChannel0Stream() {
    if (config_.GetStreamCount() < 1 || config_.GetChannelCount() < 1) return nullptr;
    return Entry(0, 0);
}

RealStream* StreamMgr::GetStreamOnChannel0(int stream) {
    if (stream < 0 || stream >= 2 || stream >= config_.GetStreamCount()) return nullptr;
    if (config_.GetChannelCount() < 1) return nullptr;
    return Entry(stream, 0);
}

void StreamMgr::ForChannel(int channel, const std::function<void(RealStream&)>& fn) {
    for (int s = 0; s < 2; ++s) {
        RealStream* session = GetStreamByIndex(s, channel);
        if (session) fn(*session);
    }
}

void StreamMgr::ForAll(const std::function<void(RealStream&)>& fn) {
    for (RealStream* session : table_) {
        if (session) fn(*session);
    }
}

int StreamMgr::SessionCount() { return static_cast<int>(table_.size()); }

int StreamMgr::GetLiveStreamInfo(void* out, void*, int keep) {
    RealStream* session = GetChannel0Stream();
    if (!session) return BROOK_ERR_NO_SESSION;
    if (!out) return BROOK_ERR_BAD_ARG;
    return session->GetLiveStreamInfo(out, keep != 0);
}

int StreamMgr::GetThumbnail(int channel, void* buffer, int size) {
    RealStream* session = GetStream(channel);
    return session ? session->GetThumbnail(buffer, size) : 0;
}

int StreamMgr::GetP2PData(uint8_t* buffer, int size, void* frameInfo, int flag, void* handle, int channel, int live,
                          void*) {
    if (live) {
        RealStream* session = GetStream(channel);
        P2pBuffer* p2p = session ? session->LiveBuffer() : nullptr;
        if (!p2p) return 0;
        if (buffer && session->RateLimited()) return BROOK_ERR_RATE_LIMIT;
        int32_t withConfig = 0;
        const int n = p2p->GetP2PData(handle, buffer, size, &withConfig, flag);
        int64_t utcMs = 0;
        // A key frame with the configuration carries its time behind the records.
        if (withConfig && n >= 8) {
            for (int i = 7; i >= 0; --i) utcMs = (utcMs << 8) | buffer[n - 8 + i];
        }
        if (frameInfo) *static_cast<PlaybackFrameInfo*>(frameInfo) = PlaybackFrameInfo{withConfig, utcMs};
        return n;
    }
    int withConfig = 0;
    int64_t utcMs = 0;
    const int n = PlaybackList().GetP2PData(static_cast<SDCardP2PBuffer*>(handle), buffer, size, &withConfig, &utcMs);
    if (frameInfo) *static_cast<PlaybackFrameInfo*>(frameInfo) = PlaybackFrameInfo{withConfig, utcMs};
    return n;
}

int StreamMgr::GetP2PStreamStat(void* handle, int channel, P2pPlayHandleStat* out) {
    RealStream* session = GetStream(channel);
    P2pBuffer* p2p = session ? session->LiveBuffer() : nullptr;
    return p2p ? p2p->GetPlayHandleStat(handle, out) : 0;
}

bool StreamMgr::HasChannel(int channel) {
    int c = 0;
    return ChannelIndex(channel, &c);
}

void* StreamMgr::GetPlayHandle(int channel, int64_t startMs, int64_t endMs, int) {
    // Every channel plays the one recording: an unknown one must not.
    if (!HasChannel(channel)) {
        SDK_LOG(8, "no play handle for channel %d: the camera has no such channel\n", channel);
        return nullptr;
    }
    if (startMs != 0) return PlaybackList().CreateBuffer(startMs, endMs, channel);
    return GetLivePlayHandle(channel);
}

void* StreamMgr::GetLivePlayHandle(int channel) {
    RealStream* session = GetStream(channel);
    return session ? session->GetLivePlayHandle() : nullptr;
}

int StreamMgr::ReleasePlayHandle(void* handle, int channel) {
    RealStream* session = GetStream(channel);
    P2pBuffer* p2p = session ? session->LiveBuffer() : nullptr;
    if (p2p && p2p->ReleasePlayHandle(handle)) return 1;
    // Card readers belong to no session: whatever channel the caller names,
    // a listed reader goes.
    PlaybackList().DestroyBuffer(static_cast<SDCardP2PBuffer*>(handle));
    return 1;
}

SDCardP2PBufferList& StreamMgr::PlaybackList() {
    return playbackList_ ? *playbackList_ : SDCardP2PBufferList::Instance();
}

void StreamMgr::ClosePlayback(int, void* reader) { PlaybackList().ClosePlayback(static_cast<SDCardP2PBuffer*>(reader)); }

void StreamMgr::SetPlaybackSpeed(int, void* reader, int speed) {
    PlaybackList().SetSpeed(static_cast<SDCardP2PBuffer*>(reader), speed);
}

RealStream* StreamMgr::FindBufferHolder(const void* buffer) {
    for (int c = 0; c < channelCount_; ++c) {
        for (int s = 0; s < streamCount_; ++s) {
            RealStream* session = Entry(s, c);
            if (session && session->IsStreamBufferHandle(buffer)) return session;
        }
    }
    return nullptr;
}

int StreamMgr::SetCallbackParam(const StreamCallbackParam* callbacks) {
    ForAll([callbacks](RealStream& s) { s.SetCallbackParam(callbacks); });
    return SessionCount();
}

int StreamMgr::GetStreamParam(StreamParam* param, int channel) {
    RealStream* session = GetStream(channel);
    if (!session) return BROOK_ERR_NO_SESSION;
    const int viewers = session->GetStreamParam(param);
    return param ? BROOK_OK : viewers;
}

int StreamMgr::SetStreamParam(const StreamParam* param, int channel) {
    RealStream* session = GetStream(channel);
    if (!session) return BROOK_ERR_NO_SESSION;
    if (!param) return BROOK_ERR_BAD_ARG;
    return session->SetStreamParam(*param);
}

int StreamMgr::SetRunningConfig(int type, void* value, int channel) {
    int result = 0;
    ForChannel(channel, [&](RealStream& s) { result = s.SetRunningConfig(type, value); });
    return result;
}

int StreamMgr::Start() {
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    if (started_) return BROOK_OK;
    // The collector polls only while it may collect (off unless a host
    // switches it on).
    if (CQosCollector::Instance()->GetCanQos()) CQosCollector::Instance()->Start();
    ForAll([](RealStream& s) { s.Start(); });
    started_ = true;
    return BROOK_OK;
}

int StreamMgr::StartRelay(const StreamAppConfig* app) {
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    if (!started_) return BROOK_ERR_NOT_STARTED;
    if (!app) return BROOK_ERR_BAD_ARG;
    ForAll([app](RealStream& s) { s.StartRelay(*app); });
    return BROOK_OK;
}

int StreamMgr::StartProxy(const StreamAppConfig* app) {
    if (!app) return BROOK_ERR_BAD_ARG;
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    ForAll([app](RealStream& s) { s.StartProxy(*app); });
    return BROOK_OK;
}

int StreamMgr::StartSendStreamData(int mode, int channel) {
    ForChannel(channel, [mode](RealStream& s) { s.StartSendStreamData(mode); });
    return BROOK_OK;
}

int StreamMgr::AfterApplySetting() {
    ForAll([](RealStream& s) { s.AfterApplySetting(); });
    return SessionCount();
}

void StreamMgr::SetRefreshFlags() {
    RealStream* session = GetChannel0Stream();
    if (session) session->SetRefreshFlags();
}

int StreamMgr::DisConnectServer() {
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    if (!started_) return BROOK_OK;
    ForAll([](RealStream& s) { s.StopWriteProc(); });
    started_ = false;
    return BROOK_OK;
}

void StreamMgr::StopSessions() {
    ForAll([](RealStream& s) { s.StopCommon(true); });
    cache_.Clear();
}

int StreamMgr::Stop() {
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    if (!started_) return BROOK_OK;
    StopSessions();
    if (CQosCollector::Instance()->GetCanQos()) CQosCollector::Instance()->Stop();
    started_ = false;
    return BROOK_OK;
}

int StreamMgr::SendXMPPMessage(const char* first, const char* message, int timeoutMs, int request,
                               int type) {
    char destination[kStreamMgrDestinationSize] = {};
    bool hasCommandId = false;
    int commandId = 0;
    int channel = 0;
    if (request) {
        if (first) std::strncpy(destination, first, sizeof destination - 1);
    } else {
        Internal::Json::Value root;
        if (!first || !JsonParseText(first, std::strlen(first), &root) || !root.isObject() ||
            !JsonFind(root, "deviceid")) {
            SDK_LOG(2, "Parse xmpp response error, please return...\n");
            return BROOK_ERR_BAD_ARG;
        }
        if (!JsonFind(root, "cmdid")) {
            SDK_LOG(2, "No cmd_id for xmpp response, please return...\n");
            return BROOK_OK;
        }
        std::strncpy(destination, GetJsonString(root, "deviceid").c_str(), sizeof destination - 1);
        hasCommandId = true;
        commandId = GetJsonInt(root, "cmdid", 0);
        channel = GetJsonInt(root, "channelno", 0);
    }
    if (type == 3) return BROOK_ERR_FAIL;
    if (type != 0) {
        return P2PPlayback::Instance().SendXMPPMessage(destination, message, timeoutMs, request,
                                                       hasCommandId ? 1 : 0, commandId);
    }
    RealStream* session = GetStream(channel);
    if (!session) return BROOK_ERR_NO_SESSION;
    return session->SendXMPPMessage(destination, message, timeoutMs, request, hasCommandId ? 1 : 0, commandId);
}

int StreamMgr::SendP2PMsg(const char* from, const char* to, int stream, int type, const char* text) {
    if (stream != 0) return 0;
    RealStream* session = GetStreamOnChannel0(0);
    if (!session) return BROOK_ERR_NO_SESSION;
    // The session answers 0 queued, 1 refused.
    return session->SendP2PMsg(from, to, type, text) == 0 ? 0 : BROOK_ERR_FAIL;
}

int StreamMgr::SendLogFile(const char* path) {
    ConnectMgr connection(config_, cache_, BrookStream::GetWorkLogManager(1), StreamFaultInjector::Instance());
    return FileSend::Send(connection, path);
}
