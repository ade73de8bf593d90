// The TURN relay port: an Allocate exchange with long-term credentials gives
// the relayed address (the "relay" candidate), Refresh keeps it, one
// ChannelBind per peer gives a channel, and traffic runs as ChannelData (or
// arrives as Data indications). Everything runs on the port's thread; no
// step sleeps on it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "libjingle/ice/port/port.h"
#include "libjingle/ice/port/turn_channel_manager.h"

namespace RIVU2D {

struct protocolAddress {
    ZODBase::socketAddress address;
    int proto = PROTO_UDP;
};

class relayPort;

class relayEntry : public ZODBase::sigslot::hasSlots<ZODBase::sigslot::multiThreadedLocal> {
public:
    relayEntry(relayPort* owner, const ZODBase::socketAddress& destination,
               const ZODBase::socketAddress& local);
    // Deallocates (LIFETIME 0, sent once) while it holds a socket.
    ~relayEntry() override;

    void connect();
    void onConnect(const ZODBase::socketAddress& relayed);
    int sendTo(const void* data, size_t size, const ZODBase::socketAddress& destination);
    int sendPacket(const void* data, size_t size);
    int getError();
    void bindChannel(const ZODBase::socketAddress& peerAddress);
    void sendAllocate(bool refresh, bool deallocate);

    // What the server sent on this entry's socket (marker prefix included).
    void onServerPacket(const char* data, size_t size);

    bool connected() const { return m_connected; }
    bool locked() const { return m_locked; }
    void setLocked() { m_locked = true; }
    relayPort* port() const { return m_port; }
    stunRequestManager& requests() { return m_requests; }
    ZODBase::asyncPacketSocket* socket() const { return m_socket.get(); }

private:
    void onReadPacket(const char* data, unsigned int size, const ZODBase::socketAddress& remote,
                      ZODBase::asyncPacketSocket* socket);
    void onSendPacket(const void* data, size_t size, stunRequest* request);
    void onStun(const char* data, size_t size);
    void onChannelData(const char* data, size_t size, bool wrap);

    bool m_connected;
    bool m_locked;
    relayPort* m_port;
    ZODBase::socketAddress m_destination;
    ZODBase::socketAddress m_local;
    int m_serverIndex;
    std::unique_ptr<ZODBase::asyncPacketSocket> m_socket;
    stunRequestManager m_requests;
    std::recursive_mutex m_socketLock;
};

class relayPort : public port {
public:
    static constexpr uint32_t kDefaultLifetimeS = 900;
    static constexpr uint64_t kChannelRenewS = 240;

    relayPort(ZODBase::thread* thread, ZODBase::socketFactory* factory, ZODBase::network* network,
              const ZODBase::IPAddress& ip, const std::string& username, const std::string& password,
              const std::string& extra1 = "", const std::string& extra2 = "", int relayProtocol = 1,
              uint32_t lifetime = kDefaultLifetimeS);
    ~relayPort() override;

    void addServerAddress(const protocolAddress& address) { m_servers.push_back(address); }
    const protocolAddress* serverAddress(int index) const;

    void prepareAddress() override;
    connection* createConnection(const candidate& remote, int origin) override;
    int sendTo(const void* data, size_t size, const ZODBase::socketAddress& address,
               bool payload) override;
    int setOption(ZODBase::socket::option opt, int value) override;
    int getError() override { return m_error; }

    void onEntryReadPacket(const char* data, size_t size, const ZODBase::socketAddress& remote,
                           bool wrap);
    void addExternalAddress(const protocolAddress& address);
    void setReady();

    bool ready() const { return m_ready; }
    bool allocated() const { return m_allocated; }
    void setAllocated() { m_allocated = true; }
    int relayProtocol() const { return m_relayProtocol; }
    const std::string& username() const { return m_username; }
    const std::string& realm() const { return m_realm; }
    const std::string& nonce() const { return m_nonce; }
    const std::string& key() const { return m_key; }
    void setRealmNonce(const std::string* realm, const std::string* nonce);
    // key = MD5(username ":" realm ":" password); the password stays here.
    void makeKey();
    const std::string& extra1() const { return m_extra1; }
    const std::string& extra2() const { return m_extra2; }
    const std::string& software() const { return m_software; }
    uint32_t lifetime() const { return m_lifetime; }
    void setLifetime(uint32_t s) { m_lifetime = s; }
    uint64_t refreshDeadline() const { return m_refreshDeadline; }
    void setRefreshDeadline(uint64_t s) { m_refreshDeadline = s; }
    int requestedTransport() const { return m_requestedTransport; }
    void setRequestedTransport(int t) { m_requestedTransport = t; }
    turnChannelManager& channels() { return m_channels; }
    std::map<uint16_t, uint64_t>& channelRefresh() { return m_channelRefresh; }
    const std::vector<std::pair<ZODBase::socket::option, int>>& options() const { return m_options; }
    relayEntry* firstEntry() const { return m_entries.empty() ? nullptr : m_entries[0].get(); }

private:
    ZODBase::socketAddress m_localAddress;
    std::deque<protocolAddress> m_servers;
    bool m_ready;
    bool m_allocated;
    std::vector<std::unique_ptr<relayEntry>> m_entries;
    std::vector<std::pair<ZODBase::socket::option, int>> m_options;
    std::string m_extra1;
    std::string m_extra2;
    std::string m_realm;
    std::string m_nonce;
    std::string m_key;
    std::string m_software;
    std::string m_username;
    std::string m_password;
    uint32_t m_lifetime;
    uint64_t m_refreshDeadline;
    int m_requestedTransport;
    int m_relayProtocol;
    turnChannelManager m_channels;
    std::map<uint16_t, uint64_t> m_channelRefresh;
};

// What the relay's requests share: the cookie as the first four id bytes
// (TURN) and their schedule, 0, 200, 400, 800, 1600 ms, over at 3200.
class turnRequest : public stunRequest {
public:
    explicit turnRequest(relayEntry* entry);
    int getNextDelay() override;

protected:
    relayEntry* m_entry;
};

// Allocate, Refresh (refresh flag) and the deallocating Refresh.
class allocateRequest : public turnRequest {
public:
    allocateRequest(relayEntry* entry, bool refresh, bool deallocate);
    void prepare(stunMessage* message) override;
    void onResponse(stunMessage* response) override;
    void onErrorResponse(stunMessage* response) override;
    void onTimeout() override;

private:
    bool m_refresh;
    bool m_deallocate;
};

// Holds the peer's channel number and address, not the peer: a lookup may
// drop an expired peer while the request is out.
class channelBindRequest : public turnRequest {
public:
    channelBindRequest(relayEntry* entry, const remotePeer& peer);
    void prepare(stunMessage* message) override;
    void onResponse(stunMessage* response) override;
    void onErrorResponse(stunMessage* response) override;
    void onTimeout() override;

private:
    uint16_t m_channel;
    ZODBase::socketAddress m_peerAddress;
};

// MESSAGE-INTEGRITY of a received TURN message, checked over its own bytes
// up to the attribute with the length field ending there (RFC 5389 15.4).
// True when the message carries none or it matches the key.
bool turnIntegrityMatches(const char* data, size_t size, const std::string& key);

}  // namespace RIVU2D
