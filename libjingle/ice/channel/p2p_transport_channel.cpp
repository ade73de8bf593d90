#include "libjingle/ice/channel/p2p_transport_channel.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "libjingle/ice/transport/p2p_transport.h"
#include "libjingle/log/p2p_log.h"
#include "libjingle/log/p2p_random.h"

namespace RIVU2D {

using ZODBase::kP2PLogDebug;
using ZODBase::kP2PLogInfo;
using ZODBase::kP2PLogWarn;

namespace {

// A datagram handed to the worker by another thread.
using ChannelForeignPacket = ZODBase::typedMessageData<std::string>;

}  // namespace

transportChannelImpl::transportChannelImpl() {
    P2P_LOG(kP2PLogInfo, "construct transportChannelImpl(%p)#####", static_cast<void*>(this));
}

transportChannelImpl::~transportChannelImpl() {
    P2P_LOG(kP2PLogInfo, "destroy transportChannelImpl(%p)#####", static_cast<void*>(this));
}

bool candidatesEquivalent(const candidate& a, const candidate& b) {
    return a.protocol == b.protocol && a.address == b.address && a.username == b.username &&
           a.password == b.password && a.type == b.type && a.generation == b.generation;
}

connectionRank rankOf(const connection* c) {
    connectionRank r;
    r.writeState = c->writeState();
    r.preference = c->localCandidate().preference * c->remoteCandidate().preference;
    r.rtt = c->rtt();
    return r;
}

int compareWriteStates(const connectionRank& a, const connectionRank& b) {
    if (a.writeState < b.writeState) return 1;
    if (a.writeState > b.writeState) return -1;
    return 0;
}

int comparePreferences(const connectionRank& a, const connectionRank& b) {
    // A NaN compares neither way: equal, so the order stays strict and weak.
    if (a.preference > b.preference) return 1;
    if (a.preference < b.preference) return -1;
    return 0;
}

int compareRanks(const connectionRank& a, const connectionRank& b) {
    const int byState = compareWriteStates(a, b);
    return byState != 0 ? byState : comparePreferences(a, b);
}

bool rankLess(const connectionRank& a, const connectionRank& b) {
    const int cmp = compareRanks(a, b);
    if (cmp != 0) return cmp > 0;
    return a.rtt < b.rtt;
}

bool rankShouldSwitch(const connectionRank& current, const connectionRank& top) {
    const int cmp = compareRanks(current, top);
    if (cmp < 0) return true;
    if (cmp > 0) return false;
    return static_cast<double>(top.rtt) <= static_cast<double>(current.rtt) + 10.0;
}

bool typesCompatible(const std::string& portType, const std::string& remoteType) {
    if (portType == "local") return remoteType == "local";
    if (portType == "stun") return remoteType != "local";
    if (portType == "relay") return remoteType == "stun";
    return true;
}

p2pTransportChannel::p2pTransportChannel(p2pTransport* transport, basicPortAllocator* allocator)
    : m_transport(transport), m_allocator(allocator), m_worker(ZODBase::thread::current()) {
    P2P_LOG(kP2PLogInfo, "construct p2pTransportChannel(%p)#####", static_cast<void*>(this));
}

p2pTransportChannel::~p2pTransportChannel() {
    P2P_LOG(kP2PLogInfo, "begin destroy p2p transport channel %p", static_cast<void*>(this));
    // Ports and connections go with their sessions: none may call back here.
    disconnectAll();
    if (m_worker) m_worker->clear(this);
    m_bestConnection = nullptr;
    m_connections.clear();
    m_ports.clear();
    for (portAllocatorSession* s : m_allocatorSessions) delete s;
    m_allocatorSessions.clear();
    P2P_LOG(kP2PLogInfo, "end destroy p2p Transport Channel(%p)#####", static_cast<void*>(this));
}

int p2pTransportChannel::sendPacket(const char* data, size_t len) {
    if (m_worker && !m_worker->isCurrent()) {
        // Answered from the flags alone; the worker sends the copy.
        if (!writable()) {
            m_error.store(kWouldBlock);
            return -1;
        }
        // A full hand-over blocks like a full socket buffer.
        if (m_foreignSends.fetch_add(1) >= kMaxForeignSends) {
            m_foreignSends.fetch_sub(1);
            m_error.store(kWouldBlock);
            return -1;
        }
        m_worker->post(this, MSG_FOREIGN_SEND, new ChannelForeignPacket(std::string(data, len)));
        return static_cast<int>(len);
    }
    return sendOnWorker(data, len);
}

int p2pTransportChannel::sendOnWorker(const char* data, size_t len) {
    if (!m_bestConnection) {
        m_error.store(kWouldBlock);
        return -1;
    }
    const int sent = m_bestConnection->send(data, len);
    if (sent <= 0) m_error.store(m_bestConnection->getError());
    return sent;
}

int p2pTransportChannel::setOption(ZODBase::socket::option opt, int value) {
    if (m_worker && !m_worker->isCurrent()) {
        bool post = false;
        {
            std::lock_guard<std::mutex> hold(m_foreignLock);
            m_foreignOptions[opt] = value;
            post = !m_foreignOptionsPosted;
            m_foreignOptionsPosted = true;
        }
        if (post) m_worker->post(this, MSG_FOREIGN_OPTION);
        return 0;
    }
    return setOptionOnWorker(opt, value);
}

int p2pTransportChannel::setOptionOnWorker(ZODBase::socket::option opt, int value) {
    auto it = m_options.find(opt);
    if (it != m_options.end() && it->second == value) return 0;
    m_options[opt] = value;
    for (port* p : m_ports) {
        if (p->setOption(opt, value) < 0) {
            P2P_LOG(kP2PLogWarn, "setOption(%d,%d) failed: %d", static_cast<int>(opt), value,
                    p->getError());
        }
    }
    return 0;
}

void p2pTransportChannel::connect() {
    allocate();
    m_worker->post(this, MSG_PING);
    m_worker->post(this, MSG_RTT_REPORT);
}

void p2pTransportChannel::onCandidate(const Internal::Json::Value& json) {
    candidate remote;
    if (!m_transport || !m_transport->translateCandidate(json, remote)) return;
    addRemoteCandidate(remote);
}

void p2pTransportChannel::addRemoteCandidate(const candidate& remote) {
    createConnections(remote, nullptr, false);
    sortConnections();
}

void p2pTransportChannel::onMessage(ZODBase::message* msg) {
    switch (msg->messageId) {
        case MSG_SORT:
            sortConnections();
            break;
        case MSG_PING:
            onPing();
            break;
        case MSG_ALLOCATE:
            allocate();
            break;
        case MSG_SIGNALING_READY:
            onSignalingReady();
            break;
        case MSG_RTT_REPORT:
            reportRtt();
            break;
        case MSG_FOREIGN_SEND: {
            std::unique_ptr<ChannelForeignPacket> packet(static_cast<ChannelForeignPacket*>(msg->data));
            msg->data = nullptr;
            sendOnWorker(packet->data().data(), packet->data().size());
            m_foreignSends.fetch_sub(1);
            break;
        }
        case MSG_FOREIGN_OPTION: {
            std::map<ZODBase::socket::option, int> options;
            {
                std::lock_guard<std::mutex> hold(m_foreignLock);
                options.swap(m_foreignOptions);
                m_foreignOptionsPosted = false;
            }
            for (const auto& option : options) setOptionOnWorker(option.first, option.second);
            break;
        }
        default:
            break;
    }
}

void p2pTransportChannel::updateConnectionStates() {
    const uint64_t now = P2PMonotonicMs();
    // A refresh may announce a state change; the list itself stays put.
    const std::vector<connection*> held = m_connections;
    for (connection* c : held) c->refreshStates(now);
}

void p2pTransportChannel::sortConnections() {
    updateConnectionStates();
    m_sortDirty = false;

    std::set<ZODBase::network*> networks;
    for (connection* c : m_connections) networks.insert(c->getPort()->network());

    std::stable_sort(m_connections.begin(), m_connections.end(),
                     [](const connection* a, const connection* b) {
                         return rankLess(rankOf(a), rankOf(b));
                     });

    connection* top = m_connections.empty() ? nullptr : m_connections.front();
    bool switchTo = false;
    if (top != m_bestConnection) {
        switchTo = m_bestConnection == nullptr || top == nullptr ||
                   rankShouldSwitch(rankOf(m_bestConnection), rankOf(top));
    }
    if (switchTo) switchBestConnectionTo(top);

    for (ZODBase::network* net : networks) {
        connection* premier = nullptr;
        if (m_bestConnection && m_bestConnection->getPort()->network() == net) {
            premier = m_bestConnection;
        } else {
            for (connection* c : m_connections) {
                if (c->getPort()->network() == net) {
                    premier = c;
                    break;
                }
            }
        }
        if (!premier || !premier->writable()) continue;
        const connectionRank premierRank = rankOf(premier);
        const std::vector<connection*> held = m_connections;
        for (connection* c : held) {
            if (c == premier || c->getPort()->network() != net) continue;
            if (comparePreferences(premierRank, rankOf(c)) >= 0) c->prune();
        }
    }

    bool anyWritable = false;
    bool anyConnecting = false;
    for (connection* c : m_connections) {
        if (c->writeState() == connection::WRITABLE) anyWritable = true;
        else if (c->writeState() == connection::WRITE_CONNECTING) anyConnecting = true;
    }
    if (anyWritable) handleWritable();
    else if (anyConnecting) handleNotWritable();
    else handleAllTimedOut();

    updateChannelState();
    signalSorted(this);
}

void p2pTransportChannel::switchBestConnectionTo(connection* conn) {
    m_bestConnection = conn;
    if (!conn) return;
    P2P_LOG(kP2PLogInfo, "%s new best connection:%s", toString().c_str(), conn->toString().c_str());
    signalRouteChange(this, conn->remoteCandidate().address);
    if (!conn->getPort()) return;
    signalDirectPath(conn->remoteCandidate().type != "relay" && conn->getPort()->type() != "relay");
}

void p2pTransportChannel::handleWritable() {
    if (!writable()) {
        for (portAllocatorSession* s : m_allocatorSessions) {
            if (s->isGettingPorts()) s->stopGettingPorts();
        }
        m_worker->clear(this, MSG_ALLOCATE);
    }
    if (!m_connectedReported) {
        signalChannelState(1);
        m_connectedReported = true;
        if (m_bestConnection) {
            const int rtt = static_cast<int>(m_bestConnection->rtt());
            const std::string text = m_bestConnection->toString();
            P2P_LOG(kP2PLogWarn, "handleWritable::Conn[%s] rtt is [%d]", text.c_str(), rtt);
            signalRttReport(rtt, text);
        }
    }
    m_wasWritable = true;
    m_wasTimedOut = false;
    setWritable(true);
}

void p2pTransportChannel::handleNotWritable() {
    if (m_wasWritable) {
        m_wasWritable = false;
        P2P_LOG(kP2PLogInfo, "handle not writeable,allocate new port!!");
    }
    m_wasTimedOut = false;
    setWritable(false);
}

void p2pTransportChannel::handleAllTimedOut() {
    if (!m_wasTimedOut) {
        m_connectedReported = false;
        signalChannelState(3);
    }
    m_wasTimedOut = true;
    m_wasWritable = false;
    setWritable(false);
}

void p2pTransportChannel::updateChannelState() {
    bool anyReadable = false;
    for (connection* c : m_connections) anyReadable = anyReadable || c->readable();
    setReadable(anyReadable);
}

void p2pTransportChannel::allocate() {
    m_waitingForSignaling = true;
    m_worker->post(this, MSG_SIGNALING_READY);
}

void p2pTransportChannel::onSignalingReady() {
    if (!m_waitingForSignaling) return;
    m_waitingForSignaling = false;
    if (m_allocator) addAllocatorSession(m_allocator->createSession());
}

void p2pTransportChannel::addAllocatorSession(portAllocatorSession* session) {
    if (!session) return;
    session->setGeneration(static_cast<uint32_t>(m_allocatorSessions.size()));
    m_allocatorSessions.push_back(session);
    // New remote candidates go only to the newest session's ports.
    m_ports.clear();
    session->signalPortReady.connect(this, &p2pTransportChannel::onPortReady);
    session->signalCandidatesReady.connect(this, &p2pTransportChannel::onCandidatesReady);
    session->gatherInitialPorts();
    if (m_pingingStarted) session->startGettingPorts();
}

void p2pTransportChannel::onPortReady(portAllocatorSession* /*session*/, port* p) {
    for (const auto& option : m_options) {
        if (p->setOption(option.first, option.second) < 0) {
            P2P_LOG(kP2PLogWarn, "%s setOption(%d,%d) failed: %d", p->toString().c_str(),
                    static_cast<int>(option.first), option.second, p->getError());
        }
    }
    m_ports.push_back(p);
    p->signalUnknownAddress.connect(this, &p2pTransportChannel::onUnknownAddress);
    p->signalDestroyed.connect(this, &p2pTransportChannel::onPortDestroyed);
    bool last = false;
    const std::vector<remoteCandidate> remembered = m_remoteCandidates;
    for (const remoteCandidate& r : remembered) last = createConnection(p, r.value, r.originPort, false);
    if (last) sortConnections();
}

void p2pTransportChannel::onCandidatesReady(portAllocatorSession* /*session*/,
                                            const std::vector<candidate>& candidates) {
    if (!m_transport) return;
    Internal::Json::Value array;
    if (!m_transport->translateCandidates(candidates, array) || array.isNull()) return;
    signalCandidateReady(this, array);
}

bool p2pTransportChannel::createConnections(const candidate& remote, port* originPort, bool readable) {
    if (!originPort) {
        for (const remoteCandidate& r : m_remoteCandidates) {
            if (candidatesEquivalent(r.value, remote)) return true;
        }
    }
    bool created = false;
    const std::vector<port*> held = m_ports;
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        if (createConnection(*it, remote, originPort, readable) && *it == originPort) created = true;
    }
    if (originPort && std::find(held.begin(), held.end(), originPort) == held.end()) {
        if (createConnection(originPort, remote, originPort, readable)) created = true;
    }
    rememberRemoteCandidate(remote, originPort);
    return created;
}

bool p2pTransportChannel::createConnection(port* p, const candidate& remote, port* originPort,
                                           bool readable) {
    connection* conn = p->getConnection(remote.address);
    if (conn) {
        if (!candidatesEquivalent(remote, conn->remoteCandidate())) {
            P2P_LOG(kP2PLogInfo, "attempt to change a remote candidate");
            return false;
        }
    } else {
        if (!typesCompatible(p->type(), remote.type)) return false;
        const int origin = originPort == nullptr ? 2 : (originPort == p ? 0 : 1);
        conn = p->createConnection(remote, origin);
        if (!conn) return false;
        m_connections.push_back(conn);
        conn->signalReadPacket.connect(this, &p2pTransportChannel::onReadPacket);
        conn->signalStateChange.connect(this, &p2pTransportChannel::onConnectionStateChange);
        conn->signalDestroyed.connect(this, &p2pTransportChannel::onConnectionDestroyed);
        conn->setWrap(m_stunConfusion);
    }
    if (readable) conn->notePingReceived();
    return true;
}

void p2pTransportChannel::rememberRemoteCandidate(const candidate& remote, port* originPort) {
    const uint32_t generation = static_cast<uint32_t>(remote.generation);
    for (auto it = m_remoteCandidates.begin(); it != m_remoteCandidates.end();) {
        if (static_cast<uint32_t>(it->value.generation) < generation) {
            P2P_LOG(kP2PLogInfo, "pruning candidate from old generation: %s",
                    it->value.address.toString().c_str());
            it = m_remoteCandidates.erase(it);
        } else {
            ++it;
        }
    }
    for (const remoteCandidate& r : m_remoteCandidates) {
        if (candidatesEquivalent(r.value, remote)) {
            P2P_LOG(kP2PLogInfo, "duplicate candidate: %s", remote.address.toString().c_str());
            return;
        }
    }
    m_remoteCandidates.push_back(remoteCandidate{remote, originPort});
    if (!m_pingingStarted) {
        m_pingingStarted = true;
        for (portAllocatorSession* s : m_allocatorSessions) {
            if (!s->isGettingPorts()) s->startGettingPorts();
        }
    }
}

void p2pTransportChannel::onUnknownAddress(port* p, const ZODBase::socketAddress& address,
                                           stunMessage* request, const std::string& remoteUsername) {
    std::unique_ptr<stunMessage> owned(request);
    const remoteCandidate* known = nullptr;
    for (const remoteCandidate& r : m_remoteCandidates) {
        if (r.value.username == remoteUsername) {
            known = &r;
            break;
        }
    }
    if (!known) {
        p->sendBindingErrorResponse(request, address, 430, "STALE CREDENTIALS", m_stunConfusion);
        return;
    }
    candidate learnt = known->value;
    learnt.address = address;
    if (createConnections(learnt, p, true)) {
        p->sendBindingResponse(request, address, m_stunConfusion);
        sortConnections();
    } else {
        p->sendBindingErrorResponse(request, address, 500, "SERVER ERROR", m_stunConfusion);
    }
}

void p2pTransportChannel::onPortDestroyed(port* p) {
    auto it = std::find(m_ports.begin(), m_ports.end(), p);
    if (it != m_ports.end()) m_ports.erase(it);
    P2P_LOG(kP2PLogInfo, "removed port from p2p socket: %d remaining", static_cast<int>(m_ports.size()));
}

void p2pTransportChannel::onReadPacket(connection* conn, const char* data, size_t len) {
    signalReadPacket(this, conn, data, static_cast<unsigned int>(len));
}

void p2pTransportChannel::onConnectionStateChange(connection* /*conn*/) {
    requestSort();
}

void p2pTransportChannel::requestSort() {
    if (m_sortDirty) return;
    m_worker->post(this, MSG_SORT);
    m_sortDirty = true;
}

void p2pTransportChannel::onConnectionDestroyed(connection* conn) {
    auto it = std::find(m_connections.begin(), m_connections.end(), conn);
    if (it != m_connections.end()) m_connections.erase(it);
    if (conn == m_bestConnection) {
        m_bestConnection = nullptr;
        requestSort();
    }
}

bool p2pTransportChannel::isPingable(const connection* c) const {
    if (!c->connected()) return false;
    if (writable()) return c->writeState() != connection::WRITE_TIMED_OUT;
    return !(c->writeState() == connection::WRITE_TIMED_OUT &&
             c->readState() == connection::READ_TIMED_OUT);
}

connection* p2pTransportChannel::findNextPingableConnection(uint64_t now) {
    if (m_bestConnection && m_bestConnection->connected() && m_bestConnection->writable() &&
        m_bestConnection->lastPingSent() + kBestPingMs <= now) {
        return m_bestConnection;
    }
    connection* oldest = nullptr;
    for (connection* c : m_connections) {
        if (!isPingable(c)) continue;
        if (!oldest || c->lastPingSent() < oldest->lastPingSent()) oldest = c;
    }
    return oldest;
}

void p2pTransportChannel::onPing() {
    updateConnectionStates();
    const uint64_t now = P2PMonotonicMs();
    if (connection* c = findNextPingableConnection(now)) c->ping(now);
    m_worker->postDelayed(writable() ? kPingWritableMs : kPingNotWritableMs, this, MSG_PING);
}

void p2pTransportChannel::reportRtt() {
    if (m_bestConnection) {
        const int rtt = static_cast<int>(m_bestConnection->rtt());
        const std::string text = m_bestConnection->toString();
        signalRttReport(rtt, text);
        const int level = (rtt <= 200 || rtt >= 3000) ? kP2PLogDebug : kP2PLogWarn;
        P2P_LOG(level, "Conn[%s] rtt is [%d]", text.c_str(), rtt);
    }
    m_worker->postDelayed(kRttReportMs, this, MSG_RTT_REPORT);
}

}  // namespace RIVU2D
