// The TCP variant of a local port: it listens, announces its address as a
// "tcp" candidate, keeps accepted sockets until a remote candidate claims
// them, and makes outgoing connections over the 2-byte-framed TCP packet
// socket. The product's allocator makes none (its TCP-off flag); tests do.
#pragma once

#include <list>
#include <memory>
#include <utility>

#include "libjingle/ice/port/port.h"

namespace RIVU2D {

class tcpPort : public port {
public:
    // At most this many accepted sockets wait unclaimed; the oldest goes.
    static constexpr size_t kMaxIncoming = 16;

    tcpPort(ZODBase::thread* thread, ZODBase::socketFactory* factory, ZODBase::network* network,
            const ZODBase::socketAddress& local);
    ~tcpPort() override;

    void prepareAddress() override;
    connection* createConnection(const candidate& remote, int origin) override;
    int sendTo(const void* data, size_t size, const ZODBase::socketAddress& address,
               bool payload) override;
    int setOption(ZODBase::socket::option opt, int value) override;
    int getError() override { return m_error; }
    size_t incomingCount() const { return m_incoming.size(); }
    bool incomingOnly() const { return m_incomingOnly; }
    ZODBase::socketAddress listenAddress() const;

private:
    struct incomingEntry {
        ZODBase::socketAddress address;
        std::unique_ptr<ZODBase::asyncTCPSocket> socket;
    };
    void onAcceptEvent(ZODBase::asyncSocket* socket);
    void onIncomingPacket(const char* data, unsigned int size, const ZODBase::socketAddress& remote,
                          ZODBase::asyncPacketSocket* socket);
    void onIncomingClose(ZODBase::asyncTCPSocket* socket, int error);

    bool m_incomingOnly;
    std::unique_ptr<ZODBase::asyncSocket> m_listener;
    ZODBase::socketAddress m_localAddress;
    std::list<incomingEntry> m_incoming;
};

class tcpConnection : public connection {
public:
    // Null socket: an outgoing connection of its own to the candidate.
    tcpConnection(tcpPort* owner, const candidate& remote, ZODBase::asyncTCPSocket* socket);
    ~tcpConnection() override;
    int send(const void* data, size_t size) override;
    int getError() override { return m_error; }
    ZODBase::asyncTCPSocket* socket() const { return m_socket.get(); }
    uint64_t sentBytes() const { return m_sent; }

private:
    void onReadPacket(const char* data, unsigned int size, const ZODBase::socketAddress& remote,
                      ZODBase::asyncPacketSocket* socket);
    void onConnect(ZODBase::asyncTCPSocket* socket);
    void onClose(ZODBase::asyncTCPSocket* socket, int error);

    std::unique_ptr<ZODBase::asyncTCPSocket> m_socket;
    int m_error;
    uint64_t m_sent;
};

}  // namespace RIVU2D
