// Ports and connections: a port is one local endpoint on one network that
// gathers candidates, answers checks from addresses it does not know yet and
// holds the connections from its candidates to remote ones; a connection runs
// the connectivity checks (binding requests whose USERNAME joins two username
// fragments) that make it readable and writable. Everything runs on the
// port's thread; deletion is deferred through that thread's queue.
//
// Checks carry no MESSAGE-INTEGRITY and passwords are published but never
// verified: peers of this protocol rely on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "libjingle/base/async_packet_socket.h"
#include "libjingle/base/message_queue.h"
#include "libjingle/base/network.h"
#include "libjingle/base/sigslot.h"
#include "libjingle/base/socket_address.h"
#include "libjingle/base/thread.h"
#include "libjingle/stunmsg/stun_message.h"
#include "libjingle/stunmsg/stun_request.h"

namespace RIVU2D {

struct candidate {
    double preference = 0.0;
    int32_t generation = 0;
    std::string protocol;
    std::string username;
    std::string password;
    std::string type;
    std::string networkName;
    ZODBase::socketAddress address;
};

enum protocolType { PROTO_UDP = 0, PROTO_TCP = 1, PROTO_SSLTCP = 2 };
const char* protocolName(int index);
bool protocolIndex(const std::string& name, int* index);

class connection;

class port : public ZODBase::messageHandler,
             public ZODBase::sigslot::hasSlots<ZODBase::sigslot::multiThreadedLocal> {
public:
    enum lifetime { LT_NOT_STARTED = 0, LT_PRETIMEOUT = 1, LT_TIMED_OUT = 2 };
    enum messageId : uint32_t { MSG_PORT_TIMEOUT = 1, MSG_PORT_DELETE = 2 };
    static constexpr int kPortTimeoutMs = 10000;

    // A null factory: the thread's socket server makes the sockets.
    port(ZODBase::thread* thread, const std::string& type, ZODBase::socketFactory* factory,
         ZODBase::network* network, const ZODBase::IPAddress& ip);
    // Deletes every connection still held.
    ~port() override;

    void onMessage(ZODBase::message* msg) override;
    virtual void prepareAddress() = 0;
    virtual connection* createConnection(const candidate& remote, int origin) = 0;
    virtual int sendTo(const void* data, size_t size, const ZODBase::socketAddress& address,
                       bool payload) = 0;
    virtual int setOption(ZODBase::socket::option opt, int value) = 0;
    virtual int getError() = 0;

    void start();
    void destroy();

    ZODBase::thread* thread() const { return m_thread; }
    ZODBase::socketFactory* socketFactory() const { return m_factory; }
    const std::string& type() const { return m_type; }
    ZODBase::network* network() const { return m_network; }
    const ZODBase::IPAddress& ip() const { return m_ip; }
    int lifetimeState() const { return m_lifetime; }
    int32_t generation() const { return m_generation; }
    void setGeneration(int32_t generation) { m_generation = generation; }
    float preference() const { return m_preference; }
    void setPreference(float preference) { m_preference = preference; }
    const std::string& usernameFragment() const { return m_usernameFragment; }
    const std::string& password() const { return m_password; }
    const std::vector<candidate>& candidates() const { return m_candidates; }
    const std::map<ZODBase::socketAddress, connection*>& connections() const {
        return m_connections;
    }
    std::string toString() const;

    void addAddress(const ZODBase::socketAddress& address, const std::string& protocol,
                    bool final);
    void addConnection(connection* conn);
    connection* getConnection(const ZODBase::socketAddress& remote) const;
    bool isCompatibleAddress(const ZODBase::socketAddress& remote) const;
    ZODBase::asyncPacketSocket* createPacketSocket(int protocol, int family);

    // False: not STUN. True with *out null: already dealt with. True with a
    // message: the caller owns it, *remoteUsername the peer's fragment.
    bool getStunMessage(const char* data, size_t size, const ZODBase::socketAddress& remote,
                        stunMessage** out, std::string* remoteUsername, bool wrap);
    void onReadPacket(const char* data, size_t size, const ZODBase::socketAddress& remote,
                      bool wrap);
    void sendBindingResponse(stunMessage* request, const ZODBase::socketAddress& remote,
                             bool wrap);
    void sendBindingErrorResponse(stunMessage* request, const ZODBase::socketAddress& remote,
                                  int code, const std::string& reason, bool wrap);

    ZODBase::sigslot::signal1<port*> signalAddressReady;
    ZODBase::sigslot::signal1<port*> signalAddressError;
    ZODBase::sigslot::signal2<port*, connection*> signalConnectionCreated;
    // The receiver takes the message and frees it.
    ZODBase::sigslot::signal4<port*, const ZODBase::socketAddress&, stunMessage*,
                              const std::string&>
        signalUnknownAddress;
    ZODBase::sigslot::signal1<port*> signalDestroyed;

protected:
    // Read dispatch shared by the UDP ports: a connection for the sender
    // gets the packet, otherwise the unknown-address handling.
    void dispatchPacket(const char* data, size_t size, const ZODBase::socketAddress& remote,
                        bool wrap);
    int m_error;

private:
    void onConnectionDestroyed(connection* conn);
    void destroyIfIdle();
    void sendStun(const stunMessage& message, const ZODBase::socketAddress& remote, bool wrap);

    int m_lifetime;
    int32_t m_generation;
    float m_preference;
    ZODBase::thread* m_thread;
    ZODBase::socketFactory* m_factory;
    std::string m_type;
    ZODBase::network* m_network;
    ZODBase::IPAddress m_ip;
    std::string m_usernameFragment;
    std::string m_password;
    std::vector<candidate> m_candidates;
    std::map<ZODBase::socketAddress, connection*> m_connections;
};

class connection : public ZODBase::messageHandler,
                   public ZODBase::sigslot::hasSlots<ZODBase::sigslot::multiThreadedLocal> {
public:
    enum readState { READABLE = 0, READ_TIMED_OUT = 1 };
    enum writeState { WRITABLE = 0, WRITE_CONNECTING = 1, WRITE_TIMED_OUT = 2 };
    enum messageId : uint32_t { MSG_DELETE = 1 };
    static constexpr uint64_t kReadTimeoutMs = 30000;
    static constexpr uint64_t kWriteConnectingMs = 5000;
    static constexpr uint64_t kWriteTimeoutMs = 8000;

    connection(port* owner, size_t localCandidateIndex, const candidate& remote);
    ~connection() override;

    void onMessage(ZODBase::message* msg) override;
    virtual const candidate& localCandidate() const;
    virtual int send(const void* data, size_t size) = 0;
    virtual int getError() = 0;

    port* getPort() const { return m_port; }
    const candidate& remoteCandidate() const { return m_remote; }
    bool connected() const { return m_connected; }
    bool pruned() const { return m_pruned; }
    int readState() const { return m_readState; }
    int writeState() const { return m_writeState; }
    bool writable() const { return m_writeState == WRITABLE; }
    bool readable() const { return m_readState == READABLE; }
    bool wrap() const { return m_wrap; }
    void setWrap(bool wrap) { m_wrap = wrap; }
    uint32_t rtt() const { return m_rtt; }
    uint32_t rttSamples() const { return m_rttSamples; }
    uint64_t lastPingSent() const { return m_lastPingSent; }
    uint64_t lastPingReceived() const { return m_lastPingReceived; }
    const std::vector<uint64_t>& pingsSinceLastResponse() const { return m_pings; }
    stunRequestManager& requests() { return m_requests; }
    std::string toString() const;

    void setConnected(bool value);
    void setReadState(int state);
    void setWriteState(int state);
    void notePingReceived();
    void ping(uint64_t now);
    void refreshStates(uint64_t now);
    void prune();
    void destroy();
    void onReadPacket(const char* data, size_t size, bool wrap);
    void onConnectionRequestResponse(stunMessage* response, uint64_t elapsed);
    void onConnectionRequestErrorResponse(stunMessage* response, uint64_t elapsed);

    ZODBase::sigslot::signal1<connection*> signalStateChange;
    ZODBase::sigslot::signal1<connection*> signalDestroyed;
    ZODBase::sigslot::signal3<connection*, const char*, size_t> signalReadPacket;

protected:
    port* m_port;

private:
    void onSendStunPacket(const void* data, size_t size, stunRequest* request);
    void deleteIfDead();

    bool m_wrap;
    bool m_connected;
    bool m_pruned;
    int m_readState;
    int m_writeState;
    size_t m_localCandidateIndex;
    uint32_t m_rtt;
    uint32_t m_rttSamples;
    uint64_t m_lastPingSent;
    uint64_t m_lastPingReceived;
    candidate m_remote;
    stunRequestManager m_requests;
    std::vector<uint64_t> m_pings;
};

// The connection of the UDP, STUN and relay ports: sends through the port.
class proxyConnection : public connection {
public:
    proxyConnection(port* owner, size_t localCandidateIndex, const candidate& remote);
    // 11 (would block) until writable.
    int send(const void* data, size_t size) override;
    int getError() override { return m_error; }

private:
    int m_error;
};

// One connectivity check: sent once, over 5000 ms later.
class connectionRequest : public stunRequest {
public:
    explicit connectionRequest(connection* conn);
    void prepare(stunMessage* message) override;
    void onResponse(stunMessage* response) override;
    void onErrorResponse(stunMessage* response) override;
    int getNextDelay() override;

private:
    connection* m_connection;
    std::string m_localFragment;
    std::string m_remoteUsername;
};

}  // namespace RIVU2D
