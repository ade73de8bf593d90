#include "src/media/MediaComponent.h"

#include "bases/common/secret_words.h"
#include "device/video/VideoInput.h"
#include "src/base/src/Log.h"
#include "src/manager/ConfigManager.h"
#include "src/media/DeviceStream.h"
#include "src/media/MediaLibrary.h"
#include "src/media/RemoteChannel.h"

namespace Media {

CMedia::CMedia(CRemoteChannelManager::Links remoteLinks) : m_remoteLinks(std::move(remoteLinks)) {}

CMedia::~CMedia() = default;

CRemoteChannelManager& CMedia::RemoteChannels() {
    std::call_once(m_remotesMade,
                   [this] { m_remotes = std::make_unique<CRemoteChannelManager>(m_remoteLinks); });
    return *m_remotes;
}

bool CMedia::Start() {
    BASE_LOG(2, "tracepoint\n");
    RemoteChannels().Start();
    return true;
}

bool CMedia::Stop() {
    BASE_LOG(2, "tracepoint\n");
    RemoteChannels().Stop();
    return true;
}

bool CMedia::GetChannelCount(int& local, int& remote) {
    local = Device::CVideoInput::GetChannelCount();
    remote = RemoteChannels().RemoteChannelCount();
    return true;
}

bool CMedia::GetChannelList(Json::Value& list) {
    const int local = Device::CVideoInput::GetChannelCount();
    const int remote = RemoteChannels().RemoteChannelCount();
    if (remote <= 0) return true;
    if (!list.isNull() && !list.isArray()) {
        BASE_LOG(8, "channel list is no array!\n");
        return false;
    }
    std::shared_ptr<Manager::IConfigManager> config =
        m_remoteLinks.config ? m_remoteLinks.config() : nullptr;
    if (!config) {
        BASE_LOG(8, "no config manager!\n");
        return false;
    }
    Json::Value channels;
    config->GetConfig(channels, "RemoteChannel");
    for (int i = 0; i < remote; ++i) {
        // An entry beyond the stored array is an absent (null) channel.
        Json::Value entry;
        if (channels.isArray() && static_cast<Json::ArrayIndex>(i) < channels.size()) {
            entry = channels[static_cast<Json::ArrayIndex>(i)];
        }
        list[static_cast<Json::ArrayIndex>(local + i)] = entry;
    }
    return true;
}

bool CMedia::SetChannelInfo(int channel, const Json::Value& info) {
    BASE_LOG(3, "channel(%d) info(%s)\n", channel, LoggableJson(info, true).c_str());
    const int local = Device::CVideoInput::GetChannelCount();
    CRemoteChannelManager& remotes = RemoteChannels();
    if (channel < local || channel >= local + remotes.RemoteChannelCount()) return false;
    return remotes.SetChannelInfo(channel - local, info);
}

std::shared_ptr<IMediaStream> CMedia::GetStream(int channel, int stream) {
    const int local = Device::CVideoInput::GetChannelCount();
    std::shared_ptr<CStreamBase> shared;
    if (channel >= 0 && channel < local) {
        shared = CDeviceStream::Instance(channel, stream);
    } else if (channel >= local) {
        CRemoteChannelManager& remotes = RemoteChannels();
        if (channel < local + remotes.RemoteChannelCount()) {
            shared = remotes.GetStream(channel - local, stream);
        }
    }
    if (!shared) return nullptr;
    // A new handle each time, around the one shared stream.
    return std::make_shared<CMediaStreamImpl>(std::move(shared));
}

std::shared_ptr<IMediaStream> CMedia::GetStreamById(const char*, int) { return nullptr; }

CMediaFactory::CMediaFactory() : IFactory("Media::IMedia") {}

std::shared_ptr<IMedia> CMediaFactory::GetInstance() {
    return m_cell.Get([] { return std::make_shared<CMedia>(); });
}

}  // namespace Media

int InitMediaLibrary(int previous) {
    BASE_LOG(2, "tracepoint\n");
    // A static factory: made once, destroyed at exit, when its base
    // unregisters the key.
    static const bool registered = [] {
        static Media::CMediaFactory factory;
        factory.Register();
        return true;
    }();
    (void)registered;
    return previous;
}
