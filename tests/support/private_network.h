// A network namespace of a test's own with its loopback up, so the ports
// and interface names it uses are its alone and nothing reaches the host's
// networks: the whole program's (EnterPrivateNetwork, before main) or one
// thread's for a while (CThreadPrivateNetwork).
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace TestSupport {

// Brings up the loopback of the calling thread's network namespace.
inline bool LoopbackUp() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    struct ifreq ifr = {};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    ::close(fd);
    return ok;
}

// The whole process in a namespace of its own. Call it before main (a
// global's initialiser), while the process has one thread, so that every
// thread is in it.
inline bool EnterPrivateNetwork() { return ::unshare(CLONE_NEWNET) == 0 && LoopbackUp(); }

// The calling thread in a namespace of its own while this lives: the
// threads and programs it starts meanwhile are in it too. At the end the
// thread is back in its earlier namespace; the private one (and the links
// made in it) goes with the last thread or program still in it.
class CThreadPrivateNetwork {
public:
    CThreadPrivateNetwork() : m_previous(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
        m_ok = m_previous >= 0 && ::unshare(CLONE_NEWNET) == 0 && LoopbackUp();
    }
    ~CThreadPrivateNetwork() {
        if (m_previous < 0) return;
        ::setns(m_previous, CLONE_NEWNET);
        ::close(m_previous);
    }
    CThreadPrivateNetwork(const CThreadPrivateNetwork&) = delete;
    CThreadPrivateNetwork& operator=(const CThreadPrivateNetwork&) = delete;

    bool Ok() const { return m_ok; }

private:
    const int m_previous;
    bool m_ok = false;
};

}  // namespace TestSupport
