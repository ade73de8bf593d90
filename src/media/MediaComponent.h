// The media component of this device (registered as "Media::IMedia").
#pragma once

#include <memory>

#include "src/base/src/FactoryManager.h"
#include "src/media/Media.h"

class CRemoteChannelManager;

namespace Media {

class CMedia : public IMedia {
public:
    bool Start() override;
    bool Stop() override;
    bool GetChannelCount(int& local, int& remote) override;
    bool GetChannelList(Json::Value& list) override;
    bool SetChannelInfo(int channel, const Json::Value& info) override;
    std::shared_ptr<IMediaStream> GetStream(int channel, int stream) override;
    std::shared_ptr<IMediaStream> GetStreamById(const char* channelId, int stream) override;

    // The process-wide remote-channel manager, made on first use.
    static CRemoteChannelManager& RemoteChannels();
};

// Makes the one CMedia on first request; unregisters its key and releases
// the instance when destroyed at exit.
class CMediaFactory : public IMedia::IFactory {
public:
    CMediaFactory();
    std::shared_ptr<IMedia> GetInstance() override;

private:
    Base::Detail::TInstanceCell<IMedia> m_cell;
};

}  // namespace Media
