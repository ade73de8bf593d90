// What a viewer sends on a P2P session, as the camera takes it: the bytes
// arrive in chunks (sizes from the first byte) into a session's receive
// ring, whole messages are read out into a bounded buffer, decoded, and
// handed to the play-command reader, the request step and the talk step
// over a cloud session that answers like an idle one. A read never writes
// past its buffer; a protocol error closes the session; texts reaching the
// host are whole.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cloudstream/p2p/P2PNew.h"
#include "cloudstream/p2p/P2PPlayback.h"
#include "cloudstream/p2p/P2pPlayback_v2.h"
#include "cloudstream/relay/RelayPacket.h"
#include "fuzz/support/fuzz_support.h"

namespace {

class ViewerFuzzClient : public P2PClientPort {
   public:
    int Create(int) override { return 0; }
    int Init(const char*, int, const char*, int) override { return 0; }
    int InstallCallbacks(IP2PClientEvents*) override { return 0; }
    int Start() override { return 0; }
    int Stop() override { return 0; }
    void Destroy() override {}
    int HandleSignal(int, const char*, int) override { return 0; }
    int CreateChannel(const char*, const char*, int, P2PChannelId) override { return -1; }
    int GetChannelInfo(const char*, P2PChannelInfo* info) override {
        *info = P2PChannelInfo{};
        std::strcpy(info->localId, "cam-1");
        std::strcpy(info->remoteId, "app-1");
        return 0;
    }
    int DestroyChannel(const char*) override { return 0; }
    int CreateSession(const char*, P2PSessionId*) override { return -1; }
    int SendSessionData(const P2PSessionId&, const uint8_t*, int length, int) override { return length; }
    int DestroySession(P2PSessionId* s) override {
        *s = P2PSessionId{};
        return 0;
    }
};

int ViewerFuzzMessage(const char* header, const char* body, int, int) {
    // Both texts must be terminated: reading them whole is the check.
    volatile size_t n = std::strlen(header) + std::strlen(body);
    (void)n;
    return 0;
}
int ViewerFuzzTalk(const char*, int, int, int, int, int) { return 0; }

class ViewerFuzzMedia : public IP2PMediaSource {
   public:
    bool HasChannel(int64_t channel) override { return channel == 0; }
    void* GetPlayHandle(int channel, int64_t, int64_t) override {
        if (channel != 0) FuzzSupport::Fail("play handle of a channel the camera lacks");
        return nullptr;
    }
    int GetP2PData(uint8_t*, int, P2PReadInfo*, int, void*, int, bool) override { return 0; }
    int GetP2PStreamStat(void*, int, P2pPlayHandleStat*) override { return 0; }
    void ReleasePlayHandle(void*, int) override {}
    void ClosePlayback(void*) override {}
    void SetPlaybackSpeed(void*, int speed) override {
        if (speed < 1) FuzzSupport::Fail("speed below 1");
    }
    int GetThumbnail(int, void*, int) override { return 0; }
    int SendP2PMsg(const char*, const char*, int, int, const char*) override { return 0; }
    std::string DeviceId() override { return "cam-1"; }
    int MaxFrameLen() override { return 65536; }
    StreamCallbackParam Host() override {
        StreamCallbackParam host{};
        host.pfMessageCB = ViewerFuzzMessage;
        host.pfAudioTalkCB = ViewerFuzzTalk;
        return host;
    }
    int StartAudioTalk(const char* source) override { return source && *source ? 1 : 0; }
    void StopAudioTalk(const char*) override {}
    void AddAudioTalkBytes(int) override {}
    std::string AudioTalkSource() override { return ""; }
    int WriteAudio(const uint8_t*, int length, int64_t, int64_t) override {
        if (length < 0 || length > 10240) FuzzSupport::Fail("talk audio outside its buffer");
        return 1;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static ViewerFuzzMedia media;
    static P2PNew* p2p = [] {
        P2PNew* made = new P2PNew(new ViewerFuzzClient);
        made->OnClientChannelStatus("c1", 0x11);
        return made;
    }();
    static P2PPlayback service(*p2p, media);
    static ViewerFuzzClient client;

    const int chunk = 1 + (data[0] & 0x3f) * 37;
    const int readerBuffer = (data[0] & 0x40) ? 10240 : 300;
    P2PSession session(&client, "c1", P2PSessionId{&client, 7});
    session.SetRecvBufSize(10240);
    session.OnStatus(1);
    std::vector<uint8_t> buffer(static_cast<size_t>(readerBuffer) + 64, 0xA5);
    std::vector<uint8_t> audio(10240);
    P2pPlayback_v2 player(service, "app-1");
    for (size_t at = 1; at < size;) {
        const size_t n = std::min(size - at, static_cast<size_t>(chunk));
        session.OnSessionData(data + at, static_cast<int>(n));
        at += n;
        for (;;) {
            int length = readerBuffer;
            const int rc = session.ReadMsg(buffer.data(), &length);
            for (size_t i = static_cast<size_t>(readerBuffer); i < buffer.size(); ++i) {
                if (buffer[i] != 0xA5) FuzzSupport::Fail("read past the reader's buffer");
            }
            if (rc < 0) {
                if (session.IsConnected()) FuzzSupport::Fail("a protocol error left the session open");
                return 0;
            }
            if (rc == 0) break;
            if (length != rc || length > readerBuffer) FuzzSupport::Fail("message length outside the buffer");
            RelayFrameBuffer frame{audio.data(), static_cast<uint32_t>(audio.size()), 0};
            RelayMessage message{};
            if (!DecodeRelayMessage(buffer.data(), static_cast<size_t>(length), &message, &frame)) continue;
            if (message.type == 9 && message.has_client_cmd) {
                P2pPlayback_v2::PlayCmd cmd;
                player.ParsePlayCmd(message, &cmd);
                if (service.SenderAllowed(session, message.client_cmd.deviceid)) service.HandleRequest(session, message);
                if (message.client_cmd.message) P2pPlayback_v2::ParseSpeed(message.client_cmd.message);
            } else if (message.type == 4 && message.has_media_package) {
                service.HandleAudioRelayPkg(message, audio.data(), frame.length);
            }
            ReleaseRelayMessage(&message);
        }
    }
    return 0;
}
