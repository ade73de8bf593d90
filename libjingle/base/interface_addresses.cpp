#include "libjingle/base/interface_addresses.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace ZODBase {

namespace {

struct IfaddrsRequest {
    nlmsghdr header;
    ifaddrmsg message;
};

class IfaddrsSocket {
public:
    IfaddrsSocket() : m_fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    ~IfaddrsSocket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

void IfaddrsFreeEntry(interfaceAddress* e) {
    std::free(e->name);
    std::free(e->address);
    std::free(e->netmask);
    std::free(e);
}

bool IfaddrsFlags(const char* name, unsigned int* flags) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq req{};
    std::memcpy(req.ifr_name, name, ::strnlen(name, IFNAMSIZ - 1));
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    ::close(fd);
    if (ok) *flags = static_cast<unsigned short>(req.ifr_flags);
    return ok;
}

// The address and its netmask of one attribute; null when anything fails.
interfaceAddress* IfaddrsMakeEntry(const ifaddrmsg* msg, const uint8_t* bytes, size_t length) {
    const bool v4 = msg->ifa_family == AF_INET;
    if (length != (v4 ? 4u : 16u)) return nullptr;
    char name[IF_NAMESIZE] = {};
    if (!::if_indextoname(msg->ifa_index, name)) return nullptr;
    auto* e = static_cast<interfaceAddress*>(std::calloc(1, sizeof(interfaceAddress)));
    if (!e) return nullptr;
    e->name = ::strdup(name);
    const size_t size = v4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    e->address = static_cast<sockaddr*>(std::calloc(1, size));
    e->netmask = static_cast<sockaddr*>(std::calloc(1, size));
    if (!e->name || !e->address || !e->netmask || !IfaddrsFlags(name, &e->flags)) {
        IfaddrsFreeEntry(e);
        return nullptr;
    }
    const unsigned bits = msg->ifa_prefixlen > (v4 ? 32 : 128) ? (v4 ? 32 : 128) : msg->ifa_prefixlen;
    uint8_t mask[16] = {};
    for (unsigned i = 0; i < bits; ++i) mask[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    if (v4) {
        auto* a = reinterpret_cast<sockaddr_in*>(e->address);
        auto* m = reinterpret_cast<sockaddr_in*>(e->netmask);
        a->sin_family = m->sin_family = AF_INET;
        std::memcpy(&a->sin_addr, bytes, 4);
        std::memcpy(&m->sin_addr, mask, 4);
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(e->address);
        auto* m = reinterpret_cast<sockaddr_in6*>(e->netmask);
        a->sin6_family = m->sin6_family = AF_INET6;
        a->sin6_scope_id = msg->ifa_index;
        std::memcpy(&a->sin6_addr, bytes, 16);
        std::memcpy(&m->sin6_addr, mask, 16);
    }
    return e;
}

// Appends the entries of one new-address message; false on a failure.
bool IfaddrsTakeMessage(const nlmsghdr* h, interfaceAddress*** tail) {
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return true;
    const auto* msg = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
    if (msg->ifa_family != AF_INET && msg->ifa_family != AF_INET6) return true;
    const auto* base = reinterpret_cast<const uint8_t*>(h);
    size_t off = NLMSG_LENGTH(sizeof(ifaddrmsg));
    while (off + sizeof(rtattr) <= h->nlmsg_len) {
        const auto* attr = reinterpret_cast<const rtattr*>(base + off);
        if (attr->rta_len < sizeof(rtattr) || attr->rta_len > h->nlmsg_len - off) break;
        if (attr->rta_type == IFA_ADDRESS) {
            interfaceAddress* e = IfaddrsMakeEntry(msg, base + off + RTA_LENGTH(0),
                                                   attr->rta_len - RTA_LENGTH(0));
            if (!e) return false;
            **tail = e;
            *tail = &e->next;
        }
        off += RTA_ALIGN(attr->rta_len);
    }
    return true;
}

}  // namespace

int getInterfaceAddresses(interfaceAddress** list) {
    if (!list) return -1;
    *list = nullptr;
    IfaddrsSocket sock;
    if (sock.fd() < 0) return -1;
    IfaddrsRequest req{};
    req.header.nlmsg_len = sizeof(req);
    req.header.nlmsg_type = RTM_GETADDR;
    req.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ROOT;
    if (::send(sock.fd(), &req, sizeof(req), 0) != static_cast<ssize_t>(sizeof(req))) return -1;
    interfaceAddress* head = nullptr;
    interfaceAddress** tail = &head;
    alignas(nlmsghdr) char chunk[4096 * 2];
    for (;;) {
        ssize_t n = ::recv(sock.fd(), chunk, sizeof(chunk), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size_t left = static_cast<size_t>(n);
        const char* p = chunk;
        while (left >= sizeof(nlmsghdr)) {
            const auto* h = reinterpret_cast<const nlmsghdr*>(p);
            if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > left) break;
            if (h->nlmsg_type == NLMSG_DONE) {
                *list = head;
                return 0;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                freeInterfaceAddresses(head);
                return -1;
            }
            if (h->nlmsg_type == RTM_NEWADDR && !IfaddrsTakeMessage(h, &tail)) {
                freeInterfaceAddresses(head);
                return -1;
            }
            const size_t step = NLMSG_ALIGN(h->nlmsg_len);
            if (step >= left) break;
            p += step;
            left -= step;
        }
    }
    freeInterfaceAddresses(head);
    return -1;
}

void freeInterfaceAddresses(interfaceAddress* list) {
    while (list) {
        interfaceAddress* next = list->next;
        IfaddrsFreeEntry(list);
        list = next;
    }
}

}  // namespace ZODBase
