// Pseudo-TCP's datagram input: the fuzz input is a list of datagrams (two
// length bytes, big-endian, then the bytes), fed to a listening instance
// and to an established one, with a clock tick between datagrams. Nothing
// may crash, and the buffers must stay within their sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "libjingle/log/p2p_log.h"
#include "libjingle/log/p2p_random.h"
#include "libjingle/pseudotcp/pseudo_tcp.h"
#include "src/cg/board/clock.h"

namespace {

// Keeps what an instance writes; a peer instance may read it back.
class PseudoTcpFuzzEnd : public RIVU2D::ipseudoTcpNotify {
public:
    PseudoTcpFuzzEnd() : tcp(this, 0, 0) {}
    void onTcpOpened(RIVU2D::pseudoTcp*) override {}
    void onTcpReadReady(RIVU2D::pseudoTcp*) override {}
    void onTcpWriteReady(RIVU2D::pseudoTcp*) override {}
    void onTcpShut(RIVU2D::pseudoTcp*, int) override {}
    WriteResult tcpWritePacket(RIVU2D::pseudoTcp*, const char* bytes, size_t length) override {
        if (out.size() < 64) out.emplace_back(bytes, length);
        return WRITE_OK;
    }
    RIVU2D::pseudoTcp tcp;
    std::vector<std::string> out;
};

void PseudoTcpFuzzCheck(const RIVU2D::pseudoTcp& tcp) {
    if (tcp.queued() > tcp.sendBufferSize() || tcp.unread() > RIVU2D::pseudoTcp::kRcvBufSize) abort();
}

void PseudoTcpFuzzFeed(PseudoTcpFuzzEnd& end, const std::vector<std::string>& datagrams) {
    char sink[4096];
    for (const std::string& d : datagrams) {
        end.tcp.notifyPacket(d.data(), d.size());
        Board::Clock::Advance(37 * 1000);
        end.tcp.clockTick(P2PMonotonicMs());
        end.tcp.recv(sink, sizeof sink);
        PseudoTcpFuzzCheck(end.tcp);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (setP2PLogLevel(7), true);
    (void)quiet;
    std::vector<std::string> datagrams;
    for (size_t at = 0; at + 2 <= size;) {
        const size_t n = (size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        const size_t take = n < size - at ? n : size - at;
        datagrams.emplace_back(reinterpret_cast<const char*>(data + at), take);
        at += take;
    }
    Board::Clock::ManualScope clock;
    // Both sender logics meet the same input, by its length.
    const auto logic = size % 2 ? RIVU2D::pseudoTcp::SENDER_CLASSIC : RIVU2D::pseudoTcp::SENDER_ADAPTIVE;

    PseudoTcpFuzzEnd listening;
    listening.tcp.setSenderLogic(logic);
    PseudoTcpFuzzFeed(listening, datagrams);

    // An established pair: a's connect to b, b's answer, a's ACK.
    PseudoTcpFuzzEnd a, b;
    a.tcp.setSenderLogic(logic);
    b.tcp.setSenderLogic(logic);
    a.tcp.connect();
    for (int round = 0; round < 4; ++round) {
        for (const std::string& d : a.out) b.tcp.notifyPacket(d.data(), d.size());
        a.out.clear();
        for (const std::string& d : b.out) a.tcp.notifyPacket(d.data(), d.size());
        b.out.clear();
        Board::Clock::Advance(150 * 1000);
        a.tcp.clockTick(P2PMonotonicMs());
        b.tcp.clockTick(P2PMonotonicMs());
    }
    b.tcp.send("established", 11);
    PseudoTcpFuzzFeed(b, datagrams);
    return 0;
}
