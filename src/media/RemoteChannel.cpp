#include "src/media/RemoteChannel.h"

#include <cstdlib>

#include "bases/common/json/json_util.h"
#include "bases/common/secret_words.h"
#include "src/base/src/Log.h"
#include "src/manager/ConfigManager.h"
#include "src/media/DeviceAccess.h"

namespace {

constexpr const char kRemoteChannelItem[] = "RemoteChannel";
constexpr const char kRemoteConfigManagerKey[] = "Manager::IConfigManager";
constexpr const char kRemoteClientKey[] = "Iot::IClient";
constexpr const char kRemoteClientManagerKey[] = "Iot::IClientManager";
// A garbled setting must not make the channel list huge.
constexpr int kRemoteChannelLimit = 1024;
// Remote streams follow their channel for these stream numbers.
constexpr int kRemoteFollowedStreams[] = {0, 2};

std::shared_ptr<Iot::IClient> RemoteClientOf(const std::string& deviceId) {
    Base::Detail::CFactoryManager* fm =
        Base::Detail::CFactoryManagerHolder::Instance().GetFactoryManager();
    if (!fm) return nullptr;
    auto* factory = dynamic_cast<Iot::IClient::IFactory*>(fm->GetFactory(kRemoteClientKey));
    if (!factory) return nullptr;
    return factory->GetInstance(deviceId);
}

// "as text": strings as they are, numbers and booleans written out,
// anything else empty.
std::string RemoteText(const Json::Value& value) {
    if (value.isString() || value.isNumeric() || value.isBool()) return value.asString();
    return std::string();
}

}  // namespace

namespace Media {

std::shared_ptr<CRemoteStream> CRemoteStream::Create(std::shared_ptr<Iot::IClient> client,
                                                     int channel, const std::string& channelId,
                                                     int stream) {
    auto created = std::make_shared<CRemoteStream>(std::move(client), channel, channelId, stream);
    {
        // The packet handler holds the stream weakly, so it can only be
        // attached once the stream is owned.
        std::lock_guard<std::mutex> lock(created->m_sourceMutex);
        created->SetStreamSource();
    }
    return created;
}

CRemoteStream::CRemoteStream(std::shared_ptr<Iot::IClient> client, int channel,
                             const std::string& channelId, int stream)
    : m_client(std::move(client)), m_channel(channel), m_channelId(channelId), m_stream(stream) {
    BASE_LOG(2, "tracepoint\n");
}

CRemoteStream::~CRemoteStream() {
    std::lock_guard<std::mutex> lock(m_sourceMutex);
    DropSource();
}

void CRemoteStream::SetStreamSource() {
    if (!m_client) return;
    std::shared_ptr<IMedia> media = m_client->GetMedia();
    BASE_LOG(3, "remote media(%p)\n", static_cast<void*>(media.get()));
    if (!media) return;
    std::shared_ptr<IMediaStream> source = m_channelId.empty()
                                               ? media->GetStream(m_channel, m_stream)
                                               : media->GetStreamById(m_channelId.c_str(), m_stream);
    BASE_LOG(3, "remote stream(%p)\n", static_cast<void*>(source.get()));
    if (!source) return;
    // Packets arrive on the client's threads; a packet in flight keeps the
    // stream alive until its sinks have run.
    std::weak_ptr<CRemoteStream> self = weak_from_this();
    source->Attach(
        [self](const Base::CPacket& packet) {
            if (std::shared_ptr<CRemoteStream> stream = self.lock()) stream->m_sinks.Deliver(packet);
        },
        &m_sourceHandle);
    m_source = std::move(source);
}

void CRemoteStream::DropSource() {
    if (!m_source) return;
    if (m_started) m_source->Stop();
    m_source->Detach(m_sourceHandle);
    m_source.reset();
    m_sourceHandle = 0;
}

bool CRemoteStream::UpdateStream(std::shared_ptr<Iot::IClient> client, int channel,
                                 const std::string& channelId, int stream) {
    BASE_LOG(2, "tracepoint\n");
    std::lock_guard<std::mutex> lock(m_sourceMutex);
    const bool sameSource = !channelId.empty()
                                ? channelId == m_channelId && stream == m_stream
                                : m_channelId.empty() && channel == m_channel && stream == m_stream;
    if (client == m_client && sameSource) {
        BASE_LOG(3, "same stream source!\n");
        return true;
    }
    DropSource();
    // Without a client the identifiers go too: setting the same source
    // again later must attach it again.
    m_client = std::move(client);
    m_channel = channel;
    m_channelId = channelId;
    m_stream = stream;
    if (!m_client) return true;
    SetStreamSource();
    if (m_started && m_source) m_source->Start();
    return true;
}

bool CRemoteStream::Attach(const Sink& sink, int* handle) { return m_sinks.Attach(sink, handle); }

bool CRemoteStream::Detach(int handle) { return m_sinks.Detach(handle); }

bool CRemoteStream::GetVideoFormat(Device::VideoFormat& format) {
    std::lock_guard<std::mutex> lock(m_sourceMutex);
    return m_source && m_source->GetVideoFormat(format);
}

bool CRemoteStream::GetAudioFormat(Device::AudioFormat& format) {
    std::lock_guard<std::mutex> lock(m_sourceMutex);
    return m_source && m_source->GetAudioFormat(format);
}

bool CRemoteStream::StartByBase() {
    BASE_LOG(2, "tracepoint\n");
    std::lock_guard<std::mutex> lock(m_sourceMutex);
    m_started = true;
    if (m_source) m_source->Start();
    return true;
}

bool CRemoteStream::StopByBase() {
    BASE_LOG(2, "tracepoint\n");
    std::lock_guard<std::mutex> lock(m_sourceMutex);
    m_started = false;
    if (m_source) m_source->Stop();
    return true;
}

bool CRemoteStream::HasSource() {
    std::lock_guard<std::mutex> lock(m_sourceMutex);
    return m_source != nullptr;
}

}  // namespace Media

CRemoteChannelManager::Links CRemoteChannelManager::ProductLinks() {
    Links links;
    links.deviceValue = &Media::Detail::DeviceStreamValue;
    links.config = [] {
        return Base::Detail::GetComponent<Manager::IConfigManager>(kRemoteConfigManagerKey);
    };
    links.clients = [] {
        return Base::Detail::GetComponent<Iot::IClientManager>(kRemoteClientManagerKey);
    };
    links.client = &RemoteClientOf;
    return links;
}

CRemoteChannelManager::CRemoteChannelManager(Links links) : m_links(std::move(links)) {
    std::string text;
    if (m_links.deviceValue && m_links.deviceValue("RemoteChannels", &text)) {
        int count = std::atoi(text.c_str());
        if (count < 0) count = 0;
        if (count > kRemoteChannelLimit) count = kRemoteChannelLimit;
        m_remoteChannels = count;
    }
    BASE_LOG(3, "mRemoteChannels(%d)\n", m_remoteChannels);
}

CRemoteChannelManager::~CRemoteChannelManager() = default;

bool CRemoteChannelManager::Start() {
    BASE_LOG(2, "tracepoint\n");
    LoadConfig();
    return true;
}

bool CRemoteChannelManager::Stop() {
    BASE_LOG(2, "tracepoint\n");
    std::map<std::pair<int, int>, std::shared_ptr<Media::CRemoteStream>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_streamMutex);
        dropped.swap(m_streams);
    }
    // Released here: a last reference detaches from its source.
    return true;
}

Json::Value CRemoteChannelManager::Config() {
    std::lock_guard<std::mutex> lock(m_configMutex);
    return m_config;
}

void CRemoteChannelManager::LoadConfig() {
    std::shared_ptr<Manager::IConfigManager> config = m_links.config ? m_links.config() : nullptr;
    std::lock_guard<std::mutex> lock(m_configMutex);
    Json::Value loaded;
    if (config) config->GetConfig(loaded, kRemoteChannelItem);
    m_config = loaded;
    BASE_LOG(3, "mConfig(%s)\n", LoggableJson(m_config, true).c_str());
}

bool CRemoteChannelManager::SetChannelInfo(int channel, const Json::Value& info) {
    BASE_LOG(3, "channel(%d) info(%s)\n", channel, LoggableJson(info, true).c_str());
    if (channel < 0 || channel >= m_remoteChannels) return false;
    if (!JsonMember(info, "Remote").isNull()) return UpdateChannelInfo(channel, info);
    return ClearChannelInfo(channel);
}

void CRemoteChannelManager::StoreEntry(int channel, const Json::Value& entry) {
    if (!m_config.isArray()) m_config = Json::Value(Json::arrayValue);
    m_config[static_cast<Json::ArrayIndex>(channel)] = entry;
    std::shared_ptr<Manager::IConfigManager> config = m_links.config ? m_links.config() : nullptr;
    if (!config) {
        BASE_LOG(8, "no config manager!\n");
        return;
    }
    config->SetConfig(m_config, kRemoteChannelItem);
}

bool CRemoteChannelManager::UpdateChannelInfo(int channel, const Json::Value& info) {
    BASE_LOG(3, "channel(%d) info(%s)\n", channel, LoggableJson(info, true).c_str());
    const Json::Value& remote = JsonMember(info, "Remote");
    const std::string channelId = RemoteText(JsonMember(remote, "ChannelID"));
    int remoteChannel = -1;
    JsonReadNumber(JsonMember(remote, "Channel"), &remoteChannel);

    std::string deviceId;
    const Json::Value& device = JsonMember(remote, "RemoteDevice");
    if (device.isString()) {
        deviceId = device.asString();
    } else if (JsonMember(remote, "ConnectInfo").isObject()) {
        std::shared_ptr<Iot::IClientManager> clients =
            m_links.clients ? m_links.clients() : nullptr;
        if (clients) deviceId = clients->ResolveDevice(JsonMember(remote, "ConnectInfo"));
    }
    if (deviceId.empty()) {
        BASE_LOG(8, "no remote device!\n");
        return false;
    }

    {
        Json::Value entry(Json::objectValue);
        entry["Name"] = JsonMember(info, "Name");
        Json::Value& described = entry["Remote"];
        described["RemoteDevice"] = deviceId;
        described["ChannelID"] = channelId;
        described["Channel"] = remoteChannel;
        std::lock_guard<std::mutex> lock(m_configMutex);
        StoreEntry(channel, entry);
    }

    std::shared_ptr<Iot::IClient> client = m_links.client ? m_links.client(deviceId) : nullptr;
    if (!client) {
        BASE_LOG(8, "get client failed!\n");
        return false;
    }
    UpdateStreams(channel, client, remoteChannel, channelId);
    return true;
}

bool CRemoteChannelManager::ClearChannelInfo(int channel) {
    BASE_LOG(3, "channel(%d)\n", channel);
    {
        std::lock_guard<std::mutex> lock(m_configMutex);
        StoreEntry(channel, Json::Value());
    }
    UpdateStreams(channel, nullptr, -1, std::string());
    return true;
}

void CRemoteChannelManager::UpdateStreams(int channel, const std::shared_ptr<Iot::IClient>& client,
                                          int remoteChannel, const std::string& channelId) {
    std::lock_guard<std::mutex> lock(m_streamMutex);
    for (int stream : kRemoteFollowedStreams) {
        auto it = m_streams.find(std::make_pair(channel, stream));
        if (it == m_streams.end()) continue;
        it->second->UpdateStream(client, remoteChannel, channelId, stream);
    }
}

bool CRemoteChannelManager::GetChannelConfig(int channel, Json::Value& entry) {
    std::lock_guard<std::mutex> lock(m_configMutex);
    if (!m_config.isArray() || channel < 0 ||
        static_cast<Json::ArrayIndex>(channel) >= m_config.size()) {
        return false;
    }
    entry = m_config[static_cast<Json::ArrayIndex>(channel)];
    return true;
}

std::shared_ptr<Media::CRemoteStream> CRemoteChannelManager::GetStream(int channel, int stream) {
    std::lock_guard<std::mutex> lock(m_streamMutex);
    auto it = m_streams.find(std::make_pair(channel, stream));
    if (it != m_streams.end()) return it->second;

    Json::Value entry;
    if (!GetChannelConfig(channel, entry)) return nullptr;
    const Json::Value& remote = JsonMember(entry, "Remote");
    const Json::Value& device = JsonMember(remote, "RemoteDevice");
    if (!device.isString()) return nullptr;
    const std::string deviceId = device.asString();
    const std::string channelId = RemoteText(JsonMember(remote, "ChannelID"));
    int remoteChannel = -1;
    JsonReadNumber(JsonMember(remote, "Channel"), &remoteChannel);
    BASE_LOG(3, "remote(%s) channel(%d) channelid(%s)\n", deviceId.c_str(), remoteChannel,
             channelId.c_str());

    std::shared_ptr<Iot::IClient> client = m_links.client ? m_links.client(deviceId) : nullptr;
    BASE_LOG(3, "client(%p)\n", static_cast<void*>(client.get()));
    if (!client) return nullptr;
    auto created = Media::CRemoteStream::Create(client, remoteChannel, channelId, stream);
    m_streams[std::make_pair(channel, stream)] = created;
    BASE_LOG(3, "stream(%p) created!\n", static_cast<void*>(created.get()));
    return created;
}
