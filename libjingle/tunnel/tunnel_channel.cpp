#include "libjingle/tunnel/tunnel_channel.h"

#include <algorithm>
#include <cstring>

#include "libjingle/log/p2p_log.h"
#include "libjingle/log/p2p_random.h"
#include "libjingle/tunnel/pseudo_tcp_stream.h"
#include "src/cg/board/clock.h"

namespace RIVU2D {

using ZODBase::kP2PLogError;
using ZODBase::kP2PLogInfo;
using ZODBase::kP2PLogNotice;

namespace {

using TunnelSessionIdData = ZODBase::typedMessageData<uint32_t>;
// Unwritten bytes the send buffer takes before a sender waits.
constexpr size_t kTunnelSendRoom = 2 * 65547;

}  // namespace

tunnelChannel::tunnelChannel(tunnelClientSink* client, const std::string& id, bool initiator)
    : m_client(client), m_id(id), m_initiator(initiator), m_main(ZODBase::thread::current()),
      m_localKey(ZODBase::randomString(8)) {}

tunnelChannel::tunnelChannel(tunnelClientSink* client, const std::string& id, session* signalling)
    : tunnelChannel(client, id, signalling->isInitiator()) {
    m_signalling = signalling;
    signalling->signalState.connect(this, &tunnelChannel::onSessionMsgInfo);
    signalling->signalConnectionState.connect(this, &tunnelChannel::onSignallingConnectState);
    signalling->signalDirectPath.connect(this, &tunnelChannel::onSignallingDirectPath);
    signalling->signalRttReport.connect(this, &tunnelChannel::onSignallingReport);
}

tunnelChannel::~tunnelChannel() {
    disconnectAll();
    if (m_main) m_main->clear(this);
    std::lock_guard<std::recursive_mutex> hold(m_sessionLock);
    // Sessions go without a FIN or reset: the stream is gone with the channel.
    m_handshaking.clear();
    m_established.clear();
    m_closing.clear();
    P2P_LOG(kP2PLogInfo, "destruct tunnelChannel...");
}

void tunnelChannel::onSignallingConnectState(session*, int state) { onConnectState(state); }
void tunnelChannel::onSignallingDirectPath(session*, bool direct) { onPathChange(direct); }
void tunnelChannel::onSignallingReport(session*, int connectionType) {
    if (m_client) m_client->connectionReport(m_id, connectionType);
}

void tunnelChannel::onSessionMsgInfo(session* /*signalling*/, int state, const Internal::Json::Value& message) {
    P2P_LOG(kP2PLogInfo, "onSession Message info,session state(%d) #####  ###", state);
    if (state == 1) {
        // Our offer left: the channel is this side's, whatever the session
        // said when the channel was made before its offer.
        m_initiator = true;
    } else if (state == 2) {
        m_remoteKey = GetJsonString(message, "chanEncryKey");
        if (m_main) m_main->post(this, (!m_client || m_client->canTakeChannel()) ? MSG_ACCEPT : MSG_REJECT);
    } else if (state == 3 || state == 4) {
        if (state == 4 && JsonFind(message, "chanEncryKey")) m_remoteKey = GetJsonString(message, "chanEncryKey");
        openStream();
    }
}

void tunnelChannel::openStream() {
    if (!m_signalling || m_ownStream) return;
    auto* tcp = new pseudoTcpChannel(m_main, m_signalling);  // deletes itself once closed
    m_ownStream.reset(new pseudoTcpStream(tcp, this));
    setStream(m_ownStream.get());
    tcp->attachChannel();
}

void tunnelChannel::terminate() {
    P2P_LOG(kP2PLogInfo, "channel(%s) terminate", m_id.c_str());
    if (m_signalling) m_signalling->terminate("");
}

std::shared_ptr<tunnelSession> tunnelChannel::findSession(uint32_t sessionId, bool remove) {
    std::lock_guard<std::recursive_mutex> hold(m_sessionLock);
    for (sessionTable* table : {&m_handshaking, &m_established}) {
        auto it = table->find(sessionId);
        if (it == table->end()) continue;
        std::shared_ptr<tunnelSession> s = it->second;
        if (remove) table->erase(it);
        return s;
    }
    return nullptr;
}

void tunnelChannel::releaseChannel() {
    P2P_LOG(kP2PLogInfo, "release channel(%s)", m_id.c_str());
    if (m_main) m_main->clear(this);
    P2P_LOG(kP2PLogInfo, "clear stream thread message");
    {
        std::lock_guard<std::recursive_mutex> hold(m_sendLock);
        m_stream = nullptr;
        m_closed = true;
    }
    roomChanged();
    P2P_LOG(kP2PLogInfo, "begin disconnect stream thread event callback");
    m_ownStream.reset();
    disconnectAll();
    m_signalling = nullptr;
    m_client = nullptr;
    P2P_LOG(kP2PLogInfo, "end disconnect stream thread event callback");
    sessionTable gone[3];
    {
        std::lock_guard<std::recursive_mutex> hold(m_sessionLock);
        gone[0].swap(m_handshaking);
        gone[1].swap(m_established);
        gone[2].swap(m_closing);
        m_sessionCount = 0;
    }
    // Senders still holding one see it closed and return.
    for (auto& table : gone) {
        for (auto& entry : table) entry.second->markReleased();
    }
    P2P_LOG(kP2PLogInfo, "release channel over");
}

void tunnelChannel::setStream(tunnelStream* stream) {
    std::lock_guard<std::recursive_mutex> hold(m_sendLock);
    m_stream = stream;
}

void tunnelChannel::report(int event) {
    if (m_client) m_client->chanStatusHandler(m_id, event, m_state == CHAN_CONNECTED ? m_path : 0, m_initiator);
}

void tunnelChannel::onConnectState(int s) {
    const uint8_t old = m_state;
    P2P_LOG(kP2PLogInfo, "channel(%s) has new state(%d),current state %d", m_id.c_str(), s, old);
    int next = -1, event = -1;
    if (old == CHAN_CLOSED) return;
    if (s == 1 && old == CHAN_NEW) {
        next = CHAN_CONNECTING;
    } else if (s == 2 && (old == CHAN_NEW || old == CHAN_CONNECTING)) {
        next = CHAN_CONNECTED;
        event = m_initiator ? EVENT_CONNECTED : EVENT_ACCEPTED;
    } else if (s == 4 && (old == CHAN_NEW || old == CHAN_CONNECTING)) {
        next = CHAN_CLOSED;
        event = EVENT_FAILED;
    } else if (s == 4 && old == CHAN_CONNECTED) {
        next = CHAN_CLOSED;
        event = EVENT_LOST;
    }
    // 5 comes right after 1 on every connect and when every check timed
    // out: a dead path still ends the channel through 4 or the stream's close.
    if (next < 0) return;
    m_state = static_cast<uint8_t>(next);
    if (next == CHAN_CLOSED) {
        m_closed = true;
        roomChanged();
    }
    if (event >= 0) report(event);
}

void tunnelChannel::onPathChange(bool direct) {
    const uint8_t path = direct ? 1 : 2;
    const bool changed = path != m_path;
    m_path = path;
    if (changed && m_state == CHAN_CONNECTED) report(EVENT_PATH);
}

void tunnelChannel::onStreamEvent(int events, int /*error*/) {
    if (events & tunnelStream::STREAM_OPEN) {
        if (m_main) m_main->send(this, MSG_STREAM_OPEN);
    } else if (events & tunnelStream::STREAM_READ) {
        if (handleRecvData() < 0 && m_main) m_main->post(this, MSG_STREAM_CLOSED);
    } else if (events & tunnelStream::STREAM_CLOSE) {
        P2P_LOG(kP2PLogNotice, "channel(%s) TCP STATE CLOSE", m_id.c_str());
        m_closed = true;
        {
            std::lock_guard<std::recursive_mutex> hold(m_sendLock);
            m_stream = nullptr;
        }
        roomChanged();
        if (m_main) m_main->post(this, MSG_STREAM_CLOSED);
    } else if (events & tunnelStream::STREAM_WRITE) {
        P2P_LOG(kP2PLogNotice, "channel event se_write.");
        int budget = 0;
        const int r = writeQueued(&budget, nullptr);
        // A writer held back goes on: the stream has room, or took what
        // was queued.
        roomChanged();
        if (r < 0 && m_main) m_main->post(this, MSG_STREAM_CLOSED);
    }
}

void tunnelChannel::onMessage(ZODBase::message* msg) {
    switch (msg->messageId) {
        case MSG_STREAM_OPEN:
            onConnectState(2);
            break;
        case MSG_STREAM_CLOSED:
            onConnectState(4);
            break;
        case MSG_START_SESSION: {
            const uint32_t id = static_cast<TunnelSessionIdData*>(msg->data)->data();
            std::shared_ptr<tunnelSession> s = find(m_handshaking, id);
            if (s && !(m_state == CHAN_CONNECTED && s->sendSyn()) && m_client) {
                m_client->sessionStatus(m_id, id, tunnelSession::STATUS_FAILED);
            }
            break;
        }
        case MSG_ACCEPT:
            if (m_signalling) m_signalling->accept(m_localKey);
            break;
        case MSG_REJECT:
            if (m_signalling) m_signalling->reject("too more channels");
            break;
        case MSG_RELEASE_SESSION: {
            const uint32_t id = static_cast<TunnelSessionIdData*>(msg->data)->data();
            std::shared_ptr<tunnelSession> s;
            {
                std::lock_guard<std::recursive_mutex> hold(m_sessionLock);
                auto it = m_closing.find(id);
                if (it != m_closing.end()) {
                    s = it->second;
                    m_closing.erase(it);
                }
            }
            if (s) {
                P2P_LOG(kP2PLogInfo, "channel(%s) begin release session(%u)", m_id.c_str(), id);
                s->stopSession();
                P2P_LOG(kP2PLogInfo, "channel(%s) end release session(%u)", m_id.c_str(), id);
            }
            break;
        }
        default:
            break;
    }
    delete msg->data;
    msg->data = nullptr;
}

std::shared_ptr<tunnelSession> tunnelChannel::find(sessionTable& table, uint32_t id) {
    std::lock_guard<std::recursive_mutex> hold(m_sessionLock);
    auto it = table.find(id);
    return it == table.end() ? nullptr : it->second;
}

size_t tunnelChannel::sessionCount(int table) {
    std::lock_guard<std::recursive_mutex> hold(m_sessionLock);
    return table == 0 ? m_handshaking.size() : table == 1 ? m_established.size() : m_closing.size();
}

int tunnelChannel::handleRecvData() {
    tunnelStream* stream;
    {
        std::lock_guard<std::recursive_mutex> hold(m_sendLock);
        stream = m_stream;
    }
    if (!stream) return 0;
    // m_received holds m_receivedLength bytes; the rest of it is room that
    // is read into, kept between calls (never cleared: it is written before
    // it is read).
    for (;;) {
        const size_t want = m_receivedLength + std::max<size_t>(m_expected, 4096);
        if (m_received.size() < want) m_received.resize(want);
        size_t got = 0;
        int error = 0;
        const int r = stream->read(reinterpret_cast<char*>(m_received.data() + m_receivedLength),
                                   m_received.size() - m_receivedLength, &got, &error);
        if (r == tunnelStream::RESULT_ERROR) {
            P2P_LOG(kP2PLogError, "channel(%s) recv error", m_id.c_str());
            return -1;
        }
        if (r != tunnelStream::RESULT_SUCCESS || got == 0) break;
        m_receivedLength += got;
    }
    size_t at = 0;
    for (;;) {
        const size_t unread = m_receivedLength - at;
        if (unread == 0) {
            m_expected = kDataHeaderSize;
            break;
        }
        const framePeek peek = peekFrame(m_received.data() + at, unread);
        if (!peek.complete) {
            m_expected = unread + peek.missing;
            break;
        }
        const int used = handleSessionData(m_received.data() + at, unread);
        if (used <= 0 || static_cast<size_t>(used) > unread) {
            P2P_LOG(kP2PLogError, "channel(%s) handleSessionData error, ret[%d]", m_id.c_str(), used);
            at = m_receivedLength;
            m_expected = kDataHeaderSize;
            break;
        }
        at += static_cast<size_t>(used);
    }
    if (at > 0) {
        std::memmove(m_received.data(), m_received.data() + at, m_receivedLength - at);
        m_receivedLength -= at;
    }
    return 0;
}

void tunnelChannel::replyControl(uint32_t sessionId, uint16_t type) {
    const tunnelFrame frame = buildControlFrame(sessionId, type);
    if (frame.bytes) sendSignalMessage(nullptr, frame.bytes.get(), frame.length, tunnelSession::kSignalTimeoutMs);
}

int tunnelChannel::handleSessionData(const uint8_t* frame, size_t length) {
    if (length >= 4 && std::memcmp(frame, kTunnelMagic, 4) == 0) {
        signalHeader header;
        std::vector<signalAttribute> attributes;
        const int used = handleSessionSignal(frame, length, &header, &attributes);
        if (used <= 0) return used;
        std::shared_ptr<tunnelSession> s;
        if (header.type == SIGNAL_SYN) {
            std::lock_guard<std::recursive_mutex> hold(m_sessionLock);
            const uint32_t id = header.sessionId;
            // A SYN for an id in use would orphan the session holding it.
            const bool known = m_handshaking.count(id) || m_established.count(id) || m_closing.count(id);
            if (!known && m_sessionCount < m_maxSessions) {
                ++m_sessionCount;
                s = std::make_shared<tunnelSession>(this, 3);
                s->setSessionId(id);
                m_handshaking[id] = s;
            }
        } else if (header.type == SIGNAL_SYN_WITH_ACK || header.type == SIGNAL_SYN_ACK) {
            s = find(m_handshaking, header.sessionId);
        } else if (header.type == SIGNAL_FIN) {
            s = find(m_established, header.sessionId);
            if (!s) return used;
        } else {
            s = find(m_handshaking, header.sessionId);
            if (!s) s = find(m_established, header.sessionId);
            if (!s) return used;
        }
        if (s) s->handleSignalMsg(header, &attributes);
        else replyControl(header.sessionId, SIGNAL_REJECT);
        return used;
    }
    dataHeader header;
    if (readDataHeader(frame, length, &header) == 0 || length < kDataHeaderSize + header.length) return -1;
    if (std::shared_ptr<tunnelSession> s = find(m_established, header.sessionId)) {
        s->handleDataPacket(header, frame + kDataHeaderSize);
    } else {
        replyControl(header.sessionId, SIGNAL_RESET);
    }
    return static_cast<int>(kDataHeaderSize + header.length);
}

uint64_t tunnelChannel::roomEvents() {
    std::lock_guard<std::mutex> hold(m_roomLock);
    return m_roomEvents;
}

void tunnelChannel::roomChanged() {
    {
        std::lock_guard<std::mutex> hold(m_roomLock);
        ++m_roomEvents;
    }
    m_room.notify_all();
}

void tunnelChannel::wait(int* budgetMs, uint64_t seen) {
    if (*budgetMs <= 0) return;
    const int64_t start = Board::Clock::MonotonicUs();
    {
        std::unique_lock<std::mutex> hold(m_roomLock);
        Board::Clock::WaitFor(m_room, hold, int64_t{*budgetMs} * 1000, [&] { return m_roomEvents != seen; });
    }
    const int64_t waitedMs = (Board::Clock::MonotonicUs() - start + 500) / 1000;
    *budgetMs = static_cast<int>(std::max<int64_t>(0, *budgetMs - waitedMs));
}

int tunnelChannel::writeQueued(int* budgetMs, tunnelSession* session) {
    for (;;) {
        // Taken before the write: room that comes after it ends the wait.
        const uint64_t seen = roomEvents();
        {
            std::lock_guard<std::recursive_mutex> hold(m_sendLock);
            if (m_closed || !m_stream || m_sendWritten >= m_sendBuffer.size()) return 0;
            size_t written = 0;
            int error = 0;
            const int r = m_stream->write(reinterpret_cast<const char*>(m_sendBuffer.data() + m_sendWritten),
                                          m_sendBuffer.size() - m_sendWritten, &written, &error);
            if (r == tunnelStream::RESULT_SUCCESS) {
                m_sendWritten += written;
                if (m_sendWritten >= m_sendBuffer.size()) {
                    m_sendBuffer.clear();
                    m_sendWritten = 0;
                    return 0;
                }
            } else if (r == tunnelStream::RESULT_ERROR) {
                P2P_LOG(kP2PLogError, "data send error,need close p2p channel[%s]", m_id.c_str());
                return -1;
            }
        }
        wait(budgetMs, seen);
        if (*budgetMs <= 0) return 0;
        if (session && session->currentState() != tunnelSession::STATE_ESTABLISHED) return 0;
    }
}

void tunnelChannel::closeOnSendError() {
    if (m_closed.exchange(true)) return;
    roomChanged();
    P2P_LOG(kP2PLogError, "channel(%s) send data error", m_id.c_str());
    if (m_main) m_main->post(this, MSG_STREAM_CLOSED);
}

int tunnelChannel::sendSignalMessage(tunnelSession* /*session*/, const uint8_t* frame, size_t length,
                                     int timeoutMs) {
    {
        std::lock_guard<std::recursive_mutex> hold(m_sendLock);
        if (m_closed || !m_stream) return 0;
    }
    int budget = timeoutMs;
    bool queued = false;
    while (!m_closed && !queued && budget > 0) {
        const uint64_t seen = roomEvents();
        {
            std::lock_guard<std::recursive_mutex> hold(m_sendLock);
            if (!m_stream) return 0;
            if (m_sendBuffer.size() - m_sendWritten + length <= kTunnelSendRoom) {
                m_sendBuffer.insert(m_sendBuffer.end(), frame, frame + length);
                queued = true;
            }
        }
        int noWait = 0;
        if (writeQueued(&noWait, nullptr) < 0) {
            closeOnSendError();
            return -1;
        }
        if (!queued) wait(&budget, seen);
    }
    return queued ? static_cast<int>(length) : 0;
}

int tunnelChannel::sendSessionData(uint32_t sessionId, const uint8_t* data, size_t length, bool encrypt,
                                   int* timeoutMs) {
    // Held for the whole call: a release meanwhile cannot free it.
    std::shared_ptr<tunnelSession> s = find(m_established, sessionId);
    {
        std::lock_guard<std::recursive_mutex> hold(m_sendLock);
        if (m_state != CHAN_CONNECTED || m_closed || !m_stream || !s) return -1;
    }
    if (s->pathPolicy() == 1 && m_path == 2) return -2;
    size_t queued = 0;
    while (!m_closed) {
        if (s->currentState() != tunnelSession::STATE_ESTABLISHED) break;
        if (writeQueued(timeoutMs, s.get()) < 0) {
            closeOnSendError();
            return -1;
        }
        if (queued == length) break;
        std::lock_guard<std::recursive_mutex> hold(m_sendLock);
        if (m_sendWritten < m_sendBuffer.size()) break;
        m_sendBuffer.clear();
        m_sendWritten = 0;
        const int n = queued == 0 ? s->buildDataPacket(data, length, encrypt, &m_sendBuffer)
                                  : s->buildPlainPacket(data + queued, length - queued, &m_sendBuffer);
        if (n < 0) return queued == 0 ? -3 : static_cast<int>(queued);
        queued += static_cast<size_t>(n);
    }
    if (m_closed && queued == 0) return -1;
    if (queued != length) P2P_LOG(kP2PLogError, "p2psession(%u) send data timeout.", sessionId);
    return static_cast<int>(queued);
}

uint32_t tunnelChannel::createSession(uint8_t pathPolicy) {
    std::lock_guard<std::recursive_mutex> hold(m_sessionLock);
    if (m_sessionCount >= m_maxSessions) return 0;
    uint32_t id;
    do {
        id = tunnelSession::newSessionId();
    } while (id == 0 || m_handshaking.count(id) || m_established.count(id) || m_closing.count(id));
    ++m_sessionCount;
    auto s = std::make_shared<tunnelSession>(this, pathPolicy);
    s->setSessionId(id);
    m_handshaking[id] = s;
    if (m_main) m_main->post(this, MSG_START_SESSION, new TunnelSessionIdData(id));
    return id;
}

bool tunnelChannel::destorySession(uint32_t id) {
    if (m_state == CHAN_CLOSED) return true;
    {
        std::lock_guard<std::recursive_mutex> hold(m_sessionLock);
        for (sessionTable* table : {&m_handshaking, &m_established}) {
            auto it = table->find(id);
            if (it == table->end()) continue;
            it->second->markClosing();
            m_closing[id] = it->second;
            table->erase(it);
            --m_sessionCount;
        }
    }
    // Its writer, if one waits, stops.
    roomChanged();
    P2P_LOG(kP2PLogInfo, "channel(%s) will release session(%u)", m_id.c_str(), id);
    if (m_main) m_main->post(this, MSG_RELEASE_SESSION, new TunnelSessionIdData(id));
    return true;
}

void tunnelChannel::onSessionStatus(tunnelSession* session, int status) {
    const uint32_t id = session->sessionId();
    P2P_LOG(kP2PLogInfo, "channel(%s) session(%u) has new status(%u)", m_id.c_str(), id,
            static_cast<unsigned>(status));
    if (status == tunnelSession::STATUS_ACCEPTED || status == tunnelSession::STATUS_CONNECTED) {
        std::lock_guard<std::recursive_mutex> hold(m_sessionLock);
        auto it = m_handshaking.find(id);
        if (it == m_handshaking.end()) {
            P2P_LOG(kP2PLogError, "session(%u) not found from undone list!!", id);
            return;
        }
        m_established[id] = it->second;
        m_handshaking.erase(it);
    } else if (status == tunnelSession::STATUS_FAILED && !session->initiator()) {
        destorySession(id);
        return;
    } else {
        {
            std::lock_guard<std::recursive_mutex> hold(m_sessionLock);
            for (sessionTable* table : {&m_handshaking, &m_established}) {
                auto it = table->find(id);
                if (it == table->end()) continue;
                m_closing[id] = it->second;
                table->erase(it);
                --m_sessionCount;
            }
        }
        roomChanged();
    }
    if (m_client) m_client->sessionStatus(m_id, id, status);
}

void tunnelChannel::onSessionData(tunnelSession* session, const uint8_t* data, size_t length) {
    if (m_client) m_client->sessionData(m_id, session->sessionId(), data, length);
}

}  // namespace RIVU2D
