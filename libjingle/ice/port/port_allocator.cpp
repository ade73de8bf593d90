#include "libjingle/ice/port/port_allocator.h"

#include <sys/socket.h>

#include <algorithm>

#include "libjingle/ice/port/udp_port.h"
#include "libjingle/log/p2p_log.h"
#include "libjingle/log/p2p_random.h"
#include "src/cg/board/product_settings.h"
#include "src/common/src/secure_zero.h"

namespace RIVU2D {

using ZODBase::kP2PLogError;
using ZODBase::kP2PLogInfo;
using ZODBase::socketAddress;

namespace {

const char* const kAllocPhaseNames[] = {"Udp", "Relay"};
constexpr int kAllocStepDelayMs = 10;

}  // namespace

int localCandidateToPhase(const candidate& c) {
    if (c.type == "relay") return PHASE_RELAY;
    return PHASE_UDP;
}

// --- configuration ---------------------------------------------------------------------

portConfiguration::portConfiguration(const std::vector<socketAddress>& stun,
                                     const std::string& user, const std::string& pass,
                                     const std::string& e1, const std::string& e2,
                                     const std::string& e3, int protocol)
    : username(user), password(pass), extra1(e1), extra2(e2), extra3(e3),
      relayProtocol(protocol), stunServers(stun) {}

portConfiguration::~portConfiguration() {
    Crypto::Core::SecureZero(&password[0], password.size());
}

void portConfiguration::addRelay(const std::vector<protocolAddress>& addresses, float modifier) {
    relayServer r;
    r.addresses = addresses;
    r.preferenceModifier = modifier;
    relays.push_back(r);
}

// --- allocator ---------------------------------------------------------------------------

basicPortAllocator::basicPortAllocator(ZODBase::networkManager* networks,
                                       const socketAddress& stunServer,
                                       const std::vector<socketAddress>& relayServers,
                                       bool relayFirst, int localUdpPort)
    : m_networks(networks), m_stunServer(stunServer), m_relayServers(relayServers),
      m_relayFirst(relayFirst), m_localUdpPort(localUdpPort) {}

basicPortAllocatorSession* basicPortAllocator::createSession() {
    auto* session = new basicPortAllocatorSession(this, m_flags);
    std::lock_guard<std::mutex> hold(m_iceLock);
    session->setIceServers(m_iceServers);
    return session;
}

void basicPortAllocator::setIceServers(const std::vector<IceServerEntry>& list) {
    std::lock_guard<std::mutex> hold(m_iceLock);
    m_iceServers = list;
}

void basicPortAllocator::addWritablePhase(int phase) {
    if (m_bestWritablePhase == -1 || phase < m_bestWritablePhase) m_bestWritablePhase = phase;
}

// --- session -------------------------------------------------------------------------------

basicPortAllocatorSession::basicPortAllocatorSession(basicPortAllocator* allocator, uint32_t flags)
    : portAllocatorSession(flags), m_allocator(allocator) {}

basicPortAllocatorSession::~basicPortAllocatorSession() {
    if (m_thread) m_thread->clear(this);
    m_sequences.clear();
    std::vector<portEntry> held;
    held.swap(m_ports);
    for (auto& e : held) {
        e.p->disconnectAll();
        delete e.p;
    }
    m_configs.clear();
}

std::vector<port*> basicPortAllocatorSession::ports() const {
    std::vector<port*> out;
    for (const auto& e : m_ports) out.push_back(e.p);
    return out;
}

int basicPortAllocatorSession::shakeDelay() {
    return 45000 + static_cast<int>(ZODBase::randomUInt32() % 45001);
}

void basicPortAllocatorSession::gatherInitialPorts() {
    m_thread = ZODBase::thread::current();
    m_thread->post(this, MSG_CONFIGURE);
    if (flags() & PORTALLOCATOR_ENABLE_SHAKER) m_thread->postDelayed(shakeDelay(), this, MSG_SHAKE);
}

void basicPortAllocatorSession::startGettingPorts() {
    m_running = true;
    for (auto& s : m_sequences) s->start();
    for (auto& e : m_ports) e.p->start();
}

void basicPortAllocatorSession::stopGettingPorts() {
    m_running = false;
    if (m_thread) m_thread->clear(this, MSG_ALLOCATE_PORTS);
    for (auto& s : m_sequences) s->stop();
}

void basicPortAllocatorSession::setIceServers(const std::vector<IceServerEntry>& list) {
    std::lock_guard<std::mutex> hold(m_iceLock);
    m_iceServers = list;
}

void basicPortAllocatorSession::configureDefault() {
    std::vector<socketAddress> stun{m_allocator->stunServer()};
    // The built-in relay account is a product setting, never a literal here.
    auto* config = new portConfiguration(stun, Board::ProductSetting("turn_username"),
                                         Board::ProductSetting("turn_password"));
    for (const socketAddress& relay : m_allocator->relayServers()) {
        protocolAddress a;
        a.address = relay;
        config->addRelay({a}, 0.0f);
    }
    m_thread->post(this, MSG_CONFIGURED, new ZODBase::typedMessageData<portConfiguration*>(config));
}

void basicPortAllocatorSession::configureFromIceServers() {
    std::vector<IceServerEntry> list;
    {
        std::lock_guard<std::mutex> hold(m_iceLock);
        list = m_iceServers;
    }
    std::vector<socketAddress> stun;
    for (const auto& e : list) {
        if (e.type != 1) continue;
        socketAddress a(e.address, e.port);
        if (!a.isAnyIP()) stun.push_back(a);
    }
    if (stun.empty()) {
        socketAddress fallback = m_allocator->stunServer();
        if (fallback.isAnyIP()) fallback.resolveNumeric(false);
        stun.push_back(fallback);
    }
    portConfiguration* config = nullptr;
    for (const auto& e : list) {
        if (e.type != 2) continue;
        if (!config) config = new portConfiguration(stun, e.username, e.password);
        protocolAddress a;
        a.address = socketAddress(e.address, e.port);
        config->addRelay({a}, 0.0f);
    }
    if (!config) {
        configureDefault();
        return;
    }
    m_thread->post(this, MSG_CONFIGURED, new ZODBase::typedMessageData<portConfiguration*>(config));
}

void basicPortAllocatorSession::onMessage(ZODBase::message* msg) {
    switch (msg->messageId) {
    case MSG_CONFIGURE:
        configureFromIceServers();
        break;
    case MSG_CONFIGURED: {
        auto* data = static_cast<ZODBase::typedMessageData<portConfiguration*>*>(msg->data);
        if (data && data->data()) m_configs.emplace_back(data->data());
        delete data;
        msg->data = nullptr;
        m_thread->post(this, MSG_ALLOCATE_PORTS);
        break;
    }
    case MSG_ALLOCATE_PORTS:
        allocatePorts();
        break;
    case MSG_SHAKE:
        shake();
        break;
    default:
        break;
    }
}

void basicPortAllocatorSession::allocatePorts() {
    std::vector<ZODBase::network*> networks;
    if (m_allocator->networkManager()) m_allocator->networkManager()->getNetworks(&networks);
    for (ZODBase::network* net : networks) {
        const bool known = std::any_of(m_sequences.begin(), m_sequences.end(), [net](const auto& s) {
            return s->network() == net && s->ip() == net->ip();
        });
        if (known) continue;
        portConfiguration* config = m_configs.empty() ? nullptr : m_configs.back().get();
        // Appended before its first step runs: that step adds ports to it.
        m_sequences.emplace_back(nullptr);
        m_sequences.back().reset(new allocationSequence(this, net, config));
        if (m_running) m_sequences.back()->start();
    }
    m_allocationStarted = true;
}

void basicPortAllocatorSession::addAllocatedPort(port* p, allocationSequence* seq, float preference,
                                                 bool prepare) {
    if (!p) return;
    p->setPreference(preference);
    p->setGeneration(static_cast<int32_t>(generation()));
    m_ports.push_back(portEntry{p, seq, false});
    p->signalAddressReady.connect(this, &basicPortAllocatorSession::onAddressReady);
    p->signalConnectionCreated.connect(this, &basicPortAllocatorSession::onConnectionCreated);
    p->signalDestroyed.connect(this, &basicPortAllocatorSession::onPortDestroyed);
    P2P_LOG(kP2PLogInfo, "%s added port to allocator", p->toString().c_str());
    if (prepare) p->prepareAddress();
    if (m_running) p->start();
}

void basicPortAllocatorSession::onAddressReady(port* p) {
    auto it = std::find_if(m_ports.begin(), m_ports.end(), [p](const portEntry& e) { return e.p == p; });
    if (it == m_ports.end() || it->ready) return;
    it->ready = true;
    signalPortReady(this, p);
    std::vector<candidate> ready;
    int index = 0;
    for (const candidate& c : p->candidates()) {
        if (protocolIndex(c.protocol, &index) && it->sequence->protocolEnabled(index)) ready.push_back(c);
    }
    if (!ready.empty()) signalCandidatesReady(this, ready);
}

void basicPortAllocatorSession::onProtocolEnabled(allocationSequence* seq, int protocol) {
    std::vector<candidate> ready;
    for (const auto& e : m_ports) {
        if (e.sequence != seq || !e.ready) continue;
        for (const candidate& c : e.p->candidates()) {
            int index = 0;
            if (protocolIndex(c.protocol, &index) && index == protocol) ready.push_back(c);
        }
    }
    if (!ready.empty()) signalCandidatesReady(this, ready);
}

void basicPortAllocatorSession::onPortDestroyed(port* p) {
    auto it = std::find_if(m_ports.begin(), m_ports.end(), [p](const portEntry& e) { return e.p == p; });
    if (it == m_ports.end()) return;
    m_ports.erase(it);
    P2P_LOG(kP2PLogInfo, "%s removed port from allocator %d remaining", p->toString().c_str(),
            static_cast<int>(m_ports.size()));
}

void basicPortAllocatorSession::onConnectionCreated(port*, connection* c) {
    c->signalStateChange.connect(this, &basicPortAllocatorSession::onConnectionStateChange);
}

void basicPortAllocatorSession::onConnectionStateChange(connection* c) {
    if (c->writeState() == connection::WRITABLE) {
        m_allocator->addWritablePhase(localCandidateToPhase(c->localCandidate()));
    }
}

void basicPortAllocatorSession::shake() {
    P2P_LOG(kP2PLogInfo, ">>>>> SHAKE <<<<< >>>>> SHAKE <<<<< >>>>> SHAKE <<<<<");
    std::vector<port*> ports;
    std::vector<connection*> connections;
    for (const auto& e : m_ports) {
        if (!e.ready) continue;
        ports.push_back(e.p);
        for (const auto& c : e.p->connections()) connections.push_back(c.second);
    }
    P2P_LOG(kP2PLogInfo, ">>>>> destroying %d  ports and %d connections", static_cast<int>(ports.size()),
            static_cast<int>(connections.size()));
    for (connection* c : connections) c->destroy();
    if (m_running || !ports.empty() || !connections.empty()) {
        m_thread->postDelayed(shakeDelay(), this, MSG_SHAKE);
    }
}

// --- sequence ------------------------------------------------------------------------------

allocationSequence::allocationSequence(basicPortAllocatorSession* session, ZODBase::network* network,
                                       portConfiguration* config)
    : m_relayFirst(session->allocator()->relayFirst()), m_ip(network->ip()), m_session(session),
      m_network(network), m_config(config), m_localUdpPort(session->allocator()->localUdpPort()) {
    m_phaseStep[PHASE_UDP] = 0;
    m_phaseStep[PHASE_RELAY] = session->allocator()->bestWritablePhase() == PHASE_RELAY ? 0 : 1;
    step();
}

allocationSequence::~allocationSequence() {
    if (m_session->networkThread()) m_session->networkThread()->clear(this);
}

void allocationSequence::start() {
    m_running = true;
    m_session->networkThread()->postDelayed(kAllocStepDelayMs, this, MSG_ALLOCATION_PHASE);
}

void allocationSequence::stop() {
    m_running = false;
    m_session->networkThread()->clear(this, MSG_ALLOCATION_PHASE);
}

void allocationSequence::enableProtocol(int protocol) {
    if (protocolEnabled(protocol)) return;
    m_protocols.push_back(protocol);
    m_session->onProtocolEnabled(this, protocol);
}

bool allocationSequence::protocolEnabled(int protocol) const {
    return std::find(m_protocols.begin(), m_protocols.end(), protocol) != m_protocols.end();
}

void allocationSequence::onMessage(ZODBase::message* msg) {
    if (msg->messageId == MSG_ALLOCATION_PHASE) step();
}

void allocationSequence::step() {
    for (int phase : {PHASE_UDP, PHASE_RELAY}) {
        if (m_phaseStep[phase] != m_step) continue;
        if (phase == PHASE_UDP && m_relayFirst) continue;
        P2P_LOG(kP2PLogInfo, "%s allocation Phase=%s,Step= %d",
                ZODBase::networkToString(*m_network).c_str(), kAllocPhaseNames[phase], m_step);
        if (phase == PHASE_UDP) {
            createUDPPorts();
            createStunPorts();
            enableProtocol(PROTO_UDP);
        } else {
            createRelayPorts();
            if (m_relayFirst) enableProtocol(PROTO_UDP);
        }
    }
    ++m_step;
    if (m_running) m_session->networkThread()->postDelayed(kAllocStepDelayMs, this, MSG_ALLOCATION_PHASE);
}

void allocationSequence::createUDPPorts() {
    if (m_session->flags() & PORTALLOCATOR_DISABLE_UDP) return;
    m_session->addAllocatedPort(new udpPort(m_session->networkThread(), nullptr, m_network, m_ip), this,
                                1.0f, true);
}

void allocationSequence::createStunPorts() {
    if (m_session->flags() & PORTALLOCATOR_DISABLE_STUN) return;
    if (!m_config || m_config->stunServers.empty()) return;
    const socketAddress* server = nullptr;
    for (const socketAddress& s : m_config->stunServers) {
        if (s.ip().family() == m_ip.family()) {
            server = &s;
            break;
        }
    }
    if (!server || server->isAnyIP()) {
        P2P_LOG(kP2PLogError, "%s has no compatible stunserver found!", m_ip.toString().c_str());
        return;
    }
    m_session->addAllocatedPort(
        new stunPort(m_session->networkThread(), nullptr, m_network, m_ip, *server), this, 0.9f, true);
}

void allocationSequence::createRelayPorts() {
    if (m_session->flags() & PORTALLOCATOR_DISABLE_RELAY) return;
    if (!m_config) return;
    for (const auto& relay : m_config->relays) {
        for (const protocolAddress& address : relay.addresses) {
            if (address.address.ip().family() != m_ip.family()) continue;
            auto* p = new relayPort(m_session->networkThread(), nullptr, m_network, m_ip,
                                    m_config->username, m_config->password, m_config->extra1,
                                    m_config->extra2, m_config->relayProtocol, 900);
            m_session->addAllocatedPort(p, this, 0.5f + relay.preferenceModifier, false);
            p->addServerAddress(address);
            p->prepareAddress();
        }
    }
}

}  // namespace RIVU2D
