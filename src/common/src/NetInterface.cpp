#include "src/common/src/NetInterface.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/command_runner.h"
#include "src/cg/board/host_names.h"

namespace Utils {
namespace {

constexpr int kNetMaxInterfaces = 10;
constexpr int kNetMacTries = 10;
constexpr int64_t kNetMacRetryUs = 100 * 1000;

void NetCopy(char* out, size_t size, const std::string& text) {
    if (!out || size == 0) return;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// ifreq with a name that fits; false for a name the kernel would refuse.
bool NetRequest(const char* iface, struct ifreq* req) {
    std::memset(req, 0, sizeof(*req));
    if (!iface || std::strlen(iface) >= sizeof(req->ifr_name)) return false;
    std::strncpy(req->ifr_name, iface, sizeof(req->ifr_name) - 1);
    return true;
}

class NetSocket {
public:
    explicit NetSocket(int family = AF_INET) : fd_(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~NetSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

std::vector<std::string> NetInterfaceList(bool* opened) {
    std::vector<std::string> names;
    FILE* f = std::fopen("/proc/net/dev", "re");
    *opened = f != nullptr;
    if (!f) return names;
    char line[1024];
    while (names.size() < kNetMaxInterfaces && std::fgets(line, sizeof(line), f)) {
        char* colon = std::strchr(line, ':');
        if (!colon) continue;  // the two heading lines
        *colon = '\0';
        TrimLeft(line);
        std::string name(line);
        if (name.size() > kInterfaceNameSlot - 1) name.resize(kInterfaceNameSlot - 1);
        if (strcasecmp(name.c_str(), "lo") == 0 || strncasecmp(name.c_str(), "sit", 3) == 0) {
            continue;
        }
        names.push_back(name);
    }
    std::fclose(f);
    return names;
}

// Hardware address bytes; false when the kernel gives none.
bool NetHardwareAddress(int sock, const char* iface, unsigned char mac[6]) {
    struct ifreq req;
    if (!NetRequest(iface, &req)) return false;
    if (::ioctl(sock, SIOCGIFHWADDR, &req) != 0) return false;
    std::memcpy(mac, req.ifr_hwaddr.sa_data, 6);
    return true;
}

std::vector<std::string> NetSplitWords(const char* line) {
    std::vector<std::string> words;
    std::string word;
    for (const char* p = line; *p; ++p) {
        if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += *p;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

}  // namespace

void TrimLeft(char* text) {
    if (!text) return;
    size_t skip = 0;
    while (text[skip] == ' ' || text[skip] == '\t') ++skip;
    if (skip) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
}

int GetInterfaceMac(int sock, const char* iface, char* out) {
    int res = 0;
    int count = 0;
    unsigned char mac[6] = {};
    for (count = 1; count <= kNetMacTries; ++count) {
        if (NetHardwareAddress(sock, iface, mac)) {
            static const unsigned char zero[6] = {};
            if (std::memcmp(mac, zero, 6) != 0) {
                res = 1;
                break;
            }
            BASE_LOG(7, "get mac address error, ret value: %d\n", 0);
        }
        if (count < kNetMacTries) Board::Clock::SleepUs(kNetMacRetryUs);
    }
    if (count > kNetMacTries) count = kNetMacTries;
    if (res && out) {
        std::snprintf(out, 13, "%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x", mac[0], mac[1], mac[2], mac[3],
                      mac[4], mac[5]);
    }
    BASE_LOG(3, "mac: %s, count: %d, res: %d\n", res && out ? out : "", count, res);
    return res;
}

int GetMacAddress(char* out, const char* iface) {
    NetSocket sock;
    if (sock.fd() < 0) return 0;
    if (iface) return GetInterfaceMac(sock.fd(), iface, out);
    bool opened = false;
    for (const std::string& name : NetInterfaceList(&opened)) {
        if (GetInterfaceMac(sock.fd(), name.c_str(), out)) return 1;
    }
    return 0;
}

int GetInterfaceNames(char** names) {
    if (!names) return -2;
    bool opened = false;
    const std::vector<std::string> list = NetInterfaceList(&opened);
    if (!opened) return -1;
    char* slots = static_cast<char*>(std::calloc(list.empty() ? 1 : list.size(), kInterfaceNameSlot));
    if (!slots) return -2;
    for (size_t i = 0; i < list.size(); ++i) {
        NetCopy(slots + i * kInterfaceNameSlot, kInterfaceNameSlot, list[i]);
    }
    *names = slots;
    return static_cast<int>(list.size());
}

int GetIpv4AddrByIfaceName(const char* iface, char* out, size_t length) {
    NetSocket sock;
    if (sock.fd() < 0) {
        std::perror("create socket error!");
        return -1;
    }
    struct ifreq req;
    if (!NetRequest(iface, &req) || ::ioctl(sock.fd(), SIOCGIFADDR, &req) != 0) return -1;
    char text[INET_ADDRSTRLEN] = {};
    const auto* sin = reinterpret_cast<const struct sockaddr_in*>(&req.ifr_addr);
    if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text))) return -1;
    NetCopy(out, length, text);
    return 0;
}

int GetIpv6AddrByIfaceName(const char* iface, char* out, size_t size) {
    if (!iface) return -1;
    FILE* f = std::fopen("/proc/net/if_inet6", "re");
    if (!f) return -1;
    char line[256];
    int result = -1;
    while (std::fgets(line, sizeof(line), f)) {
        char hex[33] = {};
        char name[IF_NAMESIZE + 1] = {};
        unsigned index = 0, prefix = 0, scope = 0, flags = 0;
        if (std::sscanf(line, "%32s %x %x %x %x %16s", hex, &index, &prefix, &scope, &flags, name) != 6 ||
            std::strlen(hex) != 32 || std::strcmp(name, iface) != 0 || scope != 0) {
            continue;
        }
        struct in6_addr addr;
        for (int i = 0; i < 16; ++i) {
            char pair[3] = {hex[2 * i], hex[2 * i + 1], '\0'};
            addr.s6_addr[i] = static_cast<uint8_t>(std::strtoul(pair, nullptr, 16));
        }
        if ((addr.s6_addr[0] & 0xE0) != 0x20) continue;
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, &addr, text, sizeof(text));
        BASE_LOG(3, "ip_addr = %s.\n", text);
        NetCopy(out, size, text);
        result = 0;
        break;
    }
    std::fclose(f);
    return result;
}

int GetDefaultGateway(char* out, size_t length) {
    const int sock = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (sock < 0) {
        std::perror("create socket error!");
        return 0;
    }
    struct {
        struct nlmsghdr header;
        struct rtmsg route;
    } request;
    std::memset(&request, 0, sizeof(request));
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(struct rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 0;
    request.header.nlmsg_pid = static_cast<uint32_t>(::getpid());
    if (::send(sock, &request, request.header.nlmsg_len, 0) < 0) {
        std::printf("send message fail\n");
        ::close(sock);
        return 0;
    }
    std::vector<char> replies;
    std::vector<char> buffer(8192);
    bool done = false;
    while (!done) {
        const ssize_t n = ::recv(sock, buffer.data(), buffer.size(), 0);
        if (n < static_cast<ssize_t>(sizeof(struct nlmsghdr))) {
            std::printf("Error in recieved packet\n");
            break;
        }
        auto* header = reinterpret_cast<struct nlmsghdr*>(buffer.data());
        if (!NLMSG_OK(header, static_cast<size_t>(n)) || header->nlmsg_type == NLMSG_ERROR) {
            std::printf("Error in recieved packet\n");
            break;
        }
        replies.insert(replies.end(), buffer.data(), buffer.data() + n);
        // Ends at DONE, at a single-part answer, or at our own sequence 1.
        for (int left = static_cast<int>(n); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE || !(header->nlmsg_flags & NLM_F_MULTI) ||
                (header->nlmsg_seq == 1 && header->nlmsg_pid == static_cast<uint32_t>(::getpid()))) {
                done = true;
            }
        }
    }
    ::close(sock);
    // Every receive holds whole, aligned messages, so the joined replies walk
    // as one list.
    int left = static_cast<int>(replies.size());
    for (auto* header = reinterpret_cast<struct nlmsghdr*>(replies.data()); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
        if (header->nlmsg_type != RTM_NEWROUTE) continue;
        auto* route = static_cast<struct rtmsg*>(NLMSG_DATA(header));
        if (route->rtm_family != AF_INET || route->rtm_table != RT_TABLE_MAIN) continue;
        struct in_addr dst = {}, gateway = {};
        bool hasGateway = false;
        int attrLeft = static_cast<int>(RTM_PAYLOAD(header));
        for (auto* attr = RTM_RTA(route); RTA_OK(attr, attrLeft); attr = RTA_NEXT(attr, attrLeft)) {
            if (attr->rta_type == RTA_DST && RTA_PAYLOAD(attr) >= sizeof(dst)) {
                std::memcpy(&dst, RTA_DATA(attr), sizeof(dst));
            } else if (attr->rta_type == RTA_GATEWAY && RTA_PAYLOAD(attr) >= sizeof(gateway)) {
                std::memcpy(&gateway, RTA_DATA(attr), sizeof(gateway));
                hasGateway = true;
            }
        }
        if (dst.s_addr != 0 || !hasGateway) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &gateway, text, sizeof(text));
        NetCopy(out, length, text);
        BASE_LOG(3, "obtain gatway success!\n");
        return 1;
    }
    return 0;
}

int GetGatewayByIpRoute(char* out, size_t size) {
    Board::CommandPipe pipe;
    if (!pipe.OpenArgv({"ip", "route"}, "r")) {
        std::printf("popen error\n");
        return -1;
    }
    char line[512];
    while (std::fgets(line, sizeof(line), pipe.Stream())) {
        TrimLeft(line);
        if (std::strncmp(line, "default", 7) != 0) continue;
        const std::vector<std::string> words = NetSplitWords(line);
        if (words.size() >= 3) NetCopy(out, size, words[2]);
        break;
    }
    pipe.Close();
    return 0;
}

int GetIpByHostName(const char* host, char* out, size_t length) {
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* result = nullptr;
    if (!host || Board::ResolveHost(host, nullptr, &hints, &result) != 0 || !result) {
        BASE_LOG(7, "can not get (%s) ip addr!\n", host ? host : "");
        return 0;
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(result->ai_addr)->sin_addr, text,
              sizeof(text));
    Board::FreeHostResult(result);
    NetCopy(out, length, text);
    return 1;
}

int GetMacByArp(const char* address, char* out, size_t size) {
    if (!address) return -1;
    FILE* f = std::fopen("/proc/net/arp", "re");
    if (!f) return -1;
    char line[512];
    int result = -1;
    while (std::fgets(line, sizeof(line), f)) {
        const std::vector<std::string> words = NetSplitWords(line);
        // The whole first column: "192.0.2.1" must not find "192.0.2.12".
        if (words.size() < 4 || words[0] != address) continue;
        NetCopy(out, size, words[3]);
        result = 0;
        break;
    }
    std::fclose(f);
    return result;
}

int GetNetmaskByIfaceName(const char* iface, char* out, size_t size) {
    NetSocket sock;
    if (sock.fd() < 0) {
        std::printf("popen error\n");
        return -1;
    }
    NetCopy(out, size, "");
    struct ifreq req;
    if (!NetRequest(iface, &req) || ::ioctl(sock.fd(), SIOCGIFNETMASK, &req) != 0) return 0;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(&req.ifr_netmask)->sin_addr, text,
              sizeof(text));
    NetCopy(out, size, text);
    return 0;
}

int GetMacByIfaceName(const char* iface, char* out, size_t size) {
    NetSocket sock;
    unsigned char mac[6] = {};
    NetCopy(out, size, "");
    if (sock.fd() < 0 || !NetHardwareAddress(sock.fd(), iface, mac)) return 0;
    char text[18];
    std::snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    NetCopy(out, size, text);
    return 1;
}

}  // namespace Utils
