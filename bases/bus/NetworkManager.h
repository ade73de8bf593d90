// The network-change monitor: watches the kernel's routing socket for
// changes of links, addresses and routes and publishes each as the notice
// "NetworkManager" (a NetworkChange record, Notices.h). At start it asks
// for the complete lists, so subscribers first receive the present state.
// Only the kernel's messages count: datagrams from other senders are
// dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "src/base/src/LoopThread.h"
#include "bases/bus/Notices.h"

namespace Manager {

class INoticeManager;

class INetworkManager {
public:
    static INetworkManager* Instance();

    virtual ~INetworkManager() = default;
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    // Kept for callers of the interface: the monitor never fills them.
    virtual std::vector<NetworkChange> GetLinks() = 0;
    virtual std::vector<NetworkChange> GetAddresses() = 0;
    virtual std::vector<NetworkChange> GetRoutes() = 0;
    // The thread body.
    virtual void Monitor() = 0;
};

namespace Internal {

// Walks the netlink messages of one datagram and hands one record per link,
// address or route message to `emit`. False once a "done" message ends
// the datagram.
bool WalkNetlinkMessages(const uint8_t* data, size_t size,
                         const std::function<void(const NetworkChange&)>& emit);

class CNetworkManager : public INetworkManager, public Base::CLoopThread {
public:
    explicit CNetworkManager(INoticeManager* bus);
    ~CNetworkManager() override;

    bool Start() override;
    bool Stop() override;
    std::vector<NetworkChange> GetLinks() override;
    std::vector<NetworkChange> GetAddresses() override;
    std::vector<NetworkChange> GetRoutes() override;
    void Monitor() override;

protected:
    void ThreadProc() override { Monitor(); }

private:
    void ReceiveMessages(int socket);
    void Publish(const NetworkChange& record);

    INoticeManager* m_bus;
    std::mutex m_mutex;
    std::vector<NetworkChange> m_links;
    std::vector<NetworkChange> m_addresses;
    std::vector<NetworkChange> m_routes;
    int m_stopPipe[2] = {-1, -1};
};

}  // namespace Internal
}  // namespace Manager
