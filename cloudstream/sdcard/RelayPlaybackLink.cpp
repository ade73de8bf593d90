// The relay connection of a card playback: a ConnectMgr logged in as a
// playback connection of one viewer (its channel and client id), reading a
// packet per round and writing with the relay's send time-out.
#include <memory>
#include <string>
#include <vector>

#include "cloudstream/ConfigData.h"
#include "cloudstream/ConnectMgr.h"
#include "cloudstream/RelayIpMgr.h"
#include "cloudstream/StreamFaultInjector.h"
#include "cloudstream/StreamHelpers.h"
#include "cloudstream/devicelog/IWorkLogManager.h"
#include "cloudstream/sdcard/RelayPlayback.h"

namespace {

constexpr int kRelayLinkSendMs = 20000;

class CRelayPlaybackLink : public IPlaybackLink {
public:
    explicit CRelayPlaybackLink(ConfigData& config)
        : m_connection(config, RelayIpMgr::Instance(), BrookStream::GetWorkLogManager(1),
                       StreamFaultInjector::Instance()) {
        m_frame.resize(static_cast<size_t>(GetMaxFrameLen()));
        m_frameBuf = RelayFrameBuffer{m_frame.data(), static_cast<uint32_t>(m_frame.size()), 0};
    }

    bool Open(int channel, const std::string& clientId) override {
        m_connection.m_connType = ConnectMgr::kConnMain;
        m_connection.m_channel = channel;
        m_connection.m_bHasClientId = 1;
        m_connection.m_clientId = clientId;
        m_connection.m_frameBuf = &m_frameBuf;
        if (m_connection.ConnectRelayServer(0, false) != 0) return false;
        if (m_connection.SendRequest(true) != 0) return false;
        m_connection.StartQueryToken(true);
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

    bool Send(const uint8_t* data, int length) override {
        return m_connection.NonBlockingSend(data, length, kRelayLinkSendMs) != 0;
    }

    void HandleRelayMessage(const char* text, int channel) override { m_connection.HandleRelayMessage(text, channel); }

    void RequestStop() override { m_connection.RequestStop(); }

    void Close() override { m_connection.ShutdownConnection(); }

private:
    ConnectMgr m_connection;
    std::vector<uint8_t> m_frame;
    RelayFrameBuffer m_frameBuf{};
};

}  // namespace

std::unique_ptr<IPlaybackLink> MakeRelayPlaybackLink(ConfigData& config) {
    return std::make_unique<CRelayPlaybackLink>(config);
}
