#include "libjingle/tunnel/pseudo_tcp_stream.h"

namespace RIVU2D {

pseudoTcpStream::pseudoTcpStream(pseudoTcpChannel* stream, tunnelChannel* owner)
    : m_stream(stream), m_owner(owner) {
    m_stream->eventSignal.connect(this, &pseudoTcpStream::onChannelEvent);
    m_stream->roomSignal.connect(this, &pseudoTcpStream::onChannelRoom);
}

pseudoTcpStream::~pseudoTcpStream() { disconnectAll(); }

int pseudoTcpStream::read(char* buffer, size_t size, size_t* read, int* error) {
    return m_stream->read(buffer, size, read, error);
}

int pseudoTcpStream::write(const char* data, size_t size, size_t* written, int* error) {
    return m_stream->write(data, size, written, error);
}

void pseudoTcpStream::onChannelEvent(pseudoTcpChannel* stream, int events, int error) {
    if (stream != m_stream) return;
    m_owner->onStreamEvent(events, error);
}

void pseudoTcpStream::onChannelRoom(pseudoTcpChannel* stream) {
    if (stream == m_stream) m_owner->onStreamRoom();
}

}  // namespace RIVU2D
