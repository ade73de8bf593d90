// The live P2P send path of one viewer, per frame, over a real tunnel
// session: the viewer's live read from its play handle (record and
// configuration built in the header area), the frame's header package, and
// the two session sends (header, then the raw frame bytes from the same
// buffer), each carried by a tunnel channel over pseudo-TCP on the linked
// channel pair to the far side. Beside it, in the same run and on the same
// session, a bare tunnel session sending the same bytes without reading or
// encoding. The link runs on the manual clock, so the wall time measured is
// the processor's work alone. A count of heap blocks taken by the camera's
// part of the path (read, encoding) shows that a frame costs no allocation.
//
//   p2p_viewing_bench [--smoke]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/support/child_timing.h"
#include "bench/support/figure.h"
#include "bases/common/media_frame.h"
#include "bases/common/sdk_log.h"
#include "cloudstream/buffers/StreamBufMgr.h"
#include "cloudstream/p2p/P2PNew.h"
#include "cloudstream/p2p/P2pBuffer.h"
#include "cloudstream/relay/RelayPlaybackPackets.h"
#include "libjingle/log/p2p_log.h"
#include "libjingle/pseudotcp/pseudo_tcp_channel.h"
#include "libjingle/session/session.h"
#include "libjingle/tunnel/pseudo_tcp_stream.h"
#include "libjingle/tunnel/tunnel_channel.h"
#include "src/cg/board/clock.h"
#include "tests/libjingle/p2p_pump.h"
#include "tests/support/p2p_channels/p2p_channels.h"
#include "tests/support/p2p_channels/tunnel_pair.h"

namespace {

std::atomic<long> g_viewingAllocs{0};

using namespace RIVU2D;

SimLink::LinkParams ViewingLink() {
    SimLink::LinkParams p;
    p.delayUs = 1000;
    p.seed = 9;
    return p;
}


// A negotiated session pair on the calling thread, its pseudo-TCP streams
// under a tunnel channel each, and one tunnel session from near to far.
struct ViewingTunnel {
    ZODBase::thread* thread = ZODBase::thread::current();
    P2PTest::LinkedChannelPair pair{ViewingLink(), ViewingLink(), thread, thread};
    P2PTest::SessionPair links{thread, &pair};
    session* sessions[2] = {nullptr, nullptr};
    pseudoTcpChannel* tcp[2] = {nullptr, nullptr};
    P2PTest::StreamOpenWatch watch;
    P2PTest::TunnelChannelPair tunnel;
    P2PTest::CountingTunnelSink (&clients)[2] = tunnel.clients;
    std::unique_ptr<tunnelChannel> (&channels)[2] = tunnel.channels;
    std::unique_ptr<pseudoTcpStream> (&streams)[2] = tunnel.streams;
    uint32_t id = 0;

    bool Open() {
        if (!links.Connect(&sessions[0], &sessions[1])) return false;
        for (int i = 0; i < 2; ++i) {
            tcp[i] = new pseudoTcpChannel(thread, sessions[i]);  // deletes itself once closed
            tcp[i]->eventSignal.connect(&watch, &P2PTest::StreamOpenWatch::onEvent);
        }
        tunnel.Wire(tcp, "camera", "viewer");
        for (auto* t : tcp) t->attachChannel();
        pair.Open(0);
        pair.Open(1);
        uint64_t end = P2PMonotonicMs() + 10000;
        while (watch.opened < 2 && P2PMonotonicMs() < end) P2PTest::RunUntil(P2PMonotonicMs(), 1);
        id = channels[0]->createSession(3);
        end = P2PMonotonicMs() + 10000;
        while (channels[1]->sessionCount(1) == 0 && P2PMonotonicMs() < end) P2PTest::RunUntil(P2PMonotonicMs(), 1);
        return id != 0 && channels[1]->sessionCount(1) == 1;
    }
    // Queues all of it, moving the clock while the stream is full.
    int Send(const uint8_t* data, int length) {
        int sent = 0;
        const uint64_t start = P2PMonotonicMs();
        while (sent < length && P2PMonotonicMs() - start < 60000) {
            int budget = 0;  // this thread also runs the clock
            const int n = channels[0]->sendSessionData(id, data + sent, static_cast<size_t>(length - sent), false,
                                                       &budget);
            if (n < 0) return sent ? sent : n;
            sent += n;
            if (sent < length) P2PTest::RunUntil(P2PMonotonicMs(), 1);
        }
        return sent;
    }
    // Until the far side has everything sent so far.
    bool Deliver(size_t total) {
        const uint64_t start = P2PMonotonicMs();
        while (clients[1].received < total && P2PMonotonicMs() - start < 60000) {
            P2PTest::RunUntil(P2PMonotonicMs(), 1);
        }
        return clients[1].received == total;
    }
    ~ViewingTunnel() {
        for (auto& s : streams) s.reset();
        for (auto& c : channels) c.reset();
        for (session* s : sessions) {
            if (s) s->destroyChannelProxy();
        }
        P2PTest::RunUntil(P2PMonotonicMs(), 10);
    }
};

// The camera's session on the tunnel: what P2PSession::SendData reaches.
class ViewingPort : public P2PClientPort {
public:
    explicit ViewingPort(ViewingTunnel* tunnel) : m_tunnel(tunnel) {}
    int Create(int) override { return 0; }
    int Init(const char*, int, const char*, int) override { return 0; }
    int InstallCallbacks(IP2PClientEvents*) override { return 0; }
    int Start() override { return 0; }
    int Stop() override { return 0; }
    void Destroy() override {}
    int HandleSignal(int, const char*, int) override { return 0; }
    int CreateChannel(const char*, const char*, int, P2PChannelId) override { return -1; }
    int GetChannelInfo(const char*, P2PChannelInfo*) override { return -1; }
    int DestroyChannel(const char*) override { return 0; }
    int CreateSession(const char*, P2PSessionId*) override { return -1; }
    int SendSessionData(const P2PSessionId&, const uint8_t* data, int length, int) override {
        const int n = m_tunnel->Send(data, length);
        if (n > 0) sent += static_cast<size_t>(n);
        return n;
    }
    int DestroySession(P2PSessionId*) override { return 0; }
    size_t sent = 0;

private:
    ViewingTunnel* m_tunnel;
};

}  // namespace

void* operator new(size_t size) {
    ++g_viewingAllocs;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    ++g_viewingAllocs;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    ++g_viewingAllocs;
    return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    ++g_viewingAllocs;
    return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
    bool smoke = std::getenv("PELUX_BENCH_SMOKE") != nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
    }
    sdk_log_set_level(9);
    initP2PLog();
    // A send that queues part of its data logs a time-out: expected here.
    setP2PLogLevel(ZODBase::kP2PLogFatal);
    Board::Clock::ManualScope clock;
    const int frames = smoke ? 100 : 5000;
    const size_t frameBytes = 12000;

    ViewingTunnel tunnel;
    if (!tunnel.Open()) {
        std::fprintf(stderr, "the tunnel session did not open\n");
        return 1;
    }
    ViewingPort port(&tunnel);

    // Frame records outlive the store and the lists that refer to them.
    std::vector<uint8_t> payload(frameBytes, 0x5a);
    std::deque<MediaFrameHeader> records;
    StreamBufMgr store;
    if (!store.Init(1 << 22)) return 1;
    P2pBuffer buffer;
    buffer.Init(&store, 0, 0);
    void* handle = buffer.GetPlayHandle();
    P2PSession session(&port, "c1", P2PSessionId{&port, 1});
    session.OnStatus(1);

    StreamVideoConfig video{};
    video.codec = 0x32363420;
    video.paramLen = 24;
    StreamAudioConfig audio{};
    std::vector<uint8_t> data(1 << 20);
    uint8_t* scratch = data.data();
    uint8_t* record = data.data() + 2048;
    CardGopStats gop{};
    double ours = 0, bare = 0;
    long allocs = 0;
    size_t lastHeader = 0, lastPayload = 0;
    for (int i = 0; i < frames; ++i) {
        MediaFrameHeader r{};
        r.mediaType = kMediaFrameVideo;
        r.frameType = i % 25 == 0 ? 'I' : 'P';
        r.timeMs = 1700000000000ULL + static_cast<uint64_t>(i) * 40;
        r.timeStamp = static_cast<uint32_t>(i) * 40;
        r.packetValue = static_cast<uint32_t>(i);
        r.data = payload.data();
        r.length = static_cast<uint32_t>(frameBytes);
        records.push_back(r);
        if (records.size() > 400) records.pop_front();
        StreamFrameDesc d{kMediaFrameVideo, i % 25 == 0, 40, static_cast<int>(frameBytes), r.timeStamp, r.packetValue};
        {
            StreamBufLock lock(store);
            StreamPacket* p = store.GetWriteStreamBuffer(&records.back(), d, &video, &audio, 1);
            if (!p) return 1;
            buffer.RecallWriteBuffer(p, d);
            store.ReleaseIfUnused(p);
        }
        // Ours: read, encode, send, delivered at the far side.
        const double t0 = BenchSupport::Now();
        long before = g_viewingAllocs.load();
        int32_t withConfig = 0;
        const int n = buffer.GetP2PData(handle, record, static_cast<int>(data.size()) - 2048, &withConfig, i == 0);
        allocs += g_viewingAllocs.load() - before;
        if (n > 0) {
            int available = n;
            const uint8_t* block = record;
            if (withConfig) {
                available -= 8;
                int length = 2048, consumed = 0;
                before = g_viewingAllocs.load();
                const bool encoded = ParseAVCfgProtobuf(scratch, &length, record, available, &consumed);
                allocs += g_viewingAllocs.load() - before;
                if (encoded) session.SendData(scratch, length);
                block += consumed;
                available -= consumed;
            }
            int length = 2048, header = 0;
            before = g_viewingAllocs.load();
            const bool encoded = ParseAVDataProtobuf(scratch, &length, 0, block, available, &header, &gop, "", true);
            allocs += g_viewingAllocs.load() - before;
            if (encoded) {
                session.SendData(scratch, length);
                session.SendData(block + header, available - header);
                lastHeader = static_cast<size_t>(length);
                lastPayload = static_cast<size_t>(available - header);
            }
        }
        if (!tunnel.Deliver(port.sent)) {
            std::fprintf(stderr, "frame %d: the far side has %zu of %zu bytes\n", i, tunnel.clients[1].received,
                         port.sent);
            return 1;
        }
        ours += BenchSupport::Now() - t0;
        // Reference: a bare tunnel session sending the same two pieces.
        const double t1 = BenchSupport::Now();
        size_t total = tunnel.clients[1].received;
        total += static_cast<size_t>(std::max(0, tunnel.Send(scratch, static_cast<int>(lastHeader))));
        total += static_cast<size_t>(std::max(0, tunnel.Send(record, static_cast<int>(lastPayload))));
        if (!tunnel.Deliver(total)) {
            std::fprintf(stderr, "frame %d: the bare sends did not arrive\n", i);
            return 1;
        }
        port.sent = total;
        bare += BenchSupport::Now() - t1;
    }
    const double oursUs = ours * 1e6 / frames;
    const double bareUs = bare * 1e6 / frames;
    std::printf("live send path over a tunnel session: %.2f us/frame, bare tunnel sends: %.2f us/frame, "
                "ratio %.2f; camera heap blocks per frame %.3f\n",
                oursUs, bareUs, bareUs > 0 ? oursUs / bareUs : 0.0, static_cast<double>(allocs) / frames);
    BenchSupport::PrintFigure("P2P live send path per frame over a tunnel session", "us",
                              BenchSupport::Better::kLower, oursUs, "bare tunnel session sending the same bytes",
                              bareUs);
    buffer.ReleasePlayHandle(handle);
    shutdownP2PLog();
    return 0;
}
