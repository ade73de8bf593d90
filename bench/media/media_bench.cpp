// Cost of the live-frame path: packets from a stream source through the
// device stream's "MediaStream" thread to 1 and to 16 sinks, beside a
// baseline thread that takes the same packets straight from the same
// source and calls the same sinks.
//
// One packet at a time (the producer waits until the last sink has it),
// 25 fps-sized payloads: a 100 KB key frame, then 24 frames of 3 KB.
// Reported per path: put-to-last-sink latency p50 and p99, and the
// consumer thread's CPU per packet; then the ratios ours / baseline. The
// best of the passes counts.
//
//   media_bench [--packets N] [--passes N]
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/support/figure.h"
#include "device/DeviceBox.h"
#include "device/video/StreamSource.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/media/MediaComponent.h"
#include "src/stream/MediaPacket.h"
#include "tests/support/board_device_box.h"
#include "tests/support/test_board.h"

namespace {

int64_t BenchNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t BenchThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// What the sinks share: the put time of the packet in flight, the
// latencies seen by the last sink, and the consumer's CPU at the first
// and last packet.
struct BenchRun {
    int sinks = 1;
    std::atomic<int64_t> putNs{0};
    std::vector<int64_t> latencies;
    int64_t cpuFirst = 0;
    int64_t cpuLast = 0;
    std::mutex mutex;
    std::condition_variable cond;
    int delivered = 0;
    volatile uint32_t touched = 0;
};

// The sink every path calls: reads the packet and, when it is the last
// sink, records the latency and lets the producer go on.
struct BenchSink {
    BenchRun* run;
    int index;
    void operator()(const Base::CPacket& packet) const {
        run->touched = run->touched + static_cast<uint32_t>(packet.Size()) + packet.Data()[0];
        if (index != run->sinks - 1) return;
        const int64_t latency = BenchNowNs() - run->putNs.load(std::memory_order_acquire);
        const int64_t cpu = BenchThreadCpuNs();
        std::lock_guard<std::mutex> lock(run->mutex);
        if (run->delivered == 0) run->cpuFirst = cpu;
        run->cpuLast = cpu;
        run->latencies.push_back(latency);
        ++run->delivered;
        run->cond.notify_all();
    }
};

struct BenchResult {
    double p50Us;
    double p99Us;
    double cpuNsPerPacket;
};

std::vector<Base::CPacket> BenchPackets() {
    std::vector<Base::CPacket> packets;
    std::vector<uint8_t> key(100 * 1024, 0x5a);
    std::vector<uint8_t> delta(3 * 1024, 0x3c);
    for (int i = 0; i < 25; ++i) {
        const bool isKey = i == 0;
        const std::vector<uint8_t>& data = isKey ? key : delta;
        packets.push_back(Stream::CreateVideoFrame(data.data(), static_cast<int>(data.size()), 0,
                                                   Stream::kStreamMain, 40ull * i, isKey,
                                                   static_cast<uint32_t>(i), isKey ? 'I' : 'P'));
    }
    return packets;
}

// Feeds `count` packets one at a time and waits for each at the last sink.
BenchResult BenchFeed(Device::CStreamSource* source, BenchRun& run, int count) {
    static const std::vector<Base::CPacket> packets = BenchPackets();
    for (int i = 0; i < count; ++i) {
        const Base::CPacket& packet = packets[static_cast<size_t>(i) % packets.size()];
        // Time stamps move on as a 25 fps stream's would.
        Stream::GetStreamInfo(packet)->pts = 40ull * static_cast<uint64_t>(i);
        run.putNs.store(BenchNowNs(), std::memory_order_release);
        source->PutFrame(packet, -1);
        std::unique_lock<std::mutex> lock(run.mutex);
        run.cond.wait(lock, [&] { return run.delivered > i; });
    }
    std::vector<int64_t> l = run.latencies;
    std::sort(l.begin(), l.end());
    BenchResult r;
    r.p50Us = l[l.size() / 2] / 1000.0;
    r.p99Us = l[std::min(l.size() - 1, l.size() * 99 / 100)] / 1000.0;
    r.cpuNsPerPacket = count > 1 ? double(run.cpuLast - run.cpuFirst) / (count - 1) : 0;
    return r;
}

BenchResult BenchOurs(int sinks, int count) {
    BenchRun run;
    run.sinks = sinks;
    Media::CMedia media;
    auto handle = media.GetStream(0, 0);
    std::vector<int> handles;
    for (int i = 0; i < sinks; ++i) {
        int h = 0;
        handle->Attach(BenchSink{&run, i}, &h);
        handles.push_back(h);
    }
    Device::CStreamSource* source = Device::CStreamSource::Instance(0, 0u);
    handle->Start();
    while (!source->IsOpen()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    BenchResult r = BenchFeed(source, run, count);
    // The stop waits for the loop's current turn: a last packet ends it.
    for (int h : handles) handle->Detach(h);
    auto stopped = std::async(std::launch::async, [&] { handle->Stop(); });
    while (stopped.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        source->PutFrame(Stream::CreateAudioFrame("x", 1, 0, Stream::kStreamMain,
                                                  Stream::kCodecG711A, 0, 0),
                         0);
    }
    while (!source->GetFrame(0).Empty()) {
    }
    return r;
}

BenchResult BenchBaseline(int sinks, int count) {
    BenchRun run;
    run.sinks = sinks;
    std::vector<Media::Sink> table;
    for (int i = 0; i < sinks; ++i) table.emplace_back(BenchSink{&run, i});
    Device::CStreamSource* source = Device::CStreamSource::Instance(0, 0u);
    source->Open();
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop.load()) {
            Base::CPacket packet = source->GetFrame(5000);
            if (packet.Empty()) continue;
            for (const Media::Sink& sink : table) sink(packet);
        }
    });
    BenchResult r = BenchFeed(source, run, count);
    stop.store(true);
    source->Close();  // wakes the loop
    loop.join();
    while (!source->GetFrame(0).Empty()) {
    }
    return r;
}

void BenchReport(int sinks, int count, int passes) {
    BenchResult ours{};
    BenchResult base{};
    for (int p = 0; p < passes; ++p) {
        BenchResult o = BenchOurs(sinks, count);
        BenchResult b = BenchBaseline(sinks, count);
        if (p == 0 || o.p50Us < ours.p50Us) ours = o;
        if (p == 0 || b.p50Us < base.p50Us) base = b;
    }
    std::printf("%2d sink%s  stream p50 %7.1f us p99 %7.1f us cpu %8.0f ns/pkt | "
                "baseline p50 %7.1f us p99 %7.1f us cpu %8.0f ns/pkt | "
                "ratio p50 %.2f p99 %.2f cpu %.2f\n",
                sinks, sinks == 1 ? " " : "s", ours.p50Us, ours.p99Us, ours.cpuNsPerPacket,
                base.p50Us, base.p99Us, base.cpuNsPerPacket, ours.p50Us / base.p50Us,
                ours.p99Us / base.p99Us,
                base.cpuNsPerPacket > 0 ? ours.cpuNsPerPacket / base.cpuNsPerPacket : 0.0);
    const std::string what = std::to_string(sinks) + " sink" + (sinks == 1 ? "" : "s") + ", ";
    using BenchSupport::Better;
    BenchSupport::PrintFigure(what + "latency p50", "us", Better::kLower, ours.p50Us, "baseline thread", base.p50Us);
    BenchSupport::PrintFigure(what + "latency p99", "us", Better::kLower, ours.p99Us, "baseline thread", base.p99Us);
    BenchSupport::PrintFigure(what + "consumer processor time", "ns/packet", Better::kLower, ours.cpuNsPerPacket,
                              "baseline thread", base.cpuNsPerPacket);
}

}  // namespace

int main(int argc, char** argv) {
    int packets = 5000;
    int passes = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--packets") == 0) packets = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--passes") == 0) passes = std::atoi(argv[i + 1]);
    }
    if (packets < 2 || passes < 1) {
        std::fprintf(stderr, "usage: media_bench [--packets N] [--passes N]\n");
        return 2;
    }
    // A board of its own: the device box reads its identity there and the
    // log goes there.
    TestSupport::MakeFreshBoard();
    Base::LogSetFileOutput(true);
    Base::LogInit(Board::Path("/tmp").c_str(), "media-bench.log");
    TestSupport::UseBoardDeviceBox();
    BenchReport(1, packets, passes);
    BenchReport(16, packets, passes);
    return 0;
}
