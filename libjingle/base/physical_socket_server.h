// The input/output multiplexer of every P2P library thread: operating-system
// sockets, the list of dispatchers with a descriptor to wait on, and one
// wait that serves them until a time-out or a wake-up. Readiness reaches a
// socket's user as signals emitted on the serving thread; a socket's
// interests are one-shot, armed again only by the call that needs them.
//
// Socket calls return the system call's result and keep errno as the last
// error (EWOULDBLOCK and EINPROGRESS mean "would block"). The wait polls,
// so descriptors of 1024 and above are served, and measures its limit on
// the board's monotonic clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "libjingle/base/sigslot.h"
#include "libjingle/base/socket_address.h"

namespace ZODBase {

constexpr int kForever = -1;

enum dispatcherEvent : uint32_t {
    EVENT_READ = 1,
    EVENT_WRITE = 2,
    EVENT_CONNECT = 4,
    EVENT_CLOSE = 8,
};

class socket {
public:
    enum connState { CONN_CLOSED = 0, CONN_CONNECTING = 1, CONN_CONNECTED = 2 };
    // OPT_RCVBUF: the kernel's receive buffer in bytes (SO_RCVBUF; the
    // system's maximum caps it).
    enum option { OPT_DONTFRAGMENT = 0, OPT_RCVBUF = 1 };

    virtual ~socket() = default;
    virtual socketAddress getLocalAddress() const = 0;
    virtual socketAddress getRemoteAddress() const = 0;
    virtual int bind(const socketAddress& address) = 0;
    virtual int connect(const socketAddress& address) = 0;
    virtual int send(const void* data, size_t length) = 0;
    virtual int sendTo(const void* data, size_t length, const socketAddress& address) = 0;
    virtual int recv(void* buffer, size_t size) = 0;
    virtual int recvFrom(void* buffer, size_t size, socketAddress* from) = 0;
    virtual int listen(int backlog) = 0;
    virtual socket* accept(socketAddress* from) = 0;
    virtual int close() = 0;
    virtual int getError() const = 0;
    virtual void setError(int error) = 0;
    virtual connState getState() const = 0;
    virtual int estimateMTU(uint16_t* mtu) = 0;
    virtual int setOption(option opt, int value) = 0;
};

class asyncSocket : public socket, public sigslot::hasSlots<sigslot::multiThreadedLocal> {
public:
    sigslot::signal1<asyncSocket*> readEvent;
    sigslot::signal1<asyncSocket*> writeEvent;
    sigslot::signal1<asyncSocket*> connectEvent;
    sigslot::signal2<asyncSocket*, int> closeEvent;
    sigslot::signal2<asyncSocket*, int> recvErrorEvent;
};

class socketFactory {
public:
    virtual ~socketFactory() = default;
    virtual socket* createSocket(int type) = 0;
    virtual socket* createSocket(int type, int family) = 0;
    virtual asyncSocket* createAsyncSocket(int type) = 0;
    virtual asyncSocket* createAsyncSocket(int type, int family) = 0;
};

class socketServer : public socketFactory {
public:
    // False when the wait itself failed; true on time-out or wake-up.
    virtual bool wait(int cms, bool processIO) = 0;
    virtual void wakeUp() = 0;
    // A wake-up from the very thread that waits: it is not blocked, so
    // ending its wait after the events at hand is enough.
    virtual void wakeUpFromWaiter() { wakeUp(); }
};

class dispatcher {
public:
    virtual ~dispatcher() = default;
    virtual uint32_t getRequestedEvents() = 0;
    virtual void onPreEvent(uint32_t events) = 0;
    virtual void onEvent(uint32_t events, int error) = 0;
    virtual int getDescriptor() = 0;
};

class physicalSocketServer;

// A pipe whose read end becomes ready when signalled; several signals
// before the next wait leave one byte.
class eventDispatcher : public dispatcher {
public:
    explicit eventDispatcher(physicalSocketServer* server);
    ~eventDispatcher() override;
    virtual void signal();

    uint32_t getRequestedEvents() override;
    void onPreEvent(uint32_t events) override;
    void onEvent(uint32_t events, int error) override;
    int getDescriptor() override;

private:
    bool m_signalled;
    physicalSocketServer* m_server;
    int m_readFd;
    int m_writeFd;
    std::recursive_mutex m_lock;
};

// The server's wake-up: ends the wait it is seen in.
class signaler : public eventDispatcher {
public:
    signaler(physicalSocketServer* server, std::atomic<bool>* keepWaiting);
    void onEvent(uint32_t events, int error) override;

private:
    std::atomic<bool>* m_keepWaiting;
};

class physicalSocket : public asyncSocket {
public:
    physicalSocket(physicalSocketServer* server, int fd = -1);
    ~physicalSocket() override;

    socketAddress getLocalAddress() const override;
    socketAddress getRemoteAddress() const override;
    int bind(const socketAddress& address) override;
    int connect(const socketAddress& address) override;
    int send(const void* data, size_t length) override;
    int sendTo(const void* data, size_t length, const socketAddress& address) override;
    int recv(void* buffer, size_t size) override;
    int recvFrom(void* buffer, size_t size, socketAddress* from) override;
    int listen(int backlog) override;
    socket* accept(socketAddress* from) override;
    int close() override;
    int getError() const override { return m_error; }
    void setError(int error) override { m_error = error; }
    connState getState() const override { return static_cast<connState>(m_state); }
    int estimateMTU(uint16_t* mtu) override;
    int setOption(option opt, int value) override;
    virtual bool create(int type, int family);

    int descriptor() const { return m_fd; }
    uint32_t enabledEvents() const { return m_enabledEvents; }

protected:
    void updateLastError();

    int m_state;
    int m_fd;
    int m_error;
    physicalSocketServer* m_server;
    uint32_t m_enabledEvents;
};

// A non-blocking physical socket that takes part in its server's wait.
class socketDispatcher : public dispatcher, public physicalSocket {
public:
    explicit socketDispatcher(physicalSocketServer* server);
    // Wraps an accepted descriptor: connected, read and write wanted.
    socketDispatcher(int fd, physicalSocketServer* server);
    ~socketDispatcher() override;

    bool create(int type, int family) override;
    int close() override;

    uint32_t getRequestedEvents() override { return m_enabledEvents; }
    void onPreEvent(uint32_t events) override;
    void onEvent(uint32_t events, int error) override;
    int getDescriptor() override { return m_fd; }

private:
    bool initialize();

    // Cleared by the destructor: a slot may delete the socket mid-event.
    std::shared_ptr<bool> m_alive;
};

class physicalSocketServer : public socketServer {
public:
    physicalSocketServer();
    ~physicalSocketServer() override;

    socket* createSocket(int type) override;
    socket* createSocket(int type, int family) override;
    asyncSocket* createAsyncSocket(int type) override;
    asyncSocket* createAsyncSocket(int type, int family) override;
    asyncSocket* wrapSocket(int fd);

    bool wait(int cms, bool processIO) override;
    void wakeUp() override;
    void wakeUpFromWaiter() override { m_keepWaiting.store(false); }

    void add(dispatcher* d);
    void remove(dispatcher* d);

private:
    std::atomic<bool> m_keepWaiting;
    std::unique_ptr<signaler> m_signaler;
    std::recursive_mutex m_lock;
    std::vector<dispatcher*> m_dispatchers;
};

}  // namespace ZODBase
