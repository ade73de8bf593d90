// Two P2P clients in one process on the flat C interface, a camera and a
// viewer on the machine's own addresses (host candidates only; the STUN and
// TURN addresses name a closed port on 127.0.0.1), their signalling handed
// across in the callbacks:
//  - createP2PChannel to the viewer's 0x20, and to a session's status 2,
//    beside p2p_ice_bench's local connect-to-writable, run as a child in
//    the same run (best of the rounds each).
// Still to come: one session's goodput beside a bare tunnel session, and
// send-to-callback latency of video-like sends to two viewers.
//
//   p2p_client_bench [--rounds N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "bench/support/figure.h"
#include "libjingle/p2p_client.h"

namespace {

using BenchClock = std::chrono::steady_clock;

struct BenchSide {
    RIVU2DClient slot = nullptr;  // first: the callbacks' user is its address
    BenchSide* other = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    int channelStatus = 0;
    int sessionStatus = 0;
};

BenchSide g_camera, g_viewer;

BenchSide* BenchSideOf(void* user) { return user == &g_camera.slot ? &g_camera : &g_viewer; }

int BenchSignal(void* user, int kind, const char*, const char*, const P2PSignalMessage* m, int32_t) {
    if (kind == 1) handleP2PSignalMsg(&BenchSideOf(user)->other->slot, 1, m->text, m->length);
    return 0;  // the ICE-server request stays unanswered
}

void BenchChannel(void* user, const char*, int32_t status, int32_t, void*) {
    BenchSide* s = BenchSideOf(user);
    std::lock_guard<std::mutex> hold(s->lock);
    s->channelStatus = status;
    s->changed.notify_all();
}

void BenchSession(void* user, const char*, P2PSessionId, int32_t status) {
    BenchSide* s = BenchSideOf(user);
    std::lock_guard<std::mutex> hold(s->lock);
    s->sessionStatus = status;
    s->changed.notify_all();
}

bool BenchStart(BenchSide* s) {
    return createP2PClient(&s->slot, 32, 0) == 0 && initP2PClient(&s->slot, "127.0.0.1", 9, "127.0.0.1", 9) == 0 &&
           setP2PSignalMsgCallback(&s->slot, &BenchSignal) == 0 &&
           setP2PChannelStatusCallback(&s->slot, &BenchChannel) == 0 &&
           setP2PSessionStatusCallback(&s->slot, &BenchSession) == 0 && startP2PClient(&s->slot) == 0;
}

template <class Pred>
bool BenchWait(BenchSide* s, Pred done) {
    std::unique_lock<std::mutex> hold(s->lock);
    return s->changed.wait_for(hold, std::chrono::seconds(30), [&] { return done(*s); });  // a hang guard
}

// One channel and one session: seconds to the viewer's 0x20 and to status 2.
bool BenchRound(double* toChannel, double* toSession) {
    {
        std::lock_guard<std::mutex> hold(g_viewer.lock);
        g_viewer.channelStatus = g_viewer.sessionStatus = 0;
    }
    P2PChannelId id = "";
    const auto start = BenchClock::now();
    if (createP2PChannel(&g_viewer.slot, "viewer-1", "camera-1", nullptr, 20000, id) != 0) return false;
    if (!BenchWait(&g_viewer, [](const BenchSide& s) { return s.channelStatus != 0; })) return false;
    const auto open = BenchClock::now();
    const bool connected = (g_viewer.channelStatus & 0xF0) == 0x20;
    P2PSessionId session{nullptr, 0};
    const bool made = connected && createP2PSession(&g_viewer.slot, id, 0, 3, &session) == 0 &&
                      BenchWait(&g_viewer, [](const BenchSide& s) { return s.sessionStatus == 2; });
    const auto ready = BenchClock::now();
    destroyP2PChannel(&g_viewer.slot, id);
    *toChannel = std::chrono::duration<double>(open - start).count();
    *toSession = std::chrono::duration<double>(ready - start).count();
    return made;
}

// p2p_ice_bench beside us, on the same path: its best connect-to-writable in seconds.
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
    return ::pclose(child) == 0 && ms > 0 ? ms / 1e3 : -1;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    const double reference = BenchIceReference(argv[0], rounds);
    if (reference <= 0) {
        std::fprintf(stderr, "p2p_client_bench: p2p_ice_bench gave no figure\n");
        return 1;
    }
    initP2PLog();
    setP2PLogLevel(ZODBase::kP2PLogError);
    g_camera.other = &g_viewer;
    g_viewer.other = &g_camera;
    if (!BenchStart(&g_camera) || !BenchStart(&g_viewer)) {
        std::fprintf(stderr, "p2p_client_bench: the clients did not start\n");
        return 1;
    }
    double toChannel = 1e9, toSession = 1e9;
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r) {
        double c = 0, s = 0;
        ok = BenchRound(&c, &s);
        toChannel = std::min(toChannel, c);
        toSession = std::min(toSession, s);
    }
    stopP2PClient(&g_viewer.slot, 1);
    stopP2PClient(&g_camera.slot, 1);
    destroyP2PClient(&g_viewer.slot);
    destroyP2PClient(&g_camera.slot);
    shutdownP2PLog();
    if (!ok) {
        std::fprintf(stderr, "p2p_client_bench: a channel or session did not open\n");
        return 1;
    }
    std::printf("createP2PChannel to 0x20  %9.3f ms   to session status 2 %9.3f ms   ICE connect %9.3f ms\n",
                toChannel * 1e3, toSession * 1e3, reference * 1e3);
    BenchSupport::PrintFigure("P2P client, createP2PChannel to the viewer's 0x20, local addresses", "ms",
                              BenchSupport::Better::kLower, toChannel * 1e3,
                              "ICE connect to writable, local path (p2p_ice_bench)", reference * 1e3);
    BenchSupport::PrintFigure("P2P client, createP2PChannel to session status 2, local addresses", "ms",
                              BenchSupport::Better::kLower, toSession * 1e3,
                              "ICE connect to writable, local path (p2p_ice_bench)", reference * 1e3);
    return 0;
}
