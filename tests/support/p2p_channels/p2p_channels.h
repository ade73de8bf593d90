// Two transport channels joined in process through the link model, one
// model per direction. Each channel lives on its worker thread: packets
// arrive there as signalReadPacket, and sendPacket may be called from any
// thread (it only offers to the link and posts the delivery). Time is the
// library clock, so the manual clock drives the link too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "libjingle/base/message_queue.h"
#include "libjingle/base/thread.h"
#include "libjingle/session/transport_channel.h"
#include "sim/link/link_model.h"

namespace P2PTest {

class LinkedChannelPair;

class LinkedChannel : public RIVU2D::transportChannel {
public:
    LinkedChannel(LinkedChannelPair* pair, int side);
    ~LinkedChannel() override;

    int sendPacket(const char* data, size_t len) override;
    int setOption(ZODBase::socket::option opt, int value) override;
    int getError() override { return m_error; }

    using transportChannel::setReadable;
    using transportChannel::setWritable;
    int dontFragment() const { return m_dontFragment; }

private:
    LinkedChannelPair* m_pair;
    int m_side;
    std::atomic<int> m_error{0};
    std::atomic<int> m_dontFragment{-1};
};

class LinkedChannelPair {
public:
    // Side 0 runs on worker0, side 1 on worker1 (they may be one thread).
    LinkedChannelPair(const SimLink::LinkParams& zeroToOne, const SimLink::LinkParams& oneToZero,
                      ZODBase::thread* worker0, ZODBase::thread* worker1);
    ~LinkedChannelPair();
    LinkedChannelPair(const LinkedChannelPair&) = delete;
    LinkedChannelPair& operator=(const LinkedChannelPair&) = delete;

    // The session's channel maker for a side.
    std::unique_ptr<RIVU2D::transportChannel> Make(int side);
    LinkedChannel* Channel(int side);
    // On the side's worker: both flags on, then a route change.
    void Open(int side);
    // Send results the link gives instead of taking packets (0: none).
    void FailSends(int side, int error);
    SimLink::LinkCounters Counters(int side);

private:
    friend class LinkedChannel;
    class Courier : public ZODBase::messageHandler {
    public:
        Courier(LinkedChannelPair* pair, int side) : m_pair(pair), m_side(side) {}
        ~Courier() override;
        void onMessage(ZODBase::message* msg) override;

    private:
        LinkedChannelPair* m_pair;
        int m_side;
    };

    int Send(int side, const char* data, size_t len, int* error);
    void Deliver(int side);
    void Forget(int side, LinkedChannel* channel);

    std::mutex m_lock;
    std::unique_ptr<SimLink::LinkModel> m_links[2];  // [side]: from side to the other
    ZODBase::thread* m_workers[2];
    LinkedChannel* m_channels[2] = {nullptr, nullptr};
    int m_failWith[2] = {0, 0};
    std::unique_ptr<Courier> m_couriers[2];
};

}  // namespace P2PTest
