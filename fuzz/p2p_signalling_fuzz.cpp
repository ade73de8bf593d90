// Peer signalling as it arrives through the cloud: each line of the input
// is one message text, parsed as the client interface parses kind 1 and
// queued through the signal task into the session manager. The manager's
// client never accepts a channel, and transports make channels without
// sockets. One offer of our own ("F0") lets answers and candidates reach a
// transport. Nothing may crash; every session stays under its own id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "bases/common/json/json_util.h"
#include "libjingle/base/thread.h"
#include "libjingle/ice/transport/p2p_transport.h"
#include "libjingle/log/p2p_log.h"
#include "libjingle/session/session.h"
#include "libjingle/session/session_manager.h"
#include "libjingle/session/signal_task.h"

namespace {

ZODBase::thread* FuzzSignallingThread() {
    static ZODBase::autoThread* own = nullptr;
    if (!ZODBase::thread::current()) own = new ZODBase::autoThread;
    (void)own;
    return ZODBase::thread::current();
}

class FuzzSignallingChannel : public RIVU2D::transportChannelImpl {
public:
    explicit FuzzSignallingChannel(RIVU2D::p2pTransport* owner) : m_owner(owner) {}
    int sendPacket(const char*, size_t len) override { return static_cast<int>(len); }
    int setOption(ZODBase::socket::option, int) override { return 0; }
    int getError() override { return 0; }
    RIVU2D::p2pTransport* getTransport() override { return m_owner; }
    void connect() override {}
    void onCandidate(const Internal::Json::Value&) override { ++candidates; }
    size_t candidates = 0;

private:
    RIVU2D::p2pTransport* m_owner;
};

class FuzzSignallingTransport : public RIVU2D::p2pTransport {
public:
    explicit FuzzSignallingTransport(const RIVU2D::transportLinks& l) : p2pTransport(l) {}
    ~FuzzSignallingTransport() override { destroyChannel(); }

protected:
    RIVU2D::transportChannelImpl* createTransportChannel() override { return new FuzzSignallingChannel(this); }
    void destroyTransportChannel(RIVU2D::transportChannelImpl* c) override { delete c; }
};

// Never takes a channel: the offers stay unanswered.
class FuzzSignallingClient : public RIVU2D::sessionClient {
public:
    void onCreateChannel(RIVU2D::session*, bool) override {}
    void onDestroyChannel(RIVU2D::session*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (setP2PLogLevel(7), true);
    (void)quiet;
    ZODBase::thread* t = FuzzSignallingThread();
    FuzzSignallingClient client;
    {
        RIVU2D::sessionManager manager(t, t, nullptr, [](const RIVU2D::transportLinks& m) {
            return std::unique_ptr<RIVU2D::transport>(new FuzzSignallingTransport(m));
        });
        manager.setSessionClient(&client);
        RIVU2D::signalTask task(nullptr, &manager);
        task.setCallback([](void*, int, const std::string&, const std::string&, const char*, size_t) { return 0; });
        manager.signalOutgoingMessage.connect(&task, &RIVU2D::signalTask::onOutgoingMessage);
        RIVU2D::session* own = manager.createSignalSession("cam", "F0", 1000);
        if (!own || !own->initiate("peer", "k0000001")) abort();

        const char* text = reinterpret_cast<const char*>(data);
        size_t start = 0;
        for (size_t i = 0; i <= size; ++i) {
            if (i < size && text[i] != '\n') continue;
            Internal::Json::Value message;
            if (i > start && JsonParseText(text + start, i - start, &message)) task.handleIncoming(1, message);
            start = i + 1;
            ZODBase::message m;
            for (int n = 0; n < 64 && t->get(&m, 0); ++n) t->dispatch(&m);
        }
        if (manager.findSession("F0") != own) abort();
    }
    // The sessions' timers went with them.
    ZODBase::message m;
    while (t->get(&m, 0)) t->dispatch(&m);
    return 0;
}
