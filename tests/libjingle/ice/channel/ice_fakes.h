// Test pieces for the ICE transport: a channel standing in for the engine
// (records what the transport and the proxy ask of it, fires what a test
// tells it to), a transport that makes such channels, and a holder of the
// session manager's threads and allocator.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "libjingle/ice/transport/p2p_transport.h"
#include "libjingle/ice/transport/transport_channel_proxy.h"

namespace P2PTest {

class FakeIceChannel : public RIVU2D::transportChannelImpl {
public:
    explicit FakeIceChannel(RIVU2D::p2pTransport* owner, int* destroyed)
        : m_owner(owner), m_destroyed(destroyed) {}
    ~FakeIceChannel() override {
        if (m_destroyed) ++*m_destroyed;
    }

    int sendPacket(const char*, size_t len) override {
        ++sends;
        return static_cast<int>(len);
    }
    int setOption(ZODBase::socket::option opt, int value) override {
        options.emplace_back(static_cast<int>(opt), value);
        return 0;
    }
    int getError() override { return 0; }
    RIVU2D::p2pTransport* getTransport() override { return m_owner; }
    void connect() override { ++connects; }
    void onCandidate(const Internal::Json::Value& c) override { candidates.push_back(c); }

    void flags(bool readable, bool writable) {
        setReadable(readable);
        setWritable(writable);
    }

    int sends = 0;
    int connects = 0;
    std::vector<std::pair<int, int>> options;
    std::vector<Internal::Json::Value> candidates;

private:
    RIVU2D::p2pTransport* m_owner;
    int* m_destroyed;
};

class FakeChannelTransport : public RIVU2D::p2pTransport {
public:
    explicit FakeChannelTransport(const RIVU2D::transportLinks& links) : p2pTransport(links) {}
    ~FakeChannelTransport() override { destroyChannel(); }
    FakeIceChannel* fake() { return static_cast<FakeIceChannel*>(channel()); }
    int made = 0;
    int destroyed = 0;

protected:
    RIVU2D::transportChannelImpl* createTransportChannel() override {
        ++made;
        return new FakeIceChannel(this, &destroyed);
    }
    void destroyTransportChannel(RIVU2D::transportChannelImpl* c) override { delete c; }
};

}  // namespace P2PTest
