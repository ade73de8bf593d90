#include "cloudstream/p2p/P2PNew.h"

#include <cstring>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "bases/common/secret_words.h"
#include "cloudstream/devicelog/IWorkLogManager.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int kP2PNewPollUs = 100000;
constexpr int kP2PNewReleasePauses = 50;
constexpr int kP2PNewMaxChannels = 32;
constexpr int kP2PNewSendTimeoutMs = 20000;
constexpr int kP2PNewCreateTimeoutMs = 15000;

bool P2PNewEmptyHandle(const P2PSessionId& h) { return h.session == nullptr && h.sessionId == 0; }

bool P2PNewConnectedStatus(int c) { return c == kP2PChannelConnected || c == kP2PChannelConnected2; }

// Signalling texts carry the channel key and the TURN account: only their
// loggable form reaches a log line.
std::string P2PNewLoggable(const char* text, int length) {
    if (!text || length <= 0) return "";
    Internal::Json::Value root;
    if (!JsonParseText(text, static_cast<size_t>(length), &root)) return "(not JSON)";
    return LoggableJson(root);
}

}  // namespace

// --- P2PSession ------------------------------------------------------------

P2PSession::P2PSession(P2PClientPort* client, const std::string& channelId, const P2PSessionId& handle)
    : m_client(client), m_channelId(channelId), m_handle(handle) {}

P2PSession::~P2PSession() = default;

int P2PSession::Status() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_status;
}

void P2PSession::SetRecvBufSize(int bytes) {
    std::lock_guard<std::mutex> hold(m_lock);
    SDK_LOG(2, "session buf size is set to %d\n", bytes);
    m_ring.assign(bytes > 0 ? static_cast<size_t>(bytes) : 0, 0);
    m_read = 0;
    m_write = 0;
}

int P2PSession::FillLocked() const {
    const int cap = static_cast<int>(m_ring.size());
    if (m_write >= m_read) return m_write - m_read;
    return cap - m_read + m_write;
}

int P2PSession::FreeLocked() const {
    const int cap = static_cast<int>(m_ring.size());
    if (m_write > m_read) return cap - m_write + m_read;
    if (m_write == m_read) return cap;
    return m_read - m_write;
}

int P2PSession::FillLevel() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_ring.empty() ? 0 : FillLocked();
}

int P2PSession::FreeSpace() {
    std::lock_guard<std::mutex> hold(m_lock);
    return FreeLocked();
}

void P2PSession::CopyOut(int at, uint8_t* out, int n) const {
    const int cap = static_cast<int>(m_ring.size());
    if (at >= cap) at -= cap;
    const int first = n < cap - at ? n : cap - at;
    std::memcpy(out, m_ring.data() + at, static_cast<size_t>(first));
    if (n > first) std::memcpy(out + first, m_ring.data(), static_cast<size_t>(n - first));
}

int P2PSession::ReadRaw(uint8_t* out, int n) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_ring.empty() || n <= 0 || FillLocked() < n) return 0;
    CopyOut(m_read, out, n);
    m_read = (m_read + n) % static_cast<int>(m_ring.size());
    return n;
}

void P2PSession::OnSessionData(const uint8_t* data, int length) {
    std::function<void(const uint8_t*, int)> hook;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        hook = m_onData;
    }
    if (hook) hook(data, length);
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_ring.empty() || !data || length <= 0) return;
    const int space = FreeLocked();
    // Equal indices always mean empty: the ring never becomes full.
    if (length >= space) {
        SDK_LOG(8, "buf out of memroy,free:%d,datasize:%d,r:%d,w:%d\n", space, length, m_read, m_write);
        return;
    }
    const int cap = static_cast<int>(m_ring.size());
    if (m_write >= cap) m_write = 0;
    const int first = length < cap - m_write ? length : cap - m_write;
    std::memcpy(m_ring.data() + m_write, data, static_cast<size_t>(first));
    if (length > first) std::memcpy(m_ring.data(), data + first, static_cast<size_t>(length - first));
    m_write = (m_write + length) % cap;
}

int P2PSession::ReadMsg(uint8_t* buffer, int* length) {
    bool protocolError = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_ring.empty() || !length) return -1;
        const int capacity = *length;
        *length = 0;
        const int fill = FillLocked();
        if (fill < kP2PRingHeader + 1) return 0;
        uint8_t word[kP2PRingHeader];
        const int cap = static_cast<int>(m_ring.size());
        CopyOut(m_read, word, kP2PRingHeader);
        if (m_read + kP2PRingHeader > cap) SDK_LOG(2, "datalen = %d.\n", fill);
        const uint32_t datalen = (uint32_t{word[0]} << 24) | (uint32_t{word[1]} << 16) |
                                 (uint32_t{word[2]} << 8) | word[3];
        // A message that can never be whole in this ring, or that the reader
        // cannot take, would stall the session for ever.
        if (datalen > static_cast<uint32_t>(cap - kP2PRingHeader - 1) || !buffer ||
            datalen > static_cast<uint32_t>(capacity < 0 ? 0 : capacity)) {
            SDK_LOG(8, "buf size not enough, buflen=%d, datalen=%u\n", capacity, datalen);
            protocolError = true;
        } else {
            const int n = static_cast<int>(datalen);
            if (fill < n + kP2PRingHeader) return 0;
            if (n > 0) CopyOut(m_read + kP2PRingHeader, buffer, n);
            m_read = (m_read + kP2PRingHeader + n) % cap;
            *length = n;
            return n;
        }
    }
    if (protocolError) SetStatus(kP2PSessionClosed);
    return -1;
}

int P2PSession::SendData(const uint8_t* data, int length) {
    P2PSessionId handle;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        handle = m_handle;
    }
    if (P2PNewEmptyHandle(handle)) return -1;
    const int sent = m_client->SendSessionData(handle, data, length, kP2PNewSendTimeoutMs);
    if (sent < length) SDK_LOG(8, "send data error, sendlen:%d, datalen:%d.\n", sent, length);
    return sent;
}

bool P2PSession::IsConnected() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_status == kP2PSessionPeerOpened || m_status == kP2PSessionLocalOpened;
}

void P2PSession::SetHooks(std::function<void(int)> onStatus, std::function<void(const uint8_t*, int)> onData) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_onStatus = std::move(onStatus);
    m_onData = std::move(onData);
}

void P2PSession::DestroySession() {
    std::lock_guard<std::mutex> hold(m_lock);
    SDK_LOG(2, "start to destroy session:%u.\n", m_handle.sessionId);
    const uint32_t id = m_handle.sessionId;
    if (!P2PNewEmptyHandle(m_handle)) m_client->DestroySession(&m_handle);
    SDK_LOG(2, "finish to destroy session:%u.\n", id);
    m_handle.session = nullptr;
    m_status = kP2PSessionClosed;
    m_established = false;
}

void P2PSession::OnStatus(int status) {
    std::function<void(int)> hook;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (status == kP2PSessionPeerOpened || status == kP2PSessionLocalOpened) m_established = true;
        m_status = status;
        hook = m_onStatus;
    }
    if (hook) hook(status);
    SDK_LOG(2, "session status:%d.\n", status);
}

void P2PSession::SetStatus(int status) {
    std::lock_guard<std::mutex> hold(m_lock);
    SDK_LOG(2, "session status change to %d.\n", status);
    m_status = status;
}

// --- P2PChannel ------------------------------------------------------------

P2PChannel::P2PChannel(P2PClientPort* client, const std::string& channelId)
    : m_client(client), m_channelId(channelId) {}

P2PChannel::~P2PChannel() { DestroyChannel(); }

std::string P2PChannel::PeerId() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_peerId;
}

std::string P2PChannel::LocalId() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_localId;
}

void P2PChannel::SetIds(const std::string& local, const std::string& peer) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_localId = local;
    m_peerId = peer;
}

int P2PChannel::Status() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_status;
}

int P2PChannel::ConnectType() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_connectType;
}

void P2PChannel::SetStatusRaw(int status) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_status = status;
}

void P2PChannel::SetSessionCreated(std::function<void(const std::shared_ptr<P2PSession>&)> hook) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_sessionCreated = std::move(hook);
}

void P2PChannel::ApplyStatus(int status) {
    std::lock_guard<std::mutex> hold(m_lock);
    const int c = status & 0xf0;
    const int m = status & 0x0f;
    m_connectType = m;
    SDK_LOG(2, "channel status:0x%x, connect type:%d\n", c, m);
    if (P2PNewConnectedStatus(c)) m_connected = true;
    if (c != 0) m_status = c;
}

bool P2PChannel::IsConnected() {
    std::lock_guard<std::mutex> hold(m_lock);
    return P2PNewConnectedStatus(m_status);
}

void P2PChannel::Stop() {
    SDK_LOG(2, "%p:stop create channel\n", static_cast<void*>(this));
    m_stop = true;
}

int P2PChannel::SessionCount() {
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<int>(m_sessions.size());
}

void P2PChannel::CloseSessions() {
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto& entry : m_sessions) entry.second->SetStatus(kP2PSessionClosed);
}

void P2PChannel::CloseSessionsAndWait() {
    CloseSessions();
    for (int i = 0; i < kP2PNewReleasePauses && SessionCount() > 0; ++i) {
        SDK_LOG(2, "wait sessiong release..........\n");
        std::unique_lock<std::mutex> hold(m_goneLock);
        Board::Clock::WaitFor(m_gone, hold, kP2PNewPollUs, [this] { return SessionCount() == 0; });
    }
    SDK_LOG(2, "all session released, will release channel\n");
}

void P2PChannel::DestroyChannel() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_destroyed) return;
        m_destroyed = true;
    }
    ApplyStatus(kP2PChannelClosed);
    CloseSessionsAndWait();
    std::lock_guard<std::mutex> hold(m_lock);
    // Sessions still held by their services keep their own reference.
    m_sessions.clear();
    m_connected = false;
    SDK_LOG(2, "destroy channel:%s\n", m_channelId.c_str());
    m_client->DestroyChannel(m_channelId.c_str());
    SDK_LOG(2, "destroy channel ok:%s\n", m_channelId.c_str());
}

std::shared_ptr<P2PSession> P2PChannel::CreateSession(const P2PSessionId& given, int waitMs) {
    std::function<void(const std::shared_ptr<P2PSession>&)> hook;
    std::shared_ptr<P2PSession> session;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = false;
        SDK_LOG(2, "####start to create session.\n");
        P2PSessionId handle = given;
        if (P2PNewEmptyHandle(handle)) {
            const int err = m_client->CreateSession(m_channelId.c_str(), &handle);
            SDK_LOG(2, "err:%d, channel:%s, session created, id:%u.\n", err, m_channelId.c_str(), handle.sessionId);
            if (err != 0) {
                SDK_LOG(8, "create p2p session failed. err=%d.\n", err);
                return nullptr;
            }
        }
        session = std::make_shared<P2PSession>(m_client, m_channelId, handle);
        SDK_LOG(2, "session created, id:%u.\n", handle.sessionId);
        hook = m_sessionCreated;
    }
    {
        // Listed before its service starts, so the service can always remove it.
        std::lock_guard<std::mutex> hold(m_lock);
        m_sessions[session->Id()] = session;
    }
    if (hook) hook(session);
    SDK_LOG(2, "####session created.\n");
    if (waitMs < 1) return session;
    const int64_t end = Board::Clock::MonotonicUs() + int64_t{waitMs} * 1000;
    while (!session->IsConnected() && !m_stop && IsConnected() && Board::Clock::MonotonicUs() < end) {
        Board::Clock::SleepUs(kP2PNewPollUs);
    }
    if (session->IsConnected()) {
        SDK_LOG(2, "####session created success.\n");
        return session;
    }
    SDK_LOG(2, "create session failed.\n");
    RemoveSession(session.get());
    return nullptr;
}

void P2PChannel::RemoveSession(P2PSession* session) {
    if (!session) return;
    std::shared_ptr<P2PSession> dropped;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_sessions.find(session->Id());
        if (it != m_sessions.end() && it->second.get() == session) {
            dropped = it->second;
            m_sessions.erase(it);
        }
    }
    {
        std::lock_guard<std::mutex> hold(m_goneLock);
        m_gone.notify_all();
    }
    session->DestroySession();
}

std::shared_ptr<P2PSession> P2PChannel::GetSession(uint32_t id) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_sessions.find(id);
    if (it == m_sessions.end()) {
        SDK_LOG(2, "can not find session:%u\n", id);
        return nullptr;
    }
    return it->second;
}

void P2PChannel::AddPair(uint32_t a, uint32_t b) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (const auto& p : m_pairs) {
        if (p.first == a && p.second == b) return;
    }
    m_pairs.emplace_back(a, b);
}

void P2PChannel::RemovePair(uint32_t a, uint32_t b) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto it = m_pairs.begin(); it != m_pairs.end(); ++it) {
        if (it->first == a && it->second == b) {
            m_pairs.erase(it);
            return;
        }
    }
}

// --- CMsgList --------------------------------------------------------------

bool CMsgList::InsertMsg(const P2PNewMsg& msg) {
    SDK_LOG(2, "InsertMsg.\n");
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_stop) {
        SDK_LOG(2, "already stopped, drop msg.\n");
        return false;
    }
    m_list.push_back(msg);
    m_wake.notify_all();
    return true;
}

void CMsgList::SetStop(bool stop) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stop = stop;
    m_wake.notify_all();
}

void CMsgList::Wait() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_wake.wait(hold, [this] { return m_stop || !m_list.empty(); });
}

std::deque<P2PNewMsg> CMsgList::TakeAll() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::deque<P2PNewMsg> out;
    out.swap(m_list);
    return out;
}

void CMsgList::Clear() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_list.clear();
}

// --- P2PNew ----------------------------------------------------------------

P2PNew& P2PNew::Instance() {
    static P2PNew* self = new P2PNew(P2PClientPort::NewLibrary());
    return *self;
}

P2PNew::P2PNew(P2PClientPort* client) : m_client(client) {}

P2PNew::~P2PNew() { Uninit(); }

void P2PNew::SetServerAddr(const char* stunHost, int stunPort, const char* turnHost, int turnPort) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!stunHost || !turnHost || !*stunHost || !*turnHost || !m_stunHost.empty()) return;
    m_stunHost = stunHost;
    m_stunPort = stunPort;
    m_turnHost = turnHost;
    m_turnPort = turnPort;
    SDK_LOG(2, "stunserver:%s:%d, turnserver:%s:%d\n", stunHost, stunPort, turnHost, turnPort);
}

bool P2PNew::Init() {
    std::lock_guard<std::mutex> starting(m_stopLock);
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_inited) return false;
    if (m_client->Create(kP2PNewMaxChannels) != 0) {
        SDK_LOG(2, "createP2PClient failed\n");
        return false;
    }
    m_clientMade = true;
    SDK_LOG(2, "createP2PClient ok\n");
    if (m_client->Init(m_stunHost.c_str(), m_stunPort, m_turnHost.c_str(), m_turnPort) != 0) {
        SDK_LOG(2, "initP2PClient failed\n");
        return false;
    }
    SDK_LOG(2, "initP2PClient ok\n");
    m_client->InstallCallbacks(this);
    m_inited = true;
    SDK_LOG(2, "init p2p ok.\n");
    return true;
}

void P2PNew::SetCallbacks(const P2PNewCallbacks& hooks) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_hooks = hooks;
}

bool P2PNew::StartP2P() {
    std::lock_guard<std::mutex> starting(m_stopLock);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_started) return true;
        m_msgs.SetStop(false);
        SDK_LOG(2, "CMsgList __start\n");
        if (!m_worker) m_worker = rtsp_thread_create(WorkerMain, this, "P2P_NEW", 0);
    }
    // Outside m_lock, as the stop: the client's threads signal while it
    // starts, and their signals take m_lock under the client's own locks.
    if (m_client->Start() != 0) {
        SDK_LOG(2, "startP2PClient failed\n");
        return false;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_started = true;
    SDK_LOG(2, "startP2PClient ok\n");
    return true;
}

bool P2PNew::StopP2P() {
    std::lock_guard<std::mutex> stopping(m_stopLock);
    return StopClient();
}

bool P2PNew::StopClient() {
    cg_thread* worker = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_started) return true;
        m_msgs.SetStop(true);
        SDK_LOG(2, "__stop\n");
        worker = m_worker;
        m_worker = nullptr;
    }
    // The worker takes m_lock for each message: joined outside it.
    rtsp_thread_destroy(worker);
    m_msgs.Clear();
    SDK_LOG(2, "finish stop\n");
    SDK_LOG(2, "to destroy p2p channel\n");
    DestroyAllChannels();
    SDK_LOG(2, "to stop p2p client\n");
    // While it stops, the client's threads still report (a channel's last
    // signalling message among them) and wait for the reports to return:
    // those take m_lock, so the stop runs outside it.
    m_client->Stop();
    SDK_LOG(2, "stop p2p finish\n");
    std::lock_guard<std::mutex> hold(m_lock);
    m_started = false;
    return true;
}

void P2PNew::Uninit() {
    std::lock_guard<std::mutex> stopping(m_stopLock);
    StopClient();
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_inited && !m_clientMade) return;
        m_inited = false;
        m_clientMade = false;
    }
    SDK_LOG(2, "to destroy p2p client\n");
    // Outside m_lock, as the stop: the client's parts let go of their
    // signals under the signals' own locks, which its threads hold while
    // they report (taking m_lock). An Init waits for m_stopLock.
    m_client->Destroy();
    SDK_LOG(2, "destroy p2p client ok\n");
}

int P2PNew::HandleP2PMsg(int type, const char* text, int length) {
    int kind = 0;
    if (type == 1 || type == 4) kind = 1;
    else if (type == 3 || type == 5) kind = 3;
    else if (type == 2 || type == 6) kind = 2;
    SDK_LOG(2, "recv p2p msg,type:%d, msg:%s.\n", type, P2PNewLoggable(text, length).c_str());
    return m_client->HandleSignal(kind, text, length);
}

int P2PNew::OnClientSignal(int kind, const char* from, const char* to, const char* text, int length) {
    SDK_LOG(2, "send p2p msg, type:%d\n", kind);
    std::function<int(int, const char*, const char*, const char*, int)> hook;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        hook = m_hooks.signal;
    }
    if (hook) hook(kind, from, to, text, length);
    return 0;
}

void P2PNew::OnClientLog(int level, const char* text) { SDK_LOG(2, "####p2p_log[%d]:%s\n", level, text); }

void P2PNew::OnClientChannelStatus(const char* channelId, int status) {
    const std::string id = channelId ? channelId : "";
    SDK_LOG(2, "channel[%s] status:0x%x.\n", id.c_str(), status);
    BrookStream::IWorkLogManager* log = BrookStream::GetWorkLogManager(1);
    if (log) log->WriteWorkLog(13, "sp2p", "p2pchn", "status,%d|mode,%d", status >> 4, status & 0xf);
    if ((status & 0xf0) == kP2PChannelConnected) {
        OnChannelStatus(id, status);
        return;
    }
    m_msgs.InsertMsg(P2PNewMsg{id, P2PSessionId{}, 1, status});
}

std::shared_ptr<P2PChannel> P2PNew::NewChannelRecord(const std::string& channelId) {
    auto channel = std::make_shared<P2PChannel>(m_client.get(), channelId);
    SDK_LOG(2, "%p:create channel, id:%s.\n", static_cast<void*>(channel.get()), channelId.c_str());
    if (m_hooks.sessionCreated) channel->SetSessionCreated(m_hooks.sessionCreated);
    return channel;
}

void P2PNew::EraseChannel(const std::string& channelId) {
    std::shared_ptr<P2PChannel> old;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_channels.find(channelId);
        if (it == m_channels.end()) return;
        old = it->second;
        m_channels.erase(it);
    }
    // The wait for the sessions' services runs without the map's lock, so
    // that a service can still find its channel and remove its session.
    old->DestroyChannel();
}

void P2PNew::OnChannelStatus(const std::string& channelId, int status) {
    SDK_LOG(2, "channel[%s] status:0x%x.\n", channelId.c_str(), status);
    const int c = status & 0xf0;
    if (c == kP2PChannelConnected) {
        P2PChannelInfo info{};
        m_client->GetChannelInfo(channelId.c_str(), &info);
        info.localId[sizeof info.localId - 1] = 0;
        info.remoteId[sizeof info.remoteId - 1] = 0;
        const std::string local = info.localId;
        const std::string peer = info.remoteId;
        if (local.empty() || peer.empty()) return;
        std::shared_ptr<P2PChannel> channel;
        std::vector<std::string> stale;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            for (auto& entry : m_channels) {
                if (entry.second->PeerId() != peer) continue;
                if (entry.first == channelId) {
                    SDK_LOG(2, "peerid:%s, channel [%s]already exists.\n", peer.c_str(), channelId.c_str());
                    channel = entry.second;
                } else {
                    SDK_LOG(2, "peerid:%s, destroy old channel:%s, create new channel:%s.\n", peer.c_str(),
                            entry.first.c_str(), channelId.c_str());
                    stale.push_back(entry.first);
                }
            }
        }
        for (const std::string& old : stale) EraseChannel(old);
        if (!channel) {
            channel = NewChannelRecord(channelId);
            SDK_LOG(2, "create channel, result=%d, channel id:%s\n", 0, channelId.c_str());
            channel->SetIds(local, peer);
            std::shared_ptr<P2PChannel> replaced;
            {
                std::lock_guard<std::mutex> hold(m_lock);
                auto it = m_channels.find(channelId);
                if (it != m_channels.end()) replaced = it->second;
                m_channels[channelId] = channel;
            }
            // A record replaced under the same id is torn down outside the lock.
            replaced.reset();
        }
        channel->ApplyStatus(status);
        return;
    }
    std::shared_ptr<P2PChannel> channel = FindChannel(channelId);
    if (c == kP2PChannelClosed) {
        if (!channel) {
            SDK_LOG(8, "can not find channel:%s.\n", channelId.c_str());
            m_client->DestroyChannel(channelId.c_str());
            return;
        }
        channel->ApplyStatus(status);
        channel->CloseSessionsAndWait();
        EraseChannel(channelId);
        return;
    }
    if (channel) channel->ApplyStatus(status);
}

std::shared_ptr<P2PChannel> P2PNew::FindChannel(const std::string& channelId) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_channels.find(channelId);
    return it == m_channels.end() ? nullptr : it->second;
}

std::shared_ptr<P2PChannel> P2PNew::FindChannelOfSession(const P2PSession& session) {
    return FindChannel(session.ChannelId());
}

bool P2PNew::HasChannel(const P2PChannel* channel) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (const auto& entry : m_channels) {
        if (entry.second.get() == channel) return true;
    }
    return false;
}

int P2PNew::ChannelCount() {
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<int>(m_channels.size());
}

std::string P2PNew::PeerOfChannel(const std::string& channelId) {
    std::shared_ptr<P2PChannel> channel = FindChannel(channelId);
    if (channel) return channel->PeerId();
    P2PChannelInfo info{};
    if (m_client->GetChannelInfo(channelId.c_str(), &info) != 0) return "";
    info.remoteId[sizeof info.remoteId - 1] = 0;
    return info.remoteId;
}

void P2PNew::CloseAllSessions() {
    std::vector<std::shared_ptr<P2PChannel>> channels;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (auto& entry : m_channels) channels.push_back(entry.second);
    }
    for (auto& channel : channels) channel->CloseSessions();
}

void P2PNew::DestroyAllChannels() {
    std::map<std::string, std::shared_ptr<P2PChannel>> channels;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        channels.swap(m_channels);
    }
    for (auto& entry : channels) entry.second->DestroyChannel();
}

std::shared_ptr<P2PChannel> P2PNew::CheckCreateChannel(const char* localId, const char* peerId, int waitMs,
                                                       std::string* channelId) {
    m_stopCreate = false;
    if (!localId || !peerId || !*localId || !*peerId) return nullptr;
    const std::string given = channelId ? *channelId : "";
    std::vector<std::string> stale;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (auto& entry : m_channels) {
            if (entry.second->PeerId() != peerId) continue;
            if (given.empty()) return entry.second;
            if (given == entry.first) {
                SDK_LOG(2, "peerid:%s, channel [%s]already exists.\n", peerId, given.c_str());
                return entry.second;
            }
            SDK_LOG(2, "peerid:%s, destroy old channel:%s, create new channel:%s.\n", peerId, entry.first.c_str(),
                    given.c_str());
            stale.push_back(entry.first);
        }
    }
    for (const std::string& old : stale) EraseChannel(old);
    std::string id = given;
    std::shared_ptr<P2PChannel> channel;
    if (!id.empty()) {
        P2PChannelInfo info{};
        m_client->GetChannelInfo(id.c_str(), &info);
        info.localId[sizeof info.localId - 1] = 0;
        info.remoteId[sizeof info.remoteId - 1] = 0;
        channel = NewChannelRecord(id);
        channel->SetIds(info.localId, info.remoteId);
    } else {
        P2PChannelId out = {};
        if (m_client->CreateChannel(localId, peerId, kP2PNewCreateTimeoutMs, out) != 0) {
            SDK_LOG(2, "create channel failed.\n");
            return nullptr;
        }
        out[sizeof out - 1] = 0;
        id = out;
        if (channelId) *channelId = id;
        channel = NewChannelRecord(id);
        channel->SetIds(localId, peerId);
        channel->SetStatusRaw(kP2PChannelClosed);
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_channels[id] = channel;
    }
    if (waitMs < 1) return channel;
    const int64_t end = Board::Clock::MonotonicUs() + int64_t{waitMs} * 1000;
    while (!channel->IsConnected() && !m_stopCreate && Board::Clock::MonotonicUs() < end) {
        Board::Clock::SleepUs(kP2PNewPollUs);
    }
    if (channel->IsConnected() && !m_stopCreate) return channel;
    SDK_LOG(2, "create channel failed.\n");
    EraseChannel(id);
    return nullptr;
}

void P2PNew::OnClientSessionStatus(const char* channelId, P2PSessionId session, int status) {
    const std::string id = channelId ? channelId : "";
    SDK_LOG(2, "session[%u] status:%d, channel id:%s\n", session.sessionId, status, id.c_str());
    if (status == kP2PSessionPeerOpened) {
        AcceptSession(id, session, status);
        return;
    }
    m_msgs.InsertMsg(P2PNewMsg{id, session, 2, status});
}

void P2PNew::AcceptSession(const std::string& channelId, const P2PSessionId& handle, int status) {
    std::shared_ptr<P2PChannel> channel = FindChannel(channelId);
    if (!channel) return;
    std::shared_ptr<P2PSession> session = channel->CreateSession(handle, 0);
    if (session) session->OnStatus(status);
}

void P2PNew::OnClientSessionData(const char* channelId, P2PSessionId handle, const uint8_t* data, int length) {
    if (length <= 0) return;
    const std::string id = channelId ? channelId : "";
    std::shared_ptr<P2PChannel> channel = FindChannel(id);
    std::shared_ptr<P2PSession> session;
    if (!channel) {
        SDK_LOG(2, "can not find channel:%s\n", id.c_str());
    } else {
        session = channel->GetSession(handle.sessionId);
    }
    if (!session) {
        SDK_LOG(2, "can not find session!!!\n");
        return;
    }
    session->OnSessionData(data, length);
}

void P2PNew::DrainMessages() {
    std::deque<P2PNewMsg> batch = m_msgs.TakeAll();
    for (const P2PNewMsg& msg : batch) {
        SDK_LOG(2, "readmsg:type=%d.\n", msg.kind);
        if (msg.kind == 1) {
            OnChannelStatus(msg.channelId, msg.status);
        } else if (msg.status == kP2PSessionPeerOpened) {
            AcceptSession(msg.channelId, msg.session, msg.status);
        } else {
            std::shared_ptr<P2PChannel> channel = FindChannel(msg.channelId);
            if (!channel) {
                SDK_LOG(2, "can not find channel:%s\n", msg.channelId.c_str());
                continue;
            }
            std::shared_ptr<P2PSession> session = channel->GetSession(msg.session.sessionId);
            if (session) session->OnStatus(msg.status);
        }
    }
}

void P2PNew::WorkerMain(cg_thread*, void* arg) {
    P2PNew* self = static_cast<P2PNew*>(arg);
    SDK_LOG(2, "sMsgProc msgr->m_bstop == %d\n", self->m_msgs.Stopped() ? 1 : 0);
    while (!self->m_msgs.Stopped()) {
        self->DrainMessages();
        // Nothing but a message or the stop has work for this thread: it
        // sleeps until one comes rather than looking on a period.
        self->m_msgs.Wait();
    }
    SDK_LOG(2, "__stop\n");
}
