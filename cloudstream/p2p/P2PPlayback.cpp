#include "cloudstream/p2p/P2PPlayback.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "cloudstream/devicelog/IWorkLogManager.h"
#include "cloudstream/p2p/P2PNew.h"
#include "cloudstream/p2p/P2pPlayback_v2.h"
#include "cloudstream/relay/RelayPacket.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_thread.h"

namespace {

constexpr int64_t kPlaybackPollUs = 100000;
constexpr int kPlaybackFirstReads = 49;
constexpr int kPlaybackServiceStack = 131072;
constexpr int kPlaybackUninitPauses = 50;
constexpr int kPlaybackTalkPollUs = 30000;
constexpr int kHostCodeLiveViewers = 64;
constexpr uint32_t kRelayTypeMedia = 4;
constexpr uint32_t kRelayTypeClientCmd = 9;

unsigned PlaybackId(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Reads one message: its length, 0 nothing whole yet, -1 error.
int PlaybackRead(P2PSession& session, uint8_t* buffer, int capacity) {
    int length = capacity;
    const int rc = session.ReadMsg(buffer, &length);
    return rc < 0 ? -1 : (rc == 0 ? 0 : length);
}

}  // namespace

struct P2PPlayback::Service {
    P2PPlayback* owner;
    std::shared_ptr<P2PSession> session;
    cg_thread* thread = nullptr;
    std::atomic<bool> done{false};
};

P2PPlayback::P2PPlayback(P2PNew& p2p, IP2PMediaSource& media) : m_p2p(p2p), m_media(media) {}

P2PPlayback::~P2PPlayback() {
    Uninit();
    m_p2p.CloseAllSessions();
    ReapServices(true);
}

void P2PPlayback::Init(int) {
    if (m_inited) return;
    SDK_LOG(2, "p2p init\n");
    // Empty hosts are not stored: the client takes its servers from the
    // cloud's ICE reply.
    m_p2p.SetServerAddr("", 19302, "", 5000);
    m_p2p.Init();
    P2PNewCallbacks hooks;
    hooks.sessionCreated = [this](const std::shared_ptr<P2PSession>& session) { OnNewSession(session); };
    hooks.signal = [this](int type, const char* from, const char* to, const char* text, int length) {
        return SendSignal(type, from, to, text, length);
    };
    m_p2p.SetCallbacks(hooks);
    m_inited = true;
}

void P2PPlayback::Uninit() {
    SDK_LOG(2, "p2p Uninit m_bInit == %d\n", m_inited ? 1 : 0);
    if (!m_inited) return;
    // Services end once their sessions are closed; the client goes only
    // after them (a service still running later finds every call refused).
    m_p2p.CloseAllSessions();
    for (int i = 0; i < kPlaybackUninitPauses && RunningServices() > 0; ++i) Board::Clock::SleepUs(kPlaybackPollUs);
    ReapServices(false);
    m_p2p.Uninit();
    m_inited = false;
}

bool P2PPlayback::StartP2P() { return m_p2p.StartP2P(); }

bool P2PPlayback::StopP2P() {
    const bool ok = m_p2p.StopP2P();
    ReapServices(false);
    return ok;
}

int P2PPlayback::HandleP2PMsg(int type, const char* text, int length, const char* peer, int value) {
    if (peer && *peer) {
        std::lock_guard<std::mutex> hold(m_peersLock);
        m_peers[peer] = value;
    }
    return m_p2p.HandleP2PMsg(type, text, length);
}

int P2PPlayback::PeerValue(const std::string& peer, int fallback) {
    std::lock_guard<std::mutex> hold(m_peersLock);
    auto it = m_peers.find(peer);
    return it == m_peers.end() ? fallback : it->second;
}

int P2PPlayback::SendSignal(int type, const char* from, const char* to, const char* text, int length) {
    if (PeerValue(to ? to : "", 0) != 0) return 1;
    const std::string body = text && length > 0 ? std::string(text, strnlen(text, static_cast<size_t>(length))) : "";
    return m_media.SendP2PMsg(from ? from : "", to ? to : "", 0, type, body.c_str()) >= 0 ? 1 : 0;
}

int P2PPlayback::SendXMPPMessage(const char* peer, const char* message, int timeoutMs, int request, int hasCommandId,
                                 int commandId) {
    std::shared_ptr<P2pPlayback_v2> target;
    {
        std::lock_guard<std::mutex> hold(m_sessionsLock);
        for (auto& s : m_sessions) {
            if (peer && s->PeerId() == peer) {
                target = s;
                break;
            }
        }
    }
    if (!target) return BROOK_ERR_BAD_ARG;
    return target->SendXMPPMessage(peer, message, timeoutMs, request, hasCommandId, commandId);
}

int P2PPlayback::GetLiveClientCount() { return m_liveClients.load(); }

int P2PPlayback::RunningServices() {
    std::lock_guard<std::mutex> hold(m_threadsLock);
    int n = 0;
    for (auto& s : m_services) n += s->done ? 0 : 1;
    return n;
}

void P2PPlayback::ReapServices(bool all) {
    std::list<std::unique_ptr<Service>> finished;
    {
        std::lock_guard<std::mutex> hold(m_threadsLock);
        for (auto it = m_services.begin(); it != m_services.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = m_services.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& s : finished) {
        if (s->thread) {
            cg_thread_join(s->thread);
            cg_thread_destroy(s->thread);
        }
    }
}

void P2PPlayback::OnNewSession(const std::shared_ptr<P2PSession>& session) {
    if (!session) return;
    ReapServices(false);
    session->SetRecvBufSize(kRingBytes);
    auto service = std::make_unique<Service>();
    service->owner = this;
    service->session = session;
    Service* raw = service.get();
    std::lock_guard<std::mutex> hold(m_threadsLock);
    if (cg_thread_create(&raw->thread, kPlaybackServiceStack, ServiceMain, raw, "ON_SESSION") != 0) {
        SDK_LOG(8, "create p2p session thread failed\n");
        return;
    }
    m_services.push_back(std::move(service));
}

void P2PPlayback::ServiceMain(cg_thread*, void* arg) {
    Service* service = static_cast<Service*>(arg);
    service->owner->HandleNewRequest(service->session);
    service->done = true;
}

std::string P2PPlayback::PeerOf(const P2PSession& session) { return m_p2p.PeerOfChannel(session.ChannelId()); }

bool P2PPlayback::SenderAllowed(const P2PSession& session, const char* sender) {
    const std::string peer = PeerOf(session);
    if (peer.empty()) {
        SDK_LOG(8, "p2p session of unknown channel %s, refused\n", session.ChannelId().c_str());
        return false;
    }
    if (!sender || !*sender || peer == sender) return true;
    SDK_LOG(8, "refuse p2p message from %s on the channel of %s\n", sender, peer.c_str());
    return false;
}

void P2PPlayback::HandleNewRequest(const std::shared_ptr<P2PSession>& session) {
    SDK_LOG(2, "new p2p session is created.\n");
    std::vector<uint8_t> buffer(kRingBytes);
    int length = 0;
    for (int i = 0; i < kPlaybackFirstReads; ++i) {
        length = PlaybackRead(*session, buffer.data(), kRingBytes);
        if (length != 0) break;
        Board::Clock::SleepUs(kPlaybackPollUs);
    }
    if (length > 0) {
        std::vector<uint8_t> audio(kRingBytes);
        RelayFrameBuffer frame{audio.data(), static_cast<uint32_t>(audio.size()), 0};
        RelayMessage message{};
        if (DecodeRelayMessage(buffer.data(), static_cast<size_t>(length), &message, &frame)) {
            SDK_LOG(2, "read relay msg,size=%d,type=%d\n", length, static_cast<int>(message.type));
            if (message.type == kRelayTypeClientCmd && message.has_client_cmd) {
                const ClientCmd& cmd = message.client_cmd;
                SDK_LOG(2, "cmdtype=%d\n", static_cast<int>(cmd.cmdtype));
                if (SenderAllowed(*session, cmd.deviceid)) {
                    if (cmd.cmdtype == 1) {
                        char actionId[256] = {};
                        GetStractFromMsg(&message, "sp2p", actionId, sizeof actionId);
                        OnRemoteStartP2PLive(session, message, actionId);
                    } else if (cmd.cmdtype == 3) {
                        ThumbnailService(*session);
                    } else if (cmd.cmdtype == 33) {
                        RequestService(*session, message);
                    }
                }
            } else if (message.type == kRelayTypeMedia && message.has_media_package &&
                       message.media_package.type == 1) {
                if (SenderAllowed(*session, message.media_package.audiotalkid)) {
                    OnRemoteStartP2PAudioTalk(*session, message, audio.data(), frame.length);
                }
            }
            ReleaseRelayMessage(&message);
        }
    } else {
        SDK_LOG(8, "read msg err,err=%d\n", length);
    }
    std::shared_ptr<P2PChannel> channel = m_p2p.FindChannelOfSession(*session);
    if (channel) {
        channel->RemoveSession(session.get());
    } else {
        session->DestroySession();
    }
}

// --- thumbnail --------------------------------------------------------------

void P2PPlayback::ThumbnailService(P2PSession& session) {
    SDK_LOG(2, "%p:Start__\n", static_cast<void*>(&session));
    std::vector<uint8_t> buffer(kThumbBytes);
    bool due = true;
    while (session.IsConnected()) {
        if (due) {
            due = false;
            int n = m_media.GetThumbnail(0, buffer.data() + 4, kThumbBytes - 4);
            if (n < 0) n = 0;
            WriteRelayLength(buffer.data(), static_cast<uint32_t>(n));
            const int sent = session.SendData(buffer.data(), n + 4);
            if (sent <= 0) {
                SDK_LOG(8, "%x: cannot send thumbnail!\n", PlaybackId(&session));
                break;
            }
            SDK_LOG(2, "%p: send thumbnail %d\n", static_cast<void*>(&session), sent);
        }
        const int length = PlaybackRead(session, buffer.data(), kThumbBytes);
        if (length < 0) break;
        if (length == 0) {
            Board::Clock::SleepUs(kPlaybackPollUs);
            continue;
        }
        RelayMessage message{};
        if (!DecodeRelayMessage(buffer.data(), static_cast<size_t>(length), &message, nullptr)) break;
        if (message.type == kRelayTypeClientCmd && message.has_client_cmd) {
            if (message.client_cmd.cmdtype == 3 && SenderAllowed(session, message.client_cmd.deviceid)) {
                SDK_LOG(2, "%p: receive p2p thumbnail request again\n", static_cast<void*>(&session));
                due = true;
            } else if (message.client_cmd.cmdtype != 3) {
                SDK_LOG(2, "invalid cmd type:%d.\n", static_cast<int>(message.client_cmd.cmdtype));
            }
        }
        ReleaseRelayMessage(&message);
    }
    SDK_LOG(2, "%p:End__.\n", static_cast<void*>(&session));
}

// --- requests for the host -----------------------------------------------------

void P2PPlayback::RequestService(P2PSession& session, const RelayMessage& first) {
    SDK_LOG(2, "%p:Start__\n", static_cast<void*>(&session));
    std::vector<uint8_t> buffer(kRingBytes);
    HandleRequest(session, first);
    while (session.IsConnected()) {
        const int length = PlaybackRead(session, buffer.data(), kRingBytes);
        if (length < 0) break;
        if (length == 0) {
            Board::Clock::SleepUs(kPlaybackPollUs);
            continue;
        }
        RelayMessage message{};
        if (!DecodeRelayMessage(buffer.data(), static_cast<size_t>(length), &message, nullptr)) continue;
        if (message.type == kRelayTypeClientCmd && message.has_client_cmd) {
            const uint32_t code = message.client_cmd.cmdtype;
            if (code == 33 || code == 34) {
                if (SenderAllowed(session, message.client_cmd.deviceid)) HandleRequest(session, message);
            } else {
                SDK_LOG(2, "invalid cmd type:%d.\n", static_cast<int>(code));
            }
        }
        ReleaseRelayMessage(&message);
    }
    SDK_LOG(2, "%p:End__.\n", static_cast<void*>(&session));
}

int P2PPlayback::HandleRequest(P2PSession& session, const RelayMessage& message) {
    const ClientCmd& cmd = message.client_cmd;
    // The sender is the channel's peer, never what the message claims.
    const std::string sender = PeerOf(session);
    const int commandId = cmd.has_cmdid ? static_cast<int>(cmd.cmdid) : 0;
    const int channelNo = cmd.has_channelno ? static_cast<int>(cmd.channelno) : -1;
    SDK_LOG(2, "%p: receive p2p request from %s, cmdid is %d:%d, channelno is %d\n", static_cast<void*>(&session),
            sender.c_str(), commandId, cmd.has_cmdid ? 1 : 0, channelNo);
    const StreamCallbackParam host = m_media.Host();
    if (host.pfMessageCB) {
        Internal::Json::Value root(Internal::Json::objectValue);
        root["deviceid"] = sender;
        if (cmd.has_cmdid) root["cmdid"] = commandId;
        if (channelNo >= 0) root["channelno"] = channelNo;
        const std::string header = StyledJsonText(root);
        const int mode = PeerValue(sender, 0) == -1 ? 4 : 2;
        host.pfMessageCB(header.c_str(), cmd.message ? cmd.message : "", mode, 0);
    }
    return 1;
}

// --- talk-back -----------------------------------------------------------------

void P2PPlayback::OnRemoteStartP2PAudioTalk(P2PSession& session, const RelayMessage& first, const uint8_t* audio,
                                            uint32_t audioLength) {
    if (m_talkBusy.exchange(true)) {
        SDK_LOG(2, "already in audiotalk processing\n");
        return;
    }
    TalkService(session, first, audio, audioLength);
    m_talkBusy = false;
}

void P2PPlayback::StopTalk(const char* how) {
    (void)how;
    m_media.WriteAudio(nullptr, 0, 0, 0);
    m_talking = false;
    m_media.StopAudioTalk(m_talkSource);
    std::memset(m_talkSource, 0, sizeof m_talkSource);
}

int P2PPlayback::HandleAudioRelayPkg(const RelayMessage& message, const uint8_t* audio, uint32_t audioLength) {
    if (!m_media.Host().pfAudioTalkCB) return 0;
    const MediaPackage& p = message.media_package;
    if (p.size > audioLength) {
        SDK_LOG(8, "talk package claims %u bytes, carries %u\n", p.size, audioLength);
        return 0;
    }
    const char* source = p.audiotalkid ? p.audiotalkid : "";
    if (!m_talking) {
        if (std::strlen(source) > kTalkIdMax) {
            SDK_LOG(8, "audio talk source id too long, refused\n");
            return 0;
        }
        if (!m_media.StartAudioTalk(source)) return 0;
        m_talking = true;
        std::strncpy(m_talkSource, source, kTalkIdMax);
        SDK_LOG(2, "%x: audio talk from %s started...\n", PlaybackId(this), m_talkSource);
    }
    if (std::strcmp(source, m_talkSource) != 0) return 0;
    if (p.size > 0) {
        m_media.AddAudioTalkBytes(static_cast<int>(p.size));
        m_media.WriteAudio(audio, static_cast<int>(p.size), p.starttime, int64_t{p.starttime} + p.span);
        return 0;
    }
    SDK_LOG(2, "%x: audio talk from %s stopped...\n", PlaybackId(this), m_talkSource);
    m_media.WriteAudio(nullptr, 0, 0, 0);
    SDK_LOG(2, "%x: audio talk from %s stopped ok\n", PlaybackId(this), m_talkSource);
    m_talking = false;
    m_media.StopAudioTalk(m_talkSource);
    std::memset(m_talkSource, 0, sizeof m_talkSource);
    return 1;
}

void P2PPlayback::TalkService(P2PSession& session, const RelayMessage& first, const uint8_t* firstAudio,
                              uint32_t firstLength) {
    SDK_LOG(2, "%p:audio talk started.\n", static_cast<void*>(&session));
    std::vector<uint8_t> buffer(kRingBytes);
    std::vector<uint8_t> audio(kRingBytes);
    // The package that opened the session carries the first audio too.
    HandleAudioRelayPkg(first, firstAudio, firstLength);
    while (m_talking && session.IsConnected()) {
        const int length = PlaybackRead(session, buffer.data(), kRingBytes);
        if (length < 0) break;
        if (length == 0) {
            Board::Clock::SleepUs(kPlaybackTalkPollUs);
            continue;
        }
        RelayFrameBuffer frame{audio.data(), static_cast<uint32_t>(audio.size()), 0};
        RelayMessage message{};
        if (!DecodeRelayMessage(buffer.data(), static_cast<size_t>(length), &message, &frame)) break;
        const bool talk = message.type == kRelayTypeMedia && message.has_media_package &&
                          message.media_package.type == 1;
        if (talk) HandleAudioRelayPkg(message, audio.data(), frame.length);
        ReleaseRelayMessage(&message);
    }
    if (m_talking) {
        SDK_LOG(2, "%x: audio talk stopped ok\n", PlaybackId(this));
        StopTalk("end");
    }
    SDK_LOG(2, "%p:audio talk end.\n", static_cast<void*>(&session));
}

// --- live preview and playback -------------------------------------------------

void P2PPlayback::OnRemoteStartP2PLive(const std::shared_ptr<P2PSession>& session, const RelayMessage& first,
                                       const char* actionId) {
    const int live = m_liveClients.load();
    SDK_LOG(2, "new p2p play request, current:%d client, max:%d client.\n", live, static_cast<int>(kMaxLiveClients));
    std::shared_ptr<P2PChannel> channel = m_p2p.FindChannelOfSession(*session);
    BrookStream::IWorkLogManager* log = BrookStream::GetWorkLogManager(1);
    if (log) log->WriteWorkLog(13, actionId, "play", "act,1|cnt,%d|conn_mode,%d", live, channel ? channel->ConnectType() : 0);
    std::shared_ptr<P2pPlayback_v2> player;
    int count = 0;
    {
        std::lock_guard<std::mutex> hold(m_sessionsLock);
        if (m_liveClients.load() < kMaxLiveClients) {
            player = std::make_shared<P2pPlayback_v2>(*this, PeerOf(*session));
            count = ++m_liveClients;
            m_sessions.push_back(player);
        }
    }
    if (!player) {
        SDK_LOG(2, "p2p client reach to max\n");
        P2pPlayback_v2::SendIPCameraCmd(*session, 100, nullptr);
        Board::Clock::SleepUs(1000000);
        return;
    }
    const StreamCallbackParam host = m_media.Host();
    if (count == 1 && host.pfSetConfigCB) {
        int on = 1;
        host.pfSetConfigCB(kHostCodeLiveViewers, &on);
    }
    player->Run(*session, first, actionId);
    {
        std::lock_guard<std::mutex> hold(m_sessionsLock);
        count = --m_liveClients;
        m_sessions.remove(player);
    }
    if (count == 0 && host.pfSetConfigCB) {
        int off = 0;
        host.pfSetConfigCB(kHostCodeLiveViewers, &off);
    }
}
