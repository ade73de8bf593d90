#include "bases/bus/NetworkManager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "src/base/src/Log.h"
#include "src/base/src/TestSeam.h"
#include "src/cg/board/clock.h"
#include "bases/bus/NoticeManager.h"

namespace Manager {

INetworkManager* INetworkManager::Instance() {
    if (INetworkManager* seam = Base::TestSeam<INetworkManager>::Current()) return seam;
    static Internal::CNetworkManager monitor(INoticeManager::Instance());
    return &monitor;
}

namespace Internal {

namespace {

constexpr uint32_t kNetworkGroups = 0x551;
constexpr size_t kNetlinkBuffer = 4096;

void NetworkCopyText(char* field, const char* text) {
    std::snprintf(field, NetworkChange::kTextSize, "%s", text);
}

// The interface name of an index, "" when there is none.
void NetworkInterfaceName(int index, char* field) {
    char name[IF_NAMESIZE + 1] = "";
    if (index > 0 && if_indextoname(static_cast<unsigned>(index), name)) {
        NetworkCopyText(field, name);
    }
}

// An address attribute in its family's text form; false when its length
// does not fit the family.
bool NetworkAddressText(int family, const uint8_t* data, size_t size, char* out, size_t outSize) {
    if ((family == AF_INET && size < 4) || (family == AF_INET6 && size < 16) ||
        (family != AF_INET && family != AF_INET6)) {
        return false;
    }
    return inet_ntop(family, data, out, static_cast<socklen_t>(outSize)) != nullptr;
}

const char* NetworkTableName(int table) {
    switch (table) {
        case RT_TABLE_UNSPEC: return "Unspec";
        case RT_TABLE_DEFAULT: return "Default";
        case RT_TABLE_MAIN: return "Main";
        case RT_TABLE_LOCAL: return "Local";
        default: return "Other";
    }
}

const char* NetworkScopeName(int scope) {
    switch (scope) {
        case RT_SCOPE_UNIVERSE: return "Universe";
        case RT_SCOPE_SITE: return "Site";
        case RT_SCOPE_LINK: return "Link";
        case RT_SCOPE_HOST: return "Host";
        case RT_SCOPE_NOWHERE: return "Nowhere";
        default: return "Other";
    }
}

const char* NetworkFamilyName(int family) { return family == AF_INET6 ? "AF_INET6" : "AF_INET"; }

// A hardware address as colon-separated hex bytes (at most 32 of them).
void NetworkHardwareText(const uint8_t* data, size_t size, char* out, size_t outSize) {
    size_t at = 0;
    out[0] = '\0';
    for (size_t i = 0; i < size && i < 32 && at + 4 <= outSize; ++i) {
        at += static_cast<size_t>(std::snprintf(out + at, outSize - at, i ? ":%02x" : "%02x", data[i]));
    }
}

// The attributes after a fixed header: type, payload, payload size.
template <class Fn>
void NetworkWalkAttributes(const uint8_t* data, size_t size, Fn&& fn) {
    while (size >= sizeof(struct rtattr)) {
        struct rtattr attr;
        std::memcpy(&attr, data, sizeof attr);
        if (attr.rta_len < sizeof attr || attr.rta_len > size) return;
        BASE_LOG(2, "rta->rta_type: %d\n", attr.rta_type);
        fn(attr.rta_type, data + sizeof attr, attr.rta_len - sizeof attr);
        const size_t step = RTA_ALIGN(attr.rta_len);
        if (step >= size) return;
        data += step;
        size -= step;
    }
}

void NetworkParseLink(bool added, const uint8_t* body, size_t size, NetworkChange* record) {
    struct ifinfomsg info;
    if (size < sizeof info) return;
    std::memcpy(&info, body, sizeof info);
    record->type = added ? NetworkChange::kLinkUp : NetworkChange::kLinkDown;
    NetworkInterfaceName(info.ifi_index, record->text[0]);
    record->text[2][0] = (info.ifi_flags & IFF_LOOPBACK) ? 1 : 0;
    record->text[2][1] = (info.ifi_flags & IFF_UP) ? 1 : 0;
    record->text[2][2] = (info.ifi_flags & IFF_RUNNING) ? 1 : 0;
    char ifName[NetworkChange::kTextSize] = "";
    NetworkWalkAttributes(body + NLMSG_ALIGN(sizeof info),
                          size > NLMSG_ALIGN(sizeof info) ? size - NLMSG_ALIGN(sizeof info) : 0,
                          [&](int type, const uint8_t* p, size_t n) {
                              if (type == IFLA_ADDRESS && n >= 6) {
                                  std::snprintf(record->text[1], NetworkChange::kTextSize,
                                                "%02x:%02x:%02x:%02x:%02x:%02x", p[0], p[1], p[2],
                                                p[3], p[4], p[5]);
                                  BASE_LOG(2, "\tMAC: %s\n", record->text[1]);
                              } else if (type == IFLA_BROADCAST && n > 0) {
                                  char text[NetworkChange::kTextSize];
                                  NetworkHardwareText(p, n, text, sizeof text);
                                  BASE_LOG(2, "\tBroadcast: %s\n", text);
                              } else if (type == IFLA_IFNAME && n > 0) {
                                  std::snprintf(ifName, sizeof ifName, "%.*s",
                                                static_cast<int>(n), reinterpret_cast<const char*>(p));
                                  BASE_LOG(2, "\tIFName: %s\n", ifName);
                              } else if (type == IFLA_MTU && n >= 4) {
                                  uint32_t mtu;
                                  std::memcpy(&mtu, p, 4);
                                  BASE_LOG(2, "\tMTU: %d\n", static_cast<int>(mtu));
                              } else if (type == IFLA_LINK && n >= 4) {
                                  int32_t link;
                                  std::memcpy(&link, p, 4);
                                  BASE_LOG(2, "\tLink type: %d\n", static_cast<int>(link));
                              }
                          });
    // A removed link no longer has an index to look up: its own name stands.
    if (record->text[0][0] == '\0') NetworkCopyText(record->text[0], ifName);
    BASE_LOG(2, "%s: %s %s %s %s\n", record->text[0], record->text[2][0] ? "Loopback" : "",
             (info.ifi_flags & IFF_POINTOPOINT) ? "Point-Point" : "",
             record->text[2][1] ? "Up" : "Down", record->text[2][2] ? "Running" : "");
}

void NetworkParseAddress(bool added, const uint8_t* body, size_t size, NetworkChange* record) {
    struct ifaddrmsg info;
    if (size < sizeof info) return;
    std::memcpy(&info, body, sizeof info);
    record->type = added ? NetworkChange::kAddressAdded : NetworkChange::kAddressRemoved;
    NetworkInterfaceName(static_cast<int>(info.ifa_index), record->text[2]);
    BASE_LOG(2, "--------------------------------------------------\n");
    BASE_LOG(2, "%s: %s\n", record->text[2], NetworkFamilyName(info.ifa_family));
    NetworkWalkAttributes(
        body + NLMSG_ALIGN(sizeof info),
        size > NLMSG_ALIGN(sizeof info) ? size - NLMSG_ALIGN(sizeof info) : 0,
        [&](int type, const uint8_t* p, size_t n) {
            char text[INET6_ADDRSTRLEN] = "";
            switch (type) {
                case IFA_ADDRESS:
                    if (NetworkAddressText(info.ifa_family, p, n, text, sizeof text)) {
                        NetworkCopyText(record->text[0], text);
                        BASE_LOG(2, "\tInterface address: %s\n", text);
                    }
                    break;
                case IFA_BROADCAST:
                    if (NetworkAddressText(info.ifa_family, p, n, text, sizeof text)) {
                        NetworkCopyText(record->text[1], text);
                        BASE_LOG(2, "\tBroadcast address: %s\n", text);
                    }
                    break;
                case IFA_LABEL:
                    if (n > 0) {
                        std::snprintf(record->text[3], NetworkChange::kTextSize, "%.*s",
                                      static_cast<int>(n), reinterpret_cast<const char*>(p));
                        BASE_LOG(2, "\tLabel: %s\n", record->text[3]);
                    }
                    break;
                case IFA_LOCAL:
                    if (NetworkAddressText(info.ifa_family, p, n, text, sizeof text)) {
                        BASE_LOG(2, "\tLocal address: %s\n", text);
                    }
                    break;
                case IFA_ANYCAST:
                    if (NetworkAddressText(info.ifa_family, p, n, text, sizeof text)) {
                        BASE_LOG(2, "\tAnycast address: %s\n", text);
                    }
                    break;
                case IFA_MULTICAST:
                    if (NetworkAddressText(info.ifa_family, p, n, text, sizeof text)) {
                        BASE_LOG(2, "\tMulticast address: %s\n", text);
                    }
                    break;
                default: break;
            }
        });
}

void NetworkParseRoute(bool added, const uint8_t* body, size_t size, NetworkChange* record) {
    struct rtmsg info;
    if (size < sizeof info) return;
    std::memcpy(&info, body, sizeof info);
    record->type = added ? NetworkChange::kRouteAdded : NetworkChange::kRouteRemoved;
    BASE_LOG(2, "%s: %d %s %s, src len %d, dst len %d\n", NetworkTableName(info.rtm_table),
             info.rtm_type, NetworkScopeName(info.rtm_scope), NetworkFamilyName(info.rtm_family),
             info.rtm_src_len, info.rtm_dst_len);
    if (info.rtm_table != RT_TABLE_MAIN) return;
    NetworkWalkAttributes(
        body + NLMSG_ALIGN(sizeof info),
        size > NLMSG_ALIGN(sizeof info) ? size - NLMSG_ALIGN(sizeof info) : 0,
        [&](int type, const uint8_t* p, size_t n) {
            char text[INET6_ADDRSTRLEN] = "";
            switch (type) {
                case RTA_DST:
                    if (NetworkAddressText(info.rtm_family, p, n, text, sizeof text)) {
                        std::snprintf(record->text[0], NetworkChange::kTextSize, "%s/%d", text,
                                      info.rtm_dst_len);
                        BASE_LOG(2, "\tDestination: %s/%d\n", text, info.rtm_dst_len);
                    }
                    break;
                case RTA_SRC:
                    if (NetworkAddressText(info.rtm_family, p, n, text, sizeof text)) {
                        std::snprintf(record->text[1], NetworkChange::kTextSize, "%s/%d", text,
                                      info.rtm_src_len);
                        BASE_LOG(2, "\tSource: %s/%d\n", text, info.rtm_src_len);
                    }
                    break;
                case RTA_PREFSRC:
                    if (NetworkAddressText(info.rtm_family, p, n, text, sizeof text)) {
                        NetworkCopyText(record->text[2], text);
                        BASE_LOG(2, "\tPrefSource: %s\n", text);
                    }
                    break;
                case RTA_GATEWAY:
                    if (NetworkAddressText(info.rtm_family, p, n, text, sizeof text)) {
                        NetworkCopyText(record->text[3], text);
                        BASE_LOG(2, "\tGateway: %s\n", text);
                    }
                    break;
                case RTA_IIF:
                case RTA_OIF:
                    if (n >= 4) {
                        int32_t index;
                        std::memcpy(&index, p, 4);
                        char* field = record->text[type == RTA_IIF ? 4 : 5];
                        NetworkInterfaceName(index, field);
                        BASE_LOG(2, type == RTA_IIF ? "\tInput interface: %s\n"
                                                    : "\tOutput interface: %s\n",
                                 field);
                    }
                    break;
                case RTA_PRIORITY:
                    if (n >= 4) {
                        uint32_t priority;
                        std::memcpy(&priority, p, 4);
                        record->priority = static_cast<uint8_t>(priority & 0xFF);
                        BASE_LOG(2, "\tPriority: %d\n", static_cast<int>(priority));
                    }
                    break;
                case RTA_METRICS:
                    // One nested attribute per metric.
                    NetworkWalkAttributes(p, n, [](int, const uint8_t* value, size_t size) {
                        if (size < 4) return;
                        uint32_t metric;
                        std::memcpy(&metric, value, 4);
                        BASE_LOG(2, "\tMetrics: %d\n", static_cast<int>(metric));
                    });
                    break;
                default: break;
            }
        });
}

}  // namespace

bool WalkNetlinkMessages(const uint8_t* data, size_t size,
                         const std::function<void(const NetworkChange&)>& emit) {
    while (size >= sizeof(struct nlmsghdr)) {
        struct nlmsghdr header;
        std::memcpy(&header, data, sizeof header);
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > size) return true;
        BASE_LOG(2, "nh->nlmsg_type %d.\n", header.nlmsg_type);
        if (header.nlmsg_type == NLMSG_DONE) return false;
        const uint8_t* body = data + NLMSG_HDRLEN;
        const size_t bodySize = header.nlmsg_len > NLMSG_HDRLEN ? header.nlmsg_len - NLMSG_HDRLEN : 0;
        NetworkChange record;
        std::memset(&record, 0, sizeof record);
        record.type = NetworkChange::kNone;
        switch (header.nlmsg_type) {
            case NLMSG_ERROR: BASE_LOG(2, "NLMSG_ERROR.\n"); break;
            case RTM_NEWLINK:
            case RTM_DELLINK:
                NetworkParseLink(header.nlmsg_type == RTM_NEWLINK, body, bodySize, &record);
                break;
            case RTM_NEWADDR:
            case RTM_DELADDR:
                NetworkParseAddress(header.nlmsg_type == RTM_NEWADDR, body, bodySize, &record);
                break;
            case RTM_NEWROUTE:
            case RTM_DELROUTE:
                NetworkParseRoute(header.nlmsg_type == RTM_NEWROUTE, body, bodySize, &record);
                break;
            default: break;
        }
        if (record.type != NetworkChange::kNone) emit(record);
        const size_t step = NLMSG_ALIGN(header.nlmsg_len);
        if (step >= size) return true;
        data += step;
        size -= step;
    }
    return true;
}

CNetworkManager::CNetworkManager(INoticeManager* bus) : Base::CLoopThread("NetworkManager"), m_bus(bus) {
    if (pipe2(m_stopPipe, O_NONBLOCK | O_CLOEXEC) != 0) m_stopPipe[0] = m_stopPipe[1] = -1;
}

CNetworkManager::~CNetworkManager() {
    Stop();
    for (int fd : m_stopPipe) {
        if (fd >= 0) close(fd);
    }
}

bool CNetworkManager::Start() {
    BASE_LOG(3, "network-change monitor start\n");
    StartThread();
    return true;
}

bool CNetworkManager::Stop() {
    BASE_LOG(3, "network-change monitor stop\n");
    const uint32_t one = 1;
    if (m_stopPipe[1] >= 0 && write(m_stopPipe[1], &one, sizeof one) < 0) {
        BASE_LOG(7, "stop pipe write failed(%d)\n", errno);
    }
    StopThread();
    // A stop written while no thread ran must not end the next start.
    uint32_t drained;
    while (m_stopPipe[0] >= 0 && read(m_stopPipe[0], &drained, sizeof drained) > 0) {
    }
    return true;
}

std::vector<NetworkChange> CNetworkManager::GetLinks() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_links;
}

std::vector<NetworkChange> CNetworkManager::GetAddresses() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_addresses;
}

std::vector<NetworkChange> CNetworkManager::GetRoutes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_routes;
}

void CNetworkManager::Publish(const NetworkChange& record) {
    if (m_bus) m_bus->Notify(Notice::NetworkManager, &record, Notice::kNetworkChangeSize);
}

void CNetworkManager::ReceiveMessages(int fd) {
    uint8_t buffer[kNetlinkBuffer];
    for (;;) {
        struct sockaddr_nl sender;
        std::memset(&sender, 0, sizeof sender);
        struct iovec iov = {buffer, sizeof buffer};
        struct msghdr message;
        std::memset(&message, 0, sizeof message);
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        const ssize_t length = recvmsg(fd, &message, 0);
        BASE_LOG(2, "recvmsg %d.\n", static_cast<int>(length));
        if (length < 1) return;
        // Only the kernel speaks for the network; another process could
        // forge changes on the same socket family.
        if (sender.nl_pid != 0) {
            BASE_LOG(7, "netlink message from port %u dropped\n", sender.nl_pid);
            continue;
        }
        WalkNetlinkMessages(buffer, static_cast<size_t>(length),
                            [this](const NetworkChange& record) { Publish(record); });
    }
}

void CNetworkManager::Monitor() {
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        BASE_LOG(8, "Failed to create Netlink socket(%d).\n", errno);
        return;
    }
    BASE_LOG(2, "socket %d.\n", fd);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    struct sockaddr_nl local;
    std::memset(&local, 0, sizeof local);
    local.nl_family = AF_NETLINK;
    local.nl_pid = static_cast<uint32_t>(getpid()) |
                   (static_cast<uint32_t>(syscall(SYS_gettid)) << 16);
    local.nl_groups = kNetworkGroups;
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof local) != 0) {
        BASE_LOG(8, "Failed to bind Netlink(%d).\n", errno);
        close(fd);
        return;
    }
    BASE_LOG(2, "==================================================\n");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_links.clear();
        m_addresses.clear();
        m_routes.clear();
    }
    const struct {
        uint16_t type;
        uint8_t family;
    } dumps[] = {{RTM_GETLINK, AF_INET}, {RTM_GETADDR, AF_UNSPEC}, {RTM_GETROUTE, AF_UNSPEC}};
    for (const auto& dump : dumps) {
        uint8_t request[NLMSG_HDRLEN + 4] = {};
        struct nlmsghdr header;
        std::memset(&header, 0, sizeof header);
        header.nlmsg_len = NLMSG_HDRLEN + 1;
        header.nlmsg_type = dump.type;
        header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        header.nlmsg_seq = 1;
        std::memcpy(request, &header, sizeof header);
        request[NLMSG_HDRLEN] = dump.family;
        struct sockaddr_nl kernel;
        std::memset(&kernel, 0, sizeof kernel);
        kernel.nl_family = AF_NETLINK;
        if (sendto(fd, request, header.nlmsg_len, 0, reinterpret_cast<struct sockaddr*>(&kernel),
                   sizeof kernel) < 0) {
            BASE_LOG(7, "netlink dump request failed(%d)\n", errno);
        }
        ReceiveMessages(fd);
    }
    for (;;) {
        struct pollfd fds[2] = {{fd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        const int ready = Board::Clock::Poll(fds, 2, -1);
        if (ready < 0) {
            BASE_LOG(8, "*** Error when polling(%d).\n", errno);
            break;
        }
        if (ready == 0) {
            BASE_LOG(7, "*** Timeout.\n");
            continue;
        }
        if (fds[1].revents) {
            uint32_t value = 0;
            if (read(m_stopPipe[0], &value, sizeof value) < 0) value = 0;
            BASE_LOG(3, "*** Got Stop event(%d).\n", static_cast<int>(value));
            break;
        }
        if (fds[0].revents) {
            BASE_LOG(2, "*** Got event(%d).\n", fds[0].revents);
            if (fds[0].revents & POLLNVAL) break;
            // An overflow (POLLERR, ENOBUFS) is cleared by the next read.
            ReceiveMessages(fd);
        }
    }
    close(fd);
}

}  // namespace Internal
}  // namespace Manager
