// The port allocator: one session per transport channel builds a port
// configuration (STUN servers, TURN servers, relay credentials) and, per
// local network, an allocation sequence that makes in 10 ms steps the local
// UDP and STUN ports (UDP phase) and the relay ports (relay phase). The
// allocator remembers the lowest phase whose candidate became writable, so
// later sessions start the relay phase at once when that is the relay.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libjingle/base/message_queue.h"
#include "libjingle/base/network.h"
#include "libjingle/base/sigslot.h"
#include "libjingle/base/thread.h"
#include "libjingle/ice/port/relay_port.h"

namespace RIVU2D {

enum allocatorFlags : uint32_t {
    PORTALLOCATOR_DISABLE_UDP = 0x01,
    PORTALLOCATOR_DISABLE_STUN = 0x02,
    PORTALLOCATOR_DISABLE_RELAY = 0x04,
    PORTALLOCATOR_DISABLE_TCP = 0x08,
    PORTALLOCATOR_ENABLE_SHAKER = 0x10,
};

enum allocationPhase { PHASE_UDP = 0, PHASE_RELAY = 1 };

int localCandidateToPhase(const candidate& c);

class portConfiguration {
public:
    struct relayServer {
        std::vector<protocolAddress> addresses;
        float preferenceModifier = 0.0f;
    };
    portConfiguration(const std::vector<ZODBase::socketAddress>& stunServers,
                      const std::string& username, const std::string& password,
                      const std::string& extra1 = "", const std::string& extra2 = "",
                      const std::string& extra3 = "", int relayProtocol = 1);
    virtual ~portConfiguration();
    void addRelay(const std::vector<protocolAddress>& addresses, float modifier);

    std::string username;
    std::string password;
    std::string extra1, extra2, extra3;
    int relayProtocol;
    std::vector<relayServer> relays;
    std::vector<ZODBase::socketAddress> stunServers;
};

struct IceServerEntry {
    int type = 0;  // 1 STUN, 2 TURN
    int protocol = 0;
    int port = 0;
    std::string address;
    std::string username;
    std::string password;
};

class portAllocatorSession : public ZODBase::sigslot::hasSlots<> {
public:
    explicit portAllocatorSession(uint32_t flags) : m_flags(flags) {}
    virtual void gatherInitialPorts() = 0;
    virtual void startGettingPorts() = 0;
    virtual void stopGettingPorts() = 0;
    virtual bool isGettingPorts() = 0;
    uint32_t flags() const { return m_flags; }
    uint32_t generation() const { return m_generation; }
    void setGeneration(uint32_t g) { m_generation = g; }

    ZODBase::sigslot::signal2<portAllocatorSession*, port*> signalPortReady;
    ZODBase::sigslot::signal2<portAllocatorSession*, const std::vector<candidate>&>
        signalCandidatesReady;

private:
    uint32_t m_flags;
    uint32_t m_generation = 0;
};

class basicPortAllocatorSession;

class basicPortAllocator {
public:
    basicPortAllocator(ZODBase::networkManager* networks, const ZODBase::socketAddress& stunServer,
                       const std::vector<ZODBase::socketAddress>& relayServers,
                       bool relayFirst = false, int localUdpPort = 0);
    virtual ~basicPortAllocator() = default;
    // Owned by the caller.
    virtual basicPortAllocatorSession* createSession();
    virtual void setIceServers(const std::vector<IceServerEntry>& list);

    uint32_t flags() const { return m_flags; }
    void setFlags(uint32_t flags) { m_flags = flags; }
    void addWritablePhase(int phase);
    int bestWritablePhase() const { return m_bestWritablePhase; }
    ZODBase::networkManager* networkManager() const { return m_networks; }
    const ZODBase::socketAddress& stunServer() const { return m_stunServer; }
    const std::vector<ZODBase::socketAddress>& relayServers() const { return m_relayServers; }
    bool relayFirst() const { return m_relayFirst; }
    int localUdpPort() const { return m_localUdpPort; }

private:
    uint32_t m_flags = 0;
    ZODBase::networkManager* m_networks;
    ZODBase::socketAddress m_stunServer;
    std::vector<ZODBase::socketAddress> m_relayServers;
    std::vector<IceServerEntry> m_iceServers;
    std::mutex m_iceLock;
    int m_bestWritablePhase = -1;
    bool m_relayFirst;
    int m_localUdpPort;
};

class allocationSequence;

class basicPortAllocatorSession : public portAllocatorSession, public ZODBase::messageHandler {
public:
    enum messageId : uint32_t {
        MSG_CONFIGURE = 1,
        MSG_CONFIGURED = 2,
        MSG_ALLOCATE_PORTS = 3,
        MSG_SHAKE = 5,
    };
    basicPortAllocatorSession(basicPortAllocator* allocator, uint32_t flags);
    ~basicPortAllocatorSession() override;

    void gatherInitialPorts() override;
    void startGettingPorts() override;
    void stopGettingPorts() override;
    bool isGettingPorts() override { return m_running; }
    virtual void setIceServers(const std::vector<IceServerEntry>& list);
    virtual void configureDefault();
    virtual void configureFromIceServers();
    void onMessage(ZODBase::message* msg) override;

    basicPortAllocator* allocator() const { return m_allocator; }
    ZODBase::thread* networkThread() const { return m_thread; }
    const std::vector<std::unique_ptr<portConfiguration>>& configurations() const { return m_configs; }
    std::vector<port*> ports() const;
    size_t sequenceCount() const { return m_sequences.size(); }

    void addAllocatedPort(port* p, allocationSequence* seq, float preference, bool prepare);
    void onProtocolEnabled(allocationSequence* seq, int protocol);

private:
    struct portEntry {
        port* p;
        allocationSequence* sequence;
        bool ready;
    };
    void allocatePorts();
    void onAddressReady(port* p);
    void onPortDestroyed(port* p);
    void onConnectionCreated(port* p, connection* c);
    void onConnectionStateChange(connection* c);
    void shake();
    int shakeDelay();

    basicPortAllocator* m_allocator;
    ZODBase::thread* m_thread = nullptr;
    bool m_allocationStarted = false;
    bool m_running = false;
    std::vector<std::unique_ptr<portConfiguration>> m_configs;
    std::vector<std::unique_ptr<allocationSequence>> m_sequences;
    std::vector<IceServerEntry> m_iceServers;
    std::mutex m_iceLock;
    std::vector<portEntry> m_ports;
};

class allocationSequence : public ZODBase::messageHandler {
public:
    enum { MSG_ALLOCATION_PHASE = 4 };
    allocationSequence(basicPortAllocatorSession* session, ZODBase::network* network,
                       portConfiguration* config);
    ~allocationSequence() override;
    void start();
    void stop();
    void enableProtocol(int protocol);
    bool protocolEnabled(int protocol) const;
    void onMessage(ZODBase::message* msg) override;
    ZODBase::network* network() const { return m_network; }
    const ZODBase::IPAddress& ip() const { return m_ip; }

private:
    void step();
    void createUDPPorts();
    void createStunPorts();
    void createRelayPorts();

    bool m_running = false;
    bool m_relayFirst;
    ZODBase::IPAddress m_ip;
    basicPortAllocatorSession* m_session;
    ZODBase::network* m_network;
    portConfiguration* m_config;
    int m_step = 0;
    int m_phaseStep[2];
    int m_localUdpPort;
    std::vector<int> m_protocols;
};

}  // namespace RIVU2D
