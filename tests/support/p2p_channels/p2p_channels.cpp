#include "tests/support/p2p_channels/p2p_channels.h"

#include <cerrno>

#include "libjingle/p2p_random.h"

namespace P2PTest {

namespace {

constexpr uint32_t kCourierOpen = 1;
constexpr uint32_t kCourierDeliver = 2;

uint64_t ChannelsNowUs() { return P2PMonotonicNs() / 1000; }

}  // namespace

LinkedChannel::LinkedChannel(LinkedChannelPair* pair, int side) : m_pair(pair), m_side(side) {}

LinkedChannel::~LinkedChannel() { m_pair->Forget(m_side, this); }

int LinkedChannel::sendPacket(const char* data, size_t len) {
    int error = 0;
    const int sent = m_pair->Send(m_side, data, len, &error);
    if (sent < 0) m_error = error;
    return sent;
}

int LinkedChannel::setOption(ZODBase::socket::option opt, int value) {
    if (opt == ZODBase::socket::OPT_DONTFRAGMENT) m_dontFragment = value;
    return 0;
}

LinkedChannelPair::Courier::~Courier() = default;

void LinkedChannelPair::Courier::onMessage(ZODBase::message* msg) {
    if (msg->messageId == kCourierDeliver) {
        m_pair->Deliver(m_side);
    } else if (msg->messageId == kCourierOpen) {
        LinkedChannel* channel = m_pair->Channel(m_side);
        if (channel == nullptr) return;
        channel->setReadable(true);
        channel->setWritable(true);
        channel->signalRouteChange(channel, ZODBase::socketAddress());
    }
}

LinkedChannelPair::LinkedChannelPair(const SimLink::LinkParams& zeroToOne, const SimLink::LinkParams& oneToZero,
                                     ZODBase::thread* worker0, ZODBase::thread* worker1) {
    m_links[0].reset(new SimLink::LinkModel(zeroToOne));
    m_links[1].reset(new SimLink::LinkModel(oneToZero));
    m_workers[0] = worker0;
    m_workers[1] = worker1;
    m_couriers[0].reset(new Courier(this, 0));
    m_couriers[1].reset(new Courier(this, 1));
}

LinkedChannelPair::~LinkedChannelPair() {
    m_couriers[0].reset();
    m_couriers[1].reset();
}

std::unique_ptr<RIVU2D::transportChannel> LinkedChannelPair::Make(int side) {
    auto* channel = new LinkedChannel(this, side);
    std::lock_guard<std::mutex> hold(m_lock);
    m_channels[side] = channel;
    return std::unique_ptr<RIVU2D::transportChannel>(channel);
}

LinkedChannel* LinkedChannelPair::Channel(int side) {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_channels[side];
}

void LinkedChannelPair::Open(int side) { m_workers[side]->post(m_couriers[side].get(), kCourierOpen); }

void LinkedChannelPair::FailSends(int side, int error) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_failWith[side] = error;
}

SimLink::LinkCounters LinkedChannelPair::Counters(int side) {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_links[side]->Counters();
}

void LinkedChannelPair::Forget(int side, LinkedChannel* channel) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_channels[side] == channel) m_channels[side] = nullptr;
}

int LinkedChannelPair::Send(int side, const char* data, size_t len, int* error) {
    const int other = 1 - side;
    uint64_t nextUs = 0;
    const uint64_t nowUs = ChannelsNowUs();
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_failWith[side] != 0) {
            *error = m_failWith[side];
            return -1;
        }
        const int taken = m_links[side]->Offer(nowUs, data, len);
        if (taken != 0) {
            *error = taken;
            return -1;
        }
        nextUs = m_links[side]->NextDueUs();
    }
    if (nextUs != UINT64_MAX) {
        const uint64_t waitUs = nextUs > nowUs ? nextUs - nowUs : 0;
        m_workers[other]->postDelayed(static_cast<int>((waitUs + 999) / 1000), m_couriers[other].get(),
                                      kCourierDeliver);
    }
    return static_cast<int>(len);
}

void LinkedChannelPair::Deliver(int side) {
    const int from = 1 - side;
    std::vector<std::string> due;
    LinkedChannel* channel = nullptr;
    uint64_t nextUs = UINT64_MAX;
    const uint64_t nowUs = ChannelsNowUs();
    {
        std::lock_guard<std::mutex> hold(m_lock);
        due = m_links[from]->Due(nowUs);
        channel = m_channels[side];
        nextUs = m_links[from]->NextDueUs();
    }
    // The channel is destroyed only on this worker, so it outlives the loop.
    for (const std::string& packet : due) {
        if (channel == nullptr) break;
        channel->signalReadPacket(channel, nullptr, packet.data(), static_cast<unsigned int>(packet.size()));
        channel = Channel(side);
    }
    if (nextUs != UINT64_MAX) {
        const uint64_t waitUs = nextUs > nowUs ? nextUs - nowUs : 0;
        m_workers[side]->postDelayed(static_cast<int>((waitUs + 999) / 1000), m_couriers[side].get(),
                                     kCourierDeliver);
    }
}

}  // namespace P2PTest
