// Puts a benchmark in a user and network namespace of its own, so it may
// lay out links and servers without root and without the host's network.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace BenchSupport {

// Becomes root of a user namespace of its own with a network namespace
// whose loopback is up; false where the system refuses. Only while the
// process has one thread.
inline bool EnterPrivateNetwork() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    return std::system("ip link set lo up") == 0;
}

}  // namespace BenchSupport
