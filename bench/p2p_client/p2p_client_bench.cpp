// P2P clients in one process on the flat C interface, a camera and two
// viewers on an address of the bench's own network namespace (one end of
// a veth pair; host candidates only, as the clients skip loopback; the STUN
// and TURN addresses name a closed port on 127.0.0.1), their signalling
// handed across in the callbacks:
//  - createP2PChannel to the viewer's 0x20, and to a session's status 2,
//    beside p2p_ice_bench's local connect-to-writable, run as a child in
//    the same run (best of the rounds each);
//  - one session's goodput (viewer to camera) beside a bare tunnel session
//    on the same path: two ICE channels on 127.0.0.1 in this process, made
//    by two sessions negotiated through bare managers, the pseudo-TCP
//    stream and tunnel channel straight on them, one thread, no client or
//    client threads; a bare round and a client round in turns, so a busy
//    spell of the machine falls on both (best of the rounds each);
//  - send-to-callback latency of video-like sends (4 Mbit/s, 25 frames a
//    second, a key frame of five times the size every 25) from the camera
//    to both viewers at once, plain and enciphered: from the camera's
//    sendSessionData to the viewer's data callback that completes the frame,
//    percentiles of both viewers' frames: the p50 beside one frame at a
//    time on the idle bare tunnel session, the p99 beside that p50.
//
//   p2p_client_bench [--rounds N] [--bytes N] [--frames N] [--reference-frames N]
//
// --reference-frames (default 25) sets how many single frames time the bare
// session's reference. Those frames are sent with no wait budget, so a frame
// whose tail did not fit the stream's buffer goes out only when the stream
// says it is writable again: the smoke run keeps them for that path.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/figure.h"
#include "bench/support/private_network.h"
#include "libjingle/base/thread.h"
#include "libjingle/ice/channel/p2p_transport_channel.h"
#include "libjingle/ice/transport/p2p_transport.h"
#include "libjingle/p2p_client.h"
#include "libjingle/pseudotcp/pseudo_tcp_channel.h"
#include "libjingle/session/session.h"
#include "libjingle/session/session_manager.h"
#include "libjingle/tunnel/pseudo_tcp_stream.h"
#include "libjingle/tunnel/tunnel_channel.h"
#include "tests/libjingle/injected_networks.h"
#include "tests/support/p2p_channels/p2p_channels.h"
#include "tests/support/p2p_channels/tunnel_pair.h"

namespace {

using BenchClock = std::chrono::steady_clock;

double BenchMs(BenchClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// --- the clients ------------------------------------------------------------------------------

struct BenchSide {
    explicit BenchSide(const char* name) : id(name) {}
    RIVU2DClient slot = nullptr;  // the callbacks' user is its address
    const char* id;
    std::mutex lock;
    std::condition_variable changed;
    int channelStatus = 0;
    int sessionStatus = 0;
    P2PSessionId opened{nullptr, 0};  // the last session a peer opened here (status 1)
    uint64_t received = 0;
    uint64_t expected = 0;
    // Frames under way: the received total that completes each, and when it was sent.
    std::deque<std::pair<uint64_t, BenchClock::time_point>> frames;
    std::vector<double> latencyMs;
};

BenchSide g_camera("camera-1");
BenchSide g_viewers[2] = {BenchSide("viewer-1"), BenchSide("viewer-2")};
BenchSide* const g_sides[] = {&g_camera, &g_viewers[0], &g_viewers[1]};

BenchSide* BenchSideOf(void* user) {
    for (BenchSide* s : g_sides) {
        if (user == &s->slot) return s;
    }
    return nullptr;
}

BenchSide* BenchSideNamed(const char* id) {
    for (BenchSide* s : g_sides) {
        if (id && !std::strcmp(id, s->id)) return s;
    }
    return nullptr;
}

int BenchSignal(void*, int kind, const char*, const char* to, const P2PSignalMessage* m, int32_t) {
    BenchSide* peer = BenchSideNamed(to);
    if (kind == 1 && peer) handleP2PSignalMsg(&peer->slot, 1, m->text, m->length);
    return 0;  // the ICE-server request stays unanswered
}

void BenchChannel(void* user, const char*, int32_t status, int32_t, void*) {
    BenchSide* s = BenchSideOf(user);
    std::lock_guard<std::mutex> hold(s->lock);
    s->channelStatus = status;
    s->changed.notify_all();
}

void BenchSession(void* user, const char*, P2PSessionId session, int32_t status) {
    BenchSide* s = BenchSideOf(user);
    std::lock_guard<std::mutex> hold(s->lock);
    s->sessionStatus = status;
    if (status == 1) s->opened = session;
    s->changed.notify_all();
}

void BenchData(void* user, const char*, P2PSessionId, const uint8_t*, int32_t length, void*) {
    const auto now = BenchClock::now();
    BenchSide* s = BenchSideOf(user);
    std::lock_guard<std::mutex> hold(s->lock);
    s->received += static_cast<uint64_t>(length);
    while (!s->frames.empty() && s->frames.front().first <= s->received) {
        s->latencyMs.push_back(BenchMs(now - s->frames.front().second));
        s->frames.pop_front();
    }
    s->changed.notify_all();
}

bool BenchStart(BenchSide* s) {
    return createP2PClient(&s->slot, 32, 0) == 0 && initP2PClient(&s->slot, "127.0.0.1", 9, "127.0.0.1", 9) == 0 &&
           setP2PSignalMsgCallback(&s->slot, &BenchSignal) == 0 &&
           setP2PChannelStatusCallback(&s->slot, &BenchChannel) == 0 &&
           setP2PSessionStatusCallback(&s->slot, &BenchSession) == 0 &&
           setP2PSessionDataCallback(&s->slot, &BenchData) == 0 && startP2PClient(&s->slot) == 0;
}

template <class Pred>
bool BenchWait(BenchSide* s, Pred done, int seconds = 30) {
    std::unique_lock<std::mutex> hold(s->lock);
    return s->changed.wait_for(hold, std::chrono::seconds(seconds), [&] { return done(*s); });  // a hang guard
}

// One channel and one session from a viewer to the camera: seconds to the
// viewer's 0x20 and to status 2; the viewer's and the camera's session.
bool BenchOpen(BenchSide* viewer, P2PChannelId id, double* toChannel, double* toSession, P2PSessionId* ours,
               P2PSessionId* theirs) {
    for (BenchSide* s : {viewer, &g_camera}) {
        std::lock_guard<std::mutex> hold(s->lock);
        s->channelStatus = s->sessionStatus = 0;
        s->opened = P2PSessionId{nullptr, 0};
    }
    const auto start = BenchClock::now();
    if (createP2PChannel(&viewer->slot, viewer->id, g_camera.id, nullptr, 20000, id) != 0) return false;
    if (!BenchWait(viewer, [](const BenchSide& s) { return s.channelStatus != 0; })) return false;
    const auto open = BenchClock::now();
    if ((viewer->channelStatus & 0xF0) != 0x20) return false;
    *ours = P2PSessionId{nullptr, 0};
    const bool made = createP2PSession(&viewer->slot, id, 0, 3, ours) == 0 &&
                      BenchWait(viewer, [](const BenchSide& s) { return s.sessionStatus == 2; });
    const auto ready = BenchClock::now();
    if (!made || !BenchWait(&g_camera, [](const BenchSide& s) { return s.opened.sessionId != 0; })) return false;
    *theirs = g_camera.opened;
    *toChannel = BenchMs(open - start);
    *toSession = BenchMs(ready - start);
    return true;
}

// The viewer's session carries `bytes` to the camera: ms until the camera's callbacks had all.
double BenchClientGoodput(BenchSide* viewer, const P2PSessionId& session, size_t bytes) {
    {
        std::lock_guard<std::mutex> hold(g_camera.lock);
        g_camera.received = 0;
    }
    const std::vector<uint8_t> chunk(64 * 1024, 0x5a);
    size_t sent = 0;
    const auto start = BenchClock::now();
    while (sent < bytes) {
        const auto n = static_cast<int32_t>(std::min(chunk.size(), bytes - sent));
        const int taken = sendSessionData(&viewer->slot, &session, chunk.data(), n, 0, 20000);
        if (taken <= 0) return -1;
        sent += static_cast<size_t>(taken);
    }
    if (!BenchWait(&g_camera, [bytes](const BenchSide& s) { return s.received >= bytes; }, 120)) return -1;
    return BenchMs(BenchClock::now() - start);
}

// Video-like sends from the camera to both viewers at once for `frames`
// frames; every frame's send-to-callback latency in ms, both viewers'.
bool BenchVideo(const P2PSessionId sessions[2], bool encrypt, int frames, std::vector<double>* latency) {
    for (BenchSide& v : g_viewers) {
        std::lock_guard<std::mutex> hold(v.lock);
        v.received = v.expected = 0;
        v.frames.clear();
        v.latencyMs.clear();
    }
    // 4 Mbit/s: 500000 bytes a second in 29 parts (a key frame takes five).
    const size_t part = 500000 / 29;
    const std::vector<uint8_t> frame(5 * part, 0x47);
    const auto start = BenchClock::now();
    for (int f = 0; f < frames; ++f) {
        const size_t size = f % 25 == 0 ? 5 * part : part;
        for (int v = 0; v < 2; ++v) {
            BenchSide& viewer = g_viewers[v];
            {
                std::lock_guard<std::mutex> hold(viewer.lock);
                viewer.expected += size;
                viewer.frames.emplace_back(viewer.expected, BenchClock::now());
            }
            if (sendSessionData(&g_camera.slot, &sessions[v], frame.data(), static_cast<int32_t>(size),
                                encrypt ? 1 : 0, 20000) != static_cast<int>(size)) {
                return false;
            }
        }
        std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * (f + 1)));
    }
    for (BenchSide& v : g_viewers) {
        if (!BenchWait(&v, [](const BenchSide& s) { return s.received >= s.expected; })) return false;
        std::lock_guard<std::mutex> hold(v.lock);
        latency->insert(latency->end(), v.latencyMs.begin(), v.latencyMs.end());
    }
    return true;
}

double BenchPercentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const size_t at = std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(v.size())));
    return v[at];
}

// --- the bare tunnel session ---------------------------------------------------------------------

using namespace RIVU2D;

// The ports of one ICE channel: local UDP on the injected 127.0.0.1 network.
struct BareSide {
    P2PTest::InjectedNetworks nets{false};
    ZODBase::networkManager networks{nets.manager()};
    basicPortAllocator allocator{&networks, ZODBase::socketAddress(), {}};
    p2pTransportChannel* channel = nullptr;
    std::vector<candidate> announced;

    BareSide() { allocator.setFlags(PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY); }
    std::vector<candidate> take() {
        std::vector<candidate> fresh;
        for (port* p : channel->ports()) {
            for (const candidate& c : p->candidates()) {
                bool known = false;
                for (const candidate& k : announced) known = known || candidatesEquivalent(k, c);
                for (const candidate& k : fresh) known = known || candidatesEquivalent(k, c);
                if (!known) fresh.push_back(c);
            }
        }
        announced.insert(announced.end(), fresh.begin(), fresh.end());
        return fresh;
    }
};


void BareServe(int ms) { ZODBase::thread::current()->processMessages(ms); }

template <class Pred>
bool BareUntil(Pred done, int seconds = 30) {
    const auto end = BenchClock::now() + std::chrono::seconds(seconds);  // stops a hang only
    while (!done()) {
        if (BenchClock::now() > end) return false;
        BareServe(1);
    }
    return true;
}

// A tunnel session straight on two ICE channels on 127.0.0.1, on this
// thread: ms to carry `bytes`, and each of `frames` single frames' ms from
// the send to its last byte's arrival.
bool BenchBareTunnel(size_t bytes, int frames, double* goodputMs, std::vector<double>* frameMs) {
    ZODBase::thread* self = ZODBase::thread::current();
    BareSide sides[2];
    // Two managers on this thread, whose sessions' streams run without
    // Nagle as the client's do (no-delay flags 1). The loopback candidates
    // go straight from channel to channel below: the signalled form refuses
    // them, so the signalling carries the offer and the answer only.
    P2PTest::SessionPair links(self, {self, &sides[0].allocator, nullptr}, {self, &sides[1].allocator, nullptr}, 1);
    links.pass = [](int, const Internal::Json::Value& m) { return GetJsonInt(m, "type", -1) != 4; };
    session* sessions[2] = {nullptr, nullptr};
    if (!links.Connect(&sessions[0], &sessions[1])) {
        std::fprintf(stderr, "p2p_client_bench: the bare sessions did not negotiate\n");
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        sides[i].channel = static_cast<p2pTransportChannel*>(sessions[i]->currentTransport()->channel());
    }
    pseudoTcpChannel* tcp[2];
    for (int i = 0; i < 2; ++i) tcp[i] = new pseudoTcpChannel(self, sessions[i]);  // deletes itself once closed
    P2PTest::TunnelChannelPair tunnel;
    tunnel.Wire(tcp, "near", "far");
    auto& clients = tunnel.clients;
    auto& channels = tunnel.channels;
    auto& streams = tunnel.streams;
    // Attached before ICE connects, as a client's are: the initiator connects once writable.
    for (auto* t : tcp) t->attachChannel();
    BareServe(0);
    for (BareSide& s : sides) {
        for (portAllocatorSession* a : s.channel->allocatorSessions()) a->startGettingPorts();
    }
    bool ok = BareUntil([&] {
        for (const candidate& c : sides[0].take()) sides[1].channel->addRemoteCandidate(c);
        for (const candidate& c : sides[1].take()) sides[0].channel->addRemoteCandidate(c);
        return channels[0]->state() == tunnelChannel::CHAN_CONNECTED &&
               channels[1]->state() == tunnelChannel::CHAN_CONNECTED;
    });
    if (!ok) std::fprintf(stderr, "p2p_client_bench: the bare channels did not connect\n");
    const uint32_t id = ok ? channels[0]->createSession(3) : 0;
    ok = ok && id != 0 && BareUntil([&] { return channels[1]->sessionCount(1) == 1 && channels[0]->sessionCount(1) == 1; });
    if (!ok) std::fprintf(stderr, "p2p_client_bench: the bare session did not open\n");
    const std::vector<uint8_t> data(std::max<size_t>(bytes, 5 * (500000 / 29)), 0x5a);
    auto carry = [&](size_t n) {
        const size_t goal = clients[1].received + n;
        size_t sent = 0;
        return BareUntil([&] {
            int budget = 0;  // this thread also serves the channels
            if (sent < n) {
                const int taken = channels[0]->sendSessionData(id, data.data() + sent, n - sent, false, &budget);
                if (taken > 0) sent += static_cast<size_t>(taken);
            }
            return clients[1].received >= goal;
        }, 120);
    };
    if (ok) {
        const auto start = BenchClock::now();
        ok = carry(bytes);
        *goodputMs = BenchMs(BenchClock::now() - start);
        if (!ok) std::fprintf(stderr, "p2p_client_bench: the bare session carried %zu of %zu bytes\n", clients[1].received, bytes);
    }
    for (int f = 0; ok && f < frames; ++f) {
        const auto start = BenchClock::now();
        ok = carry(500000 / 29);
        frameMs->push_back(BenchMs(BenchClock::now() - start));
        if (!ok) std::fprintf(stderr, "p2p_client_bench: the bare session's frame %d did not arrive\n", f);
    }
    if (!ok) {
        for (int i = 0; i < 2; ++i) {
            const pseudoTcp::stats c = tcp[i]->streamCounters();
            std::fprintf(stderr, "p2p_client_bench: side %d: ice readable %d writable %d; sent %llu, resent %llu, probes %llu\n", i,
                         sides[i].channel->readable(), sides[i].channel->writable(),
                         static_cast<unsigned long long>(c.segmentsSent), static_cast<unsigned long long>(c.retransmissions),
                         static_cast<unsigned long long>(c.windowProbes));
        }
    }
    channels[0].reset();
    channels[1].reset();
    streams[0].reset();
    streams[1].reset();
    for (session* s : sessions) s->destroyChannelProxy();
    BareServe(20);
    return ok;
}

// p2p_ice_bench beside us, on the same path: its best connect-to-writable in ms.
double BenchIceReference(const char* self, int rounds) {
    std::string dir(self);
    dir = dir.find('/') == std::string::npos ? "." : dir.substr(0, dir.rfind('/'));
    const std::string command = dir + "/p2p_ice_bench --pairs 1 --local-only --rounds " + std::to_string(rounds);
    FILE* child = ::popen(command.c_str(), "r");
    if (!child) return -1;
    char line[512];
    double ms = -1;
    while (std::fgets(line, sizeof line, child)) {
        double v = 0;
        if (std::sscanf(line, "connect to writable %lf ms", &v) == 1) ms = v;
    }
    return ::pclose(child) == 0 && ms > 0 ? ms : -1;
}

int BenchFail(const char* what) {
    std::fprintf(stderr, "p2p_client_bench: %s\n", what);
    return 1;
}

// A network namespace of the bench's own with one interface besides its
// loopback (a veth pair, both ends up so it carries), so the clients
// gather a host address there and nothing binds on the machine's
// networks. Only while the process has one thread.
bool BenchEnterOwnNetwork() {
    return BenchSupport::EnterPrivateNetwork() &&
           std::system("ip link add pbench0 type veth peer name pbench1 && "
                       "ip addr add 10.79.0.1/24 dev pbench0 && ip link set pbench1 up && "
                       "ip link set pbench0 up") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    size_t bytes = 16u << 20;
    int frames = 250;
    int referenceFrames = 25;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--bytes")) bytes = std::max<size_t>(1, std::strtoull(argv[i + 1], nullptr, 10));
        if (!std::strcmp(argv[i], "--frames")) frames = std::max(25, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--reference-frames")) referenceFrames = std::max(0, std::atoi(argv[i + 1]));
    }
    if (!BenchEnterOwnNetwork()) return BenchFail("no network namespace of its own here");
    const double reference = BenchIceReference(argv[0], rounds);
    if (reference <= 0) return BenchFail("p2p_ice_bench gave no figure");
    initP2PLog();
    setP2PLogLevel(ZODBase::kP2PLogFatal);

    for (BenchSide* s : g_sides) {
        if (!BenchStart(s)) return BenchFail("the clients did not start");
    }
    double toChannel = 1e9, toSession = 1e9;
    P2PChannelId ids[2] = {"", ""};
    P2PSessionId viewerSide[2], cameraSide[2];
    for (int r = 0; r < rounds; ++r) {
        if (r > 0) destroyP2PChannel(&g_viewers[0].slot, ids[0]);
        double c = 0, s = 0;
        if (!BenchOpen(&g_viewers[0], ids[0], &c, &s, &viewerSide[0], &cameraSide[0])) return BenchFail("a channel or session did not open");
        toChannel = std::min(toChannel, c);
        toSession = std::min(toSession, s);
    }
    // Goodput in turns: a bare tunnel session on this thread alone, then
    // the client session, round after round.
    double bareMs = 1e18, clientMs = 1e18;
    std::vector<double> bareFrames;
    {
        std::unique_ptr<ZODBase::autoThread> own(ZODBase::thread::current() ? nullptr : new ZODBase::autoThread);
        for (int r = 0; r < rounds; ++r) {
            double ms = 0;
            if (!BenchBareTunnel(bytes, r == 0 ? referenceFrames : 0, &ms, &bareFrames)) return BenchFail("the bare tunnel session failed");
            bareMs = std::min(bareMs, ms);
            ms = BenchClientGoodput(&g_viewers[0], viewerSide[0], bytes);
            if (ms <= 0) return BenchFail("the client session did not carry its bytes");
            clientMs = std::min(clientMs, ms);
        }
    }
    double c = 0, s = 0;
    if (!BenchOpen(&g_viewers[1], ids[1], &c, &s, &viewerSide[1], &cameraSide[1])) return BenchFail("the second viewer did not open");
    std::vector<double> plain, enciphered;
    if (!BenchVideo(cameraSide, false, frames, &plain) || !BenchVideo(cameraSide, true, frames, &enciphered)) {
        return BenchFail("the video sends did not arrive");
    }
    for (int v = 0; v < 2; ++v) destroyP2PChannel(&g_viewers[v].slot, ids[v]);
    for (BenchSide* side : g_sides) stopP2PClient(&side->slot, 1);
    for (BenchSide* side : g_sides) destroyP2PClient(&side->slot);
    shutdownP2PLog();

    const double mbits = static_cast<double>(bytes) * 8.0 / 1e6;
    const double ours = mbits / (clientMs / 1e3), bare = mbits / (bareMs / 1e3);
    const double bareFrame = BenchPercentile(bareFrames, 50);
    std::printf("createP2PChannel to 0x20  %9.3f ms   to session status 2 %9.3f ms   ICE connect %9.3f ms\n",
                toChannel, toSession, reference);
    std::printf("session goodput           %9.2f Mbit/s   bare tunnel session %9.2f Mbit/s   ratio %.2f\n", ours,
                bare, ours / bare);
    for (const auto* v : {&plain, &enciphered}) {
        std::printf("video to two viewers, %-10s p50 %7.2f  p90 %7.2f  p99 %7.2f  max %7.2f ms (%zu frames)\n",
                    v == &plain ? "plain" : "enciphered", BenchPercentile(*v, 50), BenchPercentile(*v, 90),
                    BenchPercentile(*v, 99), BenchPercentile(*v, 100), v->size());
    }
    std::printf("one frame alone on the bare tunnel session, p50 %7.2f ms\n", bareFrame);
    BenchSupport::PrintFigure("P2P client, createP2PChannel to the viewer's 0x20, local addresses", "ms",
                              BenchSupport::Better::kLower, toChannel,
                              "ICE connect to writable, local path (p2p_ice_bench)", reference);
    BenchSupport::PrintFigure("P2P client, createP2PChannel to session status 2, local addresses", "ms",
                              BenchSupport::Better::kLower, toSession,
                              "ICE connect to writable, local path (p2p_ice_bench)", reference);
    BenchSupport::PrintFigure("P2P client, one session's goodput, local addresses", "Mbit/s",
                              BenchSupport::Better::kHigher, ours, "bare tunnel session on the same path", bare);
    for (const auto* v : {&plain, &enciphered}) {
        const std::string what = "P2P client, 4 Mbit/s video to two viewers, " +
                                 std::string(v == &plain ? "plain" : "enciphered") + ", send to callback";
        const double p50 = BenchPercentile(*v, 50);
        BenchSupport::PrintFigure(what + " p50", "ms", BenchSupport::Better::kLower, p50,
                                  "one frame alone on the bare tunnel session, p50", bareFrame);
        // The tail beside the middle of the same sends.
        BenchSupport::PrintFigure(what + " p99", "ms", BenchSupport::Better::kLower, BenchPercentile(*v, 99),
                                  "p50 of the same sends", p50);
    }
    return 0;
}
