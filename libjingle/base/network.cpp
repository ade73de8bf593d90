#include "libjingle/base/network.h"

#include <net/if.h>
#include <netinet/in.h>

#include "libjingle/log/p2p_log.h"

namespace ZODBase {

namespace {

bool NetworkStartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

std::string networkToString(const network& net) {
    std::string name = net.name().substr(0, net.name().find(' '));
    return "Net[" + name + ":" + net.ip().toString() + "]";
}

networkManager::networkManager() : networkManager(getInterfaceAddresses, freeInterfaceAddresses) {}

networkManager::networkManager(enumerateFunction enumerate, releaseFunction release)
    : m_enumerate(std::move(enumerate)), m_release(std::move(release)) {}

void networkManager::createNetworks(std::vector<std::unique_ptr<network>>* out) {
    interfaceAddress* list = nullptr;
    if (m_enumerate(&list) != 0) {
        P2P_LOG(kP2PLogError, "getifaddrs failed to gather network interface");
        return;
    }
    for (interfaceAddress* e = list; e; e = e->next) {
        if (!e->name || NetworkStartsWith(e->name, "lo")) continue;
        if (!e->address || !e->netmask) continue;
        if (!(e->flags & IFF_RUNNING)) continue;
        IPAddress ip;
        if (e->address->sa_family == AF_INET) {
            ip = IPAddress(reinterpret_cast<sockaddr_in*>(e->address)->sin_addr);
        } else if (e->address->sa_family == AF_INET6) {
            ip = IPAddress(reinterpret_cast<sockaddr_in6*>(e->address)->sin6_addr);
            if (ipIsLinkLocal(ip)) continue;
        } else {
            continue;
        }
        P2P_LOG(kP2PLogError, "net_name=%s ip=%s", e->name, ip.toString().c_str());
        if (NetworkStartsWith(e->name, "vmnet") || NetworkStartsWith(e->name, "vnic")) continue;
        out->push_back(std::unique_ptr<network>(new network(e->name, ip)));
    }
    m_release(list);
}

void networkManager::getNetworks(std::vector<network*>* out) {
    std::vector<std::unique_ptr<network>> fresh;
    createNetworks(&fresh);
    for (auto& net : fresh) {
        const std::string key = net->name() + "%" + net->ip().toString();
        auto found = m_networks.find(key);
        if (found != m_networks.end()) {
            found->second->setIP(net->ip());
            out->push_back(found->second.get());
        } else {
            network* kept = net.get();
            m_networks.emplace(key, std::move(net));
            out->push_back(kept);
        }
    }
}

}  // namespace ZODBase
