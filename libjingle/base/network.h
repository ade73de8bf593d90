// The local networks (one interface name and one address each) the port
// allocator makes ports on. The manager keeps its network objects for its
// whole life, so an interface that keeps its address keeps its object.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libjingle/base/interface_addresses.h"
#include "libjingle/base/ip_address.h"

namespace ZODBase {

class network {
public:
    network(const std::string& name, const IPAddress& ip) : m_name(name), m_ip(ip) {}
    const std::string& name() const { return m_name; }
    const IPAddress& ip() const { return m_ip; }
    void setIP(const IPAddress& ip) { m_ip = ip; }

private:
    std::string m_name;
    IPAddress m_ip;
};

// "Net[" name up to its first blank ":" address "]".
std::string networkToString(const network& net);

class networkManager {
public:
    // The enumeration and its release; tests put a failing one in place.
    using enumerateFunction = std::function<int(interfaceAddress**)>;
    using releaseFunction = std::function<void(interfaceAddress*)>;

    networkManager();
    networkManager(enumerateFunction enumerate, releaseFunction release);

    // One pointer per enumerated address, all owned by the manager.
    void getNetworks(std::vector<network*>* out);

private:
    void createNetworks(std::vector<std::unique_ptr<network>>* out);

    enumerateFunction m_enumerate;
    releaseFunction m_release;
    std::map<std::string, std::unique_ptr<network>> m_networks;
};

}  // namespace ZODBase
