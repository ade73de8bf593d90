#include "libjingle/base/physical_socket_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "libjingle/log/p2p_log.h"
#include "src/cg/board/clock.h"

namespace ZODBase {

namespace {

void SocketServerNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int SocketServerPendingError(int fd) {
    int error = 0;
    socklen_t len = sizeof(error);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return 0;
    return error;
}

// getsockname or getpeername as an address; false (and the empty address)
// when the call fails.
bool SocketServerAddress(int fd, int (*query)(int, sockaddr*, socklen_t*), socketAddress* out) {
    sockaddr_storage storage{};
    socklen_t len = sizeof(storage);
    if (query(fd, reinterpret_cast<sockaddr*>(&storage), &len) == 0 &&
        out->fromSockAddrStorage(storage)) {
        return true;
    }
    out->clear();
    return false;
}

}  // namespace

// --- event dispatcher and signaler -------------------------------------------

eventDispatcher::eventDispatcher(physicalSocketServer* server)
    : m_signalled(false), m_server(server), m_readFd(-1), m_writeFd(-1) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        P2P_LOG(kP2PLogError, "pipe failed");
    } else {
        m_readFd = fds[0];
        m_writeFd = fds[1];
    }
    m_server->add(this);
}

eventDispatcher::~eventDispatcher() {
    m_server->remove(this);
    if (m_readFd >= 0) ::close(m_readFd);
    if (m_writeFd >= 0) ::close(m_writeFd);
}

void eventDispatcher::signal() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_signalled) return;
    const uint8_t b = 0;
    ssize_t w;
    do {
        w = ::write(m_writeFd, &b, 1);
    } while (w < 0 && errno == EINTR);
    if (w != 1) P2P_LOG(kP2PLogError, "write pipe failed");
    m_signalled = true;
}

uint32_t eventDispatcher::getRequestedEvents() { return EVENT_READ; }

void eventDispatcher::onPreEvent(uint32_t) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!m_signalled) return;
    uint8_t b;
    ssize_t r;
    do {
        r = ::read(m_readFd, &b, 1);
    } while (r < 0 && errno == EINTR);
    m_signalled = false;
}

void eventDispatcher::onEvent(uint32_t, int) {
    P2P_LOG(kP2PLogError, "event dispatcher reached without a handler");
}

int eventDispatcher::getDescriptor() { return m_readFd; }

signaler::signaler(physicalSocketServer* server, std::atomic<bool>* keepWaiting)
    : eventDispatcher(server), m_keepWaiting(keepWaiting) {}

void signaler::onEvent(uint32_t, int) { m_keepWaiting->store(false); }

// --- physical socket -----------------------------------------------------------

physicalSocket::physicalSocket(physicalSocketServer* server, int fd)
    : m_state(fd >= 0 ? CONN_CONNECTED : CONN_CLOSED),
      m_fd(fd),
      m_error(0),
      m_server(server),
      m_enabledEvents(fd >= 0 ? EVENT_READ | EVENT_WRITE : 0) {}

physicalSocket::~physicalSocket() { physicalSocket::close(); }

void physicalSocket::updateLastError() { m_error = errno; }

bool physicalSocket::create(int type, int family) {
    close();
    m_fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    updateLastError();
    // A send on a broken stream fails with EPIPE instead of ending the process.
    ::signal(SIGPIPE, SIG_IGN);
    if (type != SOCK_STREAM) m_enabledEvents = EVENT_READ | EVENT_WRITE;
    return m_fd >= 0;
}

socketAddress physicalSocket::getLocalAddress() const {
    socketAddress address;
    if (!SocketServerAddress(m_fd, ::getsockname, &address)) {
        P2P_LOG(kP2PLogError, "GetLocalAddress: unable to get local addr, socket=%d", m_fd);
    }
    return address;
}

socketAddress physicalSocket::getRemoteAddress() const {
    socketAddress address;
    if (!SocketServerAddress(m_fd, ::getpeername, &address)) {
        P2P_LOG(kP2PLogError, "GetRemoteAddress: unable to get remote addr, socket=%d", m_fd);
    }
    return address;
}

int physicalSocket::bind(const socketAddress& address) {
    sockaddr_storage storage;
    socklen_t len = static_cast<socklen_t>(address.toSockAddrStorage(&storage));
    int rc = ::bind(m_fd, reinterpret_cast<sockaddr*>(&storage), len);
    updateLastError();
    return rc;
}

int physicalSocket::connect(const socketAddress& address) {
    if (m_fd < 0 && !create(SOCK_STREAM, address.ip().family())) return -1;
    socketAddress target(address);
    if (target.isUnresolved() && !target.resolveNumeric(false)) {
        m_error = EHOSTUNREACH;
        return -1;
    }
    sockaddr_storage storage;
    socklen_t len = static_cast<socklen_t>(target.toSockAddrStorage(&storage));
    int rc = ::connect(m_fd, reinterpret_cast<sockaddr*>(&storage), len);
    updateLastError();
    if (rc == 0) {
        m_state = CONN_CONNECTED;
    } else if (m_error == EAGAIN || m_error == EINPROGRESS) {
        m_state = CONN_CONNECTING;
        m_enabledEvents |= EVENT_CONNECT;
    }
    m_enabledEvents |= EVENT_READ | EVENT_WRITE;
    return rc;
}

int physicalSocket::send(const void* data, size_t length) {
    int rc = static_cast<int>(::send(m_fd, data, length, 0));
    updateLastError();
    if (rc < 0 && (m_error == EAGAIN || m_error == EINPROGRESS)) m_enabledEvents |= EVENT_WRITE;
    return rc;
}

int physicalSocket::sendTo(const void* data, size_t length, const socketAddress& address) {
    sockaddr_storage storage;
    socklen_t len = static_cast<socklen_t>(address.toSockAddrStorage(&storage));
    int rc = static_cast<int>(
        ::sendto(m_fd, data, length, 0, reinterpret_cast<sockaddr*>(&storage), len));
    updateLastError();
    if (rc < 0 && (m_error == EAGAIN || m_error == EINPROGRESS)) m_enabledEvents |= EVENT_WRITE;
    return rc;
}

int physicalSocket::recv(void* buffer, size_t size) {
    int rc = static_cast<int>(::recv(m_fd, buffer, size, 0));
    updateLastError();
    if (rc == 0 && size != 0) {
        // The peer ended the stream: reported as "would block", reading stays off.
        m_error = EAGAIN;
        return -1;
    }
    if (rc < 0 && m_error != EINTR && m_error != EAGAIN && m_error != EINPROGRESS) {
        recvErrorEvent.emit(this, m_error);
        return rc;
    }
    if (rc >= 0 || m_error == EAGAIN || m_error == EINPROGRESS) m_enabledEvents |= EVENT_READ;
    return rc;
}

int physicalSocket::recvFrom(void* buffer, size_t size, socketAddress* from) {
    sockaddr_storage storage{};
    socklen_t len = sizeof(storage);
    int rc = static_cast<int>(
        ::recvfrom(m_fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&storage), &len));
    updateLastError();
    if (rc >= 0 && from) from->fromSockAddrStorage(storage);
    if (rc >= 0 || m_error == EAGAIN || m_error == EINPROGRESS) m_enabledEvents |= EVENT_READ;
    return rc;
}

int physicalSocket::listen(int backlog) {
    int rc = ::listen(m_fd, backlog);
    updateLastError();
    if (rc == 0) m_state = CONN_CONNECTING;
    m_enabledEvents |= EVENT_READ;
    return rc;
}

socket* physicalSocket::accept(socketAddress* from) {
    sockaddr_storage storage{};
    socklen_t len = sizeof(storage);
    int fd = ::accept4(m_fd, reinterpret_cast<sockaddr*>(&storage), &len, SOCK_CLOEXEC);
    updateLastError();
    if (fd < 0) return nullptr;
    if (from) from->fromSockAddrStorage(storage);
    m_enabledEvents |= EVENT_READ | EVENT_WRITE;
    return m_server->wrapSocket(fd);
}

int physicalSocket::close() {
    if (m_fd < 0) return 0;
    int rc = ::close(m_fd);
    updateLastError();
    m_fd = -1;
    m_state = CONN_CLOSED;
    m_enabledEvents = 0;
    return rc;
}

int physicalSocket::estimateMTU(uint16_t* mtu) {
    if (getRemoteAddress().isAnyIP()) {
        m_error = ENOTCONN;
        return -1;
    }
    int value = 0;
    socklen_t len = sizeof(value);
    int rc = ::getsockopt(m_fd, IPPROTO_IP, IP_MTU, &value, &len);
    if (rc < 0) {
        updateLastError();
        return rc;
    }
    if (mtu) *mtu = static_cast<uint16_t>(std::min(value, 65535));
    return 0;
}

int physicalSocket::setOption(option opt, int value) {
    int rc;
    if (opt == OPT_DONTFRAGMENT) {
        int mode = value ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
        rc = ::setsockopt(m_fd, IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof(mode));
    } else if (opt == OPT_RCVBUF) {
        rc = ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &value, sizeof(value));
    } else {
        m_error = EINVAL;
        return -1;
    }
    updateLastError();
    return rc;
}

// --- socket dispatcher ---------------------------------------------------------

socketDispatcher::socketDispatcher(physicalSocketServer* server)
    : physicalSocket(server), m_alive(std::make_shared<bool>(true)) {}

socketDispatcher::socketDispatcher(int fd, physicalSocketServer* server)
    : physicalSocket(server, fd), m_alive(std::make_shared<bool>(true)) {
    if (fd >= 0) initialize();
}

socketDispatcher::~socketDispatcher() {
    *m_alive = false;
    socketDispatcher::close();
}

bool socketDispatcher::initialize() {
    // create may run again on a socket already listed (connect without a descriptor).
    m_server->remove(this);
    m_server->add(this);
    SocketServerNonBlocking(m_fd);
    return true;
}

bool socketDispatcher::create(int type, int family) {
    if (!physicalSocket::create(type, family)) return false;
    return initialize();
}

int socketDispatcher::close() {
    if (m_fd < 0) return 0;
    m_server->remove(this);
    return physicalSocket::close();
}

void socketDispatcher::onPreEvent(uint32_t events) {
    if (events & EVENT_CONNECT) m_state = CONN_CONNECTED;
}

void socketDispatcher::onEvent(uint32_t events, int error) {
    std::shared_ptr<bool> alive = m_alive;
    if (events & EVENT_READ) {
        m_enabledEvents &= ~EVENT_READ;
        readEvent.emit(this);
        if (!*alive) return;
    }
    if (events & EVENT_WRITE) {
        m_enabledEvents &= ~EVENT_WRITE;
        writeEvent.emit(this);
        if (!*alive) return;
    }
    if (events & EVENT_CONNECT) {
        m_enabledEvents &= ~EVENT_CONNECT;
        connectEvent.emit(this);
        if (!*alive) return;
    }
    if (events & EVENT_CLOSE) closeEvent.emit(this, error);
}

// --- server --------------------------------------------------------------------

physicalSocketServer::physicalSocketServer() : m_keepWaiting(false) {
    m_signaler.reset(new signaler(this, &m_keepWaiting));
}

physicalSocketServer::~physicalSocketServer() { m_signaler.reset(); }

socket* physicalSocketServer::createSocket(int type) { return createSocket(type, AF_INET); }

socket* physicalSocketServer::createSocket(int type, int family) {
    auto* s = new physicalSocket(this);
    if (s->create(type, family)) return s;
    delete s;
    return nullptr;
}

asyncSocket* physicalSocketServer::createAsyncSocket(int type) {
    return createAsyncSocket(type, AF_INET);
}

asyncSocket* physicalSocketServer::createAsyncSocket(int type, int family) {
    auto* s = new socketDispatcher(this);
    if (s->create(type, family)) return s;
    remove(s);
    delete s;
    return nullptr;
}

asyncSocket* physicalSocketServer::wrapSocket(int fd) { return new socketDispatcher(fd, this); }

void physicalSocketServer::add(dispatcher* d) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_dispatchers.push_back(d);
}

void physicalSocketServer::remove(dispatcher* d) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_dispatchers.erase(std::remove(m_dispatchers.begin(), m_dispatchers.end(), d),
                        m_dispatchers.end());
}

void physicalSocketServer::wakeUp() { m_signaler->signal(); }

bool physicalSocketServer::wait(int cms, bool processIO) {
    // Whole milliseconds of the seam clock, so an Advance by the delay ends it.
    const int64_t deadlineUs =
        cms == kForever ? -1 : (Board::Clock::MonotonicMs() + cms) * 1000;
    struct Watched {
        dispatcher* d;
        int fd;
        uint32_t requested;
    };
    std::vector<Watched> watched;
    std::vector<pollfd> fds;
    m_keepWaiting.store(true);
    while (m_keepWaiting.load()) {
        watched.clear();
        fds.clear();
        {
            std::lock_guard<std::recursive_mutex> hold(m_lock);
            for (dispatcher* d : m_dispatchers) {
                if (!processIO && d != m_signaler.get()) continue;
                const int fd = d->getDescriptor();
                const uint32_t requested = d->getRequestedEvents();
                short events = 0;
                if (requested & EVENT_READ) events |= POLLIN;
                if (requested & (EVENT_WRITE | EVENT_CONNECT)) events |= POLLOUT;
                if (fd < 0 || events == 0) continue;
                watched.push_back(Watched{d, fd, requested});
                fds.push_back(pollfd{fd, events, 0});
            }
        }
        int n = Board::Clock::Poll(fds.data(), fds.size(), deadlineUs, false);
        if (n < 0) return false;
        if (n == 0) return true;
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        for (size_t i = 0; i < fds.size(); ++i) {
            const short got = fds[i].revents;
            if (!got) continue;
            dispatcher* d = watched[i].d;
            // A handler before this one may have closed or deleted it.
            if (std::find(m_dispatchers.begin(), m_dispatchers.end(), d) == m_dispatchers.end() ||
                d->getDescriptor() != watched[i].fd) {
                continue;
            }
            // Errors and hang-ups are ready for whatever was asked.
            const bool failed = (got & (POLLERR | POLLHUP | POLLNVAL)) != 0;
            const uint32_t requested = watched[i].requested;
            const bool readable = (requested & EVENT_READ) && ((got & POLLIN) || failed);
            const bool writable =
                (requested & (EVENT_WRITE | EVENT_CONNECT)) && ((got & POLLOUT) || failed);
            // Only a connect's outcome needs the pending error: reading it
            // clears it, and a reset must stay for recv to report.
            const int error = (writable && (requested & EVENT_CONNECT))
                                  ? SocketServerPendingError(watched[i].fd)
                                  : 0;
            uint32_t events = 0;
            if (readable) events |= EVENT_READ;
            if (writable) {
                if (requested & EVENT_CONNECT) {
                    events |= error ? EVENT_CLOSE : EVENT_CONNECT;
                } else {
                    events |= EVENT_WRITE;
                }
            }
            if (events) {
                d->onPreEvent(events);
                d->onEvent(events, error);
            }
        }
    }
    return true;
}

}  // namespace ZODBase
