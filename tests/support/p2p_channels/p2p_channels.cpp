#include "tests/support/p2p_channels/p2p_channels.h"

#include <cerrno>
#include <utility>

#include "libjingle/log/p2p_random.h"

namespace P2PTest {

namespace {

constexpr uint32_t kCourierOpen = 1;
constexpr uint32_t kCourierDeliver = 2;

uint64_t ChannelsNowUs() { return P2PMonotonicNs() / 1000; }

class ChannelsCall : public ZODBase::messageHandler {
public:
    explicit ChannelsCall(const std::function<void()>& fn) : m_fn(fn) {}
    void onMessage(ZODBase::message*) override { m_fn(); }

private:
    const std::function<void()>& m_fn;
};

}  // namespace

void RunOn(ZODBase::thread* thread, const std::function<void()>& fn) {
    if (thread == nullptr || thread->isCurrent()) {
        fn();
        return;
    }
    ChannelsCall call(fn);
    thread->send(&call);
}

// --- the linked ends ------------------------------------------------------------------------------

LinkedChannel::LinkedChannel(LinkedChannelPair* pair, int side, RIVU2D::p2pTransport* owner)
    : m_pair(pair), m_side(side), m_owner(owner) {}

LinkedChannel::~LinkedChannel() { m_pair->Forget(m_side, this); }

int LinkedChannel::sendPacket(const char* data, size_t len) {
    int error = 0;
    const int sent = m_pair->Send(m_side, data, len, &error);
    if (sent < 0) m_error = error;
    return sent;
}

int LinkedChannel::setOption(ZODBase::socket::option opt, int value) {
    if (opt == ZODBase::socket::OPT_DONTFRAGMENT) m_dontFragment = value;
    if (opt == ZODBase::socket::OPT_RCVBUF) m_receiveBuffer = value;
    return 0;
}

LinkedTransport::LinkedTransport(const RIVU2D::transportLinks& links, LinkedChannelPair* pair, int side)
    : p2pTransport(links), m_pair(pair), m_side(side) {}

LinkedTransport::~LinkedTransport() {
    // Here, while this class still deletes its own channel.
    destroyChannel();
}

RIVU2D::transportChannelImpl* LinkedTransport::createTransportChannel() { return m_pair->Make(m_side, this); }

void LinkedTransport::destroyTransportChannel(RIVU2D::transportChannelImpl* channel) { delete channel; }

LinkedChannelPair::Courier::~Courier() = default;

void LinkedChannelPair::Courier::onMessage(ZODBase::message* msg) {
    if (msg->messageId == kCourierDeliver) {
        m_pair->Deliver(m_side);
    } else if (msg->messageId == kCourierOpen) {
        LinkedChannel* channel = m_pair->Channel(m_side);
        if (channel == nullptr) return;
        channel->setReadable(true);
        channel->signalChannelState(1);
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

RIVU2D::sessionManager::transportMaker LinkedChannelPair::Transports(int side) {
    return [this, side](const RIVU2D::transportLinks& links) -> std::unique_ptr<RIVU2D::transport> {
        return std::make_unique<LinkedTransport>(links, this, side);
    };
}

LinkedChannel* LinkedChannelPair::Make(int side, RIVU2D::p2pTransport* owner) {
    auto* channel = new LinkedChannel(this, side, owner);
    std::lock_guard<std::mutex> hold(m_lock);
    m_channels[side] = channel;
    return channel;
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

uint64_t LinkedChannelPair::SendsOffWorker(int side) {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_offWorker[side];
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
        if (!m_workers[side]->isCurrent()) ++m_offWorker[side];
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

// --- two managers back to back ----------------------------------------------------------------

SessionPair::SessionPair(ZODBase::thread* signalling, const Side& side0, const Side& side1, int noDelay)
    : m_signalling(signalling) {
    const Side* sides[2] = {&side0, &side1};
    RunOn(m_signalling, [&] {
        for (int i = 0; i < 2; ++i) {
            m_managers[i].reset(
                new RIVU2D::sessionManager(signalling, sides[i]->worker, sides[i]->allocator, sides[i]->transports));
            m_managers[i]->setNoDelay(noDelay);
            m_managers[i]->setSessionClient(this);
        }
        m_managers[0]->signalOutgoingMessage.connect(this, &SessionPair::FromNear);
        m_managers[1]->signalOutgoingMessage.connect(this, &SessionPair::FromFar);
    });
}

SessionPair::SessionPair(ZODBase::thread* signalling, LinkedChannelPair* pair, int noDelay)
    : SessionPair(signalling, {pair->Worker(0), nullptr, pair->Transports(0)},
                  {pair->Worker(1), nullptr, pair->Transports(1)}, noDelay) {}

SessionPair::~SessionPair() {
    RunOn(m_signalling, [this] {
        disconnectAll();
        m_managers[0].reset();
        m_managers[1].reset();
    });
}

void SessionPair::FromNear(int kind, const std::string&, const std::string&, const Internal::Json::Value& message) {
    if (kind == 1) HandOver(0, message);
}

void SessionPair::FromFar(int kind, const std::string&, const std::string&, const Internal::Json::Value& message) {
    if (kind == 1) HandOver(1, message);
}

void SessionPair::HandOver(int from, const Internal::Json::Value& message) {
    if (pass && !pass(from, message)) return;
    m_managers[1 - from]->onIncomingMessage(message);
}

void SessionPair::onCreateChannel(RIVU2D::session* signalling, bool incoming) {
    if (incoming && onIncoming) onIncoming(signalling);
}

bool SessionPair::Connect(RIVU2D::session** initiator, RIVU2D::session** passive) {
    *initiator = nullptr;
    *passive = nullptr;
    RunOn(m_signalling, [&] {
        const std::string transId = "linked-" + std::to_string(++m_transactions);
        RIVU2D::session* near = m_managers[0]->createSignalSession(Id(0), transId, 60000);
        if (near == nullptr || !near->initiate(Id(1), "")) return;
        RIVU2D::session* far = m_managers[1]->findSession(transId);
        if (far == nullptr || !far->accept("")) return;
        if (near->currentTransport() == nullptr || far->currentTransport() == nullptr) return;
        *initiator = near;
        *passive = far;
    });
    return *initiator != nullptr;
}

}  // namespace P2PTest
