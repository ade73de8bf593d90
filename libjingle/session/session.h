// A P2P session as its stream users see it: the worker thread its transport
// runs on, whether this side initiated, the pseudo-TCP mode, and the
// transport channel it makes on first request and destroys on the worker.
// The signalling side of the session builds on this.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bases/common/json/json_util.h"

#include "libjingle/base/message_queue.h"
#include "libjingle/base/sigslot.h"
#include "libjingle/base/thread.h"
#include "libjingle/session/transport_channel.h"

namespace RIVU2D {

class session : public ZODBase::messageHandler, public ZODBase::sigslot::hasSlots<> {
public:
    // Makes the transport channel; called on the worker thread.
    using channelMaker = std::function<std::unique_ptr<transportChannel>()>;

    session(ZODBase::thread* worker, bool initiator, int pseudoTcpMode, channelMaker maker);
    ~session() override;
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    ZODBase::thread* workerThread() const { return m_worker; }
    bool isInitiator() const { return m_initiator; }
    // No-delay flags for pseudo-TCP: 0x01 no Nagle, 0x10 no delayed ACK.
    int pseudoTcpMode() const { return m_pseudoTcpMode; }

    // Made on the worker on first call; null when the maker gives none.
    transportChannel* getChannelProxy();
    // Destroyed on the worker: its signalDestroyed fires there first.
    void destroyChannelProxy();
    transportChannel* currentChannel();

    void onMessage(ZODBase::message* msg) override;

    // The signalling side's events, for the tunnel channel: negotiation
    // state (2 the peer's initiate, 3 our accept sent, 4 the peer's accept)
    // with its message; connection state (1 connecting, 2 connected, 4
    // failed, 5 every check timed out); direct path; connection report.
    ZODBase::sigslot::signal3<session*, int, const Internal::Json::Value&> signalState;
    ZODBase::sigslot::signal2<session*, int> signalConnectionState;
    ZODBase::sigslot::signal2<session*, bool> signalDirectPath;
    ZODBase::sigslot::signal2<session*, int> signalRttReport;

    // The signalling messages; the P2P client builds them.
    virtual bool accept(const std::string& channelKey);
    virtual bool reject(const std::string& reason);
    virtual bool terminate(const std::string& reason);

private:
    enum { kSessionMsgMake = 1, kSessionMsgDestroy = 2 };
    void makeChannel();
    void destroyChannel();

    ZODBase::thread* m_worker;
    bool m_initiator;
    int m_pseudoTcpMode;
    channelMaker m_maker;
    std::recursive_mutex m_lock;
    std::unique_ptr<transportChannel> m_channel;
};

}  // namespace RIVU2D
