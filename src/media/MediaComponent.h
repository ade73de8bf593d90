// The media component of this device (registered as "Media::IMedia").
#pragma once

#include <memory>
#include <mutex>

#include "src/base/src/FactoryManager.h"
#include "src/media/Media.h"
#include "src/media/RemoteChannel.h"

namespace Media {

class CMedia : public IMedia {
public:
    // The remote channels reach the device and the other components
    // through `remoteLinks`.
    explicit CMedia(CRemoteChannelManager::Links remoteLinks = CRemoteChannelManager::ProductLinks());
    ~CMedia() override;
    CMedia(const CMedia&) = delete;
    CMedia& operator=(const CMedia&) = delete;

    bool Start() override;
    bool Stop() override;
    bool GetChannelCount(int& local, int& remote) override;
    bool GetChannelList(Json::Value& list) override;
    bool SetChannelInfo(int channel, const Json::Value& info) override;
    std::shared_ptr<IMediaStream> GetStream(int channel, int stream) override;
    std::shared_ptr<IMediaStream> GetStreamById(const char* channelId, int stream) override;

private:
    // The remote-channel manager, made on first use (it reads the device's
    // count then).
    CRemoteChannelManager& RemoteChannels();

    CRemoteChannelManager::Links m_remoteLinks;
    std::once_flag m_remotesMade;
    std::unique_ptr<CRemoteChannelManager> m_remotes;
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
