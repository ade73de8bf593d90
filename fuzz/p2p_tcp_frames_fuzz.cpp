// The P2P library's TCP framing (libjingle/base/async_packet_socket.h): the
// first byte seeds the read sizes, the rest is the byte stream a peer sends,
// fed to asyncTCPSocket's input one read at a time. Every packet delivered
// must be the next whole frame of the stream, in order, and the bytes held
// back must be the start of the frame still incomplete.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "libjingle/base/async_packet_socket.h"

namespace {

using namespace ZODBase;

// A connected socket whose reads come from the fuzz input in pieces.
class TcpFramesStream : public asyncSocket {
public:
    TcpFramesStream(const uint8_t* data, size_t size, uint32_t seed)
        : m_data(data), m_size(size), m_pos(0), m_pieces(seed, 70000) {}
    bool done() const { return m_pos >= m_size; }

    socketAddress getLocalAddress() const override { return socketAddress(0x7f000001u, 1); }
    socketAddress getRemoteAddress() const override { return socketAddress(0x7f000001u, 2); }
    int bind(const socketAddress&) override { return 0; }
    int connect(const socketAddress&) override { return 0; }
    int send(const void*, size_t length) override { return static_cast<int>(length); }
    int sendTo(const void*, size_t length, const socketAddress&) override {
        return static_cast<int>(length);
    }
    int recv(void* buffer, size_t size) override {
        if (done()) {
            m_error = EAGAIN;
            return -1;
        }
        size_t n = m_pieces.Next();
        if (n > size) n = size;
        if (n > m_size - m_pos) n = m_size - m_pos;
        std::memcpy(buffer, m_data + m_pos, n);
        m_pos += n;
        return static_cast<int>(n);
    }
    int recvFrom(void* buffer, size_t size, socketAddress*) override { return recv(buffer, size); }
    int listen(int) override { return -1; }
    ZODBase::socket* accept(socketAddress*) override { return nullptr; }
    int close() override { return 0; }
    int getError() const override { return m_error; }
    void setError(int error) override { m_error = error; }
    connState getState() const override { return CONN_CONNECTED; }
    int estimateMTU(uint16_t*) override { return -1; }
    int setOption(option, int) override { return 0; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos;
    FuzzSupport::PieceSizes m_pieces;
    int m_error = 0;
};

struct TcpFramesSink : sigslot::hasSlots<> {
    std::vector<std::string> packets;
    void onPacket(const char* data, unsigned int n, const socketAddress& remote,
                  asyncPacketSocket*) {
        if (remote != socketAddress(0x7f000001u, 2)) FuzzSupport::Fail("packet from elsewhere");
        packets.emplace_back(data, n);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    auto* stream = new TcpFramesStream(data + 1, size - 1, data[0]);
    asyncTCPSocket tcp(stream);  // owns the stream
    TcpFramesSink sink;
    tcp.signalReadPacket.connect(&sink, &TcpFramesSink::onPacket);
    while (!stream->done()) stream->readEvent.emit(stream);

    // The frames of the stream, read the plain way.
    const uint8_t* p = data + 1;
    size_t left = size - 1;
    size_t frame = 0;
    while (left >= 2) {
        const size_t n = static_cast<size_t>(p[0]) << 8 | p[1];
        if (left < n + 2) break;
        if (frame >= sink.packets.size()) FuzzSupport::Fail("a whole frame was not delivered");
        if (sink.packets[frame] != std::string(reinterpret_cast<const char*>(p) + 2, n)) {
            FuzzSupport::Fail("a frame was delivered altered");
        }
        ++frame;
        p += n + 2;
        left -= n + 2;
    }
    if (frame != sink.packets.size()) FuzzSupport::Fail("more packets than frames");
    if (tcp.inputLength() != left) FuzzSupport::Fail("held bytes are not the incomplete frame");
    return 0;
}
