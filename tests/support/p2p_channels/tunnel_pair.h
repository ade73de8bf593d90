// Two tunnel channels over the pseudo-TCP streams of a negotiated session
// pair, for benchmarks and tests that run everything on one thread: a sink
// that counts the session bytes that arrive, a watch of the streams'
// opening, and the channels made and keyed to each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "libjingle/base/sigslot.h"
#include "libjingle/pseudotcp/pseudo_tcp_channel.h"
#include "libjingle/tunnel/pseudo_tcp_stream.h"
#include "libjingle/tunnel/tunnel_channel.h"

namespace P2PTest {

class CountingTunnelSink : public RIVU2D::tunnelClientSink {
public:
    void chanStatusHandler(const std::string&, int, int, bool) override {}
    void sessionStatus(const std::string&, uint32_t, int) override {}
    void sessionData(const std::string&, uint32_t, const uint8_t*, size_t length) override { received += length; }
    size_t received = 0;
};

class StreamOpenWatch : public ZODBase::sigslot::hasSlots<> {
public:
    void onEvent(RIVU2D::pseudoTcpChannel*, int events, int) {
        if (events & RIVU2D::pseudoTcpChannel::STREAM_OPEN) ++opened;
    }
    int opened = 0;
};

// A tunnel channel with its stream over each of the two pseudo-TCP
// channels (the first the initiator's), each holding the other's key.
struct TunnelChannelPair {
    CountingTunnelSink clients[2];
    std::unique_ptr<RIVU2D::tunnelChannel> channels[2];
    std::unique_ptr<RIVU2D::pseudoTcpStream> streams[2];

    void Wire(RIVU2D::pseudoTcpChannel* const tcp[2], const char* nearName, const char* farName) {
        for (int i = 0; i < 2; ++i) {
            channels[i].reset(new RIVU2D::tunnelChannel(&clients[i], i ? farName : nearName, i == 0));
            streams[i].reset(new RIVU2D::pseudoTcpStream(tcp[i], channels[i].get()));
            channels[i]->setStream(streams[i].get());
            channels[i]->onConnectState(1);
        }
        channels[0]->setRemoteKey(channels[1]->localKey());
        channels[1]->setRemoteKey(channels[0]->localKey());
    }
};

}  // namespace P2PTest
