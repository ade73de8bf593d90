// The pseudo-TCP channel as a tunnel channel's stream: reads and writes
// pass through, the stream's events reach the tunnel channel, and so does
// its word that it has room again (on the worker thread, for the writers
// waiting on other threads). Events of any other stream are not its own and
// are dropped.
#pragma once

#include "libjingle/base/sigslot.h"
#include "libjingle/pseudotcp/pseudo_tcp_channel.h"
#include "libjingle/tunnel/tunnel_channel.h"

namespace RIVU2D {

class pseudoTcpStream : public tunnelStream, public ZODBase::sigslot::hasSlots<> {
public:
    pseudoTcpStream(pseudoTcpChannel* stream, tunnelChannel* owner);
    ~pseudoTcpStream() override;

    int read(char* buffer, size_t size, size_t* read, int* error) override;
    int write(const char* data, size_t size, size_t* written, int* error) override;

private:
    void onChannelEvent(pseudoTcpChannel* stream, int events, int error);
    void onChannelRoom(pseudoTcpChannel* stream);

    pseudoTcpChannel* m_stream;
    tunnelChannel* m_owner;
};

}  // namespace RIVU2D
