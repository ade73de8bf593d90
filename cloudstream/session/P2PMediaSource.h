// The P2P services' view of a cloud session: the stream manager's play
// handles and signalling, the configuration store's talk-back state and
// host callbacks, the talk-back player. The product's one runs over the
// process's instances (P2PPlayback::Instance); a test gives its own.
#pragma once

#include <functional>
#include <string>

#include "cloudstream/p2p/P2PPlayback.h"

class CAudioTalk;
class ConfigData;
class StreamMgr;

class CStreamMgrMediaSource : public IP2PMediaSource {
   public:
    // Reached on each call, so the product's instances are made only when
    // first used.
    struct Links {
        std::function<StreamMgr&()> manager;
        std::function<ConfigData&()> config;
        std::function<CAudioTalk*()> talkPlayer;  // null: talk audio is dropped
    };
    static Links ProductLinks();

    explicit CStreamMgrMediaSource(Links links);

    bool HasChannel(int64_t channel) override;
    void* GetPlayHandle(int channel, int64_t startMs, int64_t endMs) override;
    int GetP2PData(uint8_t* buffer, int size, P2PReadInfo* info, int first, void* handle, int channel,
                   bool live) override;
    int GetP2PStreamStat(void* handle, int channel, P2pPlayHandleStat* out) override;
    void ReleasePlayHandle(void* handle, int channel) override;
    void ClosePlayback(void* handle) override;
    void SetPlaybackSpeed(void* handle, int speed) override;
    int GetThumbnail(int channel, void* buffer, int size) override;
    int SendP2PMsg(const char* from, const char* to, int stream, int type, const char* text) override;
    std::string DeviceId() override;
    int MaxFrameLen() override;
    StreamCallbackParam Host() override;
    int StartAudioTalk(const char* source) override;
    void StopAudioTalk(const char* source) override;
    void AddAudioTalkBytes(int count) override;
    std::string AudioTalkSource() override;
    int WriteAudio(const uint8_t* data, int length, int64_t start, int64_t end) override;

   private:
    Links m_links;
};
