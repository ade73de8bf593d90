// The datagram channel a P2P session hands its users: four signals, the
// readable and writable flags, and the three operations pseudo-TCP calls.
// The ICE engine and its proxy derive from it. sendPacket, setOption and
// getError may be called from any thread; everything else runs on the
// session's worker thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "libjingle/base/physical_socket_server.h"
#include "libjingle/base/sigslot.h"
#include "libjingle/base/socket_address.h"

namespace RIVU2D {

class connection;

class transportChannel : public ZODBase::sigslot::hasSlots<ZODBase::sigslot::multiThreadedLocal> {
public:
    transportChannel() = default;
    ~transportChannel() override = default;
    transportChannel(const transportChannel&) = delete;
    transportChannel& operator=(const transportChannel&) = delete;

    // Second argument: true when the readable flag changed, false for writable.
    ZODBase::sigslot::signal2<transportChannel*, bool> signalStateChange;
    ZODBase::sigslot::signal4<transportChannel*, connection*, const char*, unsigned int> signalReadPacket;
    ZODBase::sigslot::signal2<transportChannel*, const ZODBase::socketAddress&> signalRouteChange;
    ZODBase::sigslot::signal1<transportChannel*> signalDestroyed;

    bool readable() const { return m_readable.load(); }
    bool writable() const { return m_writable.load(); }

    // The length sent, or -1 with getError (11: would block, 90: too large).
    virtual int sendPacket(const char* data, size_t len) = 0;
    virtual int setOption(ZODBase::socket::option opt, int value) = 0;
    virtual int getError() = 0;

    // "Channel[" + R or _ + W or _ + "]".
    std::string toString() const;

protected:
    // Store the flag and, when it changed, fire signalStateChange.
    void setReadable(bool readable);
    void setWritable(bool writable);

private:
    std::atomic<bool> m_readable{false};
    std::atomic<bool> m_writable{false};
};

}  // namespace RIVU2D
