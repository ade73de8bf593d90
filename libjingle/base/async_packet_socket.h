// Packet sockets the ICE ports talk to: one asynchronous socket of the
// socket server turned into whole packets. UDP gives each datagram; TCP
// frames each packet with a 2-byte big-endian length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "libjingle/base/physical_socket_server.h"

namespace ZODBase {

class asyncPacketSocket : public sigslot::hasSlots<sigslot::multiThreadedLocal> {
public:
    // Takes ownership of the socket.
    explicit asyncPacketSocket(asyncSocket* socket);
    ~asyncPacketSocket() override;

    virtual socketAddress getLocalAddress() const;
    virtual socketAddress getRemoteAddress() const;
    virtual int bind(const socketAddress& address);
    virtual int connect(const socketAddress& address);
    virtual int send(const void* data, size_t length);
    virtual int sendTo(const void* data, size_t length, const socketAddress& address);
    virtual int close();
    virtual int setOption(socket::option opt, int value);
    virtual int getError() const;
    virtual void setError(int error);

    sigslot::signal4<const char*, unsigned int, const socketAddress&, asyncPacketSocket*>
        signalReadPacket;

protected:
    asyncSocket* m_socket;
};

class asyncUDPSocket : public asyncPacketSocket {
public:
    static constexpr size_t kBufferSize = 65536;
    // Datagrams one read event takes at most: a window's burst costs one
    // wait of the socket server per this many, not one each, and the
    // other sockets and messages of the thread still get their turn.
    static constexpr int kReadBurst = 16;
    explicit asyncUDPSocket(asyncSocket* socket);
    ~asyncUDPSocket() override;

private:
    void onReadEvent(asyncSocket* socket);
    std::unique_ptr<char[]> m_buffer;
    // False once destroyed: a handler may delete the socket mid-burst.
    std::shared_ptr<bool> m_alive;
};

class asyncTCPSocket : public asyncPacketSocket {
public:
    // 64 KiB of payload and the 2-byte prefix.
    static constexpr size_t kBufferSize = 65538;
    static constexpr int kErrMessageTooLong = 90;
    static constexpr int kErrNotConnected = 107;

    explicit asyncTCPSocket(asyncSocket* socket);

    // Refuses above 65535 bytes (90). While an earlier packet is still going
    // out the new one is dropped and reported sent: TCP carries at most one
    // partly sent packet.
    int send(const void* data, size_t length) override;
    // 107 unless address is the connected peer.
    int sendTo(const void* data, size_t length, const socketAddress& address) override;
    int sendRaw(const void* data, size_t length);
    // Delivers every whole frame held and keeps the rest; returns the bytes kept.
    virtual size_t processInput(char* data, size_t length);

    sigslot::signal1<asyncTCPSocket*> signalConnect;
    sigslot::signal2<asyncTCPSocket*, int> signalClose;

    size_t inputLength() const { return m_inputLength; }
    size_t outputLength() const { return m_outputLength; }

private:
    int flush();
    void onConnectEvent(asyncSocket* socket);
    void onReadEvent(asyncSocket* socket);
    void onWriteEvent(asyncSocket* socket);
    void onCloseEvent(asyncSocket* socket, int error);

    std::unique_ptr<char[]> m_input;
    std::unique_ptr<char[]> m_output;
    size_t m_inputLength;
    size_t m_outputLength;
};

}  // namespace ZODBase
