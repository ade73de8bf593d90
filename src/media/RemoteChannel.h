// Remote channels: other devices' video offered as channels after the
// local ones, through an IoT client.
//
// The manager keeps the channel descriptions in the configuration item
// "RemoteChannel" (an array by remote channel number: null, or
// {"Name", "Remote": {"RemoteDevice", "ChannelID", "Channel"}}) and one
// remote stream per (remote channel, stream number). A remote stream
// takes its packets from a stream of the client's remote media component
// and hands them to its own sinks like a device stream.
//
// The manager reaches the device's count, the configuration manager and the
// clients through its links; the product's find the components in the
// registry ("Manager::IConfigManager", "Iot::IClientManager",
// "Iot::IClient"). Nothing in this program registers the clients, so here
// remote streams are never made and channel updates are stored but end with
// "get client failed!".
#pragma once

#include <json/value.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "src/media/IotClient.h"
#include "src/media/MediaStream.h"
#include "src/media/SinkTable.h"

namespace Manager {
class IConfigManager;
}  // namespace Manager

namespace Media {

class CRemoteStream : public CStreamBase, public std::enable_shared_from_this<CRemoteStream> {
public:
    // A stream on the client's channel (by id when it is not empty, else
    // by number), attached to its source when the client offers one.
    static std::shared_ptr<CRemoteStream> Create(std::shared_ptr<Iot::IClient> client,
                                                 int channel, const std::string& channelId,
                                                 int stream);
    CRemoteStream(std::shared_ptr<Iot::IClient> client, int channel, const std::string& channelId,
                  int stream);
    // Detaches from the source (stopping it when started).
    ~CRemoteStream() override;

    // Moves the stream to another source: nothing when it is the same.
    // Without a client the stream is left without a source. True.
    bool UpdateStream(std::shared_ptr<Iot::IClient> client, int channel,
                      const std::string& channelId, int stream);

    bool Attach(const Sink& sink, int* handle) override;
    bool Detach(int handle) override;
    bool GetVideoFormat(Device::VideoFormat& format) override;
    bool GetAudioFormat(Device::AudioFormat& format) override;
    bool StartByBase() override;
    bool StopByBase() override;

    bool HasSource();

private:
    // Takes the source stream from the client; m_sourceMutex is held.
    void SetStreamSource();
    void DropSource();  // m_sourceMutex is held

    CSinkTable m_sinks;
    std::mutex m_sourceMutex;
    std::shared_ptr<Iot::IClient> m_client;
    int m_channel;
    std::string m_channelId;
    int m_stream;
    std::shared_ptr<IMediaStream> m_source;
    int m_sourceHandle = 0;
    bool m_started = false;
};

}  // namespace Media

class CRemoteChannelManager {
public:
    struct Links {
        // A device value of the stream settings; false when it has none.
        std::function<bool(const char* key, std::string* value)> deviceValue;
        // Each may answer empty.
        std::function<std::shared_ptr<Manager::IConfigManager>()> config;
        std::function<std::shared_ptr<Iot::IClientManager>()> clients;
        std::function<std::shared_ptr<Iot::IClient>(const std::string& deviceId)> client;
    };
    // The device box's values and the registry's components.
    static Links ProductLinks();

    // Reads the remote channel count ("RemoteChannels" of the device).
    explicit CRemoteChannelManager(Links links = ProductLinks());
    ~CRemoteChannelManager();
    CRemoteChannelManager(const CRemoteChannelManager&) = delete;
    CRemoteChannelManager& operator=(const CRemoteChannelManager&) = delete;

    // Loads "RemoteChannel" from the configuration manager; true.
    bool Start();
    // Forgets the remote streams; true.
    bool Stop();

    int RemoteChannelCount() const { return m_remoteChannels; }
    // The "RemoteChannel" item as last loaded or stored.
    Json::Value Config();

    // Remote channel 0 ... count - 1: with a non-null "Remote" member
    // describes the channel, otherwise clears it.
    bool SetChannelInfo(int channel, const Json::Value& info);
    // The remote stream of (channel, stream), made on first request; empty
    // without a configured device or its client.
    std::shared_ptr<Media::CRemoteStream> GetStream(int channel, int stream);

private:
    void LoadConfig();
    bool UpdateChannelInfo(int channel, const Json::Value& info);
    bool ClearChannelInfo(int channel);
    bool GetChannelConfig(int channel, Json::Value& entry);
    // Stores the entry of a channel; m_configMutex is held.
    void StoreEntry(int channel, const Json::Value& entry);
    // The existing streams of the channel (streams 0 and 2) moved to a
    // new source, or to none.
    void UpdateStreams(int channel, const std::shared_ptr<Iot::IClient>& client, int remoteChannel,
                       const std::string& channelId);

    Links m_links;
    int m_remoteChannels = 0;

    std::mutex m_configMutex;
    Json::Value m_config;

    std::mutex m_streamMutex;
    std::map<std::pair<int, int>, std::shared_ptr<Media::CRemoteStream>> m_streams;
};
