// The live P2P send path of one viewer, per frame: the viewer's live read
// from its play handle (record and configuration built in the header area),
// the frame's header package, and the two session sends (header, then the
// raw frame bytes from the same buffer). Beside it, the same two sends of
// the same bytes on the same session without reading or encoding. The
// session's client only copies what it is given into a sink, so the figure
// is the camera's own cost. A count of heap blocks taken on the path shows
// that a frame costs no allocation.
//
//   p2p_viewing_bench [--smoke]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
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

namespace {

std::atomic<long> g_viewingAllocs{0};

class ViewingSink : public P2PClientPort {
   public:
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
        std::memcpy(sink.data(), data, std::min<size_t>(sink.size(), static_cast<size_t>(length)));
        return length;
    }
    int DestroySession(P2PSessionId*) override { return 0; }
    std::vector<uint8_t> sink = std::vector<uint8_t>(1 << 20);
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
    const int frames = smoke ? 500 : 20000;
    const size_t frameBytes = 12000;

    // Frame records outlive the store and the lists that refer to them.
    std::vector<uint8_t> payload(frameBytes, 0x5a);
    std::deque<MediaFrameHeader> records;
    StreamBufMgr store;
    if (!store.Init(1 << 22)) return 1;
    P2pBuffer buffer;
    buffer.Init(&store, 0, 0);
    void* handle = buffer.GetPlayHandle();
    ViewingSink client;
    P2PSession session(&client, "c1", P2PSessionId{&client, 1});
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
        // Ours: read, encode, send.
        const long before = g_viewingAllocs.load();
        const double t0 = BenchSupport::Now();
        int32_t withConfig = 0;
        const int n = buffer.GetP2PData(handle, record, static_cast<int>(data.size()) - 2048, &withConfig, i == 0);
        if (n > 0) {
            int available = n;
            const uint8_t* block = record;
            if (withConfig) {
                available -= 8;
                int length = 2048, consumed = 0;
                if (ParseAVCfgProtobuf(scratch, &length, record, available, &consumed)) session.SendData(scratch, length);
                block += consumed;
                available -= consumed;
            }
            int length = 2048, header = 0;
            if (ParseAVDataProtobuf(scratch, &length, 0, block, available, &header, &gop, "", true)) {
                session.SendData(scratch, length);
                session.SendData(block + header, available - header);
                lastHeader = static_cast<size_t>(length);
                lastPayload = static_cast<size_t>(available - header);
            }
        }
        ours += BenchSupport::Now() - t0;
        allocs += g_viewingAllocs.load() - before;
        // Reference: the same two sends alone.
        const double t1 = BenchSupport::Now();
        session.SendData(scratch, static_cast<int>(lastHeader));
        session.SendData(record, static_cast<int>(lastPayload));
        bare += BenchSupport::Now() - t1;
    }
    const double oursUs = ours * 1e6 / frames;
    const double bareUs = bare * 1e6 / frames;
    std::printf("live send path: %.2f us/frame, bare sends: %.2f us/frame, ratio %.2f; heap blocks per frame %.3f\n",
                oursUs, bareUs, bareUs > 0 ? oursUs / bareUs : 0.0, static_cast<double>(allocs) / frames);
    BenchSupport::PrintFigure("P2P live send path per frame", "us", BenchSupport::Better::kLower, oursUs,
                              "bare session sends", bareUs);
    buffer.ReleasePlayHandle(handle);
    return 0;
}
