// The P2P services' view of the process's cloud session: the stream
// manager's play handles and signalling, the configuration store's talk-back
// state and host callbacks, the talk-back player. It builds the product's
// playback service.
#include "cloudstream/buffers/AudioTalk.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/p2p/P2PNew.h"
#include "cloudstream/p2p/P2PPlayback.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "cloudstream/session/StreamMgr.h"

namespace {

class CStreamMgrMediaSource : public IP2PMediaSource {
   public:
    void* GetPlayHandle(int channel, int64_t startMs, int64_t endMs) override {
        return StreamMgr::Instance().GetPlayHandle(channel, startMs, endMs, 0);
    }
    int GetP2PData(uint8_t* buffer, int size, P2PReadInfo* info, int first, void* handle, int channel,
                   bool live) override {
        PlaybackFrameInfo frame{};
        const int n = StreamMgr::Instance().GetP2PData(buffer, size, &frame, first, handle, channel, live ? 1 : 0,
                                                       nullptr);
        if (info) *info = P2PReadInfo{frame.withConfig, frame.utcMs};
        return n;
    }
    int GetP2PStreamStat(void* handle, int channel, P2pPlayHandleStat* out) override {
        return StreamMgr::Instance().GetP2PStreamStat(handle, channel, out);
    }
    void ReleasePlayHandle(void* handle, int channel) override {
        StreamMgr::Instance().ReleasePlayHandle(handle, channel);
    }
    void ClosePlayback(void* handle) override { StreamMgr::Instance().ClosePlayback(0, handle); }
    void SetPlaybackSpeed(void* handle, int speed) override { StreamMgr::Instance().SetPlaybackSpeed(0, handle, speed); }
    int GetThumbnail(int channel, void* buffer, int size) override {
        return StreamMgr::Instance().GetThumbnail(channel, buffer, size);
    }
    int SendP2PMsg(const char* from, const char* to, int stream, int type, const char* text) override {
        return StreamMgr::Instance().SendP2PMsg(from, to, stream, type, text);
    }
    std::string DeviceId() override { return ConfigData::Instance()->DeviceId(); }
    int MaxFrameLen() override { return ConfigData::Instance()->MaxFrameLen(); }
    StreamCallbackParam Host() override { return ConfigData::Instance()->CallbackParam(); }
    int StartAudioTalk(const char* source) override { return ConfigData::Instance()->StartAudioTalk(source); }
    void StopAudioTalk(const char* source) override { ConfigData::Instance()->StopAudioTalk(source); }
    void AddAudioTalkBytes(int count) override { ConfigData::Instance()->AddAudioTalkBytes(count); }
    std::string AudioTalkSource() override { return ConfigData::Instance()->GetAudioTalkSource(); }
    int WriteAudio(const uint8_t* data, int length, int64_t start, int64_t end) override {
        return CAudioTalk::Instance().WriteAudio(data, length, start, end, 0);
    }
};

}  // namespace

P2PPlayback& P2PPlayback::Instance() {
    static CStreamMgrMediaSource* media = new CStreamMgrMediaSource;
    static P2PPlayback* playback = new P2PPlayback(P2PNew::Instance(), *media);
    return *playback;
}
