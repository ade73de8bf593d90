// The relay connections of the card's readers: a ConnectMgr logged in as a
// playback connection of one viewer (its channel and client id), or as the
// history upload's media connection of a channel; each reads a packet per
// round and writes with the relay's send time-out.
#include <memory>
#include <string>
#include <vector>

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/connection/ConnectMgr.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/relay/StreamFaultInjector.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "cloudstream/config/StreamLimits.h"
#include "cloudstream/devicelog/IWorkLogManager.h"
#include "cloudstream/sdcard/HistroyMediaUpload.h"
#include "cloudstream/sdcard/RelayPlayback.h"

namespace {


class CRelayPlaybackLink : public IPlaybackLink {
public:
    // upload: the history upload's connection, which switches its token
    // querying itself.
    CRelayPlaybackLink(ConfigData& config, bool upload)
        : m_upload(upload),
          m_connection(config, RelayIpMgr::Instance(), BrookStream::GetWorkLogManager(1),
                       StreamFaultInjector::Instance()) {
        m_frame.resize(static_cast<size_t>(config.MaxFrameLen()));
        m_frameBuf = RelayFrameBuffer{m_frame.data(), static_cast<uint32_t>(m_frame.size()), 0};
    }

    bool Open(int channel, const std::string& clientId) override {
        m_connection.m_connType = m_upload ? ConnectMgr::kConnSdUpload : ConnectMgr::kConnMain;
        m_connection.m_channel = channel;
        m_connection.m_bHasClientId = m_upload ? 0 : 1;
        m_connection.m_clientId = clientId;
        m_connection.m_frameBuf = &m_frameBuf;
        if (m_connection.ConnectRelayServer(0, false) != 0) return false;
        if (m_connection.SendRequest(true) != 0) return false;
        if (!m_upload) m_connection.StartQueryToken(true);
        return true;
    }

    int Poll(RelayMessage* message) override {
        int received = 0;
        if (m_connection.CheckConnectStatus(message, &received) == 0) {
            if (received) ReleaseRelayMessage(message);
            return -1;
        }
        return received ? 1 : 0;
    }

    bool TokenValid() override { return m_connection.IsRelayTokenValid(); }

    void QueryToken(bool on) override { m_connection.StartQueryToken(on); }

    bool Send(const uint8_t* data, int length) override {
        return m_connection.NonBlockingSend(data, length, kRelaySendLimitMs) != 0;
    }

    void HandleRelayMessage(const char* text, int channel) override { m_connection.HandleRelayMessage(text, channel); }

    void RequestStop() override { m_connection.RequestStop(); }

    void Close() override { m_connection.ShutdownConnection(); }

private:
    const bool m_upload;
    ConnectMgr m_connection;
    std::vector<uint8_t> m_frame;
    RelayFrameBuffer m_frameBuf{};
};

}  // namespace

std::unique_ptr<IPlaybackLink> MakeRelayPlaybackLink(ConfigData& config) {
    return std::make_unique<CRelayPlaybackLink>(config, false);
}

std::unique_ptr<IPlaybackLink> MakeRelayUploadLink(ConfigData& config) {
    return std::make_unique<CRelayPlaybackLink>(config, true);
}
