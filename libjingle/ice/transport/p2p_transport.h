// The transport of one signalling session: the seam between the session's
// signalling thread and the library's worker thread. It creates, connects,
// feeds and destroys its one ICE channel on the worker and carries the
// channel's events back to the signalling thread as its own signals. It
// also owns the JSON form of candidates in both directions, with the rules
// a remote candidate must pass before the device sends checks to it.
//
// Every member of a candidate object is type-checked before it is read:
// bad input from the peer is refused with a reason, never thrown.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "libjingle/base/message_queue.h"
#include "libjingle/base/sigslot.h"
#include "libjingle/base/thread.h"
#include "libjingle/ice/channel/p2p_transport_channel.h"
#include "libjingle/ice/port/port_allocator.h"

namespace RIVU2D {

// What a transport takes from the session layer that makes it: the
// signalling thread it reports on, the worker thread its channel runs on
// and the allocator of the channel's ports.
struct transportLinks {
    ZODBase::thread* signaling = nullptr;
    ZODBase::thread* worker = nullptr;
    basicPortAllocator* allocator = nullptr;
};

// The create-channel message: the caller's flag in, the channel out.
struct channelParams {
    bool stunConfusion = false;
    transportChannelImpl* channel = nullptr;
};

class transport : public ZODBase::messageHandler,
                  public ZODBase::sigslot::hasSlots<ZODBase::sigslot::multiThreadedLocal> {
public:
    enum messageId : uint32_t {
        MSG_CREATE_CHANNEL = 1,
        MSG_DESTROY_CHANNEL = 2,
        MSG_CONNECT_CHANNELS = 3,
        MSG_REMOTE_CANDIDATE = 5,
        MSG_READABLE_STATE = 6,
        MSG_WRITABLE_STATE = 7,
        MSG_FLUSH_CANDIDATES = 8,
        MSG_CONNECTING = 9,
        MSG_CHANNEL_STATE_TIMED_OUT = 10,
        MSG_CHANNEL_STATE_CONNECTED = 11,
    };

    explicit transport(const transportLinks& links);
    ~transport() override;

    ZODBase::sigslot::signal1<transport*> signalWritableState;
    ZODBase::sigslot::signal1<transport*> signalConnecting;
    // Worker thread, unchanged from the channel.
    ZODBase::sigslot::signal1<bool> signalDirectPath;
    ZODBase::sigslot::signal1<int> signalChannelState;
    ZODBase::sigslot::signal2<transport*, const std::vector<Internal::Json::Value>&> signalCandidatesReady;
    ZODBase::sigslot::signal2<transport*, const std::string&> signalBadCandidate;

    // Signalling thread. The existing or a new channel; null while the
    // worker thread stops.
    transportChannelImpl* createChannel(bool stunConfusion);
    void connectChannels();
    // Once; later calls do nothing until a channel is created again.
    void destroyChannel();
    virtual bool onRemoteCandidates(const Internal::Json::Value& message) = 0;

    void onMessage(ZODBase::message* msg) override;

    bool readable() const { return m_readable; }
    bool writable() const { return m_writable; }
    bool connectRequested() const { return m_connectRequested; }
    const transportLinks& links() const { return m_links; }
    transportChannelImpl* channel();

protected:
    // Worker thread.
    virtual transportChannelImpl* createTransportChannel() = 0;
    virtual void destroyTransportChannel(transportChannelImpl* channel) = 0;
    // Signalling thread: hands one candidate object to the worker.
    void onRemoteCandidate(const Internal::Json::Value& element);

private:
    void createChannelW(channelParams* params);
    void connectChannelsW();
    void destroyChannelW();
    void onRemoteCandidateW(const Internal::Json::Value& element);
    void flushCandidates();
    void onChannelStateChange(transportChannel* channel, bool readableChanged);
    void onChannelCandidateReady(transportChannelImpl* channel, const Internal::Json::Value& array);
    void onChannelDirectPath(bool direct);
    void onChannelState(int state);
    void postToSignaling(uint32_t id);

    bool m_destroyed = false;
    bool m_readable = false;
    bool m_writable = false;
    bool m_connectRequested = false;
    transportLinks m_links;
    transportChannelImpl* m_channel = nullptr;
    std::recursive_mutex m_channelMutex;
    std::vector<Internal::Json::Value> m_pendingCandidates;
};

class p2pTransport : public transport {
public:
    explicit p2pTransport(const transportLinks& links);
    ~p2pTransport() override;

    // False for a null message or one without candidates; else each element
    // in order, stopping with false at the first refused one (those before
    // it have been passed on).
    bool onRemoteCandidates(const Internal::Json::Value& message) override;

    // JSON object to candidate; a refusal fires signalBadCandidate with the reason.
    bool translateCandidate(const Internal::Json::Value& element, candidate& out);
    // Candidates to a JSON array; false (array untouched) for none.
    bool translateCandidates(const std::vector<candidate>& candidates, Internal::Json::Value& array);

protected:
    transportChannelImpl* createTransportChannel() override;
    void destroyTransportChannel(transportChannelImpl* channel) override;

private:
    bool refuse(const char* reason);
    bool verifyCandidateAddress(const Internal::Json::Value& element, ZODBase::socketAddress* out);
};

}  // namespace RIVU2D
