// The two UDP ports of every local network: "local" announces its socket's
// own address; "stun" asks a STUN server for the socket's public address,
// announces that and keeps the NAT binding alive with a request every 10 s.
#pragma once

#include <memory>

#include "libjingle/ice/port/port.h"

namespace RIVU2D {

class udpPort : public port {
public:
    udpPort(ZODBase::thread* thread, ZODBase::socketFactory* factory, ZODBase::network* network,
            const ZODBase::IPAddress& ip);
    ~udpPort() override;

    void prepareAddress() override;
    connection* createConnection(const candidate& remote, int origin) override;
    int sendTo(const void* data, size_t size, const ZODBase::socketAddress& address,
               bool payload) override;
    int setOption(ZODBase::socket::option opt, int value) override;
    int getError() override { return m_error; }
    ZODBase::asyncPacketSocket* socket() const { return m_socket.get(); }

protected:
    // For the STUN port: its own type and read slot.
    udpPort(ZODBase::thread* thread, const std::string& type, ZODBase::socketFactory* factory,
            ZODBase::network* network, const ZODBase::IPAddress& ip, const char* logName);
    std::unique_ptr<ZODBase::asyncPacketSocket> m_socket;

private:
    void bindSocket(const char* logName);
    void onReadPacketSlot(const char* data, unsigned int size,
                          const ZODBase::socketAddress& remote, ZODBase::asyncPacketSocket* socket);
};

class stunPort : public udpPort {
public:
    static constexpr int kKeepAliveDelayMs = 10000;
    static constexpr int kRetryAfterTimeoutMs = 50;
    static constexpr uint64_t kRetryWindowMs = 50000;

    stunPort(ZODBase::thread* thread, ZODBase::socketFactory* factory, ZODBase::network* network,
             const ZODBase::IPAddress& ip, const ZODBase::socketAddress& server);
    // The socket goes first, then the request manager with its requests.
    ~stunPort() override;

    void prepareAddress() override;
    const ZODBase::socketAddress& serverAddress() const { return m_server; }
    stunRequestManager& requests() { return *m_requests; }

private:
    void onReadPacket(const char* data, unsigned int size, const ZODBase::socketAddress& remote,
                      ZODBase::asyncPacketSocket* socket);
    void onSendPacket(const void* data, size_t size, stunRequest* request);

    ZODBase::socketAddress m_server;
    std::unique_ptr<stunRequestManager> m_requests;
};

class stunPortBindingRequest : public stunRequest {
public:
    stunPortBindingRequest(stunPort* owner, bool keepAlive, const ZODBase::socketAddress& server);
    const ZODBase::socketAddress& serverAddress() const { return m_server; }
    void prepare(stunMessage* message) override;
    void onResponse(stunMessage* response) override;
    void onErrorResponse(stunMessage* response) override;
    void onTimeout() override;

private:
    // A new keep-alive after the delay, unless this one began over 50 s ago.
    void retryAfter(int delay, bool limited);

    stunPort* m_port;
    bool m_keepAlive;
    ZODBase::socketAddress m_server;
    uint64_t m_startTime;
};

}  // namespace RIVU2D
